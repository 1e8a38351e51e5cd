// The change processor over a real mirror database and a real local folder, with a scripted executor and
// scripted detectors, and the gate that its threads share.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/FileUtils.h"
#include "common/Text.h"
#include "platform/FileSystem.h"
#include "sync/ChangeExecutor.h"
#include "sync/FileStore.h"
#include "sync/LocalBatchFileRenamer.h"
#include "sync/MirrorChangeProcessor.h"
#include "sync/ProcessorGate.h"
#include "sync/RunningOperationLimit.h"
#include "sync/tests/MirrorTestSupport.h"
#include "sync/tests/RecordingLogReceiver.h"
#include "sync/tests/ScriptedProcessorParts.h"
#include "sync/tests/StopBeforeMoving.h"
#include "sync/tests/ThisProgram.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXSync {
namespace {

using namespace std::chrono_literals;
using Event = CHVXReqLogEvent::Event;
using Impl2::ChangeProcessor;
using Impl2::IChangeProcessor;
using Testing::Eventually;
using Testing::FakeServiceCalls;
using Testing::ScriptedMirrorExecutor;
using Testing::StartThisProgram;

// ---- The gate ----

TEST(ProcessorGateTest, AHolderEntersAgainWhileAnExclusiveUserWaits) {
  Impl2::ProcessorGate gate;
  gate.EnterShared();
  std::atomic<bool> exclusiveInside{false};
  std::thread exclusive([&] {
    const Impl2::ProcessorGate::Exclusive inside(gate);
    exclusiveInside = true;
  });
  // Give the exclusive user time to queue up; the test holds whether or not it has.
  std::this_thread::sleep_for(20ms);
  gate.EnterShared();  // would wait for good behind the exclusive user without the re-entry
  EXPECT_FALSE(exclusiveInside);
  gate.LeaveShared();
  EXPECT_FALSE(exclusiveInside);
  gate.LeaveShared();
  exclusive.join();
  EXPECT_TRUE(exclusiveInside);
}

TEST(ProcessorGateTest, ACallbackEntersBesideAWaitingExclusiveUserAndNotBesideOneInside) {
  Impl2::ProcessorGate gate;
  gate.EnterShared();
  std::thread exclusive([&] { const Impl2::ProcessorGate::Exclusive inside(gate); });
  std::this_thread::sleep_for(20ms);
  // Another thread that holds nothing: the exclusive user is still waiting, so it is let in.
  std::thread callback([&] {
    EXPECT_TRUE(gate.EnterUnlessClosed());
    gate.LeaveShared();
  });
  callback.join();
  gate.LeaveShared();
  exclusive.join();

  gate.EnterExclusive();
  std::thread refused([&] { EXPECT_FALSE(gate.EnterUnlessClosed()); });
  refused.join();
  gate.LeaveExclusive();
  EXPECT_TRUE(gate.EnterUnlessClosed());
  gate.LeaveShared();
}

// ---- The processor ----

class RecordingMonitor final : public Impl2::ISyncMonitor {
 public:
  bool IsActive() override { return active; }
  void RequestSync(const Common::DateTime&) override { ++requests; }

  std::atomic<bool> active{false};
  std::atomic<int> requests{0};
};

class ChangeProcessorTest : public Common::Testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    std::filesystem::create_directory(Bytes("conf"));
    std::filesystem::create_directory(Bytes("local"));
    conf.localPath = Path("local");
    conf.filespaceId = L"fs-1";
    conf.remotePath = L"/Projects";
    conf.databasePath = Path("conf/db.dat");
    conf.isAutomaticSync = false;
    conf.runningOperationLimit = std::make_shared<RunningOperationLimit>(7);
    conf.settings.syncInterval = 60000;
    conf.settings.localScanInterval = 60000;
    EngineTiming& timing = conf.settings.timing;
    timing.passInterval = 10ms;
    timing.cancelPoll = 1ms;
    timing.firstSyncStep = 1ms;
    timing.localQuiet = 60s;
  }
  void TearDown() override {
    StopCycle();
    processor.reset();
    TempFolderTest::TearDown();
  }

  void Make() {
    processor = std::make_shared<ChangeProcessor>(
        Impl2::ChangeProcessorContext{canceler, log, monitor, conf, confLock, &service, nullptr, true},
        scripted.Parts());
  }
  // Opened with automatic synchronization off, then prepared on the processor's own thread.
  void OpenAndPrepare() {
    Make();
    ASSERT_TRUE(processor->Open());
    processor->RequestScan();
    ASSERT_TRUE(Eventually([&] { return processor->GetState() == IChangeProcessor::kPrepared; }));
  }
  // The detection cycle on a thread of its own, until StopCycle.
  void StartCycle() {
    cycle = std::thread([this] { processor->RunAndShutdown(); });
  }
  void StopCycle() {
    canceler->Cancel();
    if (cycle.joinable()) cycle.join();
  }

  ScriptedMirrorExecutor& Executor() { return *scripted.Executor(); }
  std::vector<std::wstring> QueuedUploads() { return Executor().Paths(Executor().GetLocalSide()); }
  // Waits until the executor has run `count` more passes.
  TestSupport::WaitResult WaitForPasses(int count) {
    const int until = Executor().passes + count;
    return Eventually([&] { return Executor().passes >= until; });
  }
  std::wstring Local(const std::string& relative) { return Path("local/" + relative); }
  // The local record of an item as the local detector would hand it to the local list.
  LocalFileInfo LocalRecord(const std::string& relative) {
    LocalFileInfo record = LocalFileInfo::FromPath(Local(relative));
    record.MakeRelative(conf.localPath);
    return record;
  }
  // The executor reports the change of a side's queue at `index` done with the event.
  void ReportDone(const IChangeExecutor& side, std::size_t index, const Event& event,
                  const std::wstring& entryId = std::wstring()) {
    const auto clone = Executor().Finish(side, index);
    if (!entryId.empty()) clone->SetEntryId(entryId);
    auto* handler = Executor().context.notifyHandler;
    handler->BeginResults();
    handler->OnChangeDone(clone.get(), event, nullptr);
    handler->EndResults();
  }
  std::vector<int> Codes() {
    std::vector<int> codes;
    for (const Event& event : log.Events()) codes.push_back(event.m_code);
    return codes;
  }
  // Error events that report the local folder lost.
  long LostReports() {
    const auto events = log.Events();
    return std::count_if(events.begin(), events.end(), [](const Event& e) {
      return dynamic_cast<const ExLocalFolderLost*>(e.GetException().get()) != nullptr && e.m_level == Event::Error;
    });
  }
  std::vector<LocalFileInfo> StoredLocalRows() {
    SQLite::Connection database(conf.databasePath);
    std::vector<LocalFileInfo> rows;
    LocalFileStore(database).LoadFileRows(rows);
    return rows;
  }

  IMirror::Conf conf;
  std::recursive_mutex confLock;
  const std::shared_ptr<SimpleCanceler> canceler = std::make_shared<SimpleCanceler>();
  Testing::RecordingLogReceiver log;
  RecordingMonitor monitor;
  FakeServiceCalls service;
  Testing::ScriptedProcessorParts scripted;
  std::shared_ptr<ChangeProcessor> processor;
  std::thread cycle;
};

