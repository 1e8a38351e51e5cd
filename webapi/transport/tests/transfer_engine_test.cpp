// Requests through the transport against the web stand-in over HTTPS: what goes on the wire, where the
// answer goes, limits, and how failures end a request.

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/support/ExpectThrows.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using TestSupport::ExpectThrows;

TEST_F(EngineTest, AGetCompletesOnTheTransportThreadWithTheAnswerInMemory) {
  Curl transport(settings);
  auto request = transport.CreateRequest(AppInfoUrl());
  auto completion = std::make_shared<RecordingCompletion>();
  // False means the request did not end inside Begin; the completion is told later, from another
  // thread.
  EXPECT_FALSE(request->Begin(completion));
  ASSERT_TRUE(completion->WaitFor(1));
  const Delivery delivery = completion->Deliveries().at(0);
  EXPECT_EQ(delivery.outcome, "ok");
  EXPECT_EQ(delivery.mode, Common::kCompletedElsewhere);
  EXPECT_EQ(delivery.operation, request.get());
  EXPECT_NE(delivery.thread, std::this_thread::get_id());
  EXPECT_EQ(request->GetStatusCode(), 200);
  EXPECT_NE(BodyOf(*request).find("currentversion"), std::string::npos);

  const Testing::RecordedRequest recorded = service.Requests().OfMethod("getapplicationinformation").at(0);
  EXPECT_EQ(recorded.verb, "GET");
  EXPECT_EQ(recorded.target, "/api/hvx/getapplicationinformation?name=hvxexplorer&clienttype=hvxe&clientversion=1.0");
  // Header names are compared without regard to case, and the first match wins. The fallback is a
  // std::string because both returns of the lambda must deduce the same type; its text makes an
  // absent header readable in a failed expectation.
  const auto header = [&](const std::string& name) {
    for (const auto& [key, value] : recorded.headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(header("User-Agent"), "HVX C++ client");
  EXPECT_EQ(header("Accept-Encoding"), "gzip,deflate");
}

// Requests prepared on several threads at once share one DNS cache (a host name, so the cache is used).
TEST_F(EngineTest, RequestsBegunOnSeveralThreadsShareOneDnsCache) {
  Curl transport(settings);
  auto share = std::make_shared<Curl::Share>(true, false);
  std::string url = AppInfoUrl();
  // Swaps just the nine characters of the address, leaving the port and path behind it as they
  // are.
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  auto completion = std::make_shared<RecordingCompletion>();
  std::vector<std::shared_ptr<RequestCurl>> requests;
  for (int i = 0; i < 30; ++i) {
    // Built directly instead of through CreateRequest, so that all 30 requests can be handed the
    // same share.
    requests.push_back(std::make_shared<RequestCurl>(transport, share));
    requests.back()->SetUrl(url);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      // Thread t begins requests t, t+3, t+6 and so on, ten each: thread 1 takes 1, 4, up to 28.
      // No request is touched by two threads, so only the transport, the share and the completion
      // are used concurrently. The index t is captured by value because the loop goes on changing
      // it.
      for (int i = t; i < 30; i += 3) requests[i]->Begin(completion);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(completion->WaitFor(30));
  for (const Delivery& delivery : completion->Deliveries()) EXPECT_EQ(delivery.outcome, "ok");
  // Exactly 30 at the service means that no request was lost or sent a second time.
  EXPECT_EQ(service.Requests().Count("getapplicationinformation"), 30u);
}

TEST_F(EngineTest, ABeginTwiceIsRefused) {
  Curl transport(settings);
  auto request = transport.CreateRequest(AppInfoUrl());
  // The first run has already ended when Begin is called again, so a request is good for one run
  // only, not merely for one at a time.
  Common::RunSync(*request);
  ExpectThrows<std::logic_error>(
      [&] { request->Begin(std::make_shared<RecordingCompletion>()); },
      [&](const std::logic_error& e) { EXPECT_STREQ(e.what(), "Attempt to call Begin() twice"); });
}

// Fields in order, then the parts; a part without a type of its own is sent as bytes.
TEST_F(EngineTest, AFormPostSendsFieldsAndPartsAsGiven) {
  service.SetStrict(false);
  Curl transport(settings);
  auto request = transport.CreateRequest(Url("putfile"));
  request->AddFormField("filespaceid", kFilespace);
  request->AddFormField("path", "/upload-\xc3\xa4.txt");
  request->AddFormField("replace", "true");
  request->AddFormField("clienttype", "hvxe");
  request->AddFormField("clientversion", "1.0");
  // An empty vector is still a part and arrives with size 0, whereas the null data of the next
  // part leaves that part out altogether. That is why a single part is expected below.
  request->AddPart({"upfile", "file", "", std::make_shared<std::vector<unsigned char>>()});
  request->AddPart({"skipped", "file", "", nullptr});
  Common::RunSync(*request);
  EXPECT_EQ(request->GetStatusCode(), 401);  // no ticket: the answer envelope would report it

  const Testing::RecordedRequest recorded = service.Requests().OfMethod("putfile").at(0);
  EXPECT_EQ(recorded.verb, "POST");
  const std::vector<std::pair<std::string, std::string>> fields = {{"filespaceid", kFilespace},
                                                                   {"path", "/upload-\xc3\xa4.txt"},
                                                                   {"replace", "true"},
                                                                   {"clienttype", "hvxe"},
                                                                   {"clientversion", "1.0"}};
  // Comparing vectors checks the order too, and that the two UTF-8 bytes in the path arrive
  // unchanged.
  EXPECT_EQ(recorded.formFields, fields);
  ASSERT_EQ(recorded.parts.size(), 1u);
  EXPECT_EQ(recorded.parts[0].name, "upfile");
  EXPECT_EQ(recorded.parts[0].fileName, "file");
  EXPECT_EQ(recorded.parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(recorded.parts[0].size, 0u);
}

// A raw upload with the ticket cookie and a content type, then the same bytes downloaded to a writer.
TEST_F(EngineTest, AnUploadedBodyComesBackThroughAWriter) {
  Curl transport(settings);
  const std::string ticket = LogIn(transport);
  std::string contents;
  // 200000 bytes are more than libcurl hands over in one piece by default, so both directions need
  // several calls. The repeating alphabet makes a lost or swapped piece visible, unless the shift
  // happens to be a multiple of 26.
  for (int i = 0; i < 200000; ++i) contents += static_cast<char>('a' + i % 26);

  auto upload = transport.CreateRequest(Url("putfile?filespaceid=" + std::string(kFilespace) +
                                            "&path=%2Fbig.txt&replace=true&clienttype=hvxe&clientversion=1.0"));
  upload->SetCustomMethod("POST");
  upload->SetHeaders({{"Content-Type", "text/plain"}});
  upload->SetCookies({{"ticket", ticket}});
  // The length is given along with the source, and the progress total below has to equal it.
  upload->SetBodySource(std::make_shared<StringSource>(contents), static_cast<std::int64_t>(contents.size()));
  Common::RunSync(*upload);
  EXPECT_EQ(upload->GetStatusCode(), 200) << BodyOf(*upload);
  const Testing::RecordedRequest put = service.Requests().OfMethod("putfile").at(0);
  EXPECT_EQ(put.verb, "POST");
  EXPECT_EQ(put.bodySize, contents.size());
  ASSERT_NE(put.Cookie("ticket"), nullptr);
  EXPECT_EQ(*put.Cookie("ticket"), ticket);
  // Progress of an upload counts the 200000 bytes sent; the service's short answer is not added to
  // them.
  EXPECT_EQ(upload->GetProgress().done, static_cast<std::int64_t>(contents.size()));
  EXPECT_EQ(upload->GetProgress().total, static_cast<std::int64_t>(contents.size()));

  auto writer = std::make_shared<VectorWriter>();
  auto download = transport.CreateRequest(GetFileUrl("/big.txt"));
  download->SetCookies({{"ticket", ticket}});
  download->SetResponseWriter(writer, false);
  download->TrackContentLength();
  Common::RunSync(*download);
  EXPECT_EQ(download->GetStatusCode(), 200);
  EXPECT_EQ(writer->Bytes(), contents);
  EXPECT_TRUE(writer->Finished());
  // The bytes went to the writer alone, so a large download is not held in memory a second time.
  EXPECT_TRUE(download->GetBody().empty());
  EXPECT_EQ(download->GetProgress().done, static_cast<std::int64_t>(contents.size()));
  // The request was never told the size of the file, so this total has to come from the answer.
  EXPECT_EQ(download->GetProgress().total, static_cast<std::int64_t>(contents.size()));
}

// The status decides where a body goes. The 404 answer is kept in memory, where its error code can
// be read, instead of being written out as if it were the contents of the file.
TEST_F(EngineTest, AnErrorAnswerStaysInMemoryAndNeverReachesTheWriter) {
  Curl transport(settings);
  const std::string ticket = LogIn(transport);
  auto writer = std::make_shared<VectorWriter>();
  auto download = transport.CreateRequest(GetFileUrl("/missing.bin"));
  download->SetCookies({{"ticket", ticket}});
  download->SetResponseWriter(writer, false);
  Common::RunSync(*download);  // an error status is no failure of the transfer
  EXPECT_EQ(download->GetStatusCode(), 404);
  EXPECT_TRUE(writer->Bytes().empty());
  // The writer is not finished either, so whoever owns it cannot take the failed download for a
  // complete, empty file.
  EXPECT_FALSE(writer->Finished());
  EXPECT_NE(BodyOf(*download).find("FILE_DOES_NOT_EXIST"), std::string::npos);
}

TEST_F(EngineTest, AWriterThatHoldsDataNeedsResume) {
  Curl transport(settings);
  auto request = transport.CreateRequest(AppInfoUrl());
  // The refusal comes from SetResponseWriter itself, before Begin: the writer already holds one
  // byte and the second argument says that this is not a resume.
  ExpectThrows<std::runtime_error>(
      [&] { request->SetResponseWriter(std::make_shared<VectorWriter>("x"), false); },
      [&](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "Cannot append data without resume"); });
}

// A resumed download asks for the rest and appends it. A service that ignores the range would append
// the whole file to the part already there: that ends the request without touching the writer.
TEST_F(EngineTest, AResumedDownloadAppendsOnlyTheRestItAskedFor) {
  // The file has 1500 bytes and the writer starts with the first 1000. A 206 answer brings the 500
  // missing ones; a 200 answer brings all 1500, and appending those would leave 2500 bytes.
  service.Model().SeedFile(kFilespace, "/resume.bin", std::string(1000, 'a') + std::string(500, 'b'));
  Curl transport(settings);
  const std::string ticket = LogIn(transport);
  for (const bool rangeIgnored : {false, true}) {
    // The fault is added in the second round only, so the first one shows the normal course.
    if (rangeIgnored) service.Faults().Add("getfile", Testing::Fault::Of(Testing::Fault::Kind::IgnoreRange));
    auto writer = std::make_shared<VectorWriter>(std::string(1000, 'a'));
    auto download = transport.CreateRequest(GetFileUrl("/resume.bin"));
    download->SetCookies({{"ticket", ticket}});
    download->SetResponseWriter(writer, true);
    EXPECT_EQ(Run(*download).outcome, rangeIgnored ? "ExCurl 4/0" : "ok");
    EXPECT_EQ(download->GetStatusCode(), rangeIgnored ? 200 : 206);
    EXPECT_EQ(writer->Bytes(), rangeIgnored ? std::string(1000, 'a') : std::string(1000, 'a') + std::string(500, 'b'));
    const auto headers = service.Requests().OfMethod("getfile").back().headers;
    // Expected in both rounds: the client asks for the range either way, and only the service's
    // answer differs.
    EXPECT_NE(std::find(headers.begin(), headers.end(), std::pair<std::string, std::string>("Range", "bytes=1000-")),
              headers.end());
  }
}

// An outcome reads "ExCurl reason/error", as the third case shows: kTransfer with 23 becomes 0/23.
// An ExAbort or ExCurl thrown by a writer, and an ExAbort thrown by a reader, comes out as it is.
// Another exception is wrapped, with reason 4 for a writer and 5 for a reader, and the error is 0
// because libcurl reported none of its own.
TEST_F(EngineTest, WriterAndReaderFailuresEndTheRequest) {
  Curl transport(settings);
  const std::string ticket = LogIn(transport);
  // The file has to exist: a 404 answer would never reach the writer, and its prepared failure
  // would not be raised.
  service.Model().SeedFile(kFilespace, "/f.bin", "bytes");
  const struct {
    std::exception_ptr failure;
    bool inWriter;
    std::string outcome;
  } cases[] = {
      {std::make_exception_ptr(std::runtime_error("disk full")), true, "ExCurl 4/0"},
      {std::make_exception_ptr(Common::ExAbort()), true, "abort"},
      {std::make_exception_ptr(ExCurl(ExCurl::kTransfer, 23)), true, "ExCurl 0/23"},
      {std::make_exception_ptr(std::runtime_error("unreadable")), false, "ExCurl 5/0"},
      {std::make_exception_ptr(Common::ExAbort()), false, "abort"},
  };
  for (const auto& c : cases) {
    std::shared_ptr<RequestCurl> request;
    if (c.inWriter) {
      auto writer = std::make_shared<VectorWriter>();
      writer->FailWith(c.failure);
      request = transport.CreateRequest(GetFileUrl("/f.bin"));
      request->SetResponseWriter(writer, false);
    } else {
      auto source = std::make_shared<StringSource>("body");
      source->FailWith(c.failure);
      request = transport.CreateRequest(Url("putfile?filespaceid=" + std::string(kFilespace) +
                                            "&path=%2Fg.txt&replace=true&clienttype=hvxe&clientversion=1.0"));
      request->SetCustomMethod("POST");
      // The length matches the four bytes of "body", so the source's failure is the only thing
      // wrong with this upload.
      request->SetBodySource(source, 4);
    }
    request->SetCookies({{"ticket", ticket}});
    const Delivery delivery = Run(*request);
    EXPECT_EQ(delivery.outcome, c.outcome);
    if (c.outcome == "ExCurl 4/0" || c.outcome == "ExCurl 5/0") {
      // The wrapped exception stays reachable, so the original cause, such as a full disk, is not
      // lost.
      ASSERT_NE(delivery.failure->GetNested(), nullptr);
    }
  }
}

// A multipart body is longer than the data in it, because it also carries boundaries, part headers
// and fields. Progress is therefore reported against the expected payload, here one part of 1000
// bytes, and has to end at exactly 1000 of 1000 rather than at the size sent.
TEST_F(EngineTest, AFormPostReportsProgressScaledToTheExpectedPayload) {
  service.SetStrict(false);
  Curl transport(settings);
  HVXClient::MethodData data;
  data.AddPart({"upfile1", "file", "text/plain", std::make_shared<std::vector<unsigned char>>(1000, 'x')});
  auto request = transport.CreateRequest(Url("putfile"));
  request->AddFormField("upcount", "1");
  request->AddPart(data.GetParts()[0]);
  // The payload is measured from the method's data, which holds just the part; the field "upcount"
  // belongs to the request and adds nothing to the total.
  request->SetExpectedPayload(data);
  Common::RunSync(*request);
  const Common::Progress progress = request->GetProgress();
  EXPECT_EQ(progress.total, 1000);
  EXPECT_EQ(progress.done, 1000);
}

// The transfer error carries libcurl's code and the method's name.
TEST_F(EngineTest, AnInterruptedAnswerEndsWithTheTransferErrorAndMethodName) {
  // The connection closes after 5 bytes of the body, so the status line and headers have already
  // arrived.
  service.Faults().Add("getapplicationinformation", Testing::Fault::WithBytes(Testing::Fault::Kind::CloseMidBody, 5));
  Curl transport(settings);
  auto request = transport.CreateRequest(AppInfoUrl());
  request->SetMethodName("getapplicationinformation");
  ExpectThrows<ExCurl>([&] { Common::RunSync(*request); },
                       [&](const ExCurl& e) {
                         EXPECT_EQ(e.GetReason(), ExCurl::kTransfer);
                         EXPECT_EQ(e.GetError(), CURLE_PARTIAL_FILE);
                         EXPECT_EQ(e.GetMethodName(), "getapplicationinformation");
                       });
  // The status was read before the connection broke. A 200 alone does not prove that the body is
  // complete; the outcome has to be checked too.
  EXPECT_EQ(request->GetStatusCode(), 200);
}

// One row of the table below: how the service misbehaves, which limits the request carries, and
// the libcurl code it must end with. A limit of 0 is switched off, so a row can test one kind of
// limit without the other cutting in.
struct LimitCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores, as googletest demands.
  const char* name;
  Testing::Fault fault;
  std::int64_t totalTimeout, lowSpeedTime, lowSpeedLimit;
  int error;  // 0: the request succeeds
};

// TEST_P needs a fixture that also offers GetParam, hence the second base beside the engine's own
// fixture.
class LimitTest : public EngineTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, LimitsEndSlowTransfers) {
  const LimitCase& c = GetParam();
  // The fault has to be in place before the request runs, since it shapes how the service answers
  // it.
  service.Faults().Add("getapplicationinformation", c.fault);
  Curl transport(settings);
  auto request = transport.CreateRequest(AppInfoUrl());
  request->SetTotalTimeout(c.totalTimeout);
  request->SetLowSpeedTime(c.lowSpeedTime);
  request->SetLowSpeedLimit(c.lowSpeedLimit);
  EXPECT_EQ(Run(*request).outcome, c.error == 0 ? "ok" : "ExCurl 0/" + std::to_string(c.error));
}

using Testing::Fault;
// 28 is libcurl's timeout code, which total time and low speed share. The low speed limit counts
// in KiB per second: 4194304 times 1024 is exactly 2 to the power of 32, which leaves 0 in 32
// bits. With the limit lost that way, the request would sit out the 4 second delay and end "ok",
// so that row fails if the product is ever computed in a narrower type. The last row shows that
// limits which are not reached leave a request alone.
INSTANTIATE_TEST_SUITE_P(
    Limits, LimitTest,
    ::testing::Values(
        LimitCase{"TotalTimeLimit", Fault::Delayed(Fault::Kind::Stall, std::chrono::seconds(30)), 1, 0, 0, 28},
        LimitCase{"LowSpeed", Fault::Delayed(Fault::Kind::Stall, std::chrono::seconds(30)), 0, 1, 1, 28},
        // 4 GiB per second would wrap to 0 (no limit) in 32 bits.
        LimitCase{"LowSpeedLimitBeyond32Bits", Fault::Delayed(Fault::Kind::Delay, std::chrono::seconds(4)), 0, 1,
                  4194304, 28},
        LimitCase{"WithinTheLimits", Fault::Delayed(Fault::Kind::Delay, std::chrono::milliseconds(100)), 30, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Verification is always on: a service whose certificate another CA signed is refused, once.
TEST_F(EngineTest, APeerThatFailsVerificationIsRefusedWithItsCode) {
  Testing::WebStandIn other;
  settings.SetCaFile(Common::FromFileNameBytes(other.CaFile()));
  Curl transport(settings);
  auto request = transport.CreateRequest(AppInfoUrl());
  ExpectThrows<ExCurl>([&] { Common::RunSync(*request); },
                       [&](const ExCurl& e) {
                         EXPECT_EQ(e.GetReason(), ExCurl::kTransfer);
                         EXPECT_EQ(e.GetError(), CURLE_PEER_FAILED_VERIFICATION);
                         // Trying again would meet the same certificate, so the failure must not
                         // count as transient.
                         EXPECT_FALSE(e.IsTransient());
                       });
  // The handshake fails before any HTTP is sent, so the service has recorded nothing.
  EXPECT_EQ(service.Requests().Size(), 0u);
}

TEST_F(EngineTest, AUrlLibcurlRefusesEndsTheRequestInsideBegin) {
  Curl transport(settings);
  // The URL is over nine million characters long, beyond the 8,000,000 bytes libcurl accepts for a
  // string option. It is refused while the request is being prepared, and port 1 is never
  // contacted.
  auto request = transport.CreateRequest(std::string("https://127.0.0.1:1/") + std::string(9000000, 'a'));
  auto completion = std::make_shared<RecordingCompletion>();
  // True is the counterpart of the first test's false: the completion has been called by the time
  // Begin returns, on the caller's own thread. No WaitFor is needed, and a caller must not hold a
  // lock across Begin that its completion takes as well.
  EXPECT_TRUE(request->Begin(completion));
  ASSERT_EQ(completion->Deliveries().size(), 1u);
  EXPECT_EQ(completion->Deliveries()[0].mode, Common::kCompletedInBegin);
  EXPECT_EQ(completion->Deliveries()[0].thread, std::this_thread::get_id());
  // Searching backwards from position 0 tests for a prefix. Only reason 2 is fixed; the libcurl
  // code after the slash is left open.
  EXPECT_EQ(completion->Deliveries()[0].outcome.rfind("ExCurl 2/", 0), 0u) << completion->Deliveries()[0].outcome;
}

}  // namespace
}  // namespace HVXClientTest
