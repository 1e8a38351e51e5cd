// What a mirror makes of the events of its engine: its state, the paths in error and the path states,
// what it passes on to the manager; and what its worker does once a synchronization has finished.

#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "platform/Clock.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/LocalRootGuard.h"
#include "sync/tests/MirrorTestSupport.h"
#include "webapi/methods/ErrorIds.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/CurlError.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using Testing::MirrorTest;
using Event = CHVXReqLogEvent::Event;
using ExceptionPtr = std::shared_ptr<const Common::Exception>;

ExceptionPtr Failure() { return std::make_shared<Common::ExUnknownStdException>(std::runtime_error("disk on fire")); }
ExceptionPtr Cancellation() { return std::make_shared<Common::ExAbort>(); }
ExceptionPtr ServiceFailure(const char* errorId) {
  return std::make_shared<HVXClient::ExAPIFailure>(HVXClient::ExAPIFailure::kErrorId, 200, errorId);
}

class MirrorEventsTest : public MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    processors.prepare = [](Testing::FakeChangeProcessor& processor) { processor.pathState = 2; };
    CreateSet();
    mirror = Add(Path("local"));
    ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
    handler.Clear();
  }
  Impl2::ISyncMonitor& Monitor() { return dynamic_cast<Impl2::ISyncMonitor&>(*mirror); }
  Testing::FakeChangeProcessor& Processor() { return *processors.Last(); }

  std::shared_ptr<IMirror> mirror;
};

