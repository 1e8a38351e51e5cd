// Destroying a client while all kinds of its work run: calls waiting for an answer or queued behind the
// transfer limit, calls pausing before a retry, an upload of a large file pausing between pieces, folder
// uploads and batch copies in the middle of their walk. The destruction returns long before any stall or
// pause would end, and every completion comes exactly once. Repeated with the destruction at different
// moments, so that the work is caught in different states.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "webapi/methods/BatchCopyMove.h"
#include "webapi/methods/FileMethods.h"
#include "webapi/methods/FolderMethods.h"
#include "webapi/methods/PutBigFile.h"
#include "webapi/methods/Upload.h"
#include "webapi/methods/tests/JobSupport.h"
#include "webapi/transport/AsyncFileRead.h"
#include "webapi/transport/RetryPolicy.h"

namespace HVXClientTest {
namespace {

using HVXClient::API;
using Testing::Fault;
using Api = API<wchar_t>;

constexpr std::chrono::seconds kLong{60};

class NeverAsked final : public HVXClient::BatchCopyMove<wchar_t>::EventHandler {
 public:
  int OnConflict(const Api::DirEntry&, const Api::DirEntry&) override { return 0; }
};

class ClientShutdownTest : public JobTest {};

TEST_F(ClientShutdownTest, DestroyingTheClientEndsAllItsWorkPromptlyWithOneCompletionEach) {
  const std::wstring filespace = Common::FromUtf8(kFilespace);
  service.Model().SeedFile(kFilespace, "/src/a.txt", "a");
  service.Model().SeedFile(kFilespace, "/src/b.txt", "b");
  service.Model().SeedFolder(kFilespace, "/paused");
  MakeFile("up/one.txt", "1");
  MakeFile("up/sub/two.txt", "22");
  const std::wstring big = MakeFile("big.bin", std::string(1024, 'b'));

  for (const int delayMs : {0, 5, 30, 150}) {
    SCOPED_TRACE(delayMs);
    service.Faults().Clear();
    service.Faults().Add("getfilespace", Fault::Delayed(Fault::Kind::Stall, kLong), Testing::FaultPlan::kAlways);
    service.Faults().Add("getdirlastchange", Fault::WithStatus(503, "<html>busy</html>"), Testing::FaultPlan::kAlways);
    const auto putfileOf = [](const std::string& path) {
      return [path](const Testing::RecordedRequest& r) { return r.method == "putfile" && r.Parameter("path") == path; };
    };
    service.Faults().AddWhen(putfileOf("/stalled.bin"), Fault::WithStatus(503, "<html>busy</html>"));
    service.Faults().AddWhen(putfileOf("/paused/big.bin"), Fault::WithStatus(503, "<html>busy</html>"));
    service.Faults().AddWhen(putfileOf("/dest/up/sub/two.txt"), Fault::Delayed(Fault::Kind::Stall, kLong));
    service.Faults().AddWhen(
        [](const Testing::RecordedRequest& r) { return r.method == "copy" && r.Parameter("path") == "/src/b.txt"; },
        Fault::Delayed(Fault::Kind::Stall, kLong));
    if (!client) {
      client = std::make_unique<HVXClient::Client>(service.RootUrl(), settings);
      Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    }

    std::vector<std::shared_ptr<Common::Operation>> operations;
    std::vector<std::shared_ptr<RecordingCompletion>> completions;
    auto begin = [&](std::shared_ptr<Common::Operation> operation) {
      auto completion = std::make_shared<RecordingCompletion>();
      operation->Begin(completion);
      operations.push_back(std::move(operation));
      completions.push_back(std::move(completion));
    };
    // Stalled calls, more than the transport runs at once: some active, some queued.
    for (int i = 0; i < 12; ++i) {
      begin(std::make_shared<HVXClient::APIMethod<Api::GetFileSpaceImpl, 2>>(client.get(),
                                                                             Api::GetFileSpaceImpl::Params{filespace}));
    }
    // Calls pausing before their retries.
    for (int i = 0; i < 3; ++i) {
      auto policy = std::make_shared<HVXClient::ApiMethod2RetryPolicy>(kLong);
      begin(std::make_shared<HVXClient::APIMethod<Api::GetDirLastChangeImpl, 2>>(
          client.get(), Api::GetDirLastChangeImpl::Params{filespace, L"/"}, policy));
    }
    // An upload pausing before sending its piece again.
    begin(std::make_shared<HVXClient::PutBigFile>(
        *client,
        Api::PutFileInformation(filespace, L"/stalled.bin", std::make_shared<HVXClient::AsyncFileRead>(big), 1024,
                                false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, L"",
                                std::nullopt),
        kLong));
    // A folder upload that stalls on its second file, and one pausing between pieces.
    begin(std::make_shared<HVXClient::Upload>(observer, *client, std::vector<std::wstring>{Local("up")}, filespace,
                                              L"/dest/", HVXClient::Upload::kReplace, nullptr,
                                              HVXClient::Upload::Timing{kLong, kLong}));
    begin(std::make_shared<HVXClient::Upload>(observer, *client, std::vector<std::wstring>{big}, filespace, L"/paused/",
                                              HVXClient::Upload::kReplace, nullptr,
                                              HVXClient::Upload::Timing{kLong, kLong}));
    // A batch copy that stalls on its second entry.
    begin(std::make_shared<HVXClient::BatchCopyMove<wchar_t>>(
        *client, 0, filespace, L"/src/",
        std::vector<HVXClient::BatchCopyMoveEntryName>{{L"a.txt", {}, L"a" + std::to_wstring(delayMs) + L".txt"},
                                                       {L"b.txt", {}, L"b" + std::to_wstring(delayMs) + L".txt"}},
        filespace, L"/dest/", std::make_shared<NeverAsked>()));

    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    for (std::size_t i = 0; i < completions.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(completions[i]->WaitFor(1, std::chrono::seconds(30)));
    }
    // Nothing more arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < completions.size(); ++i) {
      EXPECT_EQ(completions[i]->Deliveries().size(), 1u) << i;
    }
    operations.clear();
  }
}

}  // namespace
}  // namespace HVXClientTest