TEST_F(ChangeProcessorTest, WithoutAutomaticSynchronizationOpenWaitsAndSyncNowPreparesOnItsOwnThread) {
  Make();
  ASSERT_TRUE(processor->Open());
  EXPECT_EQ(processor->GetState(), IChangeProcessor::kOpened);
  EXPECT_EQ(scripted.Executor(), nullptr);
  EXPECT_EQ(processor->GetPathState(conf.localPath), IMirror::kPathSynchronized);
  EXPECT_EQ(processor->GetPathState(conf.localPath + L"/"), IMirror::kPathSynchronized);
  EXPECT_EQ(processor->GetPathState(Local("a.txt")), IMirror::kPathUnknown);
  EXPECT_FALSE(processor->HasWork());
  EXPECT_EQ(processor->GetTimeToNextSync(), 0ms);

  processor->RequestScan();
  ASSERT_TRUE(Eventually([&] { return processor->GetState() == IChangeProcessor::kPrepared; }));
  EXPECT_TRUE(processor->IsFirstPassPending());
  EXPECT_EQ(Executor().sharedOpenNames, std::vector<std::wstring>{L"lock.4d"});
  EXPECT_EQ(Executor().context.notifyHandler, processor.get());
  EXPECT_EQ(Executor().context.settings.workFolder, conf.localPath + L"/.hvxe helper directory/");
  EXPECT_TRUE(std::filesystem::is_directory(Bytes("local/.hvxe helper directory")));
  EXPECT_GE(monitor.requests, 1);
  // Automatic synchronization is off: the detectors stay idle until it is switched on.
  EXPECT_FALSE(scripted.LocalDetector()->IsEnabled());
  EXPECT_FALSE(scripted.RemoteDetector()->IsEnabled());
  const std::vector<int> codes = Codes();
  std::vector<int> steps;
  std::copy_if(codes.begin(), codes.end(), std::back_inserter(steps), [](int code) { return code != 1; });
  EXPECT_EQ(steps, (std::vector<int>{36, 40, 41, 42, 43, 37}));

  processor->SetAutomatic(true);
  EXPECT_TRUE(scripted.LocalDetector()->IsEnabled());
  EXPECT_TRUE(scripted.RemoteDetector()->IsEnabled());
  EXPECT_TRUE(conf.isAutomaticSync);
}

// A processor that cannot open left the mirror in its error state with nothing in the log: the log says
// why, naming the folder.
TEST_F(ChangeProcessorTest, OpenFailsWithoutTheLocalFolderAndTheLogSaysWhichFolderIsGone) {
  std::filesystem::remove(Bytes("local"));
  Make();
  EXPECT_FALSE(processor->Open());
  EXPECT_EQ(processor->GetState(), IChangeProcessor::kNotOpened);
  ASSERT_EQ(LostReports(), 1);
  const Event lost = log.Events().back();
  EXPECT_EQ(lost.m_path, conf.localPath);
  EXPECT_NE(lost.m_text.find(L"\"" + conf.localPath + L"\" is gone"), std::wstring::npos) << lost.m_text;
  EXPECT_EQ(dynamic_cast<const ExLocalFolderLost&>(*lost.GetException()).GetReason(), ExLocalFolderLost::Missing);
}

TEST_F(ChangeProcessorTest, RecordsThatCannotBeOpenedAreLoggedWithTheFolder) {
  std::filesystem::create_directories(Bytes("conf/db.dat/in the way"));
  Make();
  EXPECT_FALSE(processor->Open());
  EXPECT_EQ(LostReports(), 0);
  ASSERT_FALSE(log.Events().empty());
  const Event failed = log.Events().back();
  EXPECT_EQ(failed.m_level, Event::Error);
  EXPECT_EQ(failed.m_path, conf.localPath);
  EXPECT_EQ(failed.m_text, L"The synchronization of \"" + conf.localPath + L"\" cannot start.");
  EXPECT_NE(failed.GetException(), nullptr);
}

TEST_F(ChangeProcessorTest, ADatabaseOfAnotherVersionIsMadeAnew) {
  struct Case {
    std::vector<std::wstring> versions;
    bool kept;
  };
  const Case cases[] = {
      {{L"1.27"}, true},
      {{L"1.0"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.versions.size()));
    std::filesystem::remove(Bytes("conf/db.dat"));
    {
      SQLite::Connection database(conf.databasePath);
      CreateAttributesTable(database);
      for (const std::wstring& version : c.versions) WriteVersion(database, version);
      LocalFileStore store(database);
      store.CreateFileTable();
      LocalFileInfo row;
      row.path = L"/kept.txt";
      row.localId = Common::NtfsId::FromText(L"0700000001000000");
      store.InsertFileRow(row);
    }
    Make();
    ASSERT_TRUE(processor->Open());
    EXPECT_EQ(StoredLocalRows().size(), c.kept ? 1u : 0u);
    SQLite::Connection database(conf.databasePath);
    EXPECT_TRUE(HasCurrentVersion(database));
    processor.reset();
  }
}

// ---- The rename journal at open ----

constexpr const char* kKilledFolderVariable = "HVX_KILLED_EXECUTOR_FOLDER";
constexpr const char* kKilledSignalVariable = "HVX_KILLED_EXECUTOR_SIGNAL_FD";

class QuietNotifyHandler final : public IChangeExecutor::INotifyHandler {
 public:
  void BeginResults() override {}
  void OnChangeDone(IChangeExecutor::IChange*, const Event&, const LocalFileInfo*) override {}
  void EndResults() override {}
  void OnEvent(const Event&) override {}
  bool IsCompletionDelayed() override { return false; }
};

// A rename from the service, carried out in the local folder.
std::unique_ptr<ListLinkEntry<RemoteFileInfo>> RemoteRename(const std::wstring& from, const std::wstring& to) {
  auto change = std::make_unique<ListLinkEntry<RemoteFileInfo>>();
  RemoteFileInfo record;
  record.size = 1;
  record.path = from;
  change->SetPrevious(record);
  record.path = to;
  change->SetCurrent(record);
  return change;
}