// Which paths need attention after which events. The change processor answers 2 for every other path of
// the mirror and 0 outside it.
TEST_F(MirrorEventsTest, EventsMarkAndClearThePathsInError) {
  struct Query {
    std::string path;  // below the temporary folder
    int state;
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<Query> queries;
  } cases[] = {
      {"an upload error on a/b marks it and the folders that hold it",
       {Event(51, L"a/b", Failure())},
       {{"local/a/b", 8}, {"local/a", 8}, {"local/A/B", 8}, {"local/a/b/c.txt", 2}, {"local/a/bc", 2}, {"local", 2}}},
      {"a full path counts relative to the mirror",
       {Event(53, Path("local/x/y.txt"), Failure())},
       {{"local/x/y.txt", 8}, {"local/x", 8}, {"local/x/z.txt", 2}}},
      {"a relative path with its leading separator is the same path",
       {Event(51, L"/d/e.txt", Failure())},
       {{"local/d/e.txt", 8}}},
      {"the completed operation clears its path in any form",
       {Event(51, L"/d/e.txt", Failure()), Event(8, Path("local/D/E.txt"))},
       {{"local/d/e.txt", 2}, {"local/d", 2}}},
      {"a download clears it", {Event(53, L"a/b", Failure()), Event(3, L"a/b")}, {{"local/a/b", 2}, {"local/a", 2}}},
      {"a canceled operation still marks its path", {Event(51, L"c.txt", Cancellation())}, {{"local/c.txt", 8}}},
      {"a completed preparation clears every path",
       {Event(51, L"a", Failure()), Event(53, L"b/c", Failure()), Event(43, 2)},
       {{"local/a", 2}, {"local/b", 2}, {"local/b/c", 2}}},
      {"a remote folder that is gone marks the whole mirror",
       {Event(59, L"/Projects", ServiceFailure(HVXClient::ErrorIds::WRONG_PATH))},
       {{"local", 8}, {"local/any/where.txt", 8}, {"elsewhere", 0}}},
      {"until the next completed preparation",
       {Event(59, L"/Projects", ServiceFailure(HVXClient::ErrorIds::FILESPACE_DOES_NOT_EXIST)), Event(43, 2)},
       {{"local", 2}, {"local/any/where.txt", 2}}},
      {"a preparation that failed for a passing reason marks nothing",
       {Event(59, L"/Projects", std::make_shared<HVXClient::ExCurl>(HVXClient::ExCurl::kTransfer, 7)),
        Event(59, L"/Projects", ServiceFailure(HVXClient::ErrorIds::OPERATION_NOT_PERMITTED)),
        Event(59, L"/Projects", Cancellation())},
       {{"local", 2}, {"local/a", 2}}},
      {"an event without a path marks nothing", {Event(51, L"", Failure())}, {{"local", 2}, {"local/a", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Event& event : c.events) mirror->OnLogEvent(event);
    for (const Query& query : c.queries) {
      EXPECT_EQ(mirror->GetPathState(Path(query.path)), query.state) << query.path;
    }
    mirror->OnLogEvent(Event(43, 2));  // clean slate for the next case
  }
}

// Which failures of a preparation (event 59) say for certain that the remote folder is gone: only these
// make every path of the mirror need attention; anything else may pass by itself.
TEST_F(MirrorEventsTest, OnlyTheServicesDefinitiveAnswersMarkTheRemoteFolderGone) {
  using HVXClient::ExAPIFailure;
  namespace Ids = HVXClient::ErrorIds;
  struct Case {
    const char* what;
    ExceptionPtr failure;
    bool gone;
  } cases[] = {
      {"file does not exist", ServiceFailure(Ids::FILE_DOES_NOT_EXIST), true},
      {"access to filespace denied", ServiceFailure(Ids::ACCESS_TO_FILESPACE_DENIED), true},
      {"filespace does not exist", ServiceFailure(Ids::FILESPACE_DOES_NOT_EXIST), true},
      {"folder does not exist", ServiceFailure(Ids::FOLDER_DOES_NOT_EXIST), true},
      {"wrong path", ServiceFailure(Ids::WRONG_PATH), true},
      {"another error id", ServiceFailure(Ids::OPERATION_NOT_PERMITTED), false},
      {"an HTTP status", std::make_shared<ExAPIFailure>(ExAPIFailure::kHttpStatus, 404), false},
      {"not confirmed", std::make_shared<ExAPIFailure>(ExAPIFailure::kNotConfirmed, 200), false},
      {"connection refused", std::make_shared<HVXClient::ExCurl>(HVXClient::ExCurl::kTransfer, 7), false},
      {"canceled", Cancellation(), false},
      {"a local failure", Failure(), false},
      {"no exception", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.failure) {
      EXPECT_EQ(IsRemoteFolderGone(*c.failure), c.gone);
    }
    mirror->OnLogEvent(c.failure ? Event(59, L"/Projects", c.failure) : Event(59, 0));
    EXPECT_EQ(mirror->GetPathState(Path("local")), c.gone ? IMirror::kPathNeedsAttention : 2);
    EXPECT_EQ(mirror->GetPathState(Path("local/x/y.txt")), c.gone ? IMirror::kPathNeedsAttention : 2);
    EXPECT_EQ(mirror->GetPathState(Path("elsewhere")), 0);
    mirror->OnLogEvent(Event(43, 2));
  }
}

TEST_F(MirrorEventsTest, AnOperationErrorSetsStateFourUntilTheNextCompletedPreparation) {
  mirror->OnLogEvent(Event(51, L"a.txt", Cancellation()));
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kRunning);
  EXPECT_TRUE(handler.States().empty());

  const ExceptionPtr first = Failure();
  const ExceptionPtr second = Failure();
  mirror->OnLogEvent(Event(51, L"a.txt", first));
  mirror->OnLogEvent(Event(53, L"b.txt", second));
  IMirror::Status status = mirror->GetStatus();
  EXPECT_EQ(status.state, IMirror::kOperationFailed);
  ASSERT_EQ(status.errors.size(), 1u);
  EXPECT_EQ(status.errors[0], second);

  mirror->OnLogEvent(Event(43, 2));
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kRunning);
  EXPECT_EQ(handler.States(), (std::vector<int>{4, 4, 3}));
  EXPECT_EQ(Processor().fullPassesSet, 1);
  // Another completed preparation in state 3 changes nothing.
  mirror->OnLogEvent(Event(43, 2));
  EXPECT_EQ(handler.States().size(), 3u);
}

// The local folder found gone or replaced, by the detector and then by the processor: state 5 once, told
// once, and neither later errors nor completed preparations move the mirror out of it; a restart does.
TEST_F(MirrorEventsTest, ALostLocalFolderSetsStateFiveUntilARestart) {
  const auto lost = std::make_shared<ExLocalFolderLost>(ExLocalFolderLost::Missing, Path("local"));
  Event report(1, Event::Error, Path("local"), L"", L"gone");
  report.SetException(lost);
  mirror->OnLogEvent(report);
  mirror->OnLogEvent(report);
  IMirror::Status status = mirror->GetStatus();
  EXPECT_EQ(status.state, IMirror::kFailedToOpen);
  ASSERT_EQ(status.errors.size(), 1u);
  EXPECT_EQ(status.errors[0], lost);
  EXPECT_EQ(handler.Events(1).size(), 1u);

  mirror->OnLogEvent(Event(51, L"a.txt", Failure()));
  mirror->OnLogEvent(Event(43, 2));
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kFailedToOpen);
  EXPECT_EQ(handler.States(), std::vector<int>{IMirror::kFailedToOpen});

  mirror->Restart(mirror);
  EXPECT_TRUE(WaitForState(mirror, IMirror::kRunning));
}

