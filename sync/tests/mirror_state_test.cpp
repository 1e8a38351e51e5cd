// A mirror's life: the states it goes through and tells the manager, its threads and its processor.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/tests/MirrorTestSupport.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using Testing::MirrorTest;
using Event = CHVXReqLogEvent::Event;

class MirrorStateTest : public MirrorTest {};

TEST_F(MirrorStateTest, ANewMirrorRunsOnceItsProcessorIsPrepared) {
  CreateSet();
  const auto mirror = Add(Path("local"));
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  EXPECT_EQ(handler.States(), std::vector<int>{IMirror::kRunning});
  const auto processor = processors.Last();
  EXPECT_TRUE(Eventually([&] { return processor->running.load(); }));
  // What the processor was made with.
  EXPECT_EQ(processor->configurationAtStart.localPath, Path("local"));
  EXPECT_EQ(processor->configurationAtStart.databasePath, Path("conf/0001[local]/db.dat"));
  EXPECT_EQ(processor->configurationAtStart.settings.firstSyncDelay, 0);
  EXPECT_NE(processor->configurationAtStart.runningOperationLimit, nullptr);
  EXPECT_EQ(&processor->logReceiver, dynamic_cast<Common::LogReceiver*>(mirror.get()));
}

TEST_F(MirrorStateTest, ALoadedMirrorKeepsTheSetsFirstSyncDelay) {
  settings.firstSyncDelay = 180000;
  WriteMirrorFolder("0001[local]", ConfText(Bytes("local")));
  CreateSet();
  const auto mirror = sync->GetMirrors().at(0);
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  EXPECT_EQ(handler.States(), (std::vector<int>{IMirror::kLoading, IMirror::kRunning}));
  EXPECT_EQ(processors.Last()->configurationAtStart.settings.firstSyncDelay, 180000);
}

// The engine as the manager makes it (its own change processor, the process-wide transfer limit): a mirror
// over an existing folder runs and knows its root as synchronized; one over a missing folder cannot open.
TEST_F(MirrorStateTest, TheEnginesOwnPartsRunAMirrorOverAnExistingFolder) {
  sync = CreateSync(&handler, &service, nullptr, Path("conf"), settings);
  const auto mirror = Add(Path("local"));
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  EXPECT_EQ(mirror->GetPathState(Path("local")), IMirror::kPathSynchronized);
  EXPECT_EQ(mirror->GetPathState(Path("local/a.txt")), IMirror::kPathUnknown);
  EXPECT_FALSE(mirror->IsSyncing());
  mirror->SetAutomaticSync(false);
  EXPECT_FALSE(mirror->IsAutomaticSync());
  EXPECT_NE(ReadBytes("conf/0001[local]/mirror_conf").find("\t\"isAutomaticSync\": false,\r\n"), std::string::npos);

  const auto missing = Add(Path("missing"));
  EXPECT_TRUE(WaitForState(missing, IMirror::kFailedToOpen));
  sync.reset();
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kStopped);
}

// A processor that cannot open, or that fails while it prepares, leaves the mirror listed in state 5.
TEST_F(MirrorStateTest, AProcessorThatFailsLeavesTheMirrorInStateFive) {
  struct Case {
    const char* what;
    bool openResult;
    int stateAfterOpen;
  } cases[] = {
      {"open fails", false, Impl2::IChangeProcessor::kNotOpened},
      {"preparation fails", true, Impl2::IChangeProcessor::kNotOpened},
  };
  CreateSet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    processors.prepare = [&c](Testing::FakeChangeProcessor& processor) {
      processor.openResult = c.openResult;
      processor.stateAfterOpen = c.stateAfterOpen;
    };
    handler.Clear();
    const auto mirror = Add(Path("local"));
    ASSERT_TRUE(WaitForState(mirror, IMirror::kFailedToOpen));
    EXPECT_EQ(handler.States(), std::vector<int>{IMirror::kFailedToOpen});
    EXPECT_FALSE(processors.Last()->running);
  }
}

// A processor still opening (preparing) when the mirror stops: the mirror waits for its preparation
// thread, which shuts the processor down.
TEST_F(MirrorStateTest, StopCancelsAndWaitsForBothThreads) {
  processors.prepare = [](Testing::FakeChangeProcessor& processor) {
    processor.stateAfterOpen = Impl2::IChangeProcessor::kOpened;  // stays waiting to prepare
  };
  CreateSet();
  const auto mirror = Add(Path("local"));
  const auto processor = processors.Last();
  ASSERT_TRUE(Eventually([&] { return processor->opened.load(); }));
  mirror->Stop();
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kStopped);
  EXPECT_EQ(handler.States().back(), IMirror::kStopped);
  EXPECT_TRUE(processor->canceler->IsCanceled());
  EXPECT_EQ(processor->shutdowns, 1);
  // The worker has ended too: a request now is never reported.
  dynamic_cast<Impl2::ISyncMonitor*>(mirror.get())->RequestSync(Common::DateTime::UniversalNow());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(handler.Events(46).empty());
}

