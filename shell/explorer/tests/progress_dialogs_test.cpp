// The deleting and downloading dialogs, played as the shell's modal loop plays them: the dialog's calls on
// the test's thread with ticks the test gives, the work on the dialog's worker against the fake manager,
// whose handlers the test holds to see the states between.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>

#include "common/Exception.h"
#include "ipc/AppStrings.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "shell/com/ShellSite.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/UiService.h"
#include "shell/explorer/DeletingProgressDialog.h"
#include "shell/explorer/DownloadProgressDialog.h"
#include "shell/explorer/tests/ExplorerFixture.h"
#include "testing/support/Eventually.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

using TestSupport::Eventually;

// Holds a thread until the test opens it.
class Gate {
 public:
  // The gate stays open for later waiters as well, until `Close` is called, so opening it before
  // anyone waits is not lost.
  void Open() {
    std::lock_guard lock(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  void Close() {
    std::lock_guard lock(m_lock);
    m_open = false;
  }
  // Gives false after 20 seconds. The manager's handlers ignore the result, so a gate left shut
  // delays their answer instead of hanging the test run.
  bool Wait() {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
};

// The dialog's thread, played by the test.
class DialogLoop {
 public:
  // `window` and `m_dialog` are both initialised before this body runs, so `OnInitDialog` gets a
  // finished window. The dialog must have its items by now, since the tests read its first status
  // right after this.
  explicit DialogLoop(Com::ProgressDialog& dialog) : m_dialog(dialog) { m_dialog.OnInitDialog(window); }
  Com::ProgressWindow::Snapshot Tick() {
    m_dialog.OnTimer(window);
    return window.Current();
  }
  // Ticks until `done` holds for what the window shows.
  bool TickUntil(const std::function<bool(const Com::ProgressWindow::Snapshot&)>& done) {
    // Each check of the condition is one timer tick, so the number of ticks is not fixed. Tests
    // that depend on which answer belongs to which tick call `Tick` themselves.
    return Eventually([&] { return done(Tick()); });
  }
  bool TickUntilEnded() {
    return TickUntil([](const auto& shown) { return shown.ended; });
  }
  Com::ProgressWindow window;

 private:
  Com::ProgressDialog& m_dialog;
};

using Shown = Com::ProgressWindow::Snapshot;

class ProgressDialogsTest : public ExplorerFixture {
 protected:
  // The manager is already running when the derived fixtures register their handlers. That works
  // because requests are sent only from the test bodies, after all constructors are done.
  ProgressDialogsTest() { m_manager.Start(); }
  // Removes the UI that the last download test installs, which writes to a stream local to that
  // test's body.
  ~ProgressDialogsTest() override { Com::Site().InstallUi(nullptr); }

  IpcTest::ScopedRecordingDesktop m_desktop;
  std::unique_ptr<CHVXClientManager> m_client = MakeClient();
};

// ---- deleting ----

using DelRequest = CHVXReqFSpaceMultiplePath<PipeTag::DelMethod>;

class DeletingDialogTest : public ProgressDialogsTest {
 protected:
  DeletingDialogTest() {
    // Runs on the manager's side. The lock is taken only after the gate opens, so while a request
    // is held the test can still change the answer or call `Removed`.
    m_manager.On<DelRequest>([this](const CHVXRequestBase&) {
      m_deleteArrived.Open();
      m_releaseDelete.Wait();
      std::lock_guard lock(m_lock);
      return m_deleteAnswer;
    });
  }
  // Builds the two callbacks of an item: the first gives its location, the second records its name
  // as gone. The record is written under the lock because the test's thread reads it through
  // `Removed`.
  DeletionItem Entry(EntryLocation location) {
    const std::wstring name = location.name;
    return {[location] { return std::optional<EntryLocation>(location); },
            [this, name] {
              std::lock_guard lock(m_lock);
              m_removed.push_back(name);
            }};
  }
  std::vector<std::wstring> Removed() {
    std::lock_guard lock(m_lock);
    return m_removed;
  }

  Gate m_deleteArrived;
  Gate m_releaseDelete;
  std::mutex m_lock;
  // Guarded by m_lock.
  FakeManager::Reply m_deleteAnswer =
      FakeManager::Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::DelMethod>>());
  std::vector<std::wstring> m_removed;
};

TEST_F(DeletingDialogTest, OneFileIsPreparedDeletedWithOneRequestAndReportedGone) {
  HVXDlgDeletingProgress dialog(*m_client);
  dialog.SetItems({Entry({L"fs-1", L"/docs/", L"a.txt"})});
  EXPECT_EQ(dialog.Title(), L"Deleting...");
  DialogLoop loop(dialog);
  const Shown first = loop.window.Current();
  EXPECT_EQ(first.status, L"Deleting, please wait...");
  EXPECT_TRUE(first.cancelEnabled);

  // Waiting for the request fixes the state: the paths are gathered and the manager holds its
  // answer, so the next tick must show the preparing text.
  ASSERT_TRUE(m_deleteArrived.Wait());
  const Shown preparing = loop.Tick();
  EXPECT_EQ(preparing.status, L"Preparing: 1 of 1, please wait...");
  // The bar counts items, so one gathered item of one gives position 1 in a range of 1.
  EXPECT_EQ(preparing.high, 1);
  EXPECT_EQ(preparing.position, 1);
  EXPECT_FALSE(preparing.ended);
  EXPECT_TRUE(Removed().empty()) << "nothing is gone before the manager said so";

  dialog.OnCancel(loop.window);  // after the request was sent: changes nothing
  m_releaseDelete.Open();
  ASSERT_TRUE(loop.TickUntilEnded());
  const Shown end = loop.window.Current();
  EXPECT_EQ(end.status, L"1 of 1 files deleted");
  // The late Cancel changes neither the result nor the count, as the request had already reached
  // the manager.
  EXPECT_EQ(end.result, Com::IDOK);
  EXPECT_EQ(Removed(), std::vector<std::wstring>{L"a.txt"});

  const auto requests = Received<DelRequest>();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]->m_filespaceId, L"fs-1");
  EXPECT_EQ(requests[0]->m_paths, std::vector<std::wstring>{L"/docs/a.txt"});
}