TEST_F(MirrorEventsTest, CanceledOperationsStopAtTheMirrorAndEverythingElseGoesOn) {
  struct Case {
    Event event;
    bool passedOn;
  } cases[] = {
      {Event(3, L"a.txt"), true},
      {Event(46, 2), true},
      {Event(51, L"a.txt", Failure()), true},
      {Event(51, L"a.txt", Cancellation()), false},
      {Event(53, L"a.txt", Cancellation()), false},
      {Event(65, L"a.txt", Cancellation()), false},
      {Event(59, L"/Projects", Cancellation()), true},  // a failed preparation is always told
      {Event(59, L"/Projects", Failure()), true},
  };
  for (const Case& c : cases) {
    handler.Clear();
    mirror->OnLogEvent(c.event);
    EXPECT_EQ(handler.Events(c.event.m_code).size(), c.passedOn ? 1u : 0u) << c.event.m_code;
  }
}

TEST_F(MirrorEventsTest, PreparationEventsMakeTheMirrorActive) {
  struct Step {
    int code;
    bool active;
  } steps[] = {{40, true}, {41, false}, {42, true}, {43, false}, {42, true}, {59, false}};
  for (const Step& step : steps) {
    mirror->OnLogEvent(Event(step.code, 2));
    EXPECT_EQ(Monitor().IsActive(), step.active) << step.code;
    EXPECT_EQ(mirror->GetTransferStatistic(false).synchronizing, step.active) << step.code;
  }
}

// The progress phase: 0 idle, 1 comparing, 2 transferring, 3 canceling until the mirror is idle again.
TEST_F(MirrorEventsTest, TheProgressPhaseFollowsActivityAndCancellation) {
  struct Step {
    const char* what;
    bool busy;
    bool cancelRequested;
    std::int64_t transferTotal;
    int phase;
  } steps[] = {
      {"idle", false, false, 0, 0},
      {"comparing", true, false, 0, 1},
      {"transferring", true, false, 4096, 2},
      {"cancel asked", true, true, 4096, 3},
      {"cancel handled, still busy", true, false, 4096, 3},
      {"idle again", false, false, 0, 0},
      {"busy again", true, false, 0, 1},
  };
  for (const Step& step : steps) {
    Processor().busy = step.busy;
    Processor().cancelRequested = step.cancelRequested;
    Processor().transferTotalBytes = step.transferTotal;
    EXPECT_EQ(mirror->GetProgressInfo().phase, step.phase) << step.what;
  }
  // An idle mirror clears a cancel request that nothing handled.
  Processor().cancelRequested = true;
  Processor().busy = false;
  EXPECT_EQ(mirror->GetProgressInfo().phase, 0);
  EXPECT_FALSE(Processor().cancelRequested);
}

TEST_F(MirrorEventsTest, AMirrorWithoutProcessorReportsEmptyProgress) {
  const auto failed = Add(Path("local"), L"");
  const IMirror::ProgressInfo progress = failed->GetProgressInfo();
  EXPECT_EQ(progress.total, -1);
  EXPECT_EQ(progress.rate, -1);
  EXPECT_EQ(progress.phase, 0);
  EXPECT_EQ(failed->GetTimeToNextSync(), std::chrono::milliseconds(0));
  EXPECT_EQ(failed->GetPathState(Path("local/a")), 0);
  EXPECT_FALSE(failed->IsSyncing());
  EXPECT_FALSE(failed->IsFirstPassPending());
}

// The UTC time of a date-time text, as FILETIME ticks for a manual clock.
std::uint64_t TicksOf(const char* text) {
  return Platform::FileTimeToTicks(Common::DateTimeToFileTime(Common::DateTime(std::string(text))));
}

