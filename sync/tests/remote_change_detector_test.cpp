// The remote change detector against the web stand-in over HTTPS, through the engine's own service calls
// and remote scanner: what it asks, what reaches the remote list, and what it logs.

#include "sync/RemoteChangeDetector.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The listings the detector fed in, as sets of paths, and the items they leave the list with (id to path),
// merged as the sync list merges them.
class RecordingRemoteList final : public SyncListUpdater<RemoteFileInfo> {
 public:
  void Update(const std::vector<RemoteFileInfo>& records, const Common::DateTime&) override {
    const std::lock_guard lock(m_mutex);
    Record(records, "whole");
    m_items.clear();
    for (const RemoteFileInfo& record : records) m_items[record.remoteId] = record.path;
  }
  void UpdatePart(const std::vector<RemoteFileInfo>& records, const Common::DateTime&,
                  const std::function<bool(const std::wstring&)>& covered) override {
    const std::lock_guard lock(m_mutex);
    Record(records, "part");
    std::set<std::wstring> found;
    for (const RemoteFileInfo& record : records) found.insert(record.remoteId);
    std::erase_if(m_items, [&](const auto& item) { return !found.contains(item.first) && covered(item.second); });
    for (const RemoteFileInfo& record : records) m_items[record.remoteId] = record.path;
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
  void MarkLeftBehind(const std::wstring&, const std::wstring&, bool) override {
    ADD_FAILURE() << "the remote detector feeds whole listings";
  }

  std::vector<std::set<std::wstring>> Updates() const {
    const std::lock_guard lock(m_mutex);
    return m_updates;
  }
  std::vector<std::string> Kinds() const {
    const std::lock_guard lock(m_mutex);
    return m_kinds;
  }
  std::map<std::wstring, std::wstring> Items() const {
    const std::lock_guard lock(m_mutex);
    return m_items;
  }

 private:
  void Record(const std::vector<RemoteFileInfo>& records, const std::string& kind) {
    std::set<std::wstring> paths;
    for (const RemoteFileInfo& record : records) paths.insert(record.path);
    m_updates.push_back(paths);
    m_kinds.push_back(kind);
  }

  mutable std::mutex m_mutex;
  std::vector<std::set<std::wstring>> m_updates;
  std::vector<std::string> m_kinds;
  std::map<std::wstring, std::wstring> m_items;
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
  // The folders the service was asked about by `method` ("fastdir" with ", whole" when recursive).
  std::multiset<std::string> Asked(const std::string& method) {
    std::multiset<std::string> asked;
    for (const auto& request : service.Requests().OfMethod(method)) {
      asked.insert(request.Parameter("path") + (request.Parameter("recursive") == "true" ? ", whole" : ""));
    }
    return asked;
  }
  // The tree below /Docs as a full listing gives it, id to path.
  std::map<std::wstring, std::wstring> FullListing() {
    RemoteDirScanner fresh(canceler, nullptr, calls, filespace, L"/Docs", Common::DateTime(), EngineTiming());
    std::vector<RemoteFileInfo> records;
    EXPECT_TRUE(fresh.Scan(records));
    std::map<std::wstring, std::wstring> items;
    for (const RemoteFileInfo& record : records) items[record.remoteId] = record.path;
    return items;
  }
  // The service stamps a change with its clock's milliseconds: one made at once could share the look's.
  static void LaterThanTheLastLook() { std::this_thread::sleep_for(5ms); }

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

// Each look is counted as it begins, and as taken once the list has what it found: the listing merged, or
// the answer that nothing changed. A look the list dropped (it overlapped our own rename batch) or that
// failed is no look taken: a change waiting for the service's listing waits on through it.
TEST_F(RemoteChangeDetectorTest, ALookCountsAsTakenOnlyOnceTheListTookItIn) {
  const Platform::ScopedInternetConnectedForTest online(true);
  const auto batches = std::make_shared<RenameBatchTracker>();
  const auto looks = std::make_shared<ServiceLooks>();
  scanner = std::make_unique<RemoteDirScanner>(canceler, nullptr, calls, filespace, L"/Docs", Common::DateTime(),
                                               EngineTiming());
  detector = std::make_unique<RemoteChangeDetector>(list, canceler, log, 3600000, *scanner, L"/Docs", batches, looks);

  detector->DetectOnce();  // listed and merged
  EXPECT_EQ(looks->Begun(), 1u);
  EXPECT_TRUE(looks->TakenSince(0));
  detector->DetectOnce();  // nothing changed
  EXPECT_EQ(looks->Begun(), 2u);
  EXPECT_TRUE(looks->TakenSince(1));

  LaterThanTheLastLook();
  service.Model().SeedFile(kFilespace, "/Docs/b.txt", "b");
  {
    const RenameBatchTracker::Batch ours(batches.get());
    detector->DetectOnce();  // dropped: it overlapped our batch
  }
  EXPECT_EQ(list.Updates().size(), 1u);
  EXPECT_EQ(looks->Begun(), 3u);
  EXPECT_FALSE(looks->TakenSince(2));
  service.Faults().Add("lastdirchange", ::Testing::Fault::WithStatus(500));
  service.Faults().Add("fastdir", ::Testing::Fault::WithStatus(500));
  detector->DetectOnce();  // failed
  EXPECT_EQ(Codes().back(), 59);
  EXPECT_EQ(looks->Begun(), 4u);
  EXPECT_FALSE(looks->TakenSince(2));

  detector->DetectOnce();  // listed and merged
  EXPECT_EQ(list.Updates().size(), 2u);
  EXPECT_EQ(looks->Begun(), 5u);
  EXPECT_TRUE(looks->TakenSince(4));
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

// A tree below /Docs where asking a changed folder's folders for their times costs less than listing it
// whole: a deep branch P/Q/R holding many files, and three small folders beside it.
class RemoteChangesInPartTest : public RemoteChangeDetectorTest {
 protected:
  RemoteChangesInPartTest() {
    for (const char* folder : {"S1", "S2", "S3"}) Seed("/Docs/" + std::string(folder) + "/s.txt");
    // Last: the folder stamped with the time the first look sees is looked into again at the next change.
    for (std::size_t i = 0; i < RemoteDirScanner::kEntriesPerQuestion * 5; ++i) {
      Seed("/Docs/P/Q/R/bulk-" + std::to_string(i) + ".txt");
    }
  }
  void Seed(const std::string& path) { service.Model().SeedFile(kFilespace, path, "x"); }
  // The detector's first look (a full listing), then the service's requests from here on.
  void LookOnce() {
    MakeDetector(L"/Docs");
    ASSERT_TRUE(detector->DetectOnce());
    ASSERT_EQ(list.Kinds(), std::vector<std::string>{"whole"});
    service.Requests().Clear();
    LaterThanTheLastLook();
  }
};

TEST_F(RemoteChangesInPartTest, AChangeDeepInTheTreeIsFoundByListingTheFoldersAboveItAlone) {
  const Platform::ScopedInternetConnectedForTest online(true);
  LookOnce();
  Seed("/Docs/P/Q/R/new.txt");

  ASSERT_TRUE(detector->DetectOnce());
  EXPECT_EQ(list.Kinds(), (std::vector<std::string>{"whole", "part"}));
  // Each folder on the way holds its own entries alone; the folders beside the way are only asked.
  EXPECT_EQ(Asked("fastdir"), (std::multiset<std::string>{"/Docs", "/Docs/P", "/Docs/P/Q", "/Docs/P/Q/R"}));
  EXPECT_EQ(Asked("lastdirchange"), (std::multiset<std::string>{"/Docs", "/Docs/P", "/Docs/P/Q", "/Docs/P/Q/R",
                                                                "/Docs/S1", "/Docs/S2", "/Docs/S3"}));
  EXPECT_EQ(list.Items(), FullListing());
  EXPECT_EQ(list.Updates()[1].count(L"/P/Q/R/new.txt"), 1u);

  // Nothing changed since: one question.
  service.Requests().Clear();
  ASSERT_TRUE(detector->DetectOnce());
  EXPECT_EQ(list.Kinds().size(), 2u);
  EXPECT_EQ(service.Requests().Size(), 1u);
}

TEST_F(RemoteChangesInPartTest, AFolderWithManyFoldersAndLittleInThemIsListedWhole) {
  const Platform::ScopedInternetConnectedForTest online(true);
  for (int i = 0; i < 8; ++i) Seed("/Docs/S2/T" + std::to_string(i) + "/t.txt");
  LookOnce();
  Seed("/Docs/S2/T5/new.txt");

  ASSERT_TRUE(detector->DetectOnce());
  EXPECT_EQ(Asked("fastdir"), (std::multiset<std::string>{"/Docs", "/Docs/S2, whole"}));
  EXPECT_EQ(list.Items(), FullListing());
}

// A change on the service, and whether the look after it lists a part ("part") or all ("whole").
struct ServiceChange {
  const char* name;
  std::function<void(::Testing::ServiceModel&)> make;
  const char* kind;
};

class ServiceChangeTest : public RemoteChangesInPartTest, public ::testing::WithParamInterface<ServiceChange> {};

TEST_P(ServiceChangeTest, LeavesTheListAsAFullListingWould) {
  const Platform::ScopedInternetConnectedForTest online(true);
  LookOnce();
  GetParam().make(service.Model());

  ASSERT_TRUE(detector->DetectOnce());
  EXPECT_EQ(list.Kinds(), (std::vector<std::string>{"whole", GetParam().kind}));
  EXPECT_EQ(list.Items(), FullListing());
  // A later change finds the folders as this look left them.
  LaterThanTheLastLook();
  Seed("/Docs/P/Q/later.txt");
  ASSERT_TRUE(detector->DetectOnce());
  EXPECT_EQ(list.Kinds().back(), std::string(GetParam().kind));
  EXPECT_EQ(list.Items(), FullListing());
}

INSTANTIATE_TEST_SUITE_P(
    RemoteChangeDetector, ServiceChangeTest,
    ::testing::Values(
        ServiceChange{"FileDeletedDeep",
                      [](::Testing::ServiceModel& model) {
                        model.Delete("alice", kFilespace, {"/Docs/P/Q/R/bulk-7.txt"}, false, std::nullopt);
                      },
                      "part"},
        ServiceChange{
            "FolderDeletedWithItsFiles",
            [](::Testing::ServiceModel& model) { model.Delete("alice", kFilespace, {"/Docs/S2"}, true, std::nullopt); },
            "part"},
        ServiceChange{"FolderMovedIntoAnotherBranch",
                      [](::Testing::ServiceModel& model) {
                        model.Rename("alice", kFilespace, std::nullopt, {{"/Docs/S1", "/Docs/P/Q/S1"}}, false, false);
                      },
                      "part"},
        ServiceChange{"BranchMovedUnderASmallFolder",
                      [](::Testing::ServiceModel& model) {
                        model.Rename("alice", kFilespace, std::nullopt, {{"/Docs/P/Q", "/Docs/S3/Q"}}, false, false);
                      },
                      "part"},
        ServiceChange{"FolderReplacedByAnotherOfItsName",
                      [](::Testing::ServiceModel& model) {
                        model.Delete("alice", kFilespace, {"/Docs/S3"}, true, std::nullopt);
                        model.SeedFile(kFilespace, "/Docs/S3/other.txt", "o");
                      },
                      "part"},
        ServiceChange{"FolderReplacedByAFile",
                      [](::Testing::ServiceModel& model) {
                        model.Delete("alice", kFilespace, {"/Docs/S3"}, true, std::nullopt);
                        model.SeedFile(kFilespace, "/Docs/S3", "now a file");
                      },
                      "part"},
        ServiceChange{"NewFoldersDeep",
                      [](::Testing::ServiceModel& model) { model.SeedFile(kFilespace, "/Docs/P/Q/N/M/n.txt", "n"); },
                      "part"},
        ServiceChange{"FileMovedUpTwoFolders",
                      [](::Testing::ServiceModel& model) {
                        model.Rename("alice", kFilespace, std::nullopt,
                                     {{"/Docs/P/Q/R/bulk-1.txt", "/Docs/P/moved.txt"}}, false, false);
                      },
                      "part"},
        ServiceChange{
            "AFileNameThisSideRefuses",
            [](::Testing::ServiceModel& model) { model.SeedFile(kFilespace, "/Docs/P/Q/bad\tname.txt", "b"); }, "part"},
        // What a folder refused for its name holds shows only in a listing of its tree.
        ServiceChange{
            "AFolderNameThisSideRefuses",
            [](::Testing::ServiceModel& model) { model.SeedFile(kFilespace, "/Docs/P/Q/bad\tfolder/in.txt", "b"); },
            "whole"}),
    [](const ::testing::TestParamInfo<ServiceChange>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HVXSync