// Run by ARenameJournalLeftByAKilledExecutorIsPlayedBackAtOpen in a process of its own: the mirror's
// executor carries out a swap found on the service and stops on the final move of the parked file, where
// the test kills it.
TEST(KilledExecutorChild, SwapsUntilTheFinalMove) {
  const char* folder = std::getenv(kKilledFolderVariable);
  const char* signalFd = std::getenv(kKilledSignalVariable);
  if (folder == nullptr || signalFd == nullptr) GTEST_SKIP() << "run by the test of the journal at open";
  const std::wstring local = Common::FromFileNameBytes(std::string(folder) + "/local");
  Testing::StopBeforeMoving stop(local + L"/b (Sync Conflict)", std::atoi(signalFd));
  const Platform::ScopedFileSystemForTest installed(stop);
  const Platform::ScopedInternetConnectedForTest online(true);
  FakeServiceCalls service;
  QuietNotifyHandler handler;
  Impl2::ChangeExecutorSetup setup;
  setup.canceler = std::make_shared<SimpleCanceler>();
  setup.handler = &handler;
  setup.client = &service;
  setup.localRoot = local;
  setup.filespaceId = L"fs-1";
  setup.remoteRoot = L"/Projects";
  setup.workFolder = local + Impl2::kWorkFolderName + L"/";
  setup.limit = std::make_shared<RunningOperationLimit>(7);
  setup.database = std::make_shared<DatabaseHolder>(
      std::make_shared<SQLite::Connection>(Common::FromFileNameBytes(std::string(folder) + "/conf/db.dat")));
  const auto ab = RemoteRename(L"/a", L"/b");
  const auto ba = RemoteRename(L"/b", L"/a");
  const auto executor = Impl2::MakeChangeExecutor(std::move(setup));
  IChangeExecutor& side = *executor->GetLocalSide();
  side.LockQueue();
  side.Work(kChangeRenamed, ab.get());
  side.Work(kChangeRenamed, ba.get());
  side.UnlockQueue();
  for (;;) ::pause();  // the stop holds the executor's worker until the test kills the process
}

TEST_F(ChangeProcessorTest, ARenameJournalLeftByAKilledExecutorIsPlayedBackAtOpen) {
  CreateNewDatabase(conf.databasePath);
  WriteBytes("local/a", "A");
  WriteBytes("local/b", "B");
  int signal[2];
  ASSERT_EQ(::pipe(signal), 0);
  ASSERT_EQ(::fcntl(signal[0], F_SETFD, FD_CLOEXEC), 0);
  const std::string folder = std::filesystem::path(Bytes("local")).parent_path().string();
  const pid_t child = StartThisProgram("KilledExecutorChild.SwapsUntilTheFinalMove",
                                       {std::string(kKilledFolderVariable) + "=" + folder,
                                        std::string(kKilledSignalVariable) + "=" + std::to_string(signal[1])});
  ::close(signal[1]);
  ASSERT_GT(child, 0);
  pollfd wait{signal[0], POLLIN, 0};
  const int ready = ::poll(&wait, 1, 60000);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(signal[0]);
  ASSERT_EQ(ready, 1) << "the executor never reached the final move";
  ASSERT_TRUE(WIFSIGNALED(status));

  const auto localFiles = [this] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Bytes("local"))) {
      if (entry.is_regular_file())
        files[entry.path().filename().string()] = ReadBytes("local/" + entry.path().filename().string());
    }
    return files;
  };
  const auto journal = [this] {
    SQLite::Connection database(conf.databasePath);
    return RenameJournal(database).ReadAll();
  };
  EXPECT_EQ(localFiles(), (std::map<std::string, std::string>{{"a", "B"}, {"b (Sync Conflict)", "A"}}));
  EXPECT_EQ(journal(), (std::vector<RenameJournal::Entry>{{Local("b (Sync Conflict)"), Local("b")}}));

  Make();
  ASSERT_TRUE(processor->Open());
  EXPECT_EQ(localFiles(), (std::map<std::string, std::string>{{"a", "B"}, {"b", "A"}}));
  EXPECT_TRUE(journal().empty());
}

// The journal's moves are played back on the thread that opens the mirror, long after the paths were
// written down: a folder on the way may have become a symbolic link to a folder outside the mirror since.
// What that folder holds stays as it is, and nothing of the mirror moves into it.
TEST_F(ChangeProcessorTest, TheRenameJournalPlayedBackAtOpenMovesNothingThroughALinkBelowTheMirror) {
  struct Case {
    const char* name;
    const char* from;  // below the mirror's folder; "ext" is the link
    const char* to;
  };
  const Case cases[] = {
      {"a parked file beyond the link", "ext/b (Sync Conflict)", "ext/b"},
      {"a parked file of the mirror, its place beyond the link", "b (Sync Conflict)", "ext/b"},
      {"a parked file beyond the link, its place in the mirror", "ext/b (Sync Conflict)", "b"},
  };
  const auto filesIn = [this](const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Bytes(folder))) {
      if (!entry.is_symlink())
        files[entry.path().filename().string()] = ReadBytes(folder + "/" + entry.path().filename().string());
    }
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Bytes("local"));
    std::filesystem::remove_all(Bytes("outside"));
    std::filesystem::remove_all(Bytes("conf"));
    std::filesystem::create_directory(Bytes("local"));
    std::filesystem::create_directory(Bytes("outside"));
    std::filesystem::create_directory(Bytes("conf"));
    WriteBytes("outside/b (Sync Conflict)", "outside's");
    WriteBytes("local/b (Sync Conflict)", "mirror's");
    std::filesystem::create_directory_symlink(Bytes("outside"), Bytes("local/ext"));
    CreateNewDatabase(conf.databasePath);
    {
      SQLite::Connection database(conf.databasePath);
      RenameJournal(database).Insert({Local(c.from), Local(c.to)});
    }

    Make();
    ASSERT_TRUE(processor->Open());
    EXPECT_EQ(filesIn("outside"), (std::map<std::string, std::string>{{"b (Sync Conflict)", "outside's"}}));
    EXPECT_EQ(filesIn("local"), (std::map<std::string, std::string>{{"b (Sync Conflict)", "mirror's"}}));
    EXPECT_TRUE(std::filesystem::is_symlink(Bytes("local/ext")));
    processor.reset();
  }
}

// The work folder is emptied when the processor prepares and when it shuts down, on threads of its own: a
// symbolic link that took the work folder's name is no way into the folder it shows.
TEST_F(ChangeProcessorTest, ALinkInTheWorkFoldersPlaceKeepsWhatItShows) {
  std::filesystem::create_directory(Bytes("outside"));
  WriteBytes("outside/kept.txt", "outside's");
  std::filesystem::create_directory(Bytes("outside/inner"));
  WriteBytes("outside/inner/kept.txt", "outside's");
  std::filesystem::create_directory_symlink(Bytes("outside"),
                                            Bytes("local") + Common::ToFileNameBytes(Impl2::kWorkFolderName));
  OpenAndPrepare();
  processor.reset();
  EXPECT_EQ(ReadBytes("outside/kept.txt"), "outside's");
  EXPECT_EQ(ReadBytes("outside/inner/kept.txt"), "outside's");
}