// A synchronization is reported once its first pass is done and the executor has no work left: one event
// 46 with the time of the first request, the sync times, and the detectors resumed.
TEST_F(MirrorEventsTest, TheWorkerReportsAFinishedSynchronizationOnce) {
  Platform::ManualClock clock(0, TicksOf("2026-05-01 12:00:00"));
  Platform::ScopedClockOverrideForTest useClock(clock);
  Processor().firstPassPending = true;
  Monitor().RequestSync(Common::DateTime(std::string("2026-05-01 13:59:58")));
  Monitor().RequestSync(Common::DateTime(std::string("2026-05-01 13:59:59")));
  EXPECT_EQ(Processor().holds, 1);
  EXPECT_TRUE(Monitor().IsActive());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(handler.Events(46).empty()) << "reported before the first pass";

  Processor().firstPassPending = false;
  Processor().hasWork = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(handler.Events(46).empty()) << "reported while the executor works";

  Processor().hasWork = false;
  ASSERT_TRUE(Eventually([&] { return !handler.Events(46).empty(); }));
  const auto events = handler.Events(46);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].m_text, L"2026-05-01 13:59:58");
  EXPECT_EQ(events[0].m_level, Event::Information);
  EXPECT_TRUE(Eventually([&] { return Processor().resumes == 1; }));
  EXPECT_FALSE(Monitor().IsActive());
  EXPECT_EQ(mirror->GetLastSyncTime(), Common::DateTime(std::string("2026-05-01 12:00:00")));
  EXPECT_EQ(mirror->GetLastSuccessfulSyncTime(), Common::DateTime(std::string("2026-05-01 12:00:00")));

  // With an error since the last completed preparation the synchronization did not complete: the log
  // says so, with the last failure, and only the last sync time moves on.
  clock.Advance(60000);
  const ExceptionPtr failure = Failure();
  mirror->OnLogEvent(Event(51, L"a.txt", failure));
  Monitor().RequestSync(Common::DateTime(std::string("2026-05-01 14:01:00")));
  // The worker sets the times after it has logged the event, before it resumes the detectors.
  ASSERT_TRUE(Eventually([&] { return Processor().resumes == 2; }));
  EXPECT_EQ(handler.Events(46).size(), 1u);
  const auto unfinished = handler.Events(1);
  ASSERT_EQ(unfinished.size(), 1u);
  EXPECT_EQ(unfinished[0].m_text, L"Sync started 2026-05-01 14:01:00 did not complete:");
  EXPECT_EQ(unfinished[0].m_level, Event::Warning);
  EXPECT_EQ(unfinished[0].GetException(), failure);
  EXPECT_EQ(mirror->GetLastSyncTime(), Common::DateTime(std::string("2026-05-01 12:01:00")));
  EXPECT_EQ(mirror->GetLastSuccessfulSyncTime(), Common::DateTime(std::string("2026-05-01 12:00:00")));
}

// A synchronization whose listing failed (the service out of reach) counted as a success: the mirror kept
// state 3 and the time of the failed try became its last successful sync, which the tray shows. A failed
// listing is an error until a listing succeeds again; a canceled one is none.
TEST_F(MirrorEventsTest, AFailedListingIsAnErrorAndTheSynchronizationThatFollowsNoSuccess) {
  Platform::ManualClock clock(0, TicksOf("2026-05-01 12:00:00"));
  Platform::ScopedClockOverrideForTest useClock(clock);
  mirror->OnLogEvent(Event(59, L"/Projects", Cancellation()));
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kRunning);

  const ExceptionPtr refused = std::make_shared<HVXClient::ExCurl>(HVXClient::ExCurl::kTransfer, 7);
  mirror->OnLogEvent(Event(59, L"/Projects", refused));
  const IMirror::Status status = mirror->GetStatus();
  EXPECT_EQ(status.state, IMirror::kOperationFailed);
  ASSERT_EQ(status.errors.size(), 1u);
  EXPECT_EQ(status.errors[0], refused);
  Monitor().RequestSync(Common::DateTime(std::string("2026-05-01 14:00:00")));
  ASSERT_TRUE(Eventually([&] { return Processor().resumes == 1; }));
  EXPECT_EQ(mirror->GetLastSyncTime(), Common::DateTime(std::string("2026-05-01 12:00:00")));
  EXPECT_TRUE(mirror->GetLastSuccessfulSyncTime().IsNull());
  // Not told as complete: the log says why it did not complete.
  EXPECT_TRUE(handler.Events(46).empty());
  ASSERT_EQ(handler.Events(1).size(), 1u);
  EXPECT_EQ(handler.Events(1)[0].GetException(), refused);

  // The next listing that succeeds ends the error, and the synchronization after it is a success.
  clock.Advance(60000);
  mirror->OnLogEvent(Event(43, 2));
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kRunning);
  Monitor().RequestSync(Common::DateTime(std::string("2026-05-01 14:01:00")));
  ASSERT_TRUE(Eventually([&] { return Processor().resumes == 2; }));
  EXPECT_EQ(mirror->GetLastSuccessfulSyncTime(), Common::DateTime(std::string("2026-05-01 12:01:00")));
  EXPECT_EQ(handler.Events(46).size(), 1u);
  EXPECT_EQ(handler.States(), (std::vector<int>{IMirror::kOperationFailed, IMirror::kRunning}));
}

