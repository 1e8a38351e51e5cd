// The transfer status window on its user-interface thread, driven through the fake manager: the login at
// start and on request, the timers, the log events, the status text and the commands, Exit and the end
// of the thread.

#include "manager/ui/MainForm.h"

#include <unistd.h>

#include <filesystem>
#include <future>

#include <gmock/gmock.h>

#include "common/DisplayText.h"
#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "manager/ui/tests/MainFormFixture.h"
#include "platform/SystemError.h"
#include "platform/WindowLocator.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXUiTests {
namespace {

using HVXUi::CHVXMainForm;
using HVXUiTesting::FakeManager;
using HVXUiTesting::FakeMirror;
using ::testing::ElementsAre;

using LoginState = FakeManager::LoginState;

// Runs the real form on its own thread against fakes and judges it by what those fakes recorded. A
// test first fills the fixture's fields (the remembered login, the menu command tables, the
// answers queued for boxes), because the start-up reads them, then calls StartThread, posts
// messages or advances the virtual clock, and waits with Settle before it reads counters, boxes or
// manager calls. To change a start-up field on a running form, a test ends the thread, sets the
// field and starts again. Recorded lists that the form's thread also writes are read under
// m_logLock.
constexpr std::uint16_t kStatus = CHVXMainForm::kCommandStatus;

// Builds the failure that earns a read-only notice. The error code text matters: the batch test
// sends the same event 51 with ACCESS_DENIED and expects no notice for it.
CHVXReqLogEvent::Event NotPermitted(const std::wstring& path) {
  return CHVXReqLogEvent::Event(
      51, path,
      std::make_shared<HVXClient::ExAPIFailure>(HVXClient::ExAPIFailure::kErrorId, 200, "OPERATION_NOT_PERMITTED",
                                                "Folder is read-only"));
}

// Leaves the thread unstarted, so that each test can prepare the login, the folders and the box
// answers that the start-up will meet.
class MainFormStartTest : public MainFormTest {};

// ---- the login at start ----

TEST_F(MainFormStartTest, ARememberedLoginLogsInAtOnceWithoutTheDialog) {
  remembered = {true, L"bob", L"acme", L"secret"};
  StartThread();
  EXPECT_THAT(host.Attempts(), ElementsAre(TestLoginHost::Attempt{L"bob", L"acme", L"secret", false}));
  // DoModal counts the login dialog as the start-up runs it; a login asked for later by message is
  // counted under ShowModeless instead.
  EXPECT_EQ(counter.Count("DoModal"), 0u);
  EXPECT_TRUE(manager.IsLoggedNoWait());
}

// The update check at start runs once, before the remembered login, with the form's modal step set (the
// tray menu leaves out Login and Exit meanwhile).
TEST_F(MainFormStartTest, TheUpdateCheckRunsOnceBeforeTheLoginWithinTheModalStep) {
  remembered = {true, L"bob", L"acme", L"secret"};
  // The hook runs during the form's start while the test owns the list, so both sides take this
  // lock around it.
  std::mutex lock;
  std::vector<std::pair<bool, std::size_t>> checks;  // the modal step, the login attempts so far
  checkUpgradeAtStart = [&](CHVXMainForm& form) {
    std::lock_guard<std::mutex> guard(lock);
    // Both values are taken inside the hook, since afterwards the modal step is over and the login
    // has been tried. The expected single entry {true, 0} reads: modal step set, no attempt made
    // yet.
    checks.emplace_back(form.IsInModalStep(), host.Attempts().size());
  };
  StartThread();
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(checks, (std::vector<std::pair<bool, std::size_t>>{{true, 0}}));
  EXPECT_EQ(host.Attempts().size(), 1u);
}

// A synchronized folder whose name is not UTF-8 is there: the start finds it and shows no box that calls it
// missing (its name was looked for in other bytes).
TEST_F(MainFormStartTest, AFolderWhoseNameIsNotUtf8IsFoundAtTheStart) {
  // The literal is split before the d because a hex escape takes every hex digit that follows; in
  // one piece, \xfe and d would be read as a single, too large character.
  const std::filesystem::path local = folder.path() /
                                      "b\xff\xfe"
                                      "d";
  std::filesystem::create_directory(local);
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so the path goes to wide text through the file
  // name conversion, which has to give the same bytes back when the folder is looked for.
  manager.AddFakeMirror(std::make_shared<FakeMirror>(Common::FromFileNameBytes(local.string()),
                                                     HVXSync::IMirror::kRunning, L"/projects/"));
  remembered = {true, L"bob", L"acme", L"secret"};
  StartThread();
  EXPECT_TRUE(manager.IsLoggedNoWait());
  // The streamed text is evaluated only when the check fails, which is when there is a first box
  // to take it from.
  EXPECT_TRUE(user.Boxes().empty()) << Common::ToUtf8(user.Boxes().front()->GetText());
}

// The parameter is an index into the case table inside the test, so each row runs with a fixture
// and a form of its own.
class StartLoginCaseTest : public MainFormTest, public ::testing::WithParamInterface<int> {};

// Each row ends in the same place, one modal login dialog and a manager still logged off. What
// differs is how often the service was asked and whether the stored password was dropped.
TEST_P(StartLoginCaseTest, NoLoginWithoutAUsableRememberedLoginTheDialogOpensInstead) {
  // The two failures are kept apart because a refusal says the password is wrong, while an
  // unreachable service says nothing about it, so the password must survive the second.
  enum class Failure { kNone, kUnreached, kRefused };
  const struct {
    FakeLoginDialog::Remembered remembered;
    Failure failure;
    // Zero for the rows whose login is unusable: an empty password or member id has to be caught
    // before the host is called.
    std::size_t attempts;
    std::size_t forgotten;  // a password the service called wrong is remembered no more
  } cases[] = {
      {{false, L"bob", L"acme", L"secret"}, Failure::kNone, 0, 0},      // nothing remembered
      {{true, L"bob", L"acme", L"secret"}, Failure::kRefused, 1, 1},    // the service refuses it
      {{true, L"bob", L"acme", L"secret"}, Failure::kUnreached, 1, 0},  // the service is out of reach
      {{true, L"bob", L"acme", L""}, Failure::kNone, 0, 0},             // no password: never sent
      {{true, L"", L"acme", L"secret"}, Failure::kNone, 0, 0},          // no member id: never sent
  };
  const auto& item = cases[GetParam()];
  remembered = item.remembered;
  if (item.failure == Failure::kRefused) {
    host.RefuseLogins();
  } else if (item.failure == Failure::kUnreached) {
    host.FailLogins();
  }
  // Queued before the start, because the dialog opens during the start-up and the form's thread
  // stays in it until it gets an answer.
  user.QueueAnswer(UiKit::kResultCancel);  // the login dialog, run modal
  StartThread();
  EXPECT_EQ(host.Attempts().size(), item.attempts);
  EXPECT_EQ(counter.Count("DoModal"), 1u);
  // The one box is the login dialog itself, so this also shows that a refused or failed remembered
  // login brings up no separate message. It is an ASSERT because the next check indexes the list.
  ASSERT_EQ(user.Boxes().size(), 1u);
  EXPECT_EQ(user.Boxes()[0]->GetCaption(), L"Login");
  EXPECT_FALSE(manager.IsLoggedNoWait());
  EXPECT_EQ(counter.Count("ForgetPassword"), item.forgotten);
}

// Range leaves out its end, so this gives 0 to 4, one for each of the five rows. A row added to
// the table is not run until the end is raised too.
INSTANTIATE_TEST_SUITE_P(Cases, StartLoginCaseTest, ::testing::Range(0, 5));

// The tray's menu, which the panel shows as the tray published it, leaves out Login and Exit while the
// start-up's login runs: it is published again when that begins and when it ends, with the remembered
// login as with the dialog.
TEST_F(MainFormStartTest, TheTrayMenuIsPublishedAgainWhenTheStartUpsLoginBeginsAndEnds) {
  for (const bool rememberedLogin : {true, false}) {
    SCOPED_TRACE(rememberedLogin ? "remembered" : "through the dialog");
    // Ends the form of the turn before; in the first turn there is none yet and nothing happens.
    thread.reset();
    // The first turn leaves the manager logged in, so without this the second start would not
    // begin from the same state.
    manager.SetLoginState(LoginState::LoggedOff);
    remembered = {rememberedLogin, L"bob", L"acme", L"secret"};
    if (!rememberedLogin) {
      // Only the turn without a remembered login opens the dialog, so only that one needs an
      // answer waiting.
      user.QueueAnswer(UiKit::kResultOk);
    }
    // The counters run on across both turns, so each turn compares with its own starting values.
    const std::size_t inBefore = counter.Count("MenuInModalStep");
    const std::size_t outBefore = counter.Count("MenuOutOfModalStep");
    StartThread();
    EXPECT_EQ(counter.Count("MenuInModalStep"), inBefore + 1);
    EXPECT_EQ(counter.Count("MenuOutOfModalStep"), outBefore + 1);
  }
}

TEST_F(MainFormStartTest, ALoginRequestDuringTheStartUpsDialogReleasesTheWaitingClientAndOpensNoSecondDialog) {
  // In this state IsLogged blocks its caller until the login is decided, which is what makes the
  // asynchronous call below a waiting client.
  manager.SetLoginState(LoginState::LoggingIn);
  auto waiter = std::async(std::launch::async, [&] { return manager.IsLogged(); });
  // Without this wait the request could be handled before the client had begun to wait, and the
  // test would not show that the request releases it.
  ASSERT_TRUE(manager.WaitForLoginWaiters(1, kWait));
  // Announces a box without giving it an answer, so the dialog stays open and the messages below
  // arrive while its modal loop runs.
  user.ExpectBox();
  StartThread(false);
  const auto box = user.WaitForOpenBox(kWait);
  ASSERT_TRUE(box);

  // The 1 marks a login that failed. With no dialog open it would bring up the message about the
  // wrong combination, as a later test shows; here the open start-up dialog has to absorb it.
  ASSERT_TRUE(thread->Post({HVXUi::kShowLogin, 1, 0}));
  ASSERT_EQ(waiter.wait_for(kWait), std::future_status::ready);
  // The client is let go with a plain no, though the person has not yet answered the dialog.
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(counter.Count("ShowModeless"), 0u);
  EXPECT_EQ(counter.Count("MakeLoginDialog"), 1u);
  EXPECT_EQ(user.Boxes().size(), 1u);  // no "combination is not correct" either

  // Lets the form's thread out of the modal loop, so that the start-up finishes before the fixture
  // is taken down.
  box->Answer(UiKit::kResultCancel);
  Settle();
}

// The dialog gets no answer here, so the quit message alone must end the modal loop and then the
// thread. Afterwards the form is destroyed and the thread takes no more messages, which Post
// reports by returning false.
TEST_F(MainFormStartTest, AQuitWhileTheStartUpsDialogIsOpenEndsTheThread) {
  user.ExpectBox();
  StartThread(false);
  ASSERT_TRUE(user.WaitForOpenBox(kWait));
  ASSERT_TRUE(thread->Post({HVXUi::kQuit, 0, 0}));
  EXPECT_TRUE(thread->WaitForEnd(kWait));
  EXPECT_TRUE(form->IsDestroyed());
  EXPECT_FALSE(thread->Post({HVXUi::kShowLogin, 0, 0}));
}

TEST_F(MainFormStartTest, EveryMissingSynchronizedFolderIsReportedWithTheSyncFoldersWindow) {
  remembered = {true, L"bob", L"acme", L"secret"};
  // An existing folder among the missing ones: it must not add a third box.
  manager.AddFakeMirror(std::make_shared<FakeMirror>(folder.path().wstring()));
  const std::wstring gone1 = (folder.path() / "gone-1").wstring();
  // A colon and a trailing backslash are ordinary characters in a Linux file name, so the path
  // must appear in the message exactly as it stands.
  const std::wstring gone2 = (folder.path() / "gone:2\\").wstring();
  manager.AddFakeMirror(std::make_shared<FakeMirror>(gone1));
  manager.AddFakeMirror(std::make_shared<FakeMirror>(gone2));
  // One answer for each of the two missing folders, since their boxes open one after the other.
  user.QueueAnswer(UiKit::kResultOk);
  user.QueueAnswer(UiKit::kResultOk);
  StartThread();
  const auto boxes = user.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]->GetText(), FormatAppString(1301, {gone1}));
  EXPECT_EQ(boxes[1]->GetText(), FormatAppString(1301, {gone2}));
  EXPECT_EQ(boxes[0]->GetCaption(), L"HVX Dazozuvi");
  std::lock_guard<std::mutex> lock(m_logLock);
  // One window for both folders: the list is opened once, not once for each box.
  ASSERT_EQ(syncLists.size(), 1u);
  EXPECT_TRUE(syncLists[0]->ReadSnapshot()->visible);
}

