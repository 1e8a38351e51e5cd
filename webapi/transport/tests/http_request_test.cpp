// The client and the wire form of its requests, against the web stand-in over HTTPS: its recorder shows
// the request line, the fields, parts, headers and cookies exactly as they arrived.

#include <gtest/gtest.h>
#include <strings.h>

#include <boost/any.hpp>
#include <stdexcept>

#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/HttpRequest.h"
#include "webapi/transport/tests/AsyncDoubles.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using HVXClient::Client;
using HVXClient::MethodData;
using HVXClient::MethodInfo;
using Testing::Fault;
using namespace std::chrono_literals;

// One call's description and data, as a method definition fills them.
struct CallRecords {
  // Held by shared pointers, so a copy of this struct refers to the same records, and a change
  // made after one request shows up in the next request created from them.
  std::shared_ptr<MethodInfo> info = std::make_shared<MethodInfo>();
  std::shared_ptr<MethodData> data = std::make_shared<MethodData>();
};

// An empty text gives an empty vector, not a null pointer, which lets a part of zero bytes be
// described.
std::shared_ptr<std::vector<unsigned char>> Bytes(const std::string& text) {
  return std::make_shared<std::vector<unsigned char>>(text.begin(), text.end());
}

// Header names are compared without regard to case, as HTTP requires, and the first match wins. A
// missing header gives "(none)", so a test can tell it from a header that was sent empty.
std::string HeaderOf(const Testing::RecordedRequest& recorded, const std::string& name) {
  for (const auto& [key, value] : recorded.headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "(none)";
}

class HttpRequestTest : public EngineTest {
 protected:
  HttpRequestTest() { service.SetStrict(false); }

  // Sends one request of the call and waits for its end; the request's End passed.
  std::shared_ptr<Client::Request> Send(Client& client, const CallRecords& call, int mode = 0) {
    // A call that is refused throws here, before anything runs; the tests for refused calls
    // therefore use CreateRequest directly.
    std::shared_ptr<Client::Request> request = client.CreateRequest(call.info, call.data, mode);
    Common::RunSync(*request);
    return request;
  }
  // Copies the whole log on each call. With nothing recorded it returns an empty record, so a
  // comparison fails instead of reading past the end.
  Testing::RecordedRequest Last() {
    const std::vector<Testing::RecordedRequest> all = service.Requests().All();
    return all.empty() ? Testing::RecordedRequest() : all.back();
  }
  // Sets only the name and kind; ticket, content type, time-limit class and body keep their
  // defaults until a test changes them.
  static CallRecords Call(const std::string& name, int kind) {
    CallRecords call;
    call.info->SetName(name);
    call.info->SetKind(kind);
    return call;
  }
};

TEST_F(HttpRequestTest, AQueryCallSendsThePercentEncodedValueAndTheClientFields) {
  Client client(service.RootUrl(), settings);
  CallRecords call = Call("X", MethodInfo::kQueryGet);
  // The slash becomes %2F and the space %20, not the "+" of form encoding.
  call.info->AddParameter("p", L"/a b");
  Send(client, call);
  EXPECT_EQ(Last().verb, "GET");
  EXPECT_EQ(Last().target, "/api/hvx/X?p=%2Fa%20b&clienttype=hvxe&clientversion=1.0");

  // Without parameters the client's fields follow the "?" directly, with no stray "&" in front.
  const CallRecords bare = Call("X", MethodInfo::kQueryGet);
  Send(client, bare);
  EXPECT_EQ(Last().target, "/api/hvx/X?clienttype=hvxe&clientversion=1.0");
}

// Only the unreserved bytes stay; every value kind has its wire text; names go as they are; the client's
// type and version are never encoded.
TEST_F(HttpRequestTest, QueryValuesOfEveryKindAreEncodedByteForByte) {
  // Set before the client is built from these settings. The colon and slash would be escaped in a
  // parameter value, so they show that the version goes out raw.
  settings.SetClientVersion(L"1.0:b/2");
  Client client(service.RootUrl(), settings);
  CallRecords call = Call("X", MethodInfo::kQueryGet);
  call.info->AddParameter("unreserved", L"AZaz09-._~");
  // Each character here has a meaning in a query or in the escaping itself: an unescaped "&" would
  // split the value, "#" would end the query, and "%" must become %25 or the service would decode
  // it wrongly.
  call.info->AddParameter("reserved", L"a+b:c?d&e=f%g#h");
  call.info->AddParameter("umlaut", L"\u00e4");
  // Outside the basic plane: one character becomes the four UTF-8 bytes F0 9F 98 80, each escaped
  // on its own.
  call.info->AddParameter("beyondBmp", L"\U0001F600");
  call.info->AddParameter("narrow", std::string("x y"));
  call.info->AddParameter("number", -1LL);
  call.info->AddParameter("flag", false);
  Common::DateTime time;
  time.date = {2013, 5, 1};
  // The wire text pads hour, minute and second to two digits and keeps three digits of the
  // fraction: 14, 3, 9 and 123456 give 14:03:09.123, whose colons are then escaped.
  time.time = {14, 3, 9, 123456};
  call.info->AddParameter("when", time);
  // An empty value still sends its name and "=", and the name keeps its capitals.
  call.info->AddParameter("Mixed_Name", L"");
  // A repeated name is neither merged nor replaced: both values are sent, each at the place where
  // it was added.
  call.info->AddParameter("reserved", L"again");
  Send(client, call);
  EXPECT_EQ(Last().target,
            "/api/hvx/X?unreserved=AZaz09-._~&reserved=a%2Bb%3Ac%3Fd%26e%3Df%25g%23h&umlaut=%C3%A4"
            "&beyondBmp=%F0%9F%98%80&narrow=x%20y&number=-1&flag=false&when=2013-05-01-14%3A03%3A09.123"
            "&Mixed_Name=&reserved=again&clienttype=hvxe&clientversion=1.0:b/2");
}

// Kind 2: a multipart post whose fields are the parameters (raw UTF-8) and the client's fields, then the
// data's parts; no query string.
TEST_F(HttpRequestTest, AFormCallSendsTheParametersAsFieldsThenTheParts) {
  Client client(service.RootUrl(), settings);
  CallRecords call = Call("X", MethodInfo::kForm);
  // Space, plus and slash must arrive unescaped here, since a multipart field carries its bytes as
  // they are; only the conversion to UTF-8 applies.
  call.info->AddParameter("path", L"/\u00e4 b+c");
  call.info->AddParameter("count", 3LL);
  call.data->AddPart({"upfile1", "file", "text/plain", Bytes("hello")});
  // An empty content type is filled in as application/octet-stream, and an empty part is still
  // sent, with size 0.
  call.data->AddPart({"upfile2", "file", "", Bytes("")});
  Send(client, call);
  const Testing::RecordedRequest recorded = Last();
  EXPECT_EQ(recorded.verb, "POST");
  EXPECT_EQ(recorded.target, "/api/hvx/X");
  EXPECT_EQ(recorded.formFields,
            (std::vector<std::pair<std::string, std::string>>{
                {"path", "/\xC3\xA4 b+c"}, {"count", "3"}, {"clienttype", "hvxe"}, {"clientversion", "1.0"}}));
  ASSERT_EQ(recorded.parts.size(), 2u);
  EXPECT_EQ(recorded.parts[0].name, "upfile1");
  EXPECT_EQ(recorded.parts[0].fileName, "file");
  EXPECT_EQ(recorded.parts[0].contentType, "text/plain");
  EXPECT_EQ(recorded.parts[0].size, 5u);
  EXPECT_EQ(recorded.parts[1].name, "upfile2");
  EXPECT_EQ(recorded.parts[1].contentType, "application/octet-stream");
  EXPECT_EQ(recorded.parts[1].size, 0u);
}

// A body of 0 bytes never goes as a body: kind 0 and kind 1 become a form with one empty "upfile" part
// next to the parameter fields.
TEST_F(HttpRequestTest, AZeroByteBodyBecomesAFormWithOneEmptyUpfilePart) {
  Client client(service.RootUrl(), settings);
  // Both kinds end in the same POST, although kind 0 with a body that has bytes would be a PUT.
  for (const int kind : {MethodInfo::kQueryGet, MethodInfo::kQueryPost}) {
    SCOPED_TRACE(kind);
    CallRecords call = Call("X", kind);
    call.info->SetContentType("text/plain");
    call.info->AddParameter("path", L"/empty.txt");
    call.data->SetBodySource(std::make_shared<StringSource>(""));
    // Size 0 is a body that exists and is empty; a call without any body has size -1 and takes the
    // ordinary query route.
    ASSERT_EQ(call.data->GetBodySize(), 0);
    Send(client, call);
    const Testing::RecordedRequest recorded = Last();
    EXPECT_EQ(recorded.verb, "POST");
    EXPECT_EQ(recorded.target, "/api/hvx/X");
    EXPECT_EQ(recorded.formFields, (std::vector<std::pair<std::string, std::string>>{
                                       {"path", "/empty.txt"}, {"clienttype", "hvxe"}, {"clientversion", "1.0"}}));
    ASSERT_EQ(recorded.parts.size(), 1u);
    EXPECT_EQ(recorded.parts[0].name, "upfile");
    EXPECT_EQ(recorded.parts[0].fileName, "file");
    // The call's content type moves to the part, because the request itself is now multipart.
    EXPECT_EQ(recorded.parts[0].contentType, "text/plain");
    EXPECT_EQ(recorded.parts[0].size, 0u);
  }
}

// Kind 1: a POST with the parameters in the query, the raw body and its content type; kind 0 with a body
// is a PUT of it.
TEST_F(HttpRequestTest, AQueryPostCarriesItsBodyAndContentType) {
  Client client(service.RootUrl(), settings);
  struct Case {
    int kind;
    std::string contentType;
    std::string body;  // "-": no body
    std::string verb;
    std::string sentType;
  };
  // The POST rows fall back to application/octet-stream when no type is set, even without a body,
  // while the PUT row sends no Content-Type at all.
  for (const Case& c : std::vector<Case>{
           {MethodInfo::kQueryPost, "application/x-hvx", "0123456789", "POST", "application/x-hvx"},
           {MethodInfo::kQueryPost, "", "abc", "POST", "application/octet-stream"},
           {MethodInfo::kQueryPost, "", "-", "POST", "application/octet-stream"},
           {MethodInfo::kQueryGet, "", "raw bytes", "PUT", "(none)"},
       }) {
    SCOPED_TRACE(c.verb + " " + c.body);
    CallRecords call = Call("X", c.kind);
    call.info->SetContentType(c.contentType);
    call.info->AddParameter("path", L"/a.bin");
    // The source is left unset for "-". Giving it an empty text instead would turn the call into a
    // form, as the case above shows.
    if (c.body != "-") call.data->SetBodySource(std::make_shared<StringSource>(c.body));
    Send(client, call);
    const Testing::RecordedRequest recorded = Last();
    EXPECT_EQ(recorded.verb, c.verb);
    EXPECT_EQ(recorded.target, "/api/hvx/X?path=%2Fa.bin&clienttype=hvxe&clientversion=1.0");
    EXPECT_EQ(recorded.bodySize, c.body == "-" ? 0u : c.body.size());
    EXPECT_EQ(HeaderOf(recorded, "Content-Type"), c.sentType);
    // The length is checked only for rows with a body; for the first row it must read 10.
    if (c.body != "-") {
      EXPECT_EQ(HeaderOf(recorded, "Content-Length"), std::to_string(c.body.size()));
    }
  }
}

// A form of kind 2 has no room for a body: any body size but -1 is refused before anything is sent.
TEST_F(HttpRequestTest, AFormCallWithABodyIsRefusedBeforeAnythingIsSent) {
  Client client(service.RootUrl(), settings);
  // The empty body matters as much as the full one: its size is 0, not -1, so it is refused too
  // instead of becoming an empty part.
  for (const std::string& body : {std::string(), std::string("12345")}) {
    CallRecords call = Call("X", MethodInfo::kForm);
    call.data->SetBodySource(std::make_shared<StringSource>(body));
    try {
      client.CreateRequest(call.info, call.data, 0);
      FAIL() << "a form with a body of " << body.size() << " bytes";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "multipart/form-data is not allowed for stream");
    }
  }
  // A valid call afterwards shows that the client still works, and the count of 1 that the two
  // refused calls sent nothing.
  Send(client, Call("getapplicationinformation", MethodInfo::kQueryGet));
  EXPECT_EQ(service.Requests().Size(), 1u);
}