TEST_F(DeletingDialogTest, ASelectionGoesInOneRequestInItsOrder) {
  // Opened beforehand, so the handler answers at once and the test looks only at the end state.
  m_releaseDelete.Open();
  HVXDlgDeletingProgress dialog(*m_client);
  // The names hold a `|`, a backslash and a leading dash, characters that a joined or parsed list
  // could misread. They must arrive unchanged as separate elements, each the folder path plus the
  // name: `/d/` and `z|1` give `/d/z|1`.
  dialog.SetItems(
      {Entry({L"fs-1", L"/d/", L"z|1"}), Entry({L"fs-1", L"/d/", L"sub"}), Entry({L"fs-1", L"/d/", L"-a\\b"})});
  DialogLoop loop(dialog);
  ASSERT_TRUE(loop.TickUntilEnded());
  EXPECT_EQ(loop.window.Current().status, L"3 of 3 files deleted");
  EXPECT_EQ(loop.window.Current().position, 3);
  EXPECT_EQ(Removed(), (std::vector<std::wstring>{L"z|1", L"sub", L"-a\\b"}));
  const auto requests = Received<DelRequest>();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]->m_paths, (std::vector<std::wstring>{L"/d/z|1", L"/d/sub", L"/d/-a\\b"}));
}

// A selection is deleted whole or not at all. In the foreign case the first item is fine and only
// the second has no location, yet no request may go out for the first either.
TEST_F(DeletingDialogTest, NothingIsDeletedWhenTheSelectionCannotBeDeletedWhole) {
  struct Case {
    const char* name;
    bool foreignItem;      // an item that is no folder or file of the service
    bool cancelGathering;  // Cancel pressed while the paths are gathered
    bool emptySelection;
  };
  for (const Case& test : {Case{"foreign item", true, false, false}, Case{"cancel while gathering", false, true, false},
                           Case{"empty selection", false, false, true}}) {
    SCOPED_TRACE(test.name);
    // The journal runs on across the cases, so it is emptied to let the check below speak for this
    // case alone.
    m_manager.ClearJournal();
    Gate gathering;
    Gate cancelled;
    std::vector<DeletionItem> items;
    if (!test.emptySelection) {
      items.push_back(Entry({L"fs-1", L"/", L"first.txt"}));
      if (test.cancelGathering) {
        // Replaces the first item's locator with one that reports its arrival and then blocks, so
        // that Cancel lands while paths are being gathered. It refers to the two local gates,
        // which are declared before the dialog and so outlive it.
        items.back().locate = [&gathering, &cancelled] {
          gathering.Open();
          cancelled.Wait();
          return std::optional<EntryLocation>(EntryLocation{L"fs-1", L"/", L"first.txt"});
        };
      }
      // An empty optional from the locator marks an item that has no place in the service.
      items.push_back(test.foreignItem ? DeletionItem{[] { return std::optional<EntryLocation>(); }, [] {}}
                                       : Entry({L"fs-1", L"/", L"second.txt"}));
    }
    HVXDlgDeletingProgress dialog(*m_client);
    dialog.SetItems(std::move(items));
    DialogLoop loop(dialog);
    if (test.cancelGathering) {
      ASSERT_TRUE(gathering.Wait());
      dialog.OnCancel(loop.window);
      // Cancel only asks the worker to stop. The worker is still inside the locator here, so the
      // dialog may not end yet.
      EXPECT_FALSE(loop.Tick().ended) << "the dialog stays until its worker is done";
      cancelled.Open();
    }
    ASSERT_TRUE(loop.TickUntilEnded());
    // The result is `IDOK` even though nothing was deleted, so a caller cannot learn from it
    // whether the deletion took place.
    EXPECT_EQ(loop.window.Current().result, Com::IDOK);
    EXPECT_TRUE(Received<DelRequest>().empty());
    EXPECT_TRUE(Removed().empty());
  }
}