TEST_F(ChangeProcessorTest, TheLocalListLeavesOutTheWorkFolderHiddenThumbnailCachesAndLockFiles) {
  WriteBytes("local/thumbs.db", "x");
  WriteBytes("local/Thumbs.DB.txt", "x");
  WriteBytes("local/~$report.docx", "x");
  WriteBytes("local/.~lock.sheet#", "x");
  WriteBytes("local/report.docx", "x");
  std::filesystem::create_directory(Bytes("local/.HVXE helper directory"));
  std::filesystem::create_directory(Bytes("local/sub"));
  std::filesystem::create_directory(Bytes("local/sub/.hvxe helper directory"));
  WriteBytes("local/.hvxe helper directory.txt", "x");
  ASSERT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Local("~$report.docx"), 0x2), 0u);

  ChangeProcessor::LocalListConstructor filter;
  const auto accepts = [&](const std::string& relative, bool isDirectory) {
    LocalFileInfo record;
    record.path = Local(relative);
    record.isDirectory = isDirectory;
    return filter.Accept(record, conf.localPath);
  };
  EXPECT_TRUE(accepts("thumbs.db", false));  // not hidden
  ASSERT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Local("thumbs.db"), 0x2), 0u);
  struct Case {
    const char* path;
    bool isDirectory;
    bool taken;
  };
  const Case cases[] = {
      {"thumbs.db", false, false},
      {"Thumbs.DB.txt", false, true},
      {"~$report.docx", false, false},
      {".~lock.sheet#", false, false},
      {"report.docx", false, true},
      {".HVXE helper directory", true, false},
      {"sub/.hvxe helper directory", true, true},
      {".hvxe helper directory.txt", false, true},
      {"gone/thumbs.db", false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(accepts(c.path, c.isDirectory), c.taken) << c.path;
}

// Before its first preparation (after a start of the manager, while the first synchronization waits) the
// records of the last synchronization tell the states of the items, folders and files alike; a conflict
// copy waits for the user whatever its record says.
TEST_F(ChangeProcessorTest, BeforeItsPreparationTheStoredRecordsTellThePathStates) {
  WriteBytes("local/linked.txt", "hello");
  WriteBytes("local/unlinked.txt", "new");
  WriteBytes("local/unknown.txt", "never seen");
  WriteBytes("local/plan.txt (Sync Conflict)", "mine");
  std::filesystem::create_directory(Bytes("local/folder"));
  Make();
  ASSERT_TRUE(processor->Open());
  ASSERT_EQ(processor->GetState(), IChangeProcessor::kOpened);
  {
    SQLite::Connection database(conf.databasePath);
    LocalFileStore store(database);
    for (const auto& [name, remoteId] :
         std::vector<std::pair<std::string, std::wstring>>{{"linked.txt", L"entry-1"},
                                                           {"unlinked.txt", L""},
                                                           {"folder", L"entry-2"},
                                                           {"plan.txt (Sync Conflict)", L"entry-3"}}) {
      LocalFileInfo record = LocalRecord(name);
      record.remoteId = remoteId;
      store.SaveFileRow(record);
    }
  }
  const std::pair<std::string, int> cases[] = {
      {"linked.txt", IMirror::kPathSynchronized},     {"folder", IMirror::kPathSynchronized},
      {"unlinked.txt", IMirror::kPathNeedsAttention}, {"plan.txt (Sync Conflict)", IMirror::kPathNeedsAttention},
      {"unknown.txt", IMirror::kPathUnknown},         {"missing.txt", IMirror::kPathUnknown},
  };
  for (const auto& [name, state] : cases) {
    EXPECT_EQ(processor->GetPathState(Local(name)), state) << name;
  }
  EXPECT_EQ(processor->GetPathState(conf.localPath), IMirror::kPathSynchronized);
}

TEST_F(ChangeProcessorTest, PathStatesAndProgressFollowAScriptedRun) {
  WriteBytes("local/a.txt", "hello");
  WriteBytes("local/b.txt", "world!");
  OpenAndPrepare();
  StartCycle();
  // The scan request of SyncNow is served by the first pass: both new files are queued as uploads.
  // (The pass queues them before the processor marks the first pass done.)
  ASSERT_TRUE(Eventually([&] { return QueuedUploads().size() == 2 && !processor->IsFirstPassPending(); }));
  EXPECT_GE(scripted.LocalDetector()->steps, 1);
  EXPECT_GE(scripted.RemoteDetector()->steps, 1);
  EXPECT_TRUE(processor->HasWork());
  EXPECT_TRUE(Eventually([&] {
    const std::vector<int> codes = Codes();
    return std::find(codes.begin(), codes.end(), 45) != codes.end();
  }));
  const std::vector<int> codes = Codes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 44), codes.end());

  // Not linked to the service yet; a queued transfer shows its state.
  EXPECT_EQ(processor->GetPathState(Local("a.txt")), IMirror::kPathNeedsAttention);
  EXPECT_EQ(processor->GetPathState(Local("missing.txt")), IMirror::kPathUnknown);
  EXPECT_EQ(processor->GetPathState(Local(".hvxe helper directory")), IMirror::kPathUnknown);
  EXPECT_EQ(processor->GetPathState(Path("elsewhere")), IMirror::kPathUnknown);
  for (const auto& [transferState, pathState] : {std::pair{1, 6}, {2, 3}, {3, 5}}) {
    {
      const std::lock_guard lock(Executor().queueLock);
      Executor().transferStates[L"/b.txt"] = transferState;
    }
    EXPECT_EQ(processor->GetPathState(Local("b.txt")), pathState);
  }

  // The upload of a.txt is done: the file is linked to its service entry.
  const auto queued = QueuedUploads();
  const std::size_t a = std::find(queued.begin(), queued.end(), L"/a.txt") - queued.begin();
  ReportDone(Executor().GetLocalSide(), a, Event(8, Event::Information, L"/a.txt", L"", L""), L"entry-a");
  EXPECT_EQ(processor->GetPathState(Local("a.txt")), IMirror::kPathSynchronized);
  const auto rows = StoredLocalRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].remoteId, L"entry-a");
  // Renamed on the disk, not seen by the detector yet: the known path is answered from the mirror's list
  // (the disk is not asked), and the new name, which the list does not know, by the file's id on the disk.
  std::filesystem::rename(Bytes("local/a.txt"), Bytes("local/c.txt"));
  EXPECT_EQ(processor->GetPathState(Local("a.txt")), IMirror::kPathSynchronized);
  EXPECT_EQ(processor->GetPathState(Local("a.txt/")), IMirror::kPathSynchronized);
  EXPECT_EQ(processor->GetPathState(Local("c.txt")), IMirror::kPathSynchronized);
  std::filesystem::rename(Bytes("local/c.txt"), Bytes("local/a.txt"));

  // Progress: the executor's totals plus what the running transfers did.
  Executor().totalBytes = 100;
  Executor().doneBytes = 40;
  Executor().elapsed = 2000;
  {
    const std::lock_guard lock(Executor().queueLock);
    Common::Observer::Stat running;
    running.progress.done = 20;
    Executor().transfers = {running};
  }
  IMirror::ProgressInfo progress = processor->GetProgress();
  EXPECT_EQ(progress.total, 100);
  EXPECT_EQ(progress.done, 60);
  EXPECT_EQ(progress.rate, 30);
  {
    // Offline with work done: the total stays.
    const Platform::ScopedInternetConnectedForTest offline(false);
    EXPECT_EQ(processor->GetProgress().total, 100);
  }
  Executor().doneBytes = 200;
  EXPECT_EQ(processor->GetProgress().done, 100);  // never beyond the total

  // A slow transfer still shows a rate.
  Executor().doneBytes = 1;
  Executor().elapsed = 1000;
  {
    const std::lock_guard lock(Executor().queueLock);
    Executor().transfers.clear();
  }
  EXPECT_EQ(processor->GetProgress().rate, 1);
  Executor().elapsed = 0;
  EXPECT_EQ(processor->GetProgress().rate, 0);

  // Offline and nothing done: the total is not known.
  Executor().doneBytes = 0;
  {
    const Platform::ScopedInternetConnectedForTest offline(false);
    EXPECT_EQ(processor->GetProgress().total, -1);
  }
}