// ---- a running form ----

class RunningFormTest : public MainFormTest {
 protected:
  // Logs the manager in and supplies a remembered login, so that the form comes up without a
  // dialog. Tests that need another start-up end this thread and start a second one with changed
  // fields.
  void SetUp() override {
    LogIn();
    remembered = {true, L"bob", L"acme", L"secret"};
    StartThread();
  }
  // Sends a menu command the way a menu does, as a posted message, and returns when the form has
  // dealt with it, so callers can check results at once. It must not be used while the form's
  // thread is held, because Settle waits for that thread.
  void Command(std::uint16_t id) {
    ASSERT_TRUE(form->Post({UiKit::kCommandMessage, UiKit::MakeCommandParam(id, 0), 0}));
    Settle();
  }
  // Returns the newest recorder, or null when the command opened no window, so callers assert it
  // before use. The recorder counts refreshes by their argument: 1 for the timer's, 0 for those
  // that follow log events or a direct request.
  std::shared_ptr<RefreshRecorder> OpenSyncList() {
    Command(CHVXMainForm::kCommandSyncFolders);
    std::lock_guard<std::mutex> lock(m_logLock);
    return syncLists.empty() ? nullptr : syncLists.back();
  }
};

TEST_F(RunningFormTest, StatusShowsTheMemberAndTheVersionAndTheCloseBoxOnlyHides) {
  // The form exists but stays hidden after the start; the status command is what brings it up.
  EXPECT_FALSE(form->ReadSnapshot()->visible);
  Command(kStatus);
  EXPECT_TRUE(form->ReadSnapshot()->visible);
  EXPECT_EQ(form->ReadSnapshot()->activations, 1u);
  // The member is written as id, dot, organization: bob and acme give bob.acme. The product name,
  // version and build date come from the same functions the program uses, so a new version does
  // not break the test.
  EXPECT_EQ(user.ReadControl(desktop, form->GetId(), CHVXMainForm::kStatusTextId)->text,
            L"Logged in as: bob.acme\n" + GetProductNameText() + L"\n" + FormatAppString(1072, {GetVersionText()}) +
                L"   " + GetBuildDateText());

  // The close box, Escape and the cancel button are tried in turn. Each must hide the window and
  // leave it alive, so the status command is sent again in between to have something to hide.
  ASSERT_TRUE(user.Close(desktop, form->GetId()));
  Settle();
  EXPECT_FALSE(form->ReadSnapshot()->visible);
  EXPECT_FALSE(form->IsDestroyed());
  Command(kStatus);
  ASSERT_TRUE(user.PressEscape(desktop, form->GetId()));
  Settle();
  EXPECT_FALSE(form->ReadSnapshot()->visible);
  Command(kStatus);
  ASSERT_TRUE(user.Click(desktop, form->GetId(), UiKit::kResultCancel));
  Settle();
  EXPECT_FALSE(form->ReadSnapshot()->visible);

  manager.SetLoginState(LoginState::LoggedOff);
  form->PostShowStatus();
  Settle();
  // Compares the first line alone: 14 characters of label with its space, 13 of "Not connected"
  // and the line break make 28.
  EXPECT_EQ(user.ReadControl(desktop, form->GetId(), CHVXMainForm::kStatusTextId)->text.substr(0, 28),
            L"Logged in as: Not connected\n");
}

