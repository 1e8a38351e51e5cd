// Faults scripted on the stand-in, as a plain libcurl client meets them.

#include "testing/tests/Fixture.h"

#include "common/Text.h"

#include <chrono>
#include <cstring>
#include <future>

namespace Testing::Tests {
namespace {

// One client and one ticket serve the helpers, and two files are seeded: /f.bin is long enough to
// be cut, slowed or compressed visibly, /g.txt answers with a single byte.
class FaultsTest : public StandInTest {
 protected:
  FaultsTest() : ticket(Alice()) {
    service.Model().SeedFile(kProjects, "/f.bin", std::string(200000, 'f'));
    service.Model().SeedFile(kProjects, "/g.txt", "g");
  }
  FaultPlan& Faults() { return service.Methods().Faults(); }
  Response Features() { return client.Call("getfeatures", {}, ticket); }
  std::string FileUrl(const std::string& path) {
    return client.Root() + "getfile?filespaceid=" + kProjects + "&path=" + Common::UrlEncode(path) +
           "&clienttype=hvxe&clientversion=1.0";
  }
  // Reset comes first because it clears options left by the previous transfer; the limit and range
  // set after it apply to this download. A timeout of 0 or a null range leaves that option unset.
  Response Download(const std::string& path, long timeoutMs = 0, const char* range = nullptr) {
    client.Reset();
    if (timeoutMs) curl_easy_setopt(client.Handle(), CURLOPT_TIMEOUT_MS, timeoutMs);
    if (range) curl_easy_setopt(client.Handle(), CURLOPT_RANGE, range);
    std::string url = FileUrl(path);
    Response response = client.Perform(url, ticket);
    return response;
  }
  Response FastDir() {
    return client.Call("fastdir",
                       {{"wanthidden", "false"}, {"filespaceid", kProjects}, {"path", "/"}, {"wantaspects", "false"}},
                       ticket);
  }

  std::string ticket;
};

TEST_F(FaultsTest, StatusFaultsWithAndWithoutJsonForTheNextRequestsOnly) {
  // Rules for the same method are taken in the order they were added: the 503 rule twice, then the
  // 404 rule once, then getfeatures answers 200 again.
  Faults().Add("getfeatures", Fault::WithStatus(503), 2);
  Faults().Add("getfeatures", Fault::WithStatus(404, "<html>Not Found</html>"));
  Response first = Features();
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.ErrorId(), "SOME_ERROR_NO_MESSAGE");
  EXPECT_EQ(Features().status, 503);
  Response html = Features();
  EXPECT_EQ(html.status, 404);
  EXPECT_EQ(html.body, "<html>Not Found</html>");
  EXPECT_FALSE(html.Json().Valid());
  EXPECT_EQ(Features().status, 200) << "the script is used up";

  // The single use is not spent on /f.bin, because a request that the condition turns down leaves
  // the rule in place.
  Faults().AddWhen([](const RecordedRequest& request) { return request.Parameter("path") == "/g.txt"; },
                   Fault::WithStatus(500, "oops"), 1);
  EXPECT_EQ(Download("/f.bin").status, 200);
  EXPECT_EQ(Download("/g.txt").status, 500);
  EXPECT_EQ(Download("/g.txt").status, 200);
}

TEST_F(FaultsTest, NotAuthenticatedWithStatus200) {
  // The refusal is in the envelope, not in the status, so a client that checks just for 200 would
  // miss it.
  Faults().Add("getfeatures", Fault::Of(Fault::Kind::NotAuthenticated200));
  Response response = Features();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.ErrorId(), "NOT_AUTHENTICATED");
  EXPECT_EQ(Features().ErrorId(), "") << "the ticket itself is still good";
}

