// The request log: its record format, and that it never holds a secret.

#include "webapi/transport/RequestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "common/LogText.h"
#include "webapi/transport/tests/AsyncDoubles.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

namespace Log = HVXClient::RequestLog;

// The name must match as a whole but in any case: TICKET is masked and keeps its spelling, while
// ticketx and xticket stay as they are. The mask replaces the value only up to the next semicolon,
// so attributes such as Path remain readable. An empty string comes back empty.
TEST(RequestLogMasking, CookiesKeepEverythingButTheTicket) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ticket=abc123", "ticket=***"},
      {"a=1; ticket=abc; z=2", "a=1; ticket=***; z=2"},
      {"TICKET=abc", "TICKET=***"},
      {"ticketx=abc; xticket=def", "ticketx=abc; xticket=def"},
      {"ticket=abc; Path=/; HttpOnly", "ticket=***; Path=/; HttpOnly"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Log::MaskCookies(c.in), c.out) << c.in;
}

// Only a string that is the value of a ticket or password key is masked. The same words as array
// elements or as values are left alone, and so is a number. The escaped quote in p\"w must not end
// the value early, or the rest of the password would stay in the log. A value with no closing
// quote is masked to the end of the text, which matters because logged bodies are cut at a limit.
TEST(RequestLogMasking, JsonSecretsOfAnyCaseAreMasked) {
  const struct {
    std::string in, out;
  } cases[] = {
      {R"({"success":true,"ticket":"0123abcd","changepasswordonnextlogin":false})",
       R"({"success":true,"ticket":"***","changepasswordonnextlogin":false})"},
      {R"({"Password" : "p\"w" , "x":"ticket"})", R"({"Password" : "***" , "x":"ticket"})"},
      {R"(["ticket", "ticket", {"a":"password"}])", R"(["ticket", "ticket", {"a":"password"}])"},
      {R"({"data":{"ticket":"t"},"path":"/ticket"})", R"({"data":{"ticket":"***"},"path":"/ticket"})"},
      {R"({"ticket":12})", R"({"ticket":12})"},
      {R"({"ticket":"cut off by the limit)", R"({"ticket":"***)"},
      {"not json", "not json"},
  };
  for (const auto& c : cases) EXPECT_EQ(Log::MaskJsonSecrets(c.in), c.out) << c.in;
}

TEST(RequestLogRecords, EventTexts) {
  // The cookie line follows the URL and goes through the ticket mask; of the parameters only the
  // value of Password is replaced, with the name's case kept.
  EXPECT_EQ(Log::RequestEvent(true, "https://h/api/hvx/login", "ticket=t",
                              {{"username", "alice"}, {"Password", "pw"}, {"force", "false"}}),
            L"[REQUEST METHOD=POST]\r\nURL=https://h/api/hvx/login\r\nticket=***\r\nusername=alice\r\nPassword=***\r\n"
            L"force=false\r\n");
  // Without cookies or parameters no empty lines are added: the record is the method and the URL,
  // with its query kept.
  EXPECT_EQ(Log::RequestEvent(false, "https://h/x?a=1", "", {}), L"[REQUEST METHOD=GET]\r\nURL=https://h/x?a=1\r\n");
  // A header with an empty value is logged as its bare name, without colon or blank. Set-Cookie
  // gets the same ticket mask as the cookies of a request.
  EXPECT_EQ(Log::HeadersEvent({{"Content-Type", "text/plain"}, {"Empty", ""}, {"Set-Cookie", "ticket=t; Path=/"}}),
            L"[RESPONSE HEADERS]\r\nContent-Type: text/plain\r\nEmpty\r\nSet-Cookie: ticket=***; Path=/\r\n");
  // Unlike the other events, this text has no final line break.
  EXPECT_EQ(Log::SendingEvent(1, 4096), L"Sending some data to server (1) -- 4096 bytes");
  EXPECT_EQ(Log::ProgressEvent(10, 20, 3, 4),
            L"[Upload progress info] Uploaded: 10; Total to upload: 20\r\n"
            L"[Download progress info] Downloaded: 3; Total to download: 4\r\n");
  // 102400 bytes go in and the first 65536 are logged; the cut leaves no mark in the text.
  const std::vector<unsigned char> big(100 * 1024, 'x');
  EXPECT_EQ(Log::BodyEvent(big), L"[RESPONSE BODY]\r\n" + std::wstring(64 * 1024, L'x') + L"\r\n");
}

// One record of the log file: its first line ("[time][ID=n]") and the event's lines.
struct LogRecord {
  std::string head;
  int id = 0;
  // Each line is held without its leading blank. An event whose text ends in CR LF leaves an empty
  // last element here.
  std::vector<std::string> lines;
};