TEST_F(RunningFormTest, SixVirtualMinutesLoggedInFireEachTimerItsNumberOfTimes) {
  const auto syncList = OpenSyncList();
  ASSERT_TRUE(syncList);
  auto mirror = std::make_shared<FakeMirror>(folder.path().wstring());
  HVXSync::IMirror::ProgressInfo progress;
  progress.phase = HVXSync::IMirror::ProgressInfo::kTransferring;
  mirror->SetProgressInfo(progress);
  // The statistics timer logs nothing without a synchronizing folder, so one has to be at work for
  // timer 4 to leave a trace.
  mirror->SetSyncing(true);
  manager.AddFakeMirror(mirror);
  const std::size_t trayBefore = counter.Count("UpdateTrayState");

  // Six minutes are 360000 ms: 3600 ticks of 100 ms, 180 of 2000 ms and 2 of 180000 ms. The span
  // is two whole periods of the slowest timer, so a timer that fired once and stopped would be
  // noticed.
  user.AdvanceClock(6min);
  EXPECT_EQ(counter.Count("UpdateTrayState") - trayBefore, 3600u);  // timer 1, 100 ms
  EXPECT_EQ(counter.Count("RefreshList"), 3600u);
  EXPECT_EQ(syncList->Count(1), 180u);        // timer 2, 2000 ms
  EXPECT_EQ(LoggedBy(L"Mirror").size(), 2u);  // timer 4, 180000 ms
}