// A call's asynchronous body and target go to the transfer: the body is sent whole, and a resumed target
// asks for the rest of the file.
TEST_F(HttpRequestTest, ACallsAsynchronousBodyAndTargetReachTheTransfer) {
  const std::string contents(300000, 'q');
  service.Model().SeedFile(kFilespace, "/async.bin", contents);
  auto stream = std::make_shared<MemoryStream>(contents, 50000, Completes::OnWorker, 0ms);
  // The target already holds the first 1000 bytes of the file, as an interrupted download would
  // leave it.
  auto target = std::make_shared<MemoryTarget>(Completes::OnWorker, 0ms, std::string(1000, 'q'));
  Client client(service.RootUrl(), settings);

  CallRecords upload = Call("X", MethodInfo::kQueryPost);
  // The size is given beside the stream and must match what the stream delivers, here 300000
  // bytes.
  upload.data->SetBodyStream(stream, static_cast<std::int64_t>(contents.size()));
  Send(client, upload);
  EXPECT_EQ(Last().bodySize, contents.size());

  CallRecords download = Call("getfile", MethodInfo::kQueryGet);
  // The login runs over the client's own transport before the download is sent, so the last
  // recorded request is still the download.
  download.info->SetTicket(Common::FromUtf8(LogIn(client.GetTransport())));
  // Widens the narrow id character by character, which is correct for plain ASCII text, and takes
  // exactly 36 characters.
  download.info->AddParameter("filespaceid", std::wstring(kFilespace, kFilespace + 36));
  download.info->AddParameter("path", L"/async.bin");
  download.data->SetResponseTarget(target);
  download.data->SetResume(true);
  Send(client, download);
  // The range starts at the 1000 bytes already held, leaving 299000 to fetch. All bytes of the
  // file are alike, so this line checks the offset, and the comparison below the total length.
  EXPECT_EQ(HeaderOf(Last(), "Range"), "bytes=1000-");
  // Compared inside EXPECT_TRUE so that a failure prints only the size, not 300000 characters
  // twice.
  EXPECT_TRUE(target->Bytes() == contents) << target->Bytes().size();
}