// "UI_conf" holds the sync times; status queries come several times a second and must not rewrite it, nor
// wait for the disk.
TEST_F(MirrorEventsTest, TheSyncTimesAreWrittenOnlyWhenTheyChange) {
  const std::wstring uiConf = Path("conf/0001[local]/UI_conf");
  Platform::ManualClock clock(0, TicksOf("2026-05-01 12:00:00"));
  Platform::ScopedClockOverrideForTest useClock(clock);
  Platform::Testing::ScopedFileFaultsForTest faults;
  const Testing::MirrorStopsFirst stopsFirst(sync);
  const auto writes = [&] { return faults.CountCalls(Platform::Testing::FileCall::Move, uiConf); };

  EXPECT_TRUE(mirror->GetLastSyncTime().IsNull());
  EXPECT_EQ(writes(), 0);
  Monitor().RequestSync(Common::DateTime(std::string("2026-05-01 13:00:00")));
  ASSERT_TRUE(Eventually([&] { return handler.Events(46).size() == 1; }));
  // The worker sets the times after it has logged the event, before it resumes the detectors.
  ASSERT_TRUE(Eventually([&] { return Processor().resumes == 1; }));
  for (int query = 0; query < 5; ++query) {
    mirror->GetLastSyncTime();
    mirror->GetLastSuccessfulSyncTime();
  }
  EXPECT_EQ(writes(), 1);  // the synchronization's end writes both; the queries write nothing
  EXPECT_NE(ReadBytes("conf/0001[local]/UI_conf").find("\"lastSyncTime\": \"2026-05-01 12:00:00\""), std::string::npos);
  EXPECT_NE(ReadBytes("conf/0001[local]/UI_conf").find("\"lastSuccessfulSyncTime\": \"2026-05-01 12:00:00\""),
            std::string::npos);
}

// A loaded mirror takes its sync times from "UI_conf" until it has synchronized itself.
TEST_F(MirrorEventsTest, ALoadedMirrorReadsItsSyncTimesFromTheFile) {
  sync.reset();
  WriteBytes("conf/0001[local]/UI_conf",
             "{\"lastSyncTime\": \"2026-03-01 10:00:00\", \"lastSuccessfulSyncTime\": \"2026-02-28 09:30:00\"}");
  service.failure = Cancellation();  // keeps the file as it is
  CreateSet();
  const auto loaded = sync->GetMirrors().at(0);
  EXPECT_EQ(loaded->GetLastSyncTime(), Common::DateTime(std::string("2026-03-01 10:00:00")));
  EXPECT_EQ(loaded->GetLastSuccessfulSyncTime(), Common::DateTime(std::string("2026-02-28 09:30:00")));
}

TEST_F(MirrorEventsTest, TheRemoteRootsLastChangeIsSavedOnlyWhenItMoved) {
  const std::wstring mirrorConf = Path("conf/0001[local]/mirror_conf");
  Platform::Testing::ScopedFileFaultsForTest faults;
  const Testing::MirrorStopsFirst stopsFirst(sync);
  const auto writes = [&] { return faults.CountCalls(Platform::Testing::FileCall::Move, mirrorConf); };
  const auto synchronize = [&](std::size_t number) {
    Monitor().RequestSync(Common::DateTime::UniversalNow());
    ASSERT_TRUE(Eventually([&] { return handler.Events(46).size() == number; }));
    ASSERT_TRUE(Eventually([&] { return Processor().resumes == static_cast<int>(number); }));
  };
  synchronize(1);  // not known: nothing to save
  EXPECT_EQ(writes(), 0);
  {
    const std::lock_guard lock(Processor().mutex);
    Processor().remoteLastDirChange = Common::DateTime(std::string("2026-05-02 08:00:00"));
  }
  synchronize(2);
  ASSERT_TRUE(Eventually([&] { return writes() == 1; }));
  synchronize(3);  // the same change again
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(writes(), 1);
  EXPECT_NE(ReadBytes("conf/0001[local]/mirror_conf").find("\"lastDirChange\": \"2026-05-02 08:00:00\""),
            std::string::npos);
}

TEST_F(MirrorEventsTest, RequestsReachTheProcessor) {
  mirror->SyncNow();
  EXPECT_EQ(Processor().scanRequests, 1);
  mirror->CancelSync();
  EXPECT_TRUE(Processor().cancelRequested);
  mirror->SetAutomaticSync(false);
  EXPECT_EQ(Processor().automaticSetTo, 0);
  Processor().timeToNextSync = 1234;
  EXPECT_EQ(mirror->GetTimeToNextSync(), std::chrono::milliseconds(1234));
  Processor().hasWork = true;
  EXPECT_TRUE(mirror->IsSyncing());
  Processor().firstPassPending = true;
  EXPECT_TRUE(mirror->IsFirstPassPending());
}

}  // namespace
}  // namespace HVXSync