TEST_F(ChangeProcessorTest, ProgressIsEmptyBeforePreparation) {
  Make();
  const IMirror::ProgressInfo progress = processor->GetProgress();
  EXPECT_EQ(progress.total, -1);
  EXPECT_EQ(progress.done, -1);
  EXPECT_FALSE(processor->HasWork());
  EXPECT_EQ(processor->GetTransferTotalBytes(), 0);
  EXPECT_TRUE(processor->GetRemoteLastDirChange().IsNull());
}

// A local deletion that the service refuses because the file is locked there is recorded as done: the
// service keeps its file, the local one is gone. Any other refusal leaves the file to be tried again.
TEST_F(ChangeProcessorTest, ALocalDeletionRefusedAsLockedIsRecordedAsDone) {
  struct Case {
    const char* errorId;
    bool recorded;
  };
  for (const Case& c : {Case{"INVALID_OPERATION_FILE_IS_LOCKED", true}, Case{"ACCESS_DENIED", false}}) {
    SCOPED_TRACE(c.errorId);
    std::filesystem::remove_all(Bytes("conf/db.dat"));
    canceler->Reset();
    WriteBytes("local/a.txt", "hello");
    OpenAndPrepare();
    StartCycle();
    ASSERT_TRUE(Eventually([&] { return QueuedUploads().size() == 1; }));
    ReportDone(Executor().GetLocalSide(), 0, Event(8, Event::Information, L"/a.txt", L"", L""), L"entry-a");
    ASSERT_EQ(StoredLocalRows().size(), 1u);

    std::filesystem::remove(Bytes("local/a.txt"));
    scripted.LocalList()->MarkDeleted(L"/a.txt");
    processor->SetFullPassPending();
    ASSERT_TRUE(Eventually([&] { return QueuedUploads().size() == 2; }));
    const auto deletion = Executor().Queue(Executor().GetLocalSide())[1];
    EXPECT_EQ(deletion.flags, kChangeDeleted);

    const auto refusals = [&] {
      const auto events = log.Events();
      return std::count_if(events.begin(), events.end(), [](const Event& e) { return e.m_code == 65; });
    };
    const auto refusalsBefore = refusals();
    Event refused(65, L"/a.txt",
                  std::make_shared<HVXClient::ExAPIFailure>(HVXClient::ExAPIFailure::kErrorId, 200, c.errorId));
    ReportDone(Executor().GetLocalSide(), 1, refused);
    EXPECT_EQ(StoredLocalRows().size(), c.recorded ? 0u : 1u);
    EXPECT_EQ(refusals(), refusalsBefore + 1);
    StopCycle();
    processor.reset();
  }
}

// A local folder that went, or that another folder took the place of, while the items in it were being
// marked deleted: the passes find it so, report it once, cancel what was queued and queue nothing more.
TEST_F(ChangeProcessorTest, ALostLocalFolderQueuesNothingAndIsReportedOnce) {
  struct Case {
    const char* name;
    bool replaced;
  };
  for (const Case& c : {Case{"moved away", false}, Case{"replaced by an empty folder", true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Bytes("conf/db.dat"));
    std::filesystem::remove_all(Bytes("away"));
    canceler->Reset();
    const auto lostReports = [&, before = LostReports()] { return LostReports() - before; };
    WriteBytes("local/a.txt", "hello");
    OpenAndPrepare();
    StartCycle();
    ASSERT_TRUE(Eventually([&] { return QueuedUploads().size() == 1; }));
    ReportDone(Executor().GetLocalSide(), 0, Event(8, Event::Information, L"/a.txt", L"", L""), L"entry-a");

    std::filesystem::rename(Bytes("local"), Bytes("away"));
    if (c.replaced) std::filesystem::create_directory(Bytes("local"));
    scripted.LocalList()->MarkDeleted(L"/a.txt");
    processor->SetFullPassPending();
    ASSERT_TRUE(Eventually([&] { return lostReports() == 1; }));
    std::this_thread::sleep_for(100ms);  // ten more pass intervals
    EXPECT_EQ(lostReports(), 1);
    EXPECT_EQ(QueuedUploads().size(), 1u);
    EXPECT_EQ(Executor().cancels, 1);
    StopCycle();
    processor.reset();
    std::filesystem::remove_all(Bytes("local"));
    std::filesystem::rename(Bytes("away"), Bytes("local"));
  }
}

// Transfers and deletions without a path had nothing to do: their events are not logged. A change that
// cannot be recorded is logged as event 75 and never raised back into the executor.
TEST_F(ChangeProcessorTest, ResultsWithoutAPathAreQuietAndAFailureToRecordIsLogged) {
  OpenAndPrepare();
  auto* handler = Executor().context.notifyHandler;
  ListLinkEntry<RemoteFileInfo> unknown;
  RemoteFileInfo record;
  record.path = L"/gone.txt";
  record.remoteId = L"entry-gone";
  unknown.SetCurrent(record);

  struct Case {
    int code;
    const wchar_t* path;
    bool logged;
  };
  const Case cases[] = {
      {3, L"", false},  {5, L"", false},         {6, L"", false}, {8, L"", false}, {10, L"", false},
      {11, L"", false}, {3, L"/gone.txt", true}, {4, L"", true},  {7, L"", true},  {65, L"", true},
  };
  for (const Case& c : cases) {
    const std::size_t before = log.Events().size();
    handler->OnChangeDone(&unknown, Event(c.code, Event::Error, c.path, L"", L""), nullptr);
    EXPECT_EQ(log.Events().size(), before + (c.logged ? 1 : 0)) << c.code << " " << c.path;
  }

  // The downloaded file is not on the disk: its record cannot be made.
  const std::size_t before = log.Events().size();
  EXPECT_NO_THROW(handler->OnChangeDone(&unknown, Event(3, Event::Information, L"/gone.txt", L"", L""), nullptr));
  const auto events = log.Events();
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events[before].m_code, 75);
  EXPECT_EQ(events[before].m_level, Event::Error);
  EXPECT_NE(events[before].m_text.find(L", source file '.\\impl2\\change_processor' (line 794)"), std::wstring::npos);
  EXPECT_EQ(events[before + 1].m_code, 3);
}