TEST_F(HttpRequestTest, AParameterWithoutValueOrAWriterThatHoldsDataIsRefused) {
  Client client(service.RootUrl(), settings);
  CallRecords call = Call("X", MethodInfo::kQueryGet);
  // A value that was never set differs from an empty string, which is allowed and sent as "name=".
  call.info->AddParameter("p", HVXClient::ParameterValue());
  EXPECT_THROW(client.CreateRequest(call.info, call.data, 0), std::logic_error);
  CallRecords download = Call("X", MethodInfo::kQueryGet);
  // The writer already holds bytes and resume is not set, so the answer would be appended to
  // unrelated data; the call is refused when the request is created.
  download.data->SetResponseWriter(std::make_shared<VectorWriter>("partial"));
  try {
    client.CreateRequest(download.info, download.data, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot append data without resume");
  }
  // Both refusals come from CreateRequest, so nothing may have reached the service.
  EXPECT_EQ(service.Requests().Size(), 0u);
}

TEST_F(HttpRequestTest, TheTicketGoesAsACookieAndAnEmptyTicketSendsNone) {
  Client client(service.RootUrl(), settings);
  CallRecords call = Call("getapplicationinformation", MethodInfo::kQueryGet);
  call.info->AddParameter("name", L"hvxexplorer");
  // The non-ASCII letter shows that the ticket goes into the cookie as raw UTF-8, without the
  // percent-encoding used for query values.
  call.info->SetTicket(L"t-\u00e4");
  Send(client, call);
  ASSERT_NE(Last().Cookie("ticket"), nullptr);
  EXPECT_EQ(*Last().Cookie("ticket"), "t-\xC3\xA4");
  // Changes the same record the first request was made from; the next request must follow it and
  // drop the cookie entirely instead of sending an empty one.
  call.info->SetTicket(L"");
  Send(client, call);
  EXPECT_TRUE(Last().cookies.empty());
  EXPECT_EQ(HeaderOf(Last(), "Cookie"), "(none)");
}

// Each time-limit class takes its own limit: the normal and long limits end a slow answer, the speed-cap
// class ignores both. Four calls at once against answers delayed by 3 s.
TEST_F(HttpRequestTest, EachTimeoutClassTakesItsOwnLimit) {
  // The count of 4 gives each of the four calls below one delayed answer.
  service.Faults().Add("getapplicationinformation", Fault::Delayed(Fault::Kind::Delay, 3s), 4);
  struct Case {
    int timeoutClass;
    std::int64_t apiTimeout;
    std::int64_t apiLongTimeout;
    std::string outcome;
  };
  // The outcome "ExCurl 0/28" is a transfer error with libcurl's timeout code. The second row sets
  // only the long limit for a normal call and passes, so the classes do not borrow each other's
  // limit, and a limit of 0 does not cut off the 3 s answer.
  const std::vector<Case> cases{{MethodInfo::kNormalTimeout, 1, 0, "ExCurl 0/28"},
                                {MethodInfo::kNormalTimeout, 0, 1, "ok"},
                                {MethodInfo::kLongTimeout, 0, 1, "ExCurl 0/28"},
                                {MethodInfo::kSpeedCaps, 1, 1, "ok"}};
  // The limits belong to the settings a client is built with, so each case needs its own client.
  // The clients are kept until the end because destroying one aborts its requests.
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<std::shared_ptr<Client::Request>> requests;
  auto completion = std::make_shared<RecordingCompletion>();
  for (const Case& c : cases) {
    HVXClient::Settings limited = settings;
    limited.SetApiTimeout(c.apiTimeout);
    limited.SetApiLongTimeout(c.apiLongTimeout);
    clients.push_back(std::make_unique<Client>(service.RootUrl(), limited));
    CallRecords call = Call("getapplicationinformation", MethodInfo::kQueryGet);
    call.info->SetTimeoutClass(c.timeoutClass);
    call.info->AddParameter("name", L"hvxexplorer");
    requests.push_back(clients.back()->CreateRequest(call.info, call.data, 0));
  }
  // Started only after all are created, so the delays overlap and the test waits about 3 s instead
  // of the sum.
  for (const auto& request : requests) request->Begin(completion);
  ASSERT_TRUE(completion->WaitFor(cases.size()));
  for (const Delivery& delivery : completion->Deliveries()) {
    // The calls may end in any order, so a delivery is matched to its case by the address of its
    // request.
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (delivery.operation == requests[i].get()) {
        EXPECT_EQ(delivery.outcome, cases[i].outcome) << i;
      }
    }
  }
}