// The folder has both a running phase and finished counters, so every timer would find something
// to show or log if it did not look at the login first.
TEST_F(RunningFormTest, LoggedOffTheTimersDoNothing) {
  const auto syncList = OpenSyncList();
  ASSERT_TRUE(syncList);
  auto mirror = std::make_shared<FakeMirror>(folder.path().wstring());
  HVXSync::IMirror::ProgressInfo progress;
  progress.phase = HVXSync::IMirror::ProgressInfo::kComparing;
  mirror->SetProgressInfo(progress);
  HVXSync::TransferStatistic finished;
  finished.filesChangedLocally = 3;
  mirror->SetTransferStatistic(finished);
  manager.AddFakeMirror(mirror);
  manager.SetLoginState(LoginState::LoggedOff);
  const std::size_t trayBefore = counter.Count("UpdateTrayState");

  user.AdvanceClock(6min);
  EXPECT_EQ(counter.Count("UpdateTrayState"), trayBefore);
  EXPECT_EQ(counter.Count("RefreshList"), 0u);
  EXPECT_EQ(syncList->Count(1), 0u);
  EXPECT_TRUE(Logged().empty());
}

TEST_F(RunningFormTest, AFinishedSyncIsReportedOnceAndAFolderWithNothingDoneOrStillSyncingIsNot) {
  // The path has 10 + 60 + 4 = 74 characters, more than the 50 the notice allows, so its middle
  // has to be shortened.
  const std::wstring longPath = L"/home/bob/" + std::wstring(60, L'x') + L"/end";
  auto finished = std::make_shared<FakeMirror>(longPath);
  HVXSync::TransferStatistic counters;
  counters.filesChangedLocally = 2;
  counters.errors = 1;
  finished->SetTransferStatistic(counters);
  // All its counters are zero: a synchronization that changed nothing earns no notice.
  auto clean = std::make_shared<FakeMirror>(L"/home/bob/clean");
  auto noErrors = std::make_shared<FakeMirror>(L"/home/bob/done");
  HVXSync::TransferStatistic done;
  done.filesDeleted = 4;
  noErrors->SetTransferStatistic(done);
  auto running = std::make_shared<FakeMirror>(L"/home/bob/running");
  HVXSync::TransferStatistic syncing;
  syncing.filesChangedRemotely = 9;
  // This flag alone holds the notice back, although nine files are already counted.
  syncing.synchronizing = true;
  running->SetTransferStatistic(syncing);
  // A synchronization stopped while a file was transferred.
  auto stopped = std::make_shared<FakeMirror>(L"/home/bob/stopped");
  HVXSync::TransferStatistic cut;
  cut.filesChangedRemotely = 3;
  // A cancelled operation makes the result incomplete even with no error, and the notice calls it
  // aborted instead of failed.
  cut.canceledOperations = 1;
  stopped->SetTransferStatistic(cut);
  for (const auto& mirror : {finished, clean, noErrors, running, stopped}) {
    manager.AddFakeMirror(mirror);
  }

  // Two ticks of the 100 ms timer. The first reports the finished folders and the second must add
  // nothing, because reading the counters for a notice resets them.
  user.AdvanceClock(100ms);
  user.AdvanceClock(100ms);
  const std::vector<LoggedEvent> notices = LoggedBy(L"Tray notification");
  // Five folders give three notices, in the order the folders were added; the one without work and
  // the one still running are left out.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].text, L"Sync incomplete : " + ShortenMiddle(longPath, 50) +
                                 L"\r\n2 files were updated or added, 1 files with error");
  EXPECT_EQ(notices[1].text, L"Sync complete : /home/bob/done\r\n4 files were deleted");
  EXPECT_EQ(notices[2].text,
            L"Sync incomplete : /home/bob/stopped\r\n3 files were updated or added, 1 files were aborted");
}