// Each local item waits until it has been quiet for the quiet time (60 s here, on the processor's clock),
// on its own: a change of another file does not put it off.
TEST_F(ChangeProcessorTest, EachLocalItemWaitsUntilItIsQuietOnItsOwn) {
  conf.isAutomaticSync = true;
  Make();
  ASSERT_TRUE(processor->Open());  // prepares at once
  ASSERT_EQ(processor->GetState(), IChangeProcessor::kPrepared);
  StartCycle();

  WriteBytes("local/first.txt", "1");
  ASSERT_TRUE(scripted.LocalList()->UpdateItem(LocalRecord("first.txt"), false));
  scripted.clockAhead = 40000;  // 40 of the 60 quiet seconds
  ASSERT_TRUE(WaitForPasses(3));
  EXPECT_TRUE(QueuedUploads().empty());
  EXPECT_TRUE(processor->HasWork()) << "a change waiting for its quiet time is work not done";

  // Changed 40 s later: the first file's quiet time runs on.
  WriteBytes("local/second.txt", "2");
  ASSERT_TRUE(scripted.LocalList()->UpdateItem(LocalRecord("second.txt"), false));
  scripted.clockAhead = 70000;
  ASSERT_TRUE(Eventually([&] { return QueuedUploads() == std::vector<std::wstring>{L"/first.txt"}; }));
  ASSERT_TRUE(WaitForPasses(3));
  EXPECT_EQ(QueuedUploads(), std::vector<std::wstring>{L"/first.txt"}) << "the second file is quiet for 30 s only";

  scripted.clockAhead = 110000;
  ASSERT_TRUE(Eventually([&] { return QueuedUploads().size() == 2; }));
  auto uploads = QueuedUploads();
  std::sort(uploads.begin(), uploads.end());
  EXPECT_EQ(uploads, (std::vector<std::wstring>{L"/first.txt", L"/second.txt"}));
}

// Items deleted one after another (a tree being deleted, which may take longer than the quiet time) wait
// together: no deletion is sent while deletions keep coming, so a mirror folder deleted whole is found gone
// before anything it held is deleted on the service.
TEST_F(ChangeProcessorTest, DeletionsThatKeepComingWaitUntilAllOfThemAreQuiet) {
  conf.isAutomaticSync = true;
  conf.settings.timing.localQuietLimit = 180s;
  Make();
  ASSERT_TRUE(processor->Open());
  StartCycle();
  const auto queuedDeletions = [&] {
    std::vector<std::wstring> paths;
    for (const auto& change : Executor().Queue(Executor().GetLocalSide())) {
      if (change.kind != kFileDeletion) continue;
      paths.push_back(change.clone->GetPath().empty() ? change.clone->GetOldPath() : change.clone->GetPath());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  WriteBytes("local/first.txt", "1");
  WriteBytes("local/second.txt", "2");
  ASSERT_TRUE(scripted.LocalList()->UpdateItem(LocalRecord("first.txt"), false));
  ASSERT_TRUE(scripted.LocalList()->UpdateItem(LocalRecord("second.txt"), false));
  scripted.clockAhead = 70000;
  ASSERT_TRUE(Eventually([&] { return QueuedUploads().size() == 2; }));
  for (int index = 0; index < 2; ++index) {
    const std::wstring path = QueuedUploads()[index];
    ReportDone(Executor().GetLocalSide(), index, Event(8, Event::Information, path, L"", L""),
               L"entry" + std::to_wstring(index));
  }

  std::filesystem::remove(Bytes("local/first.txt"));
  scripted.LocalList()->MarkDeleted(L"/first.txt");
  scripted.clockAhead = 110000;  // 40 s later
  std::filesystem::remove(Bytes("local/second.txt"));
  scripted.LocalList()->MarkDeleted(L"/second.txt");
  // The first deletion has been quiet for 60 s on its own, the second for 30 s only.
  scripted.clockAhead = 140000;
  ASSERT_TRUE(WaitForPasses(3));
  EXPECT_TRUE(queuedDeletions().empty()) << "a deletion went while the deletions went on";

  scripted.clockAhead = 180000;
  ASSERT_TRUE(Eventually([&] { return queuedDeletions().size() == 2; }));
  EXPECT_EQ(queuedDeletions(), (std::vector<std::wstring>{L"/first.txt", L"/second.txt"}));
}

// Deletions that never stop coming (a program that keeps removing files) are not held for ever: those seen
// go at the quiet limit after the first of them.
TEST_F(ChangeProcessorTest, DeletionsThatNeverStopComingGoAtTheQuietLimit) {
  conf.isAutomaticSync = true;
  conf.settings.timing.localQuietLimit = 100s;
  Make();
  ASSERT_TRUE(processor->Open());
  StartCycle();
  const auto queuedDeletions = [&] {
    std::size_t count = 0;
    for (const auto& change : Executor().Queue(Executor().GetLocalSide())) count += change.kind == kFileDeletion;
    return count;
  };
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    WriteBytes(std::string("local/") + name, name);
    ASSERT_TRUE(scripted.LocalList()->UpdateItem(LocalRecord(name), false));
  }
  scripted.clockAhead = 70000;
  ASSERT_TRUE(Eventually([&] { return QueuedUploads().size() == 4; }));
  for (int index = 0; index < 4; ++index) {
    const std::wstring path = QueuedUploads()[index];
    ReportDone(Executor().GetLocalSide(), index, Event(8, Event::Information, path, L"", L""),
               L"entry" + std::to_wstring(index));
  }
  // One deletion every 40 s, never 60 s quiet; the first at 70 s.
  int second = 70;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    scripted.clockAhead = second * 1000;
    std::filesystem::remove(Bytes(std::string("local/") + name));
    scripted.LocalList()->MarkDeleted(std::wstring(L"/") + Common::FromUtf8(name));
    ASSERT_TRUE(WaitForPasses(2));
    EXPECT_EQ(queuedDeletions(), 0u) << "at " << second << " s";
    second += 40;
  }
  // 100 s after the first deletion, still not quiet: those quiet on their own go (a and b; c and d were seen
  // within the quiet time).
  scripted.clockAhead = 175000;
  std::filesystem::remove(Bytes("local/d.txt"));
  scripted.LocalList()->MarkDeleted(L"/d.txt");
  ASSERT_TRUE(Eventually([&] { return queuedDeletions() == 2; })) << queuedDeletions();
}