TEST_F(HttpRequestTest, TheAnswerIsReadAsStatusBodyAndJsonKeptAfterTheFirstParse) {
  Client client(service.RootUrl(), settings);
  CallRecords call = Call("getapplicationinformation", MethodInfo::kQueryGet);
  call.info->AddParameter("name", L"hvxexplorer");
  std::shared_ptr<Client::Request> request = client.CreateRequest(call.info, call.data, 0);
  // Before the request has run there is no status yet: 0, which does not count as success.
  EXPECT_EQ(request->GetStatusCode(), 0);
  EXPECT_FALSE(request->IsSuccess());
  Common::RunSync(*request);
  EXPECT_EQ(request->GetStatusCode(), 200);
  EXPECT_TRUE(request->IsSuccess());
  const Common::JsonRoot& json = request->GetJson();
  EXPECT_FALSE(json.IsNull());
  // The same address means that the second call returned the kept result and did not parse again.
  EXPECT_EQ(&request->GetJson(), &json);

  for (const int status : {206, 201, 404, 503}) {
    service.Faults().Add("getapplicationinformation", Fault::WithStatus(status, "<html>not json</html>"));
    std::shared_ptr<Client::Request> answered = Send(client, call);
    EXPECT_EQ(answered->GetStatusCode(), status);
    // Of these only 206, the answer to a resumed download, is a success. 201 is not, although it
    // lies in the 2xx range, so the test is not a range check.
    EXPECT_EQ(answered->IsSuccess(), status == 206) << status;
    EXPECT_THROW(answered->GetJson(), boost::bad_any_cast);
    // Asked a second time because a failed parse must not leave something behind that a later call
    // would return as valid JSON.
    EXPECT_THROW(answered->GetJson(), boost::bad_any_cast);
  }
}