// The shortest head has 27 characters: 21 for the bracketed time, 4 for "[ID=", one digit and the
// closing bracket. Checking the size first keeps the fixed indexes below within the string.
bool IsTimeAndNumber(const std::string& head) {
  // "[YYYY-MM-DD hh:mm:ss][ID=n]"
  if (head.size() < 27 || head[0] != '[' || head[20] != ']' || head.compare(21, 4, "[ID=") != 0) return false;
  const std::string pattern = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The pattern is compared from index 1, behind the opening bracket. The cast is needed because
    // isdigit is undefined for negative char values.
    if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(head[1 + i])) : head[1 + i] != pattern[i]) {
      return false;
    }
  }
  return head.back() == ']';
}

// Splits the file into records: a record's further lines begin with one blank; every line ends in CR LF.
std::vector<LogRecord> Records(const std::string& text) {
  std::vector<LogRecord> records;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF";
    // EXPECT_NE does not leave the function, so the loop has to stop here: npos + 2 would wrap
    // round to 1 and the text would be read again from near its start.
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    if (!line.empty() && line[0] == ' ') {
      // Just one blank is removed, so any indentation belonging to the event's own text survives.
      if (!records.empty()) records.back().lines.push_back(line.substr(1));
      continue;
    }
    EXPECT_TRUE(IsTimeAndNumber(line)) << line;
    LogRecord record;
    record.head = line;
    // The number starts at index 25, after 21 characters of time and 4 of "[ID="; atoi stops at
    // the closing bracket, so "[ID=7]" gives 7.
    record.id = std::atoi(line.c_str() + 25);
    records.push_back(record);
  }
  return records;
}

// The events of one request, without its progress records (which it counts).
std::vector<std::vector<std::string>> EventsOf(const std::vector<LogRecord>& records, int id,
                                               int* progressRecords = nullptr) {
  std::vector<std::vector<std::string>> events;
  for (const LogRecord& record : records) {
    // Records are picked by number and not by position, so those of other requests may lie between
    // them; the order of the file is kept.
    if (record.id != id) continue;
    if (!record.lines.empty() && record.lines[0].rfind("[Upload progress info] Uploaded: ", 0) == 0) {
      EXPECT_EQ(record.lines.size(), 3u);  // the event's final line break leaves an empty line
      EXPECT_EQ(record.lines[1].rfind("[Download progress info] Downloaded: ", 0), 0u);
      // The counter is added to, not set, so the caller has to start it at zero. With a null
      // pointer progress records are dropped uncounted.
      if (progressRecords != nullptr) ++*progressRecords;
      continue;
    }
    events.push_back(record.lines);
  }
  return events;
}

class RequestLogFileTest : public EngineTest {
 protected:
  RequestLogFileTest() : m_path(service.ScratchFolder() + "/requests.log") {}

