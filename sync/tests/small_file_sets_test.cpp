// Small-file sets of the change executor against the web stand-in over HTTPS: which files form a set, one
// multi-file "putfile" and one zip "getfile" for a set, slices of a long list, answers that leave files
// out, failed calls, the ids recovered after a failed upload, and archives that name files nobody asked
// for.

#include "sync/SmallFileSets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/File.h"
#include "common/Text.h"
#include "platform/FileSystem.h"
#include "sync/FileInfo.h"
#include "sync/SyncList.h"
#include "sync/WebServiceCalls.h"
#include "sync/tests/FixedManager.h"
#include "testing/support/Eventually.h"
#include "testing/support/TempFolder.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXSync::Impl2 {
namespace {

using namespace std::chrono_literals;
using HVXClientTest::kFilespace;
using Event = CHVXReqLogEvent::Event;
using ::Testing::Fault;

// 2024-02-03 04:05:06 UTC, and the same in the stand-in's milliseconds.
const Common::DateTime kSynced(Common::Date(2024, 2, 3), Common::Time(4, 5, 6, 0));
constexpr ::Testing::Stamp kSyncedStamp = 1706933106000;
constexpr ::Testing::Stamp kEarlierStamp = 1700000000000;

struct Result {
  std::wstring change;
  int code = 0;
  bool error = false;
  std::wstring entryId;
};

class RecordingHandler final : public IChangeExecutor::INotifyHandler {
 public:
  void BeginResults() override {}
  void OnChangeDone(IChangeExecutor::IChange* change, const Event& event, const LocalFileInfo*) override {
    std::lock_guard lock(m_mutex);
    m_results.push_back({change->GetPath(), event.m_code, event.m_level == Event::Error, change->GetEntryId()});
    m_changed.notify_all();
  }
  void EndResults() override {}
  void OnEvent(const Event& event) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back(event.m_code);
  }
  bool IsCompletionDelayed() override { return false; }

  void Clear() {
    std::lock_guard lock(m_mutex);
    m_results.clear();
    m_events.clear();
  }
  // Waits until every one of `count` changes has its final result (the last event of a change).
  bool WaitForChanges(std::size_t count, int finalCode, std::chrono::milliseconds timeout = 120s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
      std::set<std::wstring> done;
      for (const Result& r : m_results) {
        if (r.code == finalCode || r.error) done.insert(r.change);
      }
      return done.size() >= count;
    });
  }
  std::vector<Result> Results() {
    std::lock_guard lock(m_mutex);
    return m_results;
  }
  std::vector<int> Events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Result> m_results;
  std::vector<int> m_events;
};

// "/f07.txt"; with a tag, "/f07-tag.txt" (each row of a table its own files).
std::string Name(int i, const std::string& tag = "") {
  char name[16];
  std::snprintf(name, sizeof name, "/f%02d", i);
  return name + (tag.empty() ? "" : "-" + tag) + ".txt";
}

class SmallFileSetsTest : public HVXClientTest::EngineTest {
 protected:
  SmallFileSetsTest() {
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    service.Requests().Clear();
    std::filesystem::create_directories(Disk(""));
  }

  void Start(int slots = 7) {
    ChangeExecutorSetup setup;
    setup.canceler = canceler;
    setup.handler = &handler;
    setup.client = &calls;
    setup.localRoot = Common::FromUtf8(Disk(""));
    setup.filespaceId = Common::FromUtf8(kFilespace);
    setup.remoteRoot = L"/";
    setup.workFolder = Common::FromUtf8(Disk("/.hvxe helper directory/"));
    setup.limit = std::make_shared<RunningOperationLimit>(slots);
    setup.timing.executorPause = 20ms;
    setup.timing.executorStopPoll = 10ms;
    setup.timing.cancelPoll = 5ms;
    executor = MakeChangeExecutor(setup);
  }