// Modes 1 and 2 need a login; every other mode gives a plain request.
TEST_F(HttpRequestTest, ACallThatNeedsALoginIsRefusedOnAClientWithoutOne) {
  Client client(service.RootUrl(), settings);
  CallRecords call = Call("getapplicationinformation", MethodInfo::kQueryGet);
  call.info->AddParameter("name", L"hvxexplorer");
  // The refusal comes when the request is created, so a caller learns of the missing login before
  // anything is sent.
  for (const int mode : {1, 2}) {
    try {
      client.CreateRequest(call.info, call.data, mode);
      FAIL() << mode;
    } catch (const HVXClient::ExClient& e) {
      EXPECT_EQ(e.GetReason(), HVXClient::ExClient::kNeedsLogin);
    }
  }
  // Values on both sides of the login modes, including a negative one, must be accepted and run to
  // a successful end.
  for (const int mode : {-1, 0, 3}) {
    std::shared_ptr<Client::Request> request = client.CreateRequest(call.info, call.data, mode);
    EXPECT_NE(dynamic_cast<Client::HTTPRequest*>(request.get()), nullptr);
    Common::RunSync(*request);
    EXPECT_TRUE(request->IsSuccess());
  }
  // One request for each of the three plain modes; the two refused ones left no trace.
  EXPECT_EQ(service.Requests().Size(), 3u);
}