TEST_F(RunningFormTest, PeriodicStatisticsCountTheSyncingFoldersOnlyAndNothingIsLoggedWithoutOne) {
  // Without a tray icon no finished sync is reported, whose reading would reset the counters.
  thread.reset();
  // The 100 ms timer would tick 1800 times before the first statistics are due and would have
  // emptied the finished counters long before. The tray is made at the start, so the flag is set
  // between the two threads.
  withTray = false;
  StartThread();
  auto idle = std::make_shared<FakeMirror>(L"/home/bob/idle");
  HVXSync::TransferStatistic idleCounters;
  // A large number that would stand out in the sums below if an idle folder were counted.
  idleCounters.filesChangedLocally = 100;
  idle->SetTransferStatistic(idleCounters);
  manager.AddFakeMirror(idle);
  user.AdvanceClock(std::chrono::milliseconds(180000));
  EXPECT_TRUE(LoggedBy(L"Mirror").empty());

  auto comparing = std::make_shared<FakeMirror>(L"/home/bob/a");
  auto transferring = std::make_shared<FakeMirror>(L"/home/bob/b");
  HVXSync::IMirror::ProgressInfo progress;
  progress.phase = HVXSync::IMirror::ProgressInfo::kComparing;
  // A negative rate must stay out of the average. With one known rate of 3 * 1024 * 1024 bytes the
  // result is 3 MB/sec; counting the unknown one would pull it down.
  progress.rate = -1;  // not known yet
  comparing->SetProgressInfo(progress);
  progress.phase = HVXSync::IMirror::ProgressInfo::kTransferring;
  progress.rate = 3 * 1024 * 1024;
  transferring->SetProgressInfo(progress);
  // Every field has a value of its own, so a mix-up of two lines would show. Both folders use
  // these counters, so the log gives each doubled: 1 local change becomes 2 downloads, 2 remote
  // ones become 4 uploads, and 7 errors become 14. The cancelled operations have no line.
  HVXSync::TransferStatistic a;
  a.filesChangedLocally = 1;
  a.filesChangedRemotely = 2;
  a.filesDeleted = 3;
  a.localFoldersCreated = 4;
  a.remoteFoldersCreated = 5;
  a.foldersDeleted = 6;
  a.errors = 7;
  a.canceledOperations = 8;
  comparing->SetTransferStatistic(a);
  transferring->SetTransferStatistic(a);
  manager.AddFakeMirror(comparing);
  manager.AddFakeMirror(transferring);

  user.AdvanceClock(std::chrono::milliseconds(180000));
  const std::vector<LoggedEvent> statistics = LoggedBy(L"Mirror");
  // Guards the index below, since an empty list would otherwise be read out of bounds.
  ASSERT_GE(statistics.size(), 1u);
  EXPECT_EQ(statistics[0].text,
            L"Periodical statistics:\r\n1. Downloaded Files - 2;\r\n2. Uploaded Files - 4;\r\n3. Deleted Files - 6;\r\n"
            L"4. Downloaded Folders - 8;\r\n5. Uploaded Folders - 10;\r\n6. Deleted Folders - 12;\r\n"
            L"7. Average transfer rate - 3 MB/sec;\r\n8. Total errors: 14;\r\n");
}