// A file that never stays unchanged for the quiet time (a log written all the time) is sent at the latest
// the quiet limit after its changes began, with one notice naming it; its next changes wait anew.
TEST_F(ChangeProcessorTest, AFileThatNeverGoesQuietIsSentAtTheQuietLimitWithANotice) {
  conf.isAutomaticSync = true;
  conf.settings.timing.localQuietLimit = 180s;
  Make();
  ASSERT_TRUE(processor->Open());
  StartCycle();
  const auto notices = [&] {
    std::vector<Event> found;
    for (const Event& event : log.Events()) {
      if (event.m_level == Event::Information && event.m_text.find(L"has kept changing") != std::wstring::npos) {
        found.push_back(event);
      }
    }
    return found;
  };

  // Written every 30 s of the processor's clock: never 60 s quiet.
  for (int second = 0; second < 180; second += 30) {
    scripted.clockAhead = second * 1000;
    WriteBytes("local/log.txt", std::string(static_cast<std::size_t>(second / 30 + 1), 'x'));
    ASSERT_TRUE(scripted.LocalList()->UpdateItem(LocalRecord("log.txt"), false));
    ASSERT_TRUE(WaitForPasses(2));
    EXPECT_TRUE(QueuedUploads().empty()) << "at " << second << " s";
  }
  scripted.clockAhead = 181000;
  ASSERT_TRUE(Eventually([&] { return QueuedUploads() == std::vector<std::wstring>{L"/log.txt"}; }));
  const auto told = notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].m_path, Local("log.txt"));
  EXPECT_NE(told[0].m_text.find(L"180 seconds"), std::wstring::npos) << Common::ToUtf8(told[0].m_text);
}

TEST_F(ChangeProcessorTest, OfflinePassesQueueNothing) {
  WriteBytes("local/a.txt", "hello");
  OpenAndPrepare();
  const Platform::ScopedInternetConnectedForTest offline(false);
  StartCycle();
  // The scan request runs the detectors, then the passes return at once. Some of them run meanwhile;
  // on a slow machine fewer, which the test survives.
  ASSERT_TRUE(Eventually([&] { return scripted.LocalDetector()->steps >= 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(QueuedUploads().empty());
  EXPECT_EQ(Executor().passes, 0);
  EXPECT_TRUE(processor->IsFirstPassPending());
}

TEST_F(ChangeProcessorTest, InSyncModeFromTheServiceTheLocalSideStaysIdle) {
  conf.syncMode = IMirror::kFromServiceOnly;
  WriteBytes("local/a.txt", "hello");
  OpenAndPrepare();
  StartCycle();
  ASSERT_TRUE(Eventually([&] { return !processor->IsFirstPassPending(); }));
  EXPECT_EQ(scripted.LocalDetector()->steps, 0);
  EXPECT_GE(scripted.RemoteDetector()->steps, 1);
  EXPECT_TRUE(QueuedUploads().empty());
}

TEST_F(ChangeProcessorTest, TheTimeToTheNextSyncCountsDown) {
  conf.isAutomaticSync = true;
  conf.settings.firstSyncDelay = 600000;
  Make();
  std::thread opening([&] { EXPECT_TRUE(processor->Open()); });
  // Before preparation the first-sync delay counts down.
  ASSERT_TRUE(Eventually([&] { return processor->GetTimeToNextSync() < 600000ms; }));
  const auto first = processor->GetTimeToNextSync();
  ASSERT_TRUE(Eventually([&] { return processor->GetTimeToNextSync() < first; }));
  // SyncNow ends the wait at once.
  processor->RequestScan();
  opening.join();
  ASSERT_EQ(processor->GetState(), IChangeProcessor::kPrepared);

  // Then the remote detector's countdown, in whole seconds, while the mirror is idle.
  StartCycle();
  EXPECT_LE(processor->GetTimeToNextSync(), 60000ms);
  ASSERT_TRUE(Eventually([&] { return processor->GetTimeToNextSync() < 60000ms; }));
  monitor.active = true;
  EXPECT_EQ(processor->GetTimeToNextSync(), 60000ms);
  processor->SetAutomatic(false);
  EXPECT_EQ(processor->GetTimeToNextSync(), 0ms);
}

TEST_F(ChangeProcessorTest, AFinishedFolderRenameMovesTheChildren) {
  std::filesystem::create_directory(Bytes("local/old"));
  WriteBytes("local/old/a.txt", "hello");
  OpenAndPrepare();
  StartCycle();
  ASSERT_TRUE(Eventually([&] { return QueuedUploads().size() == 2; }));
  const auto queued = Executor().Queue(Executor().GetLocalSide());
  for (std::size_t i = 0; i < queued.size(); ++i) {
    const std::wstring path = queued[i].clone->GetPath();
    ReportDone(Executor().GetLocalSide(), i, Event(path == L"/old" ? 9 : 8, Event::Information, path, L"", L""),
               L"entry" + path);
  }
  ASSERT_EQ(processor->GetPathState(Local("old/a.txt")), IMirror::kPathSynchronized);

  std::filesystem::rename(Bytes("local/old"), Bytes("local/new"));
  scripted.LocalList()->UpdateItem(LocalRecord("new"), false);
  processor->SetFullPassPending();
  ASSERT_TRUE(Eventually([&] { return QueuedUploads().size() == 3; }));
  const auto rename = Executor().Queue(Executor().GetLocalSide())[2];
  EXPECT_EQ(rename.clone->GetPath(), L"/new");
  ReportDone(Executor().GetLocalSide(), 2, Event(12, Event::Information, L"/new", L"/old", L""));
  auto rows = StoredLocalRows();
  std::vector<std::wstring> paths;
  for (const LocalFileInfo& row : rows) paths.push_back(row.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"/new", L"/new/a.txt"}));
}

// ---- Waiting for the service's listing ----

// An edit made here whose service entry is not at its path (another member moved it) waits for the listing
// that tells where it went. What ends the wait is a look at the service taken in since the change began to
// wait, not the number of times it is offered: on a busy machine it is offered again before the look it
// asked for has even begun. Each case starts a wait with the entry listed at `listedAt`, then offers the
// change again after what the case does.
TEST_F(ChangeProcessorTest, AChangeWaitsForALookTakenSinceItBeganToWait) {
  enum class Then { kNothing, kLookTakenIn, kLookFailed, kLookBegunBeforeTakenAfter, kLimitPassed };
  struct Case {
    const char* what;
    std::wstring listedAt;
    Then then;
    bool waitsStill;
  };
  const Case cases[] = {
      {"offered again at once", L"/docs/a.txt", Then::kNothing, true},
      {"offered again after a look that failed or was dropped", L"/docs/a.txt", Then::kLookFailed, true},
      {"a look from before the wait, taken in after it began", L"/docs/a.txt", Then::kLookBegunBeforeTakenAfter, true},
      {"still listed there after a look taken in: the answers disagree", L"/docs/a.txt", Then::kLookTakenIn, false},
      {"listed elsewhere: the move is to be carried out here first", L"/papers/a.txt", Then::kLookTakenIn, true},
      {"listed elsewhere past the limit", L"/papers/a.txt", Then::kLimitPassed, false},
  };
  conf.settings.timing.listingWaitLimit = 2s;
  OpenAndPrepare();
  const std::shared_ptr<ServiceLooks> looks = scripted.Looks();
  ASSERT_NE(looks, nullptr);
  int entry = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring entryId = L"entry-" + std::to_wstring(++entry);
    RemoteFileInfo record;
    record.remoteId = entryId;
    record.path = c.listedAt;
    record.size = 4;
    scripted.RemoteList()->UpdateItem(record, false);
    const std::uint64_t before = looks->Begin();
    EXPECT_TRUE(processor->WaitsForServiceListing(entryId, L"/docs/a.txt"));
    switch (c.then) {
      case Then::kNothing: break;
      case Then::kLookTakenIn: looks->Taken(looks->Begin()); break;
      case Then::kLookFailed: looks->Begin(); break;
      case Then::kLookBegunBeforeTakenAfter: looks->Taken(before); break;
      case Then::kLimitPassed: std::this_thread::sleep_for(conf.settings.timing.listingWaitLimit); break;
    }
    EXPECT_EQ(processor->WaitsForServiceListing(entryId, L"/docs/a.txt"), c.waitsStill);
  }
}