  std::string Disk(const std::string& relative) const { return root.path().string() + "/local" + relative; }
  static std::string Contents(int i, std::size_t size = 100) {
    std::string text = "file " + std::to_string(i) + " ";
    text.resize(size, 'x');
    return text;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A new local file, queued to go up.
  // A modified file is queued with its form as last synchronized (`synced`, of that size and time).
  void QueueUpload(const std::string& path, const std::string& contents, int flags = kChangeCreated,
                   const std::string& synced = std::string(), ::Testing::Stamp syncedStamp = 0) {
    std::ofstream(Disk(path), std::ios::binary) << contents;
    Common::File(Common::FromUtf8(Disk(path)), Common::File::WriteAccess).SetModificationTime(kSynced);
    auto change = std::make_unique<ListLinkEntry<LocalFileInfo>>();
    LocalFileInfo record;
    record.path = Common::FromUtf8(path);
    if (flags == kChangeModified) {
      record.size = static_cast<std::int64_t>(synced.size());
      record.mtime = Common::DateTimeFromPtime(boost::posix_time::from_time_t(syncedStamp / 1000));
      change->SetPrevious(record);
    }
    record.size = static_cast<std::int64_t>(contents.size());
    record.mtime = kSynced;
    change->SetCurrent(record);
    toQueue.push_back({kRemoteSide, flags, change.get()});
    localChanges.push_back(std::move(change));
  }
  // A new file of the service, queued to come down.
  void QueueDownload(const std::string& path, const std::string& contents) {
    const std::string id = service.Model().SeedFile(kFilespace, path, contents, kSyncedStamp);
    auto change = std::make_unique<ListLinkEntry<RemoteFileInfo>>();
    RemoteFileInfo record;
    record.path = Common::FromUtf8(path);
    record.remoteId = Common::FromUtf8(id);
    record.size = static_cast<std::int64_t>(contents.size());
    record.mtime = kSynced;
    change->SetCurrent(record);
    toQueue.push_back({kLocalSide, kChangeCreated, change.get()});
    remoteChanges.push_back(std::move(change));
  }
  void QueueAll() {
    for (int side : {kLocalSide, kRemoteSide}) {
      IChangeExecutor& executorSide = side == kLocalSide ? *executor->GetLocalSide() : *executor->GetRemoteSide();
      executorSide.LockQueue();
      for (const Queued& queued : toQueue) {
        if (queued.side != side) continue;
        EXPECT_TRUE(executorSide.Work(queued.flags, queued.change));
      }
      executorSide.UnlockQueue();
    }
    toQueue.clear();
  }
  TestSupport::WaitResult WaitUntilIdle(std::chrono::milliseconds timeout = 120s) {
    return TestSupport::Eventually([this] { return !executor->HasQueuedChanges(); }, timeout, 20ms);
  }
  // The number of files of each request of the method, in order (1 for a request of one file).
  std::vector<int> FilesPerRequest(const std::string& method) {
    std::vector<int> counts;
    for (const auto& request : service.Requests().OfMethod(method)) {
      const std::string upcount = request.Parameter("upcount");
      counts.push_back(upcount.empty() ? 1 : std::stoi(upcount));
    }
    return counts;
  }
  // The paths a request names, in order.
  static std::vector<std::string> PathsOf(const ::Testing::RecordedRequest& request) {
    const std::string upcount = request.Parameter("upcount");
    if (upcount.empty()) return {request.Parameter("path")};
    std::vector<std::string> paths;
    for (int i = 1; i <= std::stoi(upcount); ++i) paths.push_back(request.Parameter("path" + std::to_string(i)));
    return paths;
  }
  std::string ModelId(const std::string& path) {
    return service.Model().List("alice", kFilespace, path, false, false).entryId;
  }
  std::size_t EventCount(int code) {
    const auto events = handler.Events();
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), code));
  }

  struct Queued {
    int side;
    int flags;
    IChangeExecutor::IChange* change;
  };

  Platform::ScopedInternetConnectedForTest online{true};
  std::unique_ptr<HVXClient::Client> client = std::make_unique<HVXClient::Client>(service.RootUrl(), settings);
  Testing::FixedManager manager{client.get()};
  WebServiceCalls calls{manager};
  TestSupport::TempFolder root;
  RecordingHandler handler;
  std::shared_ptr<SimpleCanceler> canceler = std::make_shared<SimpleCanceler>();
  std::vector<Queued> toQueue;
  std::vector<std::unique_ptr<ListLinkEntry<LocalFileInfo>>> localChanges;
  std::vector<std::unique_ptr<ListLinkEntry<RemoteFileInfo>>> remoteChanges;
  // Declared after the changes: the executor goes first.
  std::shared_ptr<ChangeExecutor> executor;
};