// A Stop on another thread that comes after Open has looked at the canceler, while it makes the change
// processor: the stop has returned, so nothing of the mirror may run after it.
TEST_F(MirrorStateTest, AStopWhileOpenMakesTheProcessorKeepsTheMirrorWithoutThreads) {
  processors.prepare = [](Testing::FakeChangeProcessor& processor) {
    auto* mirror = dynamic_cast<IMirror*>(&processor.syncMonitor);
    std::thread([mirror] { mirror->Stop(); }).join();
  };
  CreateSet();
  const auto mirror = Add(Path("local"));
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kStopped);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(processors.Last()->opened) << "the preparation thread started after the stop";
  EXPECT_EQ(handler.States(), std::vector<int>{IMirror::kStopped});
  // A restart opens it as usual.
  processors.prepare = nullptr;
  mirror->Restart(mirror);
  EXPECT_TRUE(WaitForState(mirror, IMirror::kRunning));
}

TEST_F(MirrorStateTest, RestartGoesThroughStoppedAndLoadingAndWaitsTheRestartDelay) {
  CreateSet();
  const auto mirror = Add(Path("local"));
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  mirror->OnLogEvent(Event(51, L"a.txt", std::make_shared<Common::ExAbort>()));
  mirror->OnLogEvent(Event(53, L"b.txt", std::make_shared<Common::ExUnknownStdException>(std::runtime_error("x"))));
  ASSERT_EQ(mirror->GetStatus().state, IMirror::kOperationFailed);
  handler.Clear();

  mirror->Restart(mirror);
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  EXPECT_EQ(handler.States(), (std::vector<int>{IMirror::kStopped, IMirror::kLoading, IMirror::kRunning}));
  EXPECT_EQ(processors.Made().size(), 2u);
  EXPECT_EQ(processors.Last()->configurationAtStart.settings.firstSyncDelay, 180000);
  EXPECT_EQ(handler.Count("status"), 0);  // a restart does not join the list again
  EXPECT_EQ(sync->GetMirrors().size(), 1u);
}

TEST_F(MirrorStateTest, RelocateKeepsTheNewPathAndOpensThere) {
  std::filesystem::create_directory(Bytes("moved"));
  CreateSet();
  const auto mirror = Add(Path("local"));
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  handler.Clear();
  mirror->Relocate(mirror, Path("moved"));
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  EXPECT_EQ(handler.States(), (std::vector<int>{IMirror::kStopped, IMirror::kLoading, IMirror::kRunning}));
  EXPECT_EQ(mirror->GetLocalPath(), Path("moved"));
  EXPECT_NE(ReadBytes("conf/0001[local]/mirror_conf").find("\"localPath\": \"" + Bytes("moved") + "\""),
            std::string::npos);
  EXPECT_EQ(processors.Last()->configurationAtStart.localPath, Path("moved"));
}

// A local path given with trailing separators ("/home/u/Docs/") is kept without them, however the mirror
// gets it: the engine cuts every relative path ("/a") from it, and with the separator left on, "/a" would
// come out as "a" and name another place on the service.
TEST_F(MirrorStateTest, ALocalPathEndingInSeparatorsIsKeptWithoutThem) {
  std::filesystem::create_directory(Bytes("loaded"));
  std::filesystem::create_directory(Bytes("moved"));
  WriteMirrorFolder("0001[loaded]", ConfText(Bytes("loaded") + "/"));
  CreateSet();
  const auto loaded = sync->GetMirrors().at(0);
  ASSERT_TRUE(WaitForState(loaded, IMirror::kRunning));
  EXPECT_EQ(loaded->GetLocalPath(), Path("loaded"));
  EXPECT_EQ(processors.Last()->configurationAtStart.localPath, Path("loaded"));

  const auto made = Add(Path("local") + L"//");
  ASSERT_TRUE(WaitForState(made, IMirror::kRunning));
  EXPECT_EQ(made->GetLocalPath(), Path("local"));
  EXPECT_EQ(processors.Last()->configurationAtStart.localPath, Path("local"));

  made->Relocate(made, Path("moved") + L"/");
  ASSERT_TRUE(WaitForState(made, IMirror::kRunning));
  EXPECT_EQ(made->GetLocalPath(), Path("moved"));
  EXPECT_EQ(processors.Last()->configurationAtStart.localPath, Path("moved"));
}

TEST_F(MirrorStateTest, RemoveDeletesTheFolderAndLeavesTheSet) {
  CreateSet();
  const auto mirror = Add(Path("local"));
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  handler.Clear();
  mirror->Remove(mirror);
  EXPECT_EQ(handler.States(), (std::vector<int>{IMirror::kStopped, IMirror::kRemoved}));
  EXPECT_EQ(handler.Count("removed"), 1);
  EXPECT_TRUE(sync->GetMirrors().empty());
  EXPECT_FALSE(std::filesystem::exists(Bytes("conf/0001[local]")));
  EXPECT_TRUE(std::filesystem::exists(Bytes("local")));
}

TEST_F(MirrorStateTest, AFolderThatCannotBeDeletedIsAnErrorEventAndTheMirrorStillLeaves) {
  CreateSet();
  const auto mirror = Add(Path("local"));
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  Platform::Testing::ScopedFileFaultsForTest faults;
  const Testing::MirrorStopsFirst stopsFirst(sync);
  faults.Fail(Platform::Testing::FileCall::Delete, Platform::Testing::PathMatch::Under(Path("conf")), 5, EACCES);
  mirror->Remove(mirror);
  ASSERT_EQ(handler.Events(62).size(), 1u);
  EXPECT_EQ(handler.Events(62)[0].m_level, Event::Error);
  EXPECT_NE(handler.Events(62)[0].GetException(), nullptr);
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kRemoved);
  EXPECT_TRUE(sync->GetMirrors().empty());
}

}  // namespace
}  // namespace HVXSync