// Destroying a client ends every request it runs, each exactly once, before the destructor returns.
TEST_F(HttpRequestTest, DestroyingTheClientEndsItsRunningRequests) {
  service.Faults().Add("getapplicationinformation", Fault::Delayed(Fault::Kind::Stall, 60s),
                       Testing::FaultPlan::kAlways);
  // Declared outside the block, like the requests, so that both outlive the client and can be
  // inspected after its destructor.
  auto completion = std::make_shared<RecordingCompletion>();
  std::vector<std::shared_ptr<Client::Request>> requests;
  {
    Client client(service.RootUrl(), settings);
    CallRecords call = Call("getapplicationinformation", MethodInfo::kQueryGet);
    call.info->AddParameter("name", L"hvxexplorer");
    // Five stays well below the 21 transfers that the lifecycle tests see running at once, so none
    // waits in the queue.
    for (int i = 0; i < 5; ++i) {
      requests.push_back(client.CreateRequest(call.info, call.data, 0));
      requests.back()->Begin(completion);
    }
    // Makes sure that all five are really running, their answers stalled, when the block ends and
    // the client is destroyed.
    ASSERT_TRUE(service.Requests().WaitFor([](const auto& all) { return all.size() >= 5; }, 60s));
  }
  // Read without waiting: the destructor has returned, so every delivery must already be there. A
  // wait here would hide one that came late.
  const std::vector<Delivery> deliveries = completion->Deliveries();
  ASSERT_EQ(deliveries.size(), 5u);
  for (const Delivery& delivery : deliveries) EXPECT_EQ(delivery.outcome, "abort");
}

}  // namespace
}  // namespace HVXClientTest