TEST_F(FaultsTest, DelayAndStallAgainstTheClientsTimeLimit) {
  // The first delay of 200 ms lies within the client's limit of 5000 ms, so the answer arrives
  // whole. The next, 1500 ms against 200 ms, makes the client give up first.
  Faults().Add("getfile", Fault::Delayed(Fault::Kind::Delay, std::chrono::milliseconds(200)));
  Response late = Download("/g.txt", 5000);
  EXPECT_EQ(late.code, CURLE_OK);
  EXPECT_EQ(late.body, "g");
  Faults().Add("getfile", Fault::Delayed(Fault::Kind::Delay, std::chrono::milliseconds(1500)));
  EXPECT_EQ(Download("/g.txt", 200).code, CURLE_OPERATION_TIMEDOUT);
  Faults().Add("getfile", Fault::Delayed(Fault::Kind::Stall, std::chrono::seconds(30)));
  EXPECT_EQ(Download("/g.txt", 300).code, CURLE_OPERATION_TIMEDOUT);
  // Stopping the stand-in ends a stall at once (the destructor does not wait 30 s).
}

TEST_F(FaultsTest, AHeldAnswerWaitsForTheTestWhileItsRequestIsCarriedOut) {
  Faults().Add("mkdir", Fault::Of(Fault::Kind::Held));
  // The held call blocks its thread, so it runs in a task with its own client, while the fixture's
  // client stays free for the getfeatures call below.
  auto made = std::async(std::launch::async, [this] {
    TestClient own(service);
    return own.Call("mkdir", {{"filespaceid", kProjects}, {"path", "/held"}}, ticket);
  });
  // Once an answer is held its request has been carried out, so the model can be checked for the
  // folder without a race.
  ASSERT_TRUE(Faults().WaitForHeld(1, std::chrono::seconds(20)));
  EXPECT_TRUE(service.Model().List("alice", kProjects, "/held", false, true).isFolder)
      << "carried out before its answer";
  EXPECT_EQ(Features().status, 200) << "other answers go meanwhile";
  EXPECT_EQ(made.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  Faults().ReleaseHeld();
  EXPECT_EQ(made.get().status, 200);
  EXPECT_FALSE(Faults().WaitForHeld(1, std::chrono::milliseconds(1)));
}

TEST_F(FaultsTest, ConnectionCutAfterTheHeaderInTheBodyOrByReset) {
  Faults().Add("getfile", Fault::Of(Fault::Kind::CloseAfterHeaders));
  Response afterHeaders = Download("/f.bin");
  // The header announced 200000 bytes, and libcurl reports a partial file when the connection
  // closes before that many arrive.
  EXPECT_EQ(afterHeaders.code, CURLE_PARTIAL_FILE) << afterHeaders.error;
  EXPECT_EQ(afterHeaders.status, 200);

  Faults().Add("getfile", Fault::WithBytes(Fault::Kind::CloseMidBody, 1234));
  Response midBody = Download("/f.bin");
  EXPECT_EQ(midBody.code, CURLE_PARTIAL_FILE) << midBody.error;
  EXPECT_EQ(midBody.body.size(), 1234u);

  Faults().Add("getfeatures", Fault::Of(Fault::Kind::Reset));
  Response reset = Features();
  // Which error libcurl gives depends on whether it was sending, reading or still without an
  // answer when the reset arrived.
  EXPECT_TRUE(reset.code == CURLE_RECV_ERROR || reset.code == CURLE_SEND_ERROR || reset.code == CURLE_GOT_NOTHING)
      << reset.code << " " << reset.error;
  EXPECT_EQ(Features().status, 200);
}

TEST_F(FaultsTest, DeliveryFaultsMeetErrorAnswersToo) {
  // Each a getfile of a missing file: a 404 envelope, delivered with the fault.
  Faults().Add("getfile", Fault::Delayed(Fault::Kind::Delay, std::chrono::milliseconds(200)));
  Response late = Download("/missing", 5000);
  EXPECT_EQ(late.Refusal(), "404 FILE_DOES_NOT_EXIST") << late.error;
  Faults().Add("getfile", Fault::Delayed(Fault::Kind::Delay, std::chrono::milliseconds(1500)));
  EXPECT_EQ(Download("/missing", 200).code, CURLE_OPERATION_TIMEDOUT);

  Faults().Add("getfile", Fault::WithBytes(Fault::Kind::CloseMidBody, 10));
  Response cut = Download("/missing");
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE) << cut.error;
  EXPECT_EQ(cut.status, 404);
  EXPECT_EQ(cut.body.size(), 10u);

  Faults().Add("getfile", Fault::Of(Fault::Kind::CloseAfterHeaders));
  EXPECT_EQ(Download("/missing").code, CURLE_PARTIAL_FILE);

  // The 404 body trickles in below 1000 bytes a second, and libcurl aborts once that has lasted 1
  // second. The options are set by hand because Download would reset the handle.
  Faults().Add("getfile", Fault::WithBytes(Fault::Kind::SlowSender, 20));
  client.Reset();
  curl_easy_setopt(client.Handle(), CURLOPT_LOW_SPEED_LIMIT, 1000L);
  curl_easy_setopt(client.Handle(), CURLOPT_LOW_SPEED_TIME, 1L);
  Response slow = client.Perform(FileUrl("/missing"), ticket);
  EXPECT_EQ(slow.code, CURLE_OPERATION_TIMEDOUT) << slow.error;
  EXPECT_EQ(slow.status, 404);

  // Five getfile calls were made: two delayed, one cut in the body, one cut after the header and
  // one slowed. The error is recorded for each, whatever the client saw of it.
  auto recorded = service.Requests().OfMethod("getfile");
  ASSERT_EQ(recorded.size(), 5u);
  for (const auto& request : recorded) EXPECT_EQ(request.errorId, "FILE_DOES_NOT_EXIST") << request.target;
}