TEST_F(RunningFormTest, EveryEventOfABatchIsHandledAndEachReadOnlyPathIsNoticedOnce) {
  thread.reset();
  // The command's handler stops at the gate while it opens the folder, on the form's thread. Both
  // are set before the start, like the other command tables.
  folderCommands = {{40000, L"/home/bob"}};
  std::promise<void> release;
  openGate = release.get_future().share();
  StartThread();
  // Opened before the gate is used, because Command waits for the form's thread and would not
  // return while that is held.
  const auto syncList = OpenSyncList();
  ASSERT_TRUE(syncList);
  // The form's thread is held while the events come, so that they wait for it as one batch.
  form->Post({UiKit::kCommandMessage, UiKit::MakeCommandParam(40000, 0), 0});
  form->PostLogEvent(NotPermitted(L"/home/bob/a"));
  form->PostLogEvent(CHVXReqLogEvent::Event(7, 2));
  form->PostLogEvent(NotPermitted(L"/home/bob/a"));
  form->PostLogEvent(NotPermitted(L"/home/bob/b"));
  form->PostLogEvent(CHVXReqLogEvent::Event(43, 2));
  form->PostLogEvent(CHVXReqLogEvent::Event(
      51, L"/home/bob/c",
      std::make_shared<HVXClient::ExAPIFailure>(HVXClient::ExAPIFailure::kErrorId, 200, "ACCESS_DENIED", "Denied")));
  release.set_value();
  Settle();
  // All six events are handled in the order they were posted, repeated paths included. Repetition
  // limits the notices, not the counting.
  EXPECT_THAT(counted, ElementsAre(51, 7, 51, 51, 43, 51));
  const std::vector<LoggedEvent> notices = LoggedBy(L"Tray notification");
  // Two notices from four events with number 51: path a once although it came twice, path b once,
  // and path c not at all because its error code is another.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].text, L"Folder is read-only : Some files failed to be uploaded. The folder may be read-only.");
  // The whole batch leads to a single refresh of the list instead of one for each event.
  EXPECT_EQ(syncList->Count(0), 1u);

  form->PostLogEvent(NotPermitted(L"/home/bob/b"));  // a later batch: still noticed once per run
  Settle();
  EXPECT_EQ(LoggedBy(L"Tray notification").size(), 2u);
}

TEST_F(RunningFormTest, ACancelLinkCancelsItsRowsTransferAndARowOutOfRangeNothing) {
  thread.reset();
  // The row index in the message starts at zero, so row 1 stands for operation 12. Row 2 is just
  // past the end and row -1 just before the beginning; both must be ignored.
  rowOperations = {11, 12};
  StartThread();
  form->Post({CHVXMainForm::kCancelRowMessage, 0, 1});
  form->Post({CHVXMainForm::kCancelRowMessage, 0, 2});
  form->Post({CHVXMainForm::kCancelRowMessage, 0, -1});
  Settle();
  std::vector<FakeManager::Call> cancels;
  // The manager records its other calls in the same list, so the cancellations are picked out by
  // name.
  for (const FakeManager::Call& call : manager.Calls()) {
    if (call.name == L"CancelTransfer") {
      cancels.push_back(call);
    }
  }
  EXPECT_THAT(cancels, ElementsAre(FakeManager::Call{L"CancelTransfer", L"", 12}));
}

TEST_F(RunningFormTest, TheCommandsOfTheTrayMenu) {
  auto automatic = std::make_shared<FakeMirror>(L"/home/bob/auto");
  auto manual = std::make_shared<FakeMirror>(L"/home/bob/manual");
  // A folder set to manual is left alone by the command for all folders.
  manual->SetAutomaticSync(false);
  manager.AddFakeMirror(automatic);
  manager.AddFakeMirror(manual);
  Command(CHVXMainForm::kCommandSyncAllNow);
  EXPECT_EQ(automatic->SyncNowCalls(), 1);
  EXPECT_EQ(manual->SyncNowCalls(), 0);

  const auto first = OpenSyncList();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->ReadSnapshot()->visible);
  // The second command must give back the same window, not another of its kind. Its activations
  // rise from 1 to 2, so it was brought forward.
  EXPECT_EQ(OpenSyncList(), first);  // open already: brought to the front
  EXPECT_EQ(first->ReadSnapshot()->activations, 2u);

  form->RefreshSyncList();
  Settle();
  EXPECT_EQ(first->Count(0), 1u);
}