TEST_F(DeletingDialogTest, AFailedDeleteLeavesTheItemsAndShowsNothing) {
  m_releaseDelete.Open();
  // Three ways to fail: an error from the manager, a closed connection, and a reply of the wrong
  // type, a rename result where a delete result is due.
  for (const auto& answer : {FakeManager::Reply::Error(L"Access denied"), FakeManager::Reply::Close(),
                             FakeManager::Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::RenMethod>>())}) {
    {
      // The handler reads the answer on another thread, so it is replaced under the lock and
      // before the dialog starts.
      std::lock_guard lock(m_lock);
      m_deleteAnswer = answer;
    }
    HVXDlgDeletingProgress dialog(*m_client);
    dialog.SetItems({Entry({L"fs-1", L"/", L"keep.txt"})});
    DialogLoop loop(dialog);
    ASSERT_TRUE(loop.TickUntilEnded());
    // The last preparing text stays, and no count of deleted files is shown that the manager did
    // not confirm.
    EXPECT_EQ(loop.window.Current().status, L"Preparing: 1 of 1, please wait...");
  }
  // The journal is not cleared between rounds: three requests for three rounds means that a failed
  // delete is not sent again.
  EXPECT_EQ(Received<DelRequest>().size(), 3u);
  EXPECT_TRUE(Removed().empty());
  EXPECT_TRUE(m_desktop.desktop->errorBoxes.empty());
}

// ---- downloading ----

using MirrorRequest = CHVXReqFSpacePath<PipeTag::MirrorFile>;
using ProgressRequest = CHVXReqFSpacePath<PipeTag::GetProgressInfo>;
using CancelRequest = CHVXReqFSpacePath<PipeTag::CancelTransfer>;