TEST_F(FaultsTest, AnswerWithoutLengthEndsWithTheConnection) {
  auto lengthOf = [&] {
    curl_off_t length = 0;
    curl_easy_getinfo(client.Handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
  };
  ASSERT_EQ(Download("/f.bin").status, 200);
  EXPECT_EQ(lengthOf(), 200000);

  // Two uses, one for the file and one for the missing file. Without a length the end of the
  // connection marks the end of the body, so the next request has to open a new one.
  Faults().Add("getfile", Fault::Of(Fault::Kind::WithoutLength), 2);
  Response file = Download("/f.bin");
  EXPECT_EQ(file.code, CURLE_OK) << file.error;
  EXPECT_EQ(file.body, std::string(200000, 'f'));
  EXPECT_EQ(lengthOf(), -1) << "no Content-Length";
  Response error = Download("/missing");
  EXPECT_EQ(error.code, CURLE_OK) << error.error;
  EXPECT_EQ(error.Refusal(), "404 FILE_DOES_NOT_EXIST");
  EXPECT_EQ(lengthOf(), -1);
  EXPECT_EQ(error.newConnections, 1) << "the connection ended with the body before";
  EXPECT_EQ(Features().newConnections, 1);

  // The same over plain HTTP, where no close_notify marks the end.
  SeededStandIn http(PlainHttp());
  http.service.Faults().Add("getfeatures", Fault::Of(Fault::Kind::WithoutLength));
  Response overHttp = http.client.Call("getfeatures", {}, http.ticket);
  EXPECT_EQ(overHttp.code, CURLE_OK) << overHttp.error;
  EXPECT_TRUE(overHttp.Json()["success"].Bool()) << overHttp.body;
}

TEST_F(FaultsTest, GzipEncodedAnswersAskedForOrNot) {
  // Two uses: the first download asks for gzip and libcurl decodes it, the second asks for nothing
  // and gets the encoded bytes as they are.
  Faults().Add("getfile", Fault::Of(Fault::Kind::Gzip), 2);
  client.Reset();
  curl_easy_setopt(client.Handle(), CURLOPT_ACCEPT_ENCODING, "gzip");
  Response decoded = client.Perform(FileUrl("/f.bin"), ticket);
  EXPECT_EQ(decoded.code, CURLE_OK) << decoded.error;
  EXPECT_EQ(decoded.body, std::string(200000, 'f'));
  curl_off_t received = 0;
  // This counts the body bytes received before decoding, while decoded.body holds the 200000 bytes
  // after it.
  curl_easy_getinfo(client.Handle(), CURLINFO_SIZE_DOWNLOAD_T, &received);
  EXPECT_LT(received, 200000) << "the wire carried the encoded bytes";

  Response raw = Download("/f.bin");  // a client that did not ask for it gets it all the same
  ASSERT_GE(raw.body.size(), 2u);
  EXPECT_EQ(raw.body.substr(0, 2), "\x1f\x8b");
  EXPECT_LT(raw.body.size(), 200000u);

  Faults().Add("getfeatures", Fault::Of(Fault::Kind::Gzip));
  client.SetAcceptEncoding("gzip,deflate");
  Response json = Features();
  EXPECT_TRUE(json.Json()["success"].Bool()) << json.body;
}

TEST_F(FaultsTest, ResetWhileTheRequestBodyArrives) {
  // A body far larger than the socket buffers, made while it is sent.
  constexpr curl_off_t kSize = 256 * 1024 * 1024;
  // Supplies the body from a counter, so 256 MiB can be sent without being held in memory. What is
  // left afterwards shows how far the upload got.
  struct Zeros {
    curl_off_t left = kSize;
    static size_t Read(char* buffer, size_t size, size_t count, void* self) {
      auto* zeros = static_cast<Zeros*>(self);
      // At most one buffer of size times count is filled, and less at the end; returning 0 once
      // nothing is left tells libcurl that the body is over.
      size_t n = static_cast<size_t>(std::min<curl_off_t>(zeros->left, static_cast<curl_off_t>(size * count)));
      std::memset(buffer, 0, n);
      zeros->left -= static_cast<curl_off_t>(n);
      return n;
    }
  } zeros;
  Faults().Add("putfile", Fault::WithBytes(Fault::Kind::ResetDuringBody, 64 * 1024));
  client.Reset();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  curl_easy_setopt(client.Handle(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(client.Handle(), CURLOPT_POST, 1L);
  curl_easy_setopt(client.Handle(), CURLOPT_POSTFIELDSIZE_LARGE, kSize);
  curl_easy_setopt(client.Handle(), CURLOPT_READFUNCTION, &Zeros::Read);
  curl_easy_setopt(client.Handle(), CURLOPT_READDATA, &zeros);
  Response reset = client.Perform(client.Root() + "putfile?filespaceid=" + kProjects +
                                      "&path=%2Fbig.bin&replace=false&clienttype=hvxe&clientversion=1.0",
                                  ticket);
  // libcurl does not copy the header list, so it is freed after the transfer has used it.
  curl_slist_free_all(headers);
  EXPECT_TRUE(reset.code == CURLE_SEND_ERROR || reset.code == CURLE_RECV_ERROR) << reset.code << " " << reset.error;
  // The reset comes after 64 * 1024 = 65536 body bytes, the number the record names below, far
  // short of the whole body.
  EXPECT_GT(zeros.left, 0) << "the body was not sent whole";

  RecordedRequest recorded = service.Requests().All().back();
  EXPECT_EQ(recorded.method, "putfile");
  EXPECT_EQ(recorded.status, 0);
  EXPECT_NE(recorded.errorMessage.find("reset after 65536 body bytes"), std::string::npos);
  EXPECT_THROW(service.Model().ReadFile(kProjects, "/big.bin"), std::invalid_argument) << "nothing stored";
  EXPECT_EQ(Features().status, 200);
}

TEST_F(FaultsTest, IgnoredRangeAnswersTheWholeFile) {
  // The range runs from byte 199990 to the end: 200000 - 199990 = 10 bytes with status 206. With
  // the fault the same request gets 200 and the whole file.
  Response tail = Download("/f.bin", 0, "199990-");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body.size(), 10u);
  Faults().Add("getfile", Fault::Of(Fault::Kind::IgnoreRange));
  Response whole = Download("/f.bin", 0, "199990-");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), 200000u);
}