// The settings sheet, then what its changes need: the question about a new interval decides; without one,
// the question about new log paths, asked with the paths as they were before the sheet. Yes logs off and
// in again: with the remembered login at once, otherwise (or when the service refuses it) through the
// login dialog the manager asks for.
TEST_F(RunningFormTest, AfterTheSettingsANewIntervalOrNewLogPathsLogInAgainWhenThePersonWantsIt) {
  struct Case {
    const char* name;
    // 0 means the interval did not change, 1 a change with log in again, 2 a change but not now.
    // Only 0 lets the question about the log paths follow, which is why the row with 2 expects no
    // such question although its paths answer is yes.
    int interval;  // what CheckSyncIntervalChanged answers
    bool pathsConfirmed;
    bool logoffAllowed;
    bool rememberedLogin;
    bool refused;
    // What comes of it.
    std::size_t pathsAsked;
    // Counts the logoffs asked for, granted or not: in the last row the person keeps the
    // transfers, so there is one logoff but no login after it.
    std::size_t logoffs;
    std::size_t logins;
    std::size_t loginRequests;
    std::size_t forgotten;
    bool loggedIn;
  };
  const Case cases[] = {
      {"nothing changed", 0, false, true, true, false, 1, 0, 0, 0, 0, true},
      {"a new interval, not now", 2, true, true, true, false, 0, 0, 0, 0, 0, true},
      {"a new interval, yes", 1, false, true, true, false, 0, 1, 1, 0, 0, true},
      {"new log paths, yes", 0, true, true, true, false, 1, 1, 1, 0, 0, true},
      {"yes without a remembered login", 1, false, true, false, false, 0, 1, 0, 1, 0, false},
      {"yes, and the service refuses the remembered login", 1, false, true, true, true, 0, 1, 1, 1, 1, false},
      {"yes, but the person keeps the transfers", 1, false, false, true, false, 0, 1, 0, 0, 0, true},
  };
  // Compares the whole call, text and number included, so a logoff recorded with 1 would not be
  // counted as one with 0.
  const auto count = [](const std::vector<FakeManager::Call>& calls, const FakeManager::Call& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some rows end logged off, so each begins by restoring the login.
    LogIn();
    manager.SetLogoffAnswer(c.logoffAllowed);
    manager.SetConfirmLogPathsAnswer(c.pathsConfirmed);
    host.RefuseLogins(c.refused);
    intervalAnswer = c.interval;
    remembered = {c.rememberedLogin, L"bob", L"acme", L"secret"};
    // Calls, attempts and counters pile up across the rows, so every row looks only at what was
    // added after these marks.
    const std::size_t callsBefore = manager.Calls().size();
    const std::size_t attemptsBefore = host.Attempts().size();
    const std::size_t forgottenBefore = counter.Count("ForgetPassword");
    const std::size_t sheetsBefore = counter.Count("RunSettings");

    Command(CHVXMainForm::kCommandSettings);
    // Kept in a variable so that both iterators below belong to the same vector.
    const std::vector<FakeManager::Call> all = manager.Calls();
    const std::vector<FakeManager::Call> calls(all.begin() + static_cast<std::ptrdiff_t>(callsBefore), all.end());
    EXPECT_EQ(counter.Count("RunSettings"), sheetsBefore + 1);
    EXPECT_EQ(count(calls, {L"ConfirmLogPathsChange", L"/var/log/requests.log|/var/log/detector", 0}), c.pathsAsked);
    EXPECT_EQ(count(calls, {L"Logoff", L"", 0}), c.logoffs);
    EXPECT_EQ(host.Attempts().size() - attemptsBefore, c.logins);
    // Without an attempt in this row, back() would show an attempt of an earlier one, or read an
    // empty list.
    if (c.logins != 0) {
      EXPECT_EQ(host.Attempts().back(), (TestLoginHost::Attempt{L"bob", L"acme", L"secret", false}));
    }
    EXPECT_EQ(count(calls, {L"RequestLogin", L"", 0}), c.loginRequests);
    EXPECT_EQ(counter.Count("ForgetPassword") - forgottenBefore, c.forgotten);
    EXPECT_EQ(manager.IsLoggedNoWait(), c.loggedIn);
  }
}

TEST_F(RunningFormTest, OpenFoldersAndRecentlyChangedOpenTheirPaths) {
  thread.reset();
  // The leading dash, the blank, the colon and the backslash must reach the opener unchanged; a
  // dash at the start of an argument is easily taken for an option.
  folderCommands = {{40000, L"/home/bob/-odd name:\\"}, {40001, L"/home/bob/b"}};
  recentCommands = {{50000, L"/home/bob/b/report.txt"}};
  StartThread();
  // Posted out of numerical order, to show that the paths open in the order of the commands. 40007
  // and 50001 stand in neither table and must open nothing.
  for (const std::uint16_t id : {40001, 50000, 40000, 40007, 50001}) {
    form->Post({UiKit::kCommandMessage, UiKit::MakeCommandParam(id, 0), 0});
  }
  Settle();
  std::lock_guard<std::mutex> lock(m_logLock);
  EXPECT_THAT(opened, ElementsAre(L"/home/bob/b", L"/home/bob/b/report.txt", L"/home/bob/-odd name:\\"));
}

// While logged off, the command leads to the modeless login dialog instead of the folder window,
// and no message box appears, since no login has failed yet.
TEST_F(RunningFormTest, ShowSyncFoldersLoggedOffAsksForTheLoginAndAFailedLoginSaysSoFirst) {
  manager.SetLoginState(LoginState::LoggedOff);
  Command(CHVXMainForm::kCommandSyncFolders);
  EXPECT_EQ(counter.Count("ShowModeless"), 1u);
  EXPECT_TRUE(user.Boxes().empty());
  {
    std::lock_guard<std::mutex> lock(m_logLock);
    EXPECT_TRUE(syncLists.empty());
  }

  // The dialog is open: a failed login only brings it back to the front.
  thread->Post({HVXUi::kShowLogin, 1, 0});
  Settle();
  // The second count is the same dialog being shown again. The message about the wrong combination
  // is left out while the person already has the dialog in front of them.
  EXPECT_EQ(counter.Count("ShowModeless"), 2u);
  EXPECT_TRUE(user.Boxes().empty());
}

TEST_F(RunningFormTest, AFailedLoginWithoutAnOpenDialogTellsThePersonAndOpensANewDialog) {
  manager.SetLoginState(LoginState::LoggedOff);
  // The message box is modal and comes before the new dialog, so it needs its answer waiting.
  user.QueueAnswer(UiKit::kResultOk);
  thread->Post({HVXUi::kShowLogin, 1, 0});
  Settle();
  ASSERT_EQ(user.Boxes().size(), 1u);
  EXPECT_EQ(user.Boxes()[0]->GetText(), L"The Member ID, organization, and password combination is not correct");
  // The form is hidden at this point, and the box is shown without an owner window.
  EXPECT_EQ(user.Boxes()[0]->GetOwner(), UiKit::kNoWindowId);
  EXPECT_EQ(counter.Count("ShowModeless"), 1u);
}