// The shift is the smallest that brings the total below 2^20 = 1,048,576. For 5,000,000 a shift of
// 2 leaves 1,250,000, still too large, and 3 leaves 625,000. `INT64_MAX` has 63 bits, so 43 must
// go to leave 20.
TEST(DownloadScale, TheBarCountsInAtMostTwentyBits) {
  const std::vector<std::pair<std::int64_t, int>> cases{
      {0, 0},         {1, 0},         {1'000'000, 0},      {1'048'575, 0},
      {1'048'576, 1}, {5'000'000, 3}, {3'000'000'000, 12}, {INT64_MAX, 43}};
  for (const auto& [total, shift] : cases) {
    EXPECT_EQ(CHVXDlgProgress::ScaleShift(total), shift) << total;
    EXPECT_LT(total >> shift, 1 << CHVXDlgProgress::kBarBits) << total;
  }
}

class DownloadDialogTest : public ProgressDialogsTest {
 protected:
  DownloadDialogTest() {
    // Holds the download until the gate opens and reads the answer only afterwards, so the cancel
    // handler can still swap in an error while the request waits.
    m_manager.On<MirrorRequest>([this](const CHVXRequestBase&) {
      m_mirrorArrived.Open();
      m_releaseMirror.Wait();
      std::lock_guard lock(m_lock);
      return m_mirrorAnswer;
    });
    m_manager.On<ProgressRequest>([this](const CHVXRequestBase&) {
      std::lock_guard lock(m_lock);
      // With no answers set the request fails, as if the manager knew of no such transfer.
      if (m_progress.empty()) {
        return FakeManager::Reply::Error(L"No transfer");
      }
      FakeManager::Reply reply = m_progress.front();
      // The last answer stays in the queue, so extra ticks repeat it instead of running into the
      // error above.
      if (m_progress.size() > 1) {
        m_progress.pop_front();
      }
      return reply;
    });
    // The error is stored before the gate opens, so the waiting download cannot pick up the
    // successful path. Opening the gate under `m_lock` cannot deadlock, because the mirror handler
    // waits at the gate without holding that lock.
    m_manager.On<CancelRequest>([this](const CHVXRequestBase&) {
      std::lock_guard lock(m_lock);
      // The manager aborts the transfer: the download request ends with an error.
      m_mirrorAnswer = FakeManager::Reply::Error(L"The transfer was cancelled");
      m_releaseMirror.Open();
      return m_cancelAnswer;
    });
  }
  // The answers of the progress requests from now on, in order; the last one repeats.
  void Progress(std::vector<FakeManager::Reply> answers) {
    std::lock_guard lock(m_lock);
    m_progress.assign(answers.begin(), answers.end());
  }
  // A total of -1 plays a size that is not known yet.
  static FakeManager::Reply Counts(std::int64_t done, std::int64_t total) {
    Common::Progress progress;
    progress.done = done;
    progress.total = total;
    return FakeManager::Reply::Answer(std::make_shared<CHVXResGetProgressInfo>(true, progress));
  }
  void SetCancelAnswer(FakeManager::Reply answer) {
    std::lock_guard lock(m_lock);
    m_cancelAnswer = std::move(answer);
  }

  Gate m_mirrorArrived;
  Gate m_releaseMirror;
  std::mutex m_lock;
  // Guarded by m_lock.
  FakeManager::Reply m_mirrorAnswer =
      FakeManager::Reply::Answer(std::make_shared<CHVXResPath<PipeTag::MirrorFile>>(L"/home/u/HVX/A/report.txt"));
  FakeManager::Reply m_cancelAnswer = FakeManager::Reply::Error(L"Transfer cancelled");
  std::deque<FakeManager::Reply> m_progress;
};

// Each tick uses up one progress answer, so the four answers match the four ticks below: two
// without a total, the one that sets the scale, and one with a different total.
TEST_F(DownloadDialogTest, TheBarIsScaledAtTheFirstValidAnswerWhichAlsoEnablesCancel) {
  Progress({Counts(-1, -1), Counts(0, -1), Counts(1'000'000, 5'000'000), Counts(4'000'000, 6'000'000)});
  CHVXDlgProgress dialog(*m_client);
  dialog.SetItem(L"fs-1", L"/docs/report.txt");
  EXPECT_EQ(dialog.Title(), L"HVX Dazozuvi - Downloading");
  DialogLoop loop(dialog);
  const Shown first = loop.window.Current();
  EXPECT_EQ(first.status, L"Downloading file /docs/report.txt to the local mirror");
  EXPECT_FALSE(first.cancelEnabled);
  ASSERT_TRUE(m_mirrorArrived.Wait());

  for (int tick = 0; tick < 2; ++tick) {  // nothing known yet
    const Shown shown = loop.Tick();
    EXPECT_FALSE(shown.cancelEnabled);
    EXPECT_EQ(shown.high, 0);
    EXPECT_EQ(shown.position, 0);
  }
  const Shown known = loop.Tick();
  EXPECT_TRUE(known.cancelEnabled);
  // The total of 5,000,000 needs a shift of 3, giving a range of 625,000. The 1,000,000 bytes done
  // are shifted alike to 125,000.
  EXPECT_EQ(known.high, 625'000);
  EXPECT_EQ(known.position, 125'000);
  const Shown later = loop.Tick();
  // Scaled anew, 6,000,000 would give 750,000. Range and shift stay fixed, so 4,000,000 done
  // becomes 500,000 on the same scale.
  EXPECT_EQ(later.high, 625'000) << "the scale stays as the first answer set it";
  EXPECT_EQ(later.position, 500'000);

  m_releaseMirror.Open();
  ASSERT_TRUE(loop.TickUntilEnded());
  EXPECT_EQ(dialog.GetResultPath(), L"/home/u/HVX/A/report.txt");
  const auto mirror = Received<MirrorRequest>();
  ASSERT_EQ(mirror.size(), 1u);
  EXPECT_EQ(mirror[0]->m_filespaceId, L"fs-1");
  EXPECT_EQ(mirror[0]->m_path, L"/docs/report.txt");
  // The manager finds the transfer by filespace and path, so progress requests must name exactly
  // the pair that the download named.
  for (const auto& asked : Received<ProgressRequest>()) {
    EXPECT_EQ(asked->m_filespaceId, L"fs-1");
    EXPECT_EQ(asked->m_path, L"/docs/report.txt");
  }
}

// Zero is a known size, unlike -1, so it enables Cancel although the bar has nothing to count.
TEST_F(DownloadDialogTest, ATotalOfZeroGivesAnEmptyRangeAndEnablesCancel) {
  Progress({Counts(0, 0)});
  CHVXDlgProgress dialog(*m_client);
  dialog.SetItem(L"fs-1", L"/empty");
  DialogLoop loop(dialog);
  const Shown shown = loop.Tick();
  EXPECT_TRUE(shown.cancelEnabled);
  EXPECT_EQ(shown.high, 0);
  EXPECT_EQ(shown.position, 0);
  m_releaseMirror.Open();
  ASSERT_TRUE(loop.TickUntilEnded());
}

TEST_F(DownloadDialogTest, CancelReachesTheManagerAndTheDialogEndsWithoutAPath) {
  Progress({Counts(10, 100)});
  CHVXDlgProgress dialog(*m_client);
  dialog.SetItem(L"fs-2", L"/big.iso");
  DialogLoop loop(dialog);
  ASSERT_TRUE(m_mirrorArrived.Wait());
  // The button is enabled by the first valid progress answer, so the test waits for that before it
  // presses Cancel.
  ASSERT_TRUE(loop.TickUntil([](const Shown& shown) { return shown.cancelEnabled; }));
  dialog.OnCancel(loop.window);
  // The download was held until now. It ends only because the cancel handler opens the gate with
  // an error as the answer, which is why there is no result path.
  ASSERT_TRUE(loop.TickUntilEnded());
  EXPECT_EQ(dialog.GetResultPath(), L"");
  const auto cancels = Received<CancelRequest>();
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]->m_filespaceId, L"fs-2");
  EXPECT_EQ(cancels[0]->m_path, L"/big.iso");
}

TEST_F(DownloadDialogTest, FailingProgressAndCancelRequestsKeepTheDialogUntilItsWorkerEnds) {
  for (const auto& failure : {FakeManager::Reply::Error(L"Broken"), FakeManager::Reply::Close(),
                              FakeManager::Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::DelMethod>>())}) {
    // The previous round left the gate open. It has to be shut again, or this round's download
    // would finish before the ticks are checked.
    m_releaseMirror.Close();
    {
      std::lock_guard lock(m_lock);
      m_progress.assign({failure});
      m_cancelAnswer = failure;
    }
    // Replaces the fixture's handler, which would have opened the gate. The failing cancel now
    // leaves the download untouched.
    m_manager.On<CancelRequest>([this, failure](const CHVXRequestBase&) { return failure; });
    CHVXDlgProgress dialog(*m_client);
    dialog.SetItem(L"fs-1", L"/a.txt");
    DialogLoop loop(dialog);
    // A failed progress request neither ends the dialog nor counts as a valid answer, so Cancel
    // stays disabled and the range stays empty.
    for (int tick = 0; tick < 3; ++tick) {
      const Shown shown = loop.Tick();
      EXPECT_FALSE(shown.ended);
      EXPECT_FALSE(shown.cancelEnabled);
      EXPECT_EQ(shown.high, 0);
    }
    // Called directly, although the button is shown as disabled, to reach the failing cancel
    // request.
    dialog.OnCancel(loop.window);
    EXPECT_FALSE(loop.Tick().ended);
    m_releaseMirror.Open();
    ASSERT_TRUE(loop.TickUntilEnded());
    // The cancel did not take effect, so the download completes and its path is given as usual.
    EXPECT_EQ(dialog.GetResultPath(), L"/home/u/HVX/A/report.txt");
  }
  EXPECT_TRUE(m_desktop.desktop->errorBoxes.empty());
}

TEST_F(DownloadDialogTest, AFailedDownloadGivesNoPath) {
  m_releaseMirror.Open();
  // The third reply carries a path but belongs to a different request, so `/x` must not be taken
  // as the result.
  for (const auto& failure :
       {FakeManager::Reply::Error(L"Not found"), FakeManager::Reply::Close(),
        FakeManager::Reply::Answer(std::make_shared<CHVXResPath<PipeTag::GetMirrorPath>>(L"/x"))}) {
    {
      std::lock_guard lock(m_lock);
      m_mirrorAnswer = failure;
    }
    CHVXDlgProgress dialog(*m_client);
    dialog.SetItem(L"fs-1", L"/a.txt");
    DialogLoop loop(dialog);
    ASSERT_TRUE(loop.TickUntilEnded());
    EXPECT_EQ(dialog.GetResultPath(), L"");
  }
}

TEST_F(DownloadDialogTest, MirrorFileWithProgressShowsTheDialogAndGivesThePathOrStops) {
  std::ostringstream shown;
  // Each of the two dialogs below uses one scripted answer: the first is waited for, the second is
  // cancelled.
  Com::Site().InstallUi(std::make_shared<Com::TerminalUi>(
      &shown, std::make_shared<Com::ScriptAnswers>(std::vector<std::string>{"wait", "cancel"})));
  Progress({Counts(1, 2)});
  m_releaseMirror.Open();
  EXPECT_EQ(MirrorFileWithProgress(*m_client, {L"fs-1", L"/docs/", L"report.txt"}), L"/home/u/HVX/A/report.txt");
  EXPECT_NE(shown.str().find("[progress] HVX Dazozuvi - Downloading"), std::string::npos) << shown.str();

  // Cancelled: the manager aborts the download, which ends without a path.
  m_releaseMirror.Close();
  // The function turns an empty result path into `ExAbort`, so callers need not check for one.
  EXPECT_THROW(MirrorFileWithProgress(*m_client, {L"fs-1", L"/docs/", L"big.iso"}), Common::ExAbort);
  // Counted over both dialogs: the first one, which was left to finish, sent no cancel request.
  EXPECT_EQ(Received<CancelRequest>().size(), 1u);
}

}  // namespace
}  // namespace ExplorerTest