TEST_F(FaultsTest, FastDirWithAMalformedLineOrWithoutEnd) {
  std::string good = FastDir().body;
  Faults().Add("fastdir", Fault::Of(Fault::Kind::FastDirMalformedLine));
  std::string malformed = FastDir().body;
  EXPECT_EQ(malformed.rfind("BEGIN\r\nfolder|not-an-identifier|", 0), 0u) << malformed;
  EXPECT_EQ(malformed.size() > good.size(), true);
  Faults().Add("fastdir", Fault::Of(Fault::Kind::FastDirWithoutEnd));
  std::string withoutEnd = FastDir().body;
  // Adding the missing last line gives the good listing exactly, so nothing else was lost.
  EXPECT_EQ(withoutEnd + "END\r\n", good);
}

TEST_F(FaultsTest, ZipWithAMissingAnExtraOrAnEscapingEntry) {
  Fields request{{"filespaceid", kProjects}, {"path1", "/f.bin"}, {"path2", "/g.txt"}, {"upcount", "2"}};
  auto entryNames = [](const std::string& zip) {
    // The central directory names every entry after its signature and fixed fields.
    std::vector<std::string> names;
    // Each hit is taken as the signature of a central directory header. The search goes on 4 bytes
    // later, past the signature just found.
    for (std::size_t pos = zip.find("PK\x01\x02"); pos != std::string::npos; pos = zip.find("PK\x01\x02", pos + 4)) {
      // Reads a little-endian 16-bit number. The casts keep a byte of 0x80 or more from being
      // sign-extended into the result.
      auto u16 = [&](std::size_t at) {
        return static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8;
      };
      // The name length stands at offset 28 and the name at 46, after the fixed fields: for /f.bin
      // the length is 6, so 6 characters from pos + 46 are taken.
      names.push_back(zip.substr(pos + 46, u16(pos + 28)));
    }
    return names;
  };
  EXPECT_EQ(entryNames(client.Call("getfile", request, ticket).body), (std::vector<std::string>{"/f.bin", "/g.txt"}));
  Faults().Add("getfile", Fault::Of(Fault::Kind::ZipMissingEntry));
  EXPECT_EQ(entryNames(client.Call("getfile", request, ticket).body), (std::vector<std::string>{"/f.bin"}));
  Faults().Add("getfile", Fault::Of(Fault::Kind::ZipExtraEntry));
  EXPECT_EQ(entryNames(client.Call("getfile", request, ticket).body),
            (std::vector<std::string>{"/f.bin", "/g.txt", "/not-requested.bin"}));
  Faults().Add("getfile", Fault::Of(Fault::Kind::ZipEscapingEntry));
  EXPECT_EQ(entryNames(client.Call("getfile", request, ticket).body),
            (std::vector<std::string>{"/f.bin", "/g.txt", "../escape"}));
}

TEST_F(FaultsTest, SlowSenderTripsTheClientsLowSpeedLimit) {
  Faults().Add("getfile", Fault::WithBytes(Fault::Kind::SlowSender, 2000));
  client.Reset();
  // libcurl gives up once the speed stays under 100000 bytes a second for 1 second, so the
  // transfer ends as a timeout before the whole file has arrived.
  curl_easy_setopt(client.Handle(), CURLOPT_LOW_SPEED_LIMIT, 100000L);
  curl_easy_setopt(client.Handle(), CURLOPT_LOW_SPEED_TIME, 1L);
  Response slow = client.Perform(FileUrl("/f.bin"), ticket);
  EXPECT_EQ(slow.code, CURLE_OPERATION_TIMEDOUT) << slow.error;
  EXPECT_LT(slow.body.size(), 200000u);
}

}  // namespace
}  // namespace Testing::Tests