TEST_F(RunningFormTest, ExitStaysWhenTheLogoffIsRefusedAndOtherwiseStopsTheManager) {
  const auto syncList = OpenSyncList();
  // The person's refusal must stop the exit before anything is taken down: the manager runs on,
  // the tray stays and the folder window stays open.
  manager.SetLogoffAnswer(false);
  Command(CHVXMainForm::kCommandExit);
  EXPECT_EQ(counter.Count("StopManager"), 0u);
  EXPECT_EQ(counter.Count("TrayGone"), 0u);
  EXPECT_FALSE(syncList->IsDestroyed());

  manager.SetLogoffAnswer(true);
  Command(CHVXMainForm::kCommandExit);
  EXPECT_EQ(counter.Count("StopManager"), 1u);
  EXPECT_EQ(counter.Count("TrayGone"), 1u);
  // The shared pointer keeps the recorder alive, so its destroyed state can still be read after
  // the form has let the window go.
  EXPECT_TRUE(syncList->IsDestroyed());
}

TEST_F(RunningFormTest, TheManagersStateChangesFromItsOwnThreadsReachTheForm) {
  const auto syncList = OpenSyncList();
  Command(kStatus);
  // The port is what the manager's threads hold. It outlives the form, so its calls must stay
  // harmless after the thread has ended; the last checks use it in that state.
  const std::shared_ptr<HVXUi::IMainForm> port = thread->GetMainForm();
  EXPECT_EQ(port->GetWindow(), form->GetId());
  ASSERT_TRUE(port->GetSyncListWindow());
  port->ShowLoggedOffState();
  Settle();
  EXPECT_EQ(counter.Count("TrayLoggedOff"), 1u);
  // Logging off hides the status and folder windows without destroying them.
  EXPECT_FALSE(form->ReadSnapshot()->visible);
  EXPECT_FALSE(syncList->ReadSnapshot()->visible);
  port->ShowLoggedInState();
  Settle();
  EXPECT_EQ(counter.Count("TrayLoggedIn"), 1u);

  thread->Post({HVXUi::kQuit, 0, 0});
  ASSERT_TRUE(thread->WaitForEnd(kWait));
  // With the form gone, the port answers with a zero handle instead of the old window's id.
  EXPECT_EQ(port->GetWindow(), WindowHandle{0});
  port->PostLogEvent(CHVXReqLogEvent::Event(7, 2));  // nothing left to tell: no effect
  EXPECT_FALSE(port->GetSyncListWindow());
}

TEST_F(RunningFormTest, ASecondStartFindsTheFormByItsTitleAndItsCommandOpensTheSyncFoldersWindow) {
  thread.reset();
  // The program publishes GetMainWindowTitle(); a title of this process's own keeps parallel tests apart.
  publishedTitle = GetMainWindowTitle() + L" " + std::to_wstring(::getpid());
  StartThread();
  std::unique_ptr<Platform::FoundWindow> found;
  ASSERT_EQ(Platform::FoundWindow::Find(publishedTitle, found), Platform::kErrorSuccess);
  std::int32_t result = -1;
  // Goes through the window found by its title, as a second start of the program would do it, not
  // through the form object the test holds.
  ASSERT_EQ(found->Send({UiKit::kCommandMessage, CHVXMainForm::kCommandSyncFolders, 0}, result),
            Platform::kErrorSuccess);
  Settle();
  {
    std::lock_guard<std::mutex> lock(m_logLock);
    ASSERT_EQ(syncLists.size(), 1u);
    EXPECT_TRUE(syncLists[0]->ReadSnapshot()->visible);
  }
  thread.reset();  // the title is withdrawn with the form
  // If the title outlived the form, a later start would find a window that no longer answers.
  EXPECT_NE(Platform::FoundWindow::Find(publishedTitle, found), Platform::kErrorSuccess);
}

TEST_F(RunningFormTest, TheEndOfTheThreadLogsOffSilentlyWhenStillLoggedIn) {
  thread->Post({HVXUi::kQuit, 0, 0});
  // The logoff belongs to the end of the thread, so the calls are read only once that end is
  // reached.
  ASSERT_TRUE(thread->WaitForEnd(kWait));
  // The 1 tells this logoff from the ordinary one, which the settings test records with 0.
  EXPECT_THAT(manager.Calls(), ::testing::Contains(FakeManager::Call{L"Logoff", L"", 1}));
}

TEST_F(RunningFormTest, ARestartedPanelGetsANewTrayIcon) {
  // The message has no fixed number; registering the same name gives the number under which the
  // form expects it.
  const unsigned taskbarCreated = desktop.RegisterMessage(L"TaskbarCreated");
  form->Post({taskbarCreated, 0, 0});
  Settle();
  // One icon from the start and one after the message. The single TrayGone shows that the old icon
  // was removed, so two never remain.
  EXPECT_EQ(counter.Count("MakeTray"), 2u);
  EXPECT_EQ(counter.Count("TrayGone"), 1u);
}

}  // namespace
}  // namespace HVXUiTests
