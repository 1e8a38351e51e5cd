// The HTTP(S) server under the stand-in: certificate verification, keep-alive, concurrent
// connections, chunked bodies with "Expect: 100-continue", large bodies, plain HTTP and IPv6.

#include "testing/tests/Fixture.h"

#include "testing/TestCertificates.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace Testing::Tests {
namespace {

using ServerTest = StandInTest;

// The handshake fails on the client's side, before any HTTP is sent. That is why the status stays
// 0 and the recorder holds nothing, while curl reports the reason.
TEST_F(ServerTest, ClientTrustingAnotherCaFailsTheHandshake) {
  std::string otherCa = service.ScratchFolder() + "/other-ca.pem";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the client has to read it.
  std::ofstream(otherCa) << MakeTestCertificates("Another CA").caCertificatePem;
  TestClient stranger(service, otherCa);
  Response response = stranger.Call("getapplicationinformation", {{"name", "hvxexplorer"}});
  EXPECT_EQ(response.code, CURLE_PEER_FAILED_VERIFICATION) << response.error;
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(service.Requests().Size(), 0u);

  // The server goes on serving clients that trust its CA.
  EXPECT_EQ(
      client.Request("GET", "getapplicationinformation?name=hvxexplorer&clienttype=hvxe&clientversion=1.0").status,
      200);
}

TEST_F(ServerTest, ServerCertificateNamesLocalhostToo) {
  client.Reset();
  std::string url = "https://localhost:" + std::to_string(service.Port()) +
                    "/api/hvx/getapplicationinformation?name=hvxexplorer&clienttype=hvxe&clientversion=1.0";
  curl_slist* resolve =
      curl_slist_append(nullptr, ("localhost:" + std::to_string(service.Port()) + ":127.0.0.1").c_str());
  curl_easy_setopt(client.Handle(), CURLOPT_RESOLVE, resolve);
  Response response = client.Perform(url, "");
  // curl keeps the pointer to this list and does not copy it, so it may be freed only after the
  // transfer.
  curl_slist_free_all(resolve);
  EXPECT_EQ(response.code, CURLE_OK) << response.error;
  EXPECT_EQ(response.status, 200);
}

TEST_F(ServerTest, ConnectionIsKeptAliveBetweenRequestsAndTheRecorderNamesIt) {
  std::string ticket = Alice();
  Response first = client.Call("getfeatures", {}, ticket);
  Response second = client.Call("getorganizations", {}, ticket);
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.newConnections, 0) << "the second request reused the connection";
  TestClient other(service);
  ASSERT_EQ(other.Call("getfeatures", {}, ticket).status, 200);

  // The records stand in the order of the calls: 0 is the login made by Alice(), 1 and 2 are this
  // client's two calls, and 3 is the other client's. The other client sends the same ticket, so a
  // differing id comes from the connection and not from the session.
  auto recorded = service.Requests().All();
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_GT(recorded[0].connectionId, 0u);
  EXPECT_EQ(recorded[1].connectionId, recorded[0].connectionId) << "login and the next request";
  EXPECT_EQ(recorded[2].connectionId, recorded[0].connectionId);
  EXPECT_NE(recorded[3].connectionId, recorded[0].connectionId) << "another client";
}

TEST_F(ServerTest, RecorderKeepsTheRequestTargetAsItArrived) {
  std::string url = "getapplicationinformation?name=a%20b%2F%C3%A4&clienttype=hvxe&clientversion=1.0";
  ASSERT_EQ(client.Request("GET", url).status, 404) << "no such application, but a good request";
  RecordedRequest recorded = service.Requests().All().back();
  EXPECT_EQ(recorded.target, "/api/hvx/" + url);
  EXPECT_EQ(recorded.path, "/api/hvx/getapplicationinformation");
  // The target keeps its percent signs, while the query value is decoded: %20 becomes a space, %2F
  // a slash, and %C3%A4 the two bytes c3 a4. front() is the name parameter because it comes first
  // in the URL.
  EXPECT_EQ(recorded.query.front().second, "a b/\xc3\xa4");
}

// With both headers present, the end of the body can be read in two ways: after Content-Length
// bytes or after the last chunk. Refusing the request and closing the connection keeps leftover
// bytes from being read as the next request.
TEST_F(ServerTest, TransferEncodingNextToContentLengthIsAnsweredWith400) {
  std::string ticket = Alice();
  std::string body = "5\r\nhello\r\n0\r\n\r\n";
  Response response = client.Request("POST", "getfeatures", ticket, &body,
                                     {"Transfer-Encoding: chunked", "Content-Length: 5", "Content-Type: text/plain"});
  EXPECT_EQ(response.code, CURLE_OK) << response.error;
  EXPECT_EQ(response.status, 400) << response.body;
  EXPECT_EQ(response.ErrorId(), "INVALID_VALUE");
  EXPECT_NE(response.Json()["message"].String().find("Transfer-Encoding next to Content-Length"), std::string::npos)
      << response.body;
  // A refused request is recorded as well, with its verb and the status it was answered with.
  RecordedRequest recorded = service.Requests().All().back();
  EXPECT_EQ(recorded.status, 400);
  EXPECT_EQ(recorded.verb, "POST");
  // The connection is closed after the answer; the next request opens a new one and is served.
  Response next = client.Call("getfeatures", {}, ticket);
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.newConnections, 1);
}

