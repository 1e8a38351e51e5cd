// The remote change detector against the web stand-in over HTTPS, through the engine's own service calls
// and remote scanner: what it asks, what reaches the remote list, and what it logs.

#include "sync/RemoteChangeDetector.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "common/Text.h"
#include "platform/FileSystem.h"
#include "sync/RemoteDirScanner.h"
#include "sync/WebServiceCalls.h"
#include "sync/tests/FixedManager.h"
#include "sync/tests/MirrorTestSupport.h"
#include "sync/tests/RecordingLogReceiver.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXSync {
namespace {

using namespace std::chrono_literals;
using HVXClientTest::kFilespace;

// The listings the detector fed in, as sets of paths.
class RecordingRemoteList final : public SyncListUpdater<RemoteFileInfo> {
 public:
  void Update(const std::vector<RemoteFileInfo>& records, const Common::DateTime&) override {
    const std::lock_guard lock(m_mutex);
    std::set<std::wstring> paths;
    for (const RemoteFileInfo& record : records) paths.insert(record.path);
    m_updates.push_back(paths);
  }
  bool UpdateItem(const RemoteFileInfo&, bool) override {
    ADD_FAILURE() << "the remote detector feeds whole listings";
    return false;
  }
  void MarkDeleted(const std::wstring&) override { ADD_FAILURE() << "the remote detector feeds whole listings"; }
  bool IsKnown(const RemoteFileInfo&) override {
    ADD_FAILURE() << "the remote detector asks nothing of the list";
    return false;
  }
  std::optional<std::wstring> CurrentPathOf(const std::wstring&) override {
    ADD_FAILURE() << "the remote detector asks nothing of the list";
    return std::nullopt;
  }

  std::vector<std::set<std::wstring>> Updates() const {
    const std::lock_guard lock(m_mutex);
    return m_updates;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::set<std::wstring>> m_updates;
};

class RemoteChangeDetectorTest : public HVXClientTest::EngineTest {
 protected:
  RemoteChangeDetectorTest() {
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    service.Model().SeedFile(kFilespace, "/Docs/a.txt", "a");
    service.Requests().Clear();
  }

  void MakeDetector(const std::wstring& remoteRoot) {
    scanner = std::make_unique<RemoteDirScanner>(canceler, nullptr, calls, filespace, remoteRoot, Common::DateTime(),
                                                 EngineTiming());
    detector = std::make_unique<RemoteChangeDetector>(list, canceler, log, 3600000, *scanner, remoteRoot);
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& event : log.Events()) codes.push_back(event.m_code);
    return codes;
  }
  std::size_t Requests(const std::string& method) { return service.Requests().Count(method); }

  // Made before the manager that hands it out (the stand-in and the settings belong to the base).
  std::unique_ptr<HVXClient::Client> client = std::make_unique<HVXClient::Client>(service.RootUrl(), settings);
  Testing::FixedManager manager{client.get()};
  WebServiceCalls calls{manager};
  const std::wstring filespace = Common::FromUtf8(kFilespace);
  std::shared_ptr<SimpleCanceler> canceler = std::make_shared<SimpleCanceler>();
  RecordingRemoteList list;
  Testing::RecordingLogReceiver log;
  std::unique_ptr<RemoteDirScanner> scanner;
  std::unique_ptr<RemoteChangeDetector> detector;
};

TEST_F(RemoteChangeDetectorTest, ListsTheFolderWhenItChangedAndOnlyAsksOtherwise) {
  const Platform::ScopedInternetConnectedForTest online(true);
  MakeDetector(L"/Docs");

  EXPECT_TRUE(detector->DetectOnce());
  EXPECT_EQ(list.Updates(), (std::vector<std::set<std::wstring>>{{L"/a.txt"}}));
  EXPECT_EQ(Codes(), (std::vector<int>{42, 43}));

  // Unchanged: one small question, and the list is left alone.
  EXPECT_TRUE(detector->DetectOnce());
  EXPECT_EQ(list.Updates().size(), 1u);
  EXPECT_EQ(Requests("fastdir"), 1u);
  EXPECT_EQ(Requests("lastdirchange"), 2u);

  service.Model().SeedFile(kFilespace, "/Docs/sub/b.txt", "b");
  EXPECT_TRUE(detector->DetectOnce());
  ASSERT_EQ(list.Updates().size(), 2u);
  EXPECT_EQ(list.Updates()[1], (std::set<std::wstring>{L"/a.txt", L"/sub", L"/sub/b.txt"}));
  EXPECT_EQ(Codes(), (std::vector<int>{42, 43, 42, 43, 42, 43}));
}

TEST_F(RemoteChangeDetectorTest, OfflineItAsksNothingAndLogsNothing) {
  const Platform::ScopedInternetConnectedForTest offline(false);
  MakeDetector(L"/Docs");
  EXPECT_TRUE(detector->DetectOnce());
  EXPECT_TRUE(list.Updates().empty());
  EXPECT_TRUE(log.Events().empty());
  EXPECT_EQ(service.Requests().Size(), 0u);
}

TEST_F(RemoteChangeDetectorTest, AFailedListingIsLoggedWithTheFolderAndTheDetectorGoesOn) {
  const Platform::ScopedInternetConnectedForTest online(true);
  MakeDetector(L"/Missing");

  EXPECT_TRUE(detector->DetectOnce());
  EXPECT_TRUE(list.Updates().empty());
  ASSERT_EQ(Codes(), (std::vector<int>{42, 59}));
  const auto failure = log.Events()[1];
  EXPECT_EQ(failure.m_level, CHVXReqLogEvent::Event::Error);
  EXPECT_EQ(failure.m_path, L"/Missing");
  ASSERT_NE(failure.GetException(), nullptr);
  EXPECT_TRUE(IsRemoteFolderGone(*failure.GetException()));

  // Made later, the folder is listed by the next pass.
  service.Model().SeedFile(kFilespace, "/Missing/c.txt", "c");
  EXPECT_TRUE(detector->DetectOnce());
  EXPECT_EQ(list.Updates(), (std::vector<std::set<std::wstring>>{{L"/c.txt"}}));
}

TEST_F(RemoteChangeDetectorTest, ItsThreadListsEveryIntervalUntilCanceled) {
  const Platform::ScopedInternetConnectedForTest online(true);
  scanner = std::make_unique<RemoteDirScanner>(canceler, nullptr, calls, filespace, L"/Docs", Common::DateTime(),
                                               EngineTiming());
  detector = std::make_unique<RemoteChangeDetector>(list, canceler, log, 30, *scanner, L"/Docs");
  detector->Start();
  ASSERT_TRUE(Testing::Eventually([&] { return Requests("lastdirchange") >= 2; }));
  canceler->Cancel();
  detector->Join();
  EXPECT_EQ(list.Updates().size(), 1u);
}

}  // namespace
}  // namespace HVXSync