TEST_F(SmallFileSetsTest, SmallNewLocalFilesGoUpTogetherFromElevenOn) {
  struct Row {
    const char* tag;
    int smallFiles;
    std::vector<std::size_t> otherSizes;  // files that are not small
    std::vector<int> expectedPutfiles;    // files per "putfile", most first
  };
  const Row rows[] = {
      {"twelve", 12, {}, {12}},
      {"ten-are-too-few", 10, {}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"one-of-20480-bytes-is-not-small", 11, {20480}, {11, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    service.Requests().Clear();
    int count = 0;
    for (; count < row.smallFiles; ++count) QueueUpload(Name(count, row.tag), Contents(count, 20479 - count));
    for (std::size_t size : row.otherSizes) {
      QueueUpload(Name(count, row.tag), Contents(count, size));
      ++count;
    }
    Start();
    QueueAll();
    ASSERT_TRUE(WaitUntilIdle());

    const auto results = handler.Results();
    for (int i = 0; i < count; ++i) {
      const std::string name = Name(i, row.tag);
      const auto last = std::find_if(results.rbegin(), results.rend(),
                                     [&](const Result& r) { return r.change == Common::FromUtf8(name); });
      ASSERT_NE(last, results.rend()) << name;
      EXPECT_EQ(last->code, kResultUpload) << name;
      EXPECT_FALSE(last->error) << name;
      EXPECT_EQ(Common::ToUtf8(last->entryId), ModelId(name)) << name;
      EXPECT_EQ(service.Model().ReadFile(kFilespace, name), ReadFile(Disk(name))) << name;
    }
    auto putfiles = FilesPerRequest("putfile");
    std::sort(putfiles.rbegin(), putfiles.rend());
    EXPECT_EQ(putfiles, row.expectedPutfiles);
    if (row.expectedPutfiles.front() > 1) {
      // The set's request: a file that is not small may go up before it.
      const auto requests = service.Requests().OfMethod("putfile");
      const auto set = *std::find_if(requests.begin(), requests.end(),
                                     [](const auto& request) { return !request.Parameter("upcount").empty(); });
      EXPECT_EQ(set.Parameter("upcount"), std::to_string(row.expectedPutfiles.front()));
      EXPECT_EQ(set.Parameter("replace1"), "true");
      EXPECT_EQ(set.Parameter("modifytime1"), ::Testing::FormatParameterStamp(kSyncedStamp));
      EXPECT_EQ(EventCount(kEventUploadSetStarted), 1u);
    } else {
      EXPECT_EQ(EventCount(kEventUploadSetStarted), 0u);
    }
    executor.reset();
    localChanges.clear();
    handler.Clear();
  }
}

TEST_F(SmallFileSetsTest, SmallNewRemoteFilesComeDownInOneZip) {
  for (int i = 0; i < 15; ++i) QueueDownload(Name(i), Contents(i));
  QueueDownload("/big.bin", std::string(30000, 'b'));
  Start();
  QueueAll();
  ASSERT_TRUE(WaitUntilIdle());

  const auto getfiles = service.Requests().OfMethod("getfile");
  ASSERT_EQ(getfiles.size(), 2u);
  const auto set =
      std::find_if(getfiles.begin(), getfiles.end(), [](const auto& r) { return !r.Parameter("upcount").empty(); });
  ASSERT_NE(set, getfiles.end());
  EXPECT_EQ(set->Parameter("upcount"), "15");
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(ReadFile(Disk(Name(i))), Contents(i));
    EXPECT_EQ(LocalFileInfo::FromPath(Common::FromUtf8(Disk(Name(i)))).mtime, kSynced);
  }
  EXPECT_EQ(ReadFile(Disk("/big.bin")), std::string(30000, 'b'));
  for (const Result& r : handler.Results()) EXPECT_FALSE(r.error) << Common::ToUtf8(r.change);
  EXPECT_EQ(EventCount(kEventDownloadSetStarted), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(Disk("/.hvxe helper directory")));
}

TEST_F(SmallFileSetsTest, ASetWhoseFilesAreAllHereAlreadyAsksForNothingAndLeavesNoArchive) {
  for (int i = 0; i < 15; ++i) {
    QueueDownload(Name(i), Contents(i));
    std::ofstream(Disk(Name(i)), std::ios::binary) << Contents(i);
    Common::File(Common::FromUtf8(Disk(Name(i))), Common::File::WriteAccess).SetModificationTime(kSynced);
  }
  Start();
  QueueAll();
  ASSERT_TRUE(WaitUntilIdle());

  EXPECT_TRUE(service.Requests().OfMethod("getfile").empty());
  EXPECT_EQ(EventCount(kEventDownloadSetStarted), 0u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(ReadFile(Disk(Name(i))), Contents(i));
  for (const Result& r : handler.Results()) EXPECT_FALSE(r.error) << Common::ToUtf8(r.change);
  // The archive file made for the set is gone with it.
  const std::string work = Disk("/.hvxe helper directory");
  EXPECT_TRUE(!std::filesystem::exists(work) || std::filesystem::is_empty(work));
}

TEST_F(SmallFileSetsTest, ALongListGoesUpInSlices) {
  // One slot, so that the rest waits while the first set runs (an upload whose bytes are all sent may give
  // its slot to a file of the rest).
  auto path = [](int i) { return "/s" + std::to_string(i) + ".txt"; };
  for (int i = 0; i < 300; ++i) QueueUpload(path(i), Contents(i, 1000));
  Start(1);
  QueueAll();
  ASSERT_TRUE(WaitUntilIdle());

  // The first slice is the first 250 files queued, in one set; the other 50 follow in later slices.
  std::map<std::string, int> sent;
  std::vector<std::string> firstSet;
  for (const auto& request : service.Requests().OfMethod("putfile")) {
    const auto paths = PathsOf(request);
    ASSERT_LE(paths.size(), 250u);
    if (paths.size() == 250u) firstSet = paths;
    for (const std::string& p : paths) ++sent[p];
  }
  std::sort(firstSet.begin(), firstSet.end());
  std::vector<std::string> first250;
  for (int i = 0; i < 250; ++i) first250.push_back(path(i));
  std::sort(first250.begin(), first250.end());
  EXPECT_EQ(firstSet, first250);
  EXPECT_EQ(sent.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(sent[path(i)], 1) << path(i);
    EXPECT_EQ(service.Model().ReadFile(kFilespace, path(i)), Contents(i, 1000)) << path(i);
  }
}

TEST_F(SmallFileSetsTest, AfterARefusedPutfileTheFilesNotStoredAreSentAgainAlone) {
  // A folder on the service takes the name of one file once the set has looked at its folder, before its
  // call: the service stores the files sent before it and refuses the rest. (A folder there before the
  // look keeps that file out of the set.)
  const int refused = 5;
  std::atomic<bool> seeded{false};
  service.Requests().SetListener([&](const ::Testing::RecordedRequest& request) {
    if (request.method == "dir" && !seeded.exchange(true)) service.Model().SeedFolder(kFilespace, Name(refused));
  });
  for (int i = 0; i < 12; ++i) QueueUpload(Name(i), Contents(i));
  Start();
  QueueAll();
  ASSERT_TRUE(handler.WaitForChanges(12, kResultUpload));
  ASSERT_TRUE(WaitUntilIdle());
  service.Requests().SetListener({});
  ASSERT_TRUE(seeded);

  const auto putfiles = service.Requests().OfMethod("putfile");
  ASSERT_GE(putfiles.size(), 1u);
  const std::vector<std::string> sent = PathsOf(putfiles.front());
  ASSERT_EQ(sent.size(), 12u);
  const std::set<std::string> storedBySet(sent.begin(), std::find(sent.begin(), sent.end(), Name(refused)));
  std::multiset<std::string> sentAgain;
  for (std::size_t i = 1; i < putfiles.size(); ++i) {
    const auto paths = PathsOf(putfiles[i]);
    ASSERT_EQ(paths.size(), 1u);
    sentAgain.insert(paths.front());
  }
  for (int i = 0; i < 12; ++i) {
    if (i == refused) continue;
    EXPECT_EQ(sentAgain.count(Name(i)), storedBySet.count(Name(i)) == 0 ? 1u : 0u) << Name(i);
    EXPECT_EQ(service.Model().ReadFile(kFilespace, Name(i)), Contents(i)) << Name(i);
  }
  EXPECT_EQ(sentAgain.count(Name(refused)), 1u);
  EXPECT_EQ(EventCount(kEventUploadSetFailed), 1u);
  for (const Result& r : handler.Results()) {
    if (r.change == Common::FromUtf8(Name(refused))) {
      EXPECT_TRUE(r.error);
    } else if (r.code == kResultUpload) {
      EXPECT_FALSE(r.error) << Common::ToUtf8(r.change);
      EXPECT_EQ(Common::ToUtf8(r.entryId), ModelId(Common::ToUtf8(r.change)));
    }
  }
}

TEST_F(SmallFileSetsTest, AFailedPutfileKeepsOnlyTheFilesFoundAsTheyWereSent) {
  const int older = 9;
  struct Row {
    const char* tag;
    Fault fault;
    std::size_t sentAgain;
    std::string olderForm;  // the file at the path of file `older` before the set
    ::Testing::Stamp olderStamp;
  };
  const Row rows[] = {
      // Nothing stored: every file goes again, the one whose older form is there too, even when that
      // form has the size or the time of the file sent.
      {"refused", Fault::WithStatus(503), 12, "the older form", kEarlierStamp},
      {"refused-older-of-the-same-size", Fault::WithStatus(503), 12, std::string(Contents(older).size(), 'o'),
       kEarlierStamp},
      {"refused-older-of-the-same-time", Fault::WithStatus(503), 12, "the older form", kSyncedStamp},
      // All stored, the answer lost: the listing finds every file as sent.
      {"answer-lost", Fault::Of(Fault::Kind::CloseAfterHeaders), 0, "the older form", kEarlierStamp},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    service.Requests().Clear();
    service.Model().SeedFile(kFilespace, Name(older, row.tag), row.olderForm, row.olderStamp);
    service.Faults().AddWhen(
        [](const ::Testing::RecordedRequest& r) { return r.method == "putfile" && !r.Parameter("upcount").empty(); },
        row.fault, 1);
    for (int i = 0; i < 12; ++i) {
      if (i == older) {
        QueueUpload(Name(i, row.tag), Contents(i), kChangeModified, row.olderForm, row.olderStamp);
      } else {
        QueueUpload(Name(i, row.tag), Contents(i));
      }
    }
    Start();
    QueueAll();
    ASSERT_TRUE(WaitUntilIdle());

    EXPECT_EQ(FilesPerRequest("putfile").size(), 1 + row.sentAgain);
    EXPECT_EQ(EventCount(kEventUploadSetFailed), 1u);
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(service.Model().ReadFile(kFilespace, Name(i, row.tag)), Contents(i)) << Name(i, row.tag);
    }
    for (const Result& r : handler.Results()) {
      EXPECT_FALSE(r.error) << Common::ToUtf8(r.change);
      EXPECT_EQ(Common::ToUtf8(r.entryId), ModelId(Common::ToUtf8(r.change)));
    }
    executor.reset();
    localChanges.clear();
    handler.Clear();
  }
}

// The set's own thread unpacks into the work folder below the mirror's folder. A work folder swapped for a
// link while the archive comes down is not written through: the folder the link shows gets no unpacked
// file, and the archive's name there (a link back to the archive, so that it can be read) is not deleted.
TEST_F(SmallFileSetsTest, ASetUnpacksNothingThroughAWorkFolderSwappedForALink) {
  namespace fs = std::filesystem;
  const std::string work = Disk("/.hvxe helper directory");
  const std::string outside = root.path().string() + "/outside";
  fs::create_directories(outside);
  service.Faults().AddWhen(
      [](const ::Testing::RecordedRequest& r) { return r.method == "getfile" && !r.Parameter("upcount").empty(); },
      Fault::Delayed(Fault::Kind::Delay, 3s), 1);
  for (int i = 0; i < 15; ++i) QueueDownload(Name(i), Contents(i));
  Start();
  QueueAll();
  // The set has its archive and its files' names in the work folder once it starts; its answer waits.
  ASSERT_TRUE(TestSupport::Eventually([this] { return EventCount(kEventDownloadSetStarted) == 1; }, 10s, 5ms));
  std::vector<std::string> made;
  for (const auto& item : fs::directory_iterator(work)) made.push_back(item.path().filename().string());
  ASSERT_EQ(made.size(), 1u) << "the archive alone";
  const std::string archive = made.front();
  // The link takes the folder's place in one step, the folder the link's ("-real"): the executor may make
  // its work folder again at any moment, and a rename, then a link, would give it the moment between.
  fs::create_directory_symlink(outside, work + "-real");
  ASSERT_EQ(::renameat2(AT_FDCWD, (work + "-real").c_str(), AT_FDCWD, work.c_str(), RENAME_EXCHANGE), 0);
  fs::create_symlink(work + "-real/" + archive, outside + "/" + archive);

  // Once the set is through, its files go on their own (and fail: the work folder is a link).
  ASSERT_TRUE(TestSupport::Eventually([this] { return handler.Results().size() >= 15; }, 60s, 20ms));
  executor.reset();
  std::vector<std::string> outsideNames;
  for (const auto& item : fs::directory_iterator(outside)) outsideNames.push_back(item.path().filename().string());
  EXPECT_EQ(outsideNames, std::vector<std::string>{archive});
  EXPECT_TRUE(fs::is_symlink(outside + "/" + archive));
  for (int i = 0; i < 15; ++i) EXPECT_FALSE(fs::exists(Disk(Name(i)))) << Name(i);
}

TEST_F(SmallFileSetsTest, WhatTheArchiveLeavesOutComesDownAloneAndNothingLandsOutsideTheMirror) {
  struct Row {
    const char* tag;
    Fault fault;
    std::size_t singleDownloads;
    std::size_t setFailures;
  };
  const Row rows[] = {
      {"escaping", Fault::Of(Fault::Kind::ZipEscapingEntry), 0, 0},
      {"not-asked-for", Fault::Of(Fault::Kind::ZipExtraEntry), 0, 0},
      {"last-left-out", Fault::Of(Fault::Kind::ZipMissingEntry), 1, 0},
      {"cut", Fault::WithBytes(Fault::Kind::CloseMidBody, 200), 15, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    service.Requests().Clear();
    service.Faults().AddWhen(
        [](const ::Testing::RecordedRequest& r) { return r.method == "getfile" && !r.Parameter("upcount").empty(); },
        row.fault, 1);
    for (int i = 0; i < 15; ++i) QueueDownload(Name(i, row.tag), Contents(i));
    Start();
    QueueAll();
    ASSERT_TRUE(WaitUntilIdle());

    EXPECT_EQ(FilesPerRequest("getfile").size(), 1 + row.singleDownloads);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(ReadFile(Disk(Name(i, row.tag))), Contents(i)) << Name(i, row.tag);
    for (const auto& item : std::filesystem::recursive_directory_iterator(root.path())) {
      EXPECT_NE(item.path().filename(), "escape") << item.path();
      EXPECT_NE(item.path().filename(), "not-requested.bin") << item.path();
    }
    EXPECT_TRUE(std::filesystem::is_empty(Disk("/.hvxe helper directory")));
    EXPECT_EQ(EventCount(kEventDownloadSetFailed), row.setFailures);
    executor.reset();
    remoteChanges.clear();
    handler.Clear();
  }
}

}  // namespace
}  // namespace HVXSync::Impl2