TEST_F(ServerTest, ServesTwentyConcurrentClients) {
  // With a limit of one session, the twenty clients can work only because they share one ticket:
  // connections do not count as sessions.
  service.Model().SetSessionLimit("alice", 1);
  std::string ticket = Alice();
  constexpr int kClients = 20;
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference and has to outlive the threads, which the joins below ensure. Each
    // thread has a client of its own, since a curl handle must not be used by two threads at once.
    threads.emplace_back([&, i] {
      TestClient own(service);
      for (int round = 0; round < 3; ++round) {
        // Every path is different, such as /c3-1 for client 3 in round 1, so no mkdir meets a
        // folder made by another and 20 * 3 = 60 must succeed.
        Response response = own.Call(
            "mkdir", {{"filespaceid", kProjects}, {"path", "/c" + std::to_string(i) + "-" + std::to_string(round)}},
            ticket);
        if (response.status == 200) ++succeeded;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded, kClients * 3);
  EXPECT_EQ(service.Requests().Count("mkdir"), static_cast<std::size_t>(kClients * 3));
}

// A read callback that hands out a body in small pieces, so curl sends it chunked.
struct Source {
  std::string data;
  std::size_t offset = 0;
  // This has the signature curl expects of a read callback, and it is static so that it converts
  // to a plain function pointer. The object arrives as self, through CURLOPT_READDATA.
  static size_t Read(char* buffer, size_t size, size_t count, void* self) {
    auto* source = static_cast<Source*>(self);
    // The piece is the smallest of curl's buffer, what is left, and 1000 bytes. With 2500 bytes
    // and a large enough buffer the calls return 1000, 1000, 500 and then 0, which tells curl that
    // the body has ended.
    std::size_t n = std::min({size * count, source->data.size() - source->offset, std::size_t(1000)});
    std::memcpy(buffer, source->data.data() + source->offset, n);
    source->offset += n;
    return n;
  }
};

TEST_F(ServerTest, ChunkedRequestBodyWithExpectContinueArrivesWhole) {
  std::string ticket = Alice();
  std::string boundary = "xyzBOUNDARYxyz";
  std::string payload(300000, '\0');
  // The i / 251 term shifts the pattern so that it does not simply repeat every 256 bytes: byte 0
  // is 0, but byte 256 is 1792 + 1, which is 1 modulo 256. A lost or swapped piece therefore shows
  // in the hash.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  Source source;
  source.data = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"clienttype\"\r\n\r\nhvxe\r\n" + "--" +
                boundary + "\r\nContent-Disposition: form-data; name=\"clientversion\"\r\n\r\n1.0\r\n" + "--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"file\"\r\nContent-Type: "
                "application/x-test\r\n\r\n" +
                payload + "\r\n--" + boundary + "--\r\n";
  client.Reset();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  headers = curl_slist_append(headers, "Expect: 100-continue");
  headers = curl_slist_append(headers, ("Content-Type: multipart/form-data; boundary=" + boundary).c_str());
  curl_easy_setopt(client.Handle(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(client.Handle(), CURLOPT_POST, 1L);
  curl_easy_setopt(client.Handle(), CURLOPT_READFUNCTION, &Source::Read);
  curl_easy_setopt(client.Handle(), CURLOPT_READDATA, &source);
  // By default curl sends the body after one second even without a 100 response, which would hide
  // a server that never sends one.
  curl_easy_setopt(client.Handle(), CURLOPT_EXPECT_100_TIMEOUT_MS, 20000L);  // waits for our 100
  Response response = client.Perform(client.Root() + "getfeatures", ticket);
  curl_slist_free_all(headers);
  EXPECT_EQ(response.code, CURLE_OK) << response.error;
  // getfeatures takes no parts: refused, but the recorder shows the whole body arrived.
  EXPECT_EQ(response.status, 400);
  auto recorded = service.Requests().All().back();
  // The two fields without a filename are recorded as parameters; the one with a filename is
  // recorded as a part.
  EXPECT_EQ(recorded.Parameters(), (NameValues{{"clienttype", "hvxe"}, {"clientversion", "1.0"}}));
  ASSERT_EQ(recorded.parts.size(), 1u);
  EXPECT_EQ(recorded.parts[0].contentType, "application/x-test");
  EXPECT_EQ(recorded.parts[0].size, payload.size());
  EXPECT_EQ(recorded.parts[0].sha256, Sha256Hex(payload));
  // The size is that of the body after the chunk framing is taken off, so it equals the source's
  // length exactly.
  EXPECT_EQ(recorded.bodySize, source.data.size());
}

TEST_F(ServerTest, LargeFormBodyIsStreamedToTheScratchFolderAndRemoved) {
  std::string ticket = Alice();
  std::string big(8 * 1024 * 1024, 'b');
  Response response =
      client.Form("getfeatures", {{"clienttype", "hvxe"}, {"clientversion", "1.0"}}, ticket, {{"upfile", big}});
  EXPECT_EQ(response.code, CURLE_OK) << response.error;
  auto recorded = service.Requests().All().back();
  ASSERT_EQ(recorded.parts.size(), 1u);
  EXPECT_EQ(recorded.parts[0].size, big.size());
  EXPECT_EQ(recorded.parts[0].sha256, Sha256Hex(big));
  // The body's file is gone once the answer is out.
  for (const auto& entry : std::filesystem::directory_iterator(service.ScratchFolder()))
    EXPECT_EQ(entry.path().filename().string().rfind("body-", 0), std::string::npos) << entry.path();
}

// Raw bodies with a length are read past the parser (spliced into the file over plain HTTP); the
// connection must be left exactly at the next request.
TEST(LargeRawBodies, ArriveWholeOverPlainHttpAndHttpsAndTheConnectionGoesOn) {
  // The odd 7 bytes make the length no multiple of a power-of-two buffer, so the last read is a
  // short one.
  std::string bytes(4 * 1024 * 1024 + 7, '\0');
  std::uint32_t state = 7;
  // A linear congruential generator with a fixed start gives the same bytes on every run. The top
  // byte is used because the low bits of such a generator repeat after short periods; the unsigned
  // overflow wraps as defined.
  for (auto& byte : bytes) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  for (bool https : {false, true}) {
    WebStandIn::Options options;
    options.https = https;
    SeededStandIn standIn(options);
    auto& [service, client, ticket] = standIn;
    // The second upload follows on the same connection. If the server read a byte too many or too
    // few of the first body, this request would not begin where the server looks for it.
    for (const char* path : {"%2Fone.bin", "%2Ftwo.bin"}) {
      Response put = client.Request("POST",
                                    std::string("putfile?filespaceid=") + kProjects + "&path=" + path +
                                        "&replace=false&clienttype=hvxe&clientversion=1.0",
                                    ticket, &bytes, {"Content-Type: application/octet-stream"});
      ASSERT_EQ(put.status, 200) << (https ? "https " : "http ") << put.body;
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 4 MiB strings, as EXPECT_EQ
    // would try to.
    EXPECT_TRUE(service.Model().ReadFile(kProjects, "/one.bin") == bytes) << https;
    EXPECT_TRUE(service.Model().ReadFile(kProjects, "/two.bin") == bytes) << https;
    Response next = client.Call("getfeatures", {}, ticket);
    EXPECT_EQ(next.status, 200) << next.body;
    EXPECT_EQ(next.newConnections, 0) << "one connection for all of it";
  }
}

TEST(PlainHttp, ServesWithoutTlsAndOnIpv6Loopback) {
  SeededStandIn http(PlainHttp());  // logs in
  EXPECT_EQ(http.service.RootUrl().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_TRUE(http.service.CaFile().empty());

  WebStandIn::Options v6;
  // Only the address is changed, so the other options keep their defaults, among them HTTPS, as
  // the root URL checked below shows. The URL puts the address in brackets because it contains
  // colons itself.
  v6.address = "::1";
  std::unique_ptr<WebStandIn> ipv6;
  try {
    ipv6 = std::make_unique<WebStandIn>(v6);
  } catch (const std::system_error&) {
    // This returns from the test and marks it skipped. The plain HTTP checks above have run by
    // then, and a failure there is still reported.
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  SeedStandard(ipv6->Model());
  EXPECT_EQ(ipv6->RootUrl().rfind("https://[::1]:", 0), 0u);
  TestClient six(*ipv6);
  EXPECT_NO_THROW(LogIn(six, "alice", "acme", "alice-pw"));
}

TEST(StandInLifetime, StopEndsIdleKeptAliveConnectionsAndRemovesTheScratchFolder) {
  std::string scratch;
  {
    WebStandIn service;
    SeedStandard(service.Model());
    // The path is copied because the service is gone when the folder is looked for, after the
    // block.
    scratch = service.ScratchFolder();
    TestClient client(service);
    LogIn(client, "alice", "acme", "alice-pw");  // leaves a kept-alive connection open
    service.Stop();
    // A transport error is expected here, not an HTTP status: neither the kept connection nor a
    // new one may be answered after Stop.
    Response after = client.Call("getfeatures", {});
    EXPECT_NE(after.code, CURLE_OK);
  }
  EXPECT_FALSE(std::filesystem::exists(scratch));
}

}  // namespace
}  // namespace Testing::Tests