  std::string ReadLog() const {
    // Binary mode keeps CR LF as it was written, which Records relies on to find the line ends. A
    // file that cannot be opened reads as an empty string.
    std::ifstream file(m_path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  std::string m_path;
};

// A login and a download: the records in the log file's form, the ticket and the password masked, and
// the file's bytes not logged.
TEST_F(RequestLogFileTest, ALoginAndADownloadAreLoggedWithoutSecretsOrFileBytes) {
  // The explicit length of 20 covers all the bytes, including the two control bytes at the end.
  // The readable part, "PNG-binary", is what the test later looks for in the log.
  service.Model().SeedFile(kFilespace, "/photo.bin", std::string("\x89PNG-binary-bytes-\x01\x02", 20));
  settings.SetRequestLog(std::make_shared<Common::LogText>(Common::FromFileNameBytes(m_path), 0, 0));
  std::string ticket;
  std::string downloadUrl = GetFileUrl("/photo.bin");
  {
    // The transport lives only in this block, so the log is read after it has been destroyed.
    Curl transport(settings);
    ticket = LogIn(transport);
    auto download = transport.CreateRequest(downloadUrl);
    download->SetCookies({{"ticket", ticket}});
    download->SetResponseWriter(std::make_shared<VectorWriter>(), false);
    Common::RunSync(*download);
    ASSERT_EQ(download->GetStatusCode(), 200);
  }
  const std::string text = ReadLog();
  // An empty ticket would be found at position 0 of any text, so the search below means something
  // only for a real one.
  ASSERT_FALSE(ticket.empty());
  EXPECT_EQ(text.find(ticket), std::string::npos) << text;
  EXPECT_EQ(text.find("alice-pw"), std::string::npos);
  EXPECT_EQ(text.find("PNG-binary"), std::string::npos);

  const std::vector<LogRecord> records = Records(text);
  ASSERT_GE(records.size(), 2u);
  // The login is the transport's first request, so the first record carries its number and the
  // download has the next one.
  const int login = records.front().id;
  int progressRecords = 0;
  const auto loginEvents = EventsOf(records, login, &progressRecords);
  // Request, headers and body, with progress records left out because their number is not fixed.
  // The assertion must stop the test here, as the events are indexed below.
  ASSERT_EQ(loginEvents.size(), 3u) << text;
  EXPECT_GT(progressRecords, 0);
  // There is no cookie line, and the last empty string comes from the event's final line break.
  EXPECT_EQ(loginEvents[0],
            (std::vector<std::string>{"[REQUEST METHOD=POST]", "URL=" + service.RootUrl() + "login", "username=alice",
                                      "orgname=acme", "password=***", "applicationkey=hvxe", "force=false",
                                      "forcegmt=true", "clienttype=hvxe", "clientversion=1.0", ""}));
  EXPECT_EQ(loginEvents[1].at(0), "[RESPONSE HEADERS]");
  // The header may stand at any position, and comparing only the beginning allows for a suffix
  // such as a charset.
  EXPECT_NE(std::find_if(loginEvents[1].begin(), loginEvents[1].end(),
                         [](const std::string& line) { return line.rfind("Content-Type: application/json", 0) == 0; }),
            loginEvents[1].end());
  EXPECT_EQ(loginEvents[2].at(0), "[RESPONSE BODY]");
  EXPECT_NE(loginEvents[2].at(1).find("\"ticket\":\"***\""), std::string::npos) << loginEvents[2].at(1);

  const auto downloadEvents = EventsOf(records, login + 1);
  ASSERT_EQ(downloadEvents.size(), 2u) << text;  // no body record
  EXPECT_EQ(downloadEvents[0],
            (std::vector<std::string>{"[REQUEST METHOD=GET]", "URL=" + downloadUrl, "ticket=***", ""}));
  EXPECT_EQ(downloadEvents[1].at(0), "[RESPONSE HEADERS]");
}

// An error answer is kept in memory, so it is logged, even for a download.
TEST_F(RequestLogFileTest, AnErrorAnswerOfADownloadIsLogged) {
  // The request is built like the successful download, writer included; only the missing path
  // differs, so the error id can reach the log only through the body of the answer or its headers.
  settings.SetRequestLog(std::make_shared<Common::LogText>(Common::FromFileNameBytes(m_path), 0, 0));
  {
    Curl transport(settings);
    const std::string ticket = LogIn(transport);
    auto download = transport.CreateRequest(GetFileUrl("/missing.bin"));
    download->SetCookies({{"ticket", ticket}});
    download->SetResponseWriter(std::make_shared<VectorWriter>(), false);
    Common::RunSync(*download);
  }
  EXPECT_NE(ReadLog().find("FILE_DOES_NOT_EXIST"), std::string::npos);
}

// Each piece of a body is logged as it goes to the server: from a source as step 1; from an asynchronous
// stream as step 3, and its end (a read of nothing, for a body of unannounced size) as step 2.
TEST_F(RequestLogFileTest, BodyPiecesAreLoggedAsTheyAreSent) {
  settings.SetRequestLog(std::make_shared<Common::LogText>(Common::FromFileNameBytes(m_path), 0, 0));
  const std::string contents(100000, 'z');
  {
    Curl transport(settings);
    const std::string ticket = LogIn(transport);
    // The order matters: the source is sent first and the stream second, so their numbers follow
    // the login's as first and first + 1. Both write the same path, which replace=true permits.
    for (const bool stream : {false, true}) {
      auto upload = transport.CreateRequest(Url("putfile?filespaceid=" + std::string(kFilespace) +
                                                "&path=%2Flogged.bin&replace=true&clienttype=hvxe&clientversion=1.0"));
      upload->SetCustomMethod("POST");
      upload->SetCookies({{"ticket", ticket}});
      if (stream) {
        // The size of -1 leaves the body's length unannounced, so its end shows up as a read of
        // nothing.
        upload->SetBodyStream(
            std::make_shared<MemoryStream>(contents, 30000, Completes::OnWorker, std::chrono::milliseconds(0)), -1);
      } else {
        upload->SetBodySource(std::make_shared<StringSource>(contents), static_cast<std::int64_t>(contents.size()));
      }
      Common::RunSync(*upload);
      EXPECT_EQ(upload->GetStatusCode(), 200) << BodyOf(*upload);
    }
  }
  const std::vector<LogRecord> records = Records(ReadLog());
  const int first = records.front().id + 1;  // after the login
  for (const int step : {1, 3}) {
    // The sizes are summed, since the test does not fix how the body is split into pieces; only
    // the total must be 100000.
    std::size_t sent = 0;
    std::vector<std::string> ends;
    for (const auto& event : EventsOf(records, step == 1 ? first : first + 1)) {
      int logged = 0;
      std::size_t bytes = 0;
      // Request, header and body events do not fit this format and are skipped.
      if (std::sscanf(event.at(0).c_str(), "Sending some data to server (%d) -- %zu bytes", &logged, &bytes) != 2) {
        continue;
      }
      if (logged == step) {
        sent += bytes;
      } else {
        ends.push_back(event.at(0));
      }
    }
    EXPECT_EQ(sent, contents.size()) << "step " << step;
    if (step == 3) {
      // Comparing the whole list shows that the end was logged exactly once and that no other step
      // appeared in the stream's upload.
      EXPECT_EQ(ends, std::vector<std::string>{"Sending some data to server (2) -- 0 bytes"});
    }
  }
}

}  // namespace
}  // namespace HVXClientTest