// ---- Stopping ----

// A mirror whose processor is prepared by SyncNow on a thread of its own stops promptly, wherever
// the preparation is: waiting for the service, or anywhere in its own steps (which enter the gate again).
TEST_F(ChangeProcessorTest, StopDuringAPreparationStartedBySyncNowReturnsPromptly) {
  Testing::RecordingNotifyHandler handler;
  SyncSettings settings;
  settings.timing.preparationPoll = 2ms;
  settings.timing.mirrorWorkerCycle = 2ms;
  settings.timing.cancelPoll = 1ms;
  settings.timing.passInterval = 10ms;
  EngineParts parts;
  std::mutex madeLock;
  std::shared_ptr<IChangeProcessor> made;
  const Impl2::ChangeProcessorFactory factory = Impl2::MakeChangeProcessorFactory(scripted.Parts());
  parts.makeChangeProcessor = [&](const Impl2::ChangeProcessorContext& context) {
    auto processor = factory(context);
    const std::lock_guard lock(madeLock);
    made = processor;
    return processor;
  };
  parts.runningOperationLimit = std::make_shared<RunningOperationLimit>(7);
  const auto sync = CreateSync(&handler, &service, nullptr, Path("conf"), settings, parts);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const bool waitForService = round % 2 == 0;
    service.hangAccess = waitForService;
    IMirror::Info info;
    info.nameOrg = L"Orvane";
    info.nameFilespace = L"drawings";
    const auto mirror = sync->AddMirror(conf.localPath, L"fs-1", L"/Projects", info, IMirror::kTwoWay, false, true);
    ASSERT_TRUE(Eventually([&] {
      const std::lock_guard lock(madeLock);
      return made && made->GetState() == IChangeProcessor::kOpened;
    }));
    mirror->SyncNow();
    if (waitForService) {
      ASSERT_TRUE(Eventually([&] { return service.accessChecks >= round / 2 + 1; }));
    }
    const auto start = std::chrono::steady_clock::now();
    mirror->Stop();
    // The stop aims at a second; the bound only catches a stop that waits for the hung service or the gate,
    // with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    mirror->Remove(mirror);
    const std::lock_guard lock(madeLock);
    made.reset();
  }
}

// A stop while the processor waits out the first-sync delay ends the wait; the mirror stays stopped.
TEST_F(ChangeProcessorTest, StopDuringTheFirstSyncDelayKeepsTheMirrorStopped) {
  Testing::RecordingNotifyHandler handler;
  SyncSettings settings;
  settings.firstSyncDelay = 600000;
  settings.timing.preparationPoll = 2ms;
  settings.timing.mirrorWorkerCycle = 2ms;
  settings.timing.firstSyncStep = 1ms;
  EngineParts parts;
  parts.runningOperationLimit = std::make_shared<RunningOperationLimit>(7);
  IMirror::Info info;
  info.nameOrg = L"Orvane";
  info.nameFilespace = L"drawings";
  // A new mirror starts at once; one loaded from its configuration waits the first-sync delay. So the
  // configuration is made by a first set, with the idle processor, and loaded by a second one.
  {
    const auto first = CreateSync(&handler, &service, nullptr, Path("conf"), settings, parts);
    first->AddMirror(conf.localPath, L"fs-1", L"/Projects", info, IMirror::kTwoWay, true, true);
  }
  handler.Clear();
  parts.makeChangeProcessor = Impl2::MakeChangeProcessorFactory(scripted.Parts());
  const auto sync = CreateSync(&handler, &service, nullptr, Path("conf"), settings, parts);
  ASSERT_EQ(sync->GetMirrors().size(), 1u);
  const auto mirror = sync->GetMirrors()[0];
  ASSERT_TRUE(Eventually([&] { return mirror->GetTimeToNextSync() < 600000ms; }));
  mirror->Stop();
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kStopped);
  const std::vector<int> states = handler.States();
  EXPECT_EQ(std::count(states.begin(), states.end(), IMirror::kFailedToOpen), 0);
  EXPECT_EQ(scripted.Executor(), nullptr);
}

}  // namespace
}  // namespace HVXSync
