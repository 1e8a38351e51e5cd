// The Synchronized Folders window on the fake manager: its rows and cell answers, the texts of the last and
// the next synchronization, the status link with its stop question, the check box, removal, opening the
// local folder, refreshes (also while the stop question is open) and the two buttons.
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "ipc/Edition.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/SyncListDialog.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "platform/FileSystem.h"
#include "sync/LocalRootGuard.h"
#include "testing/support/Eventually.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/UserAgent.h"
#include "ui/testing/RecordingLauncher.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace SyncListWindowTests {
namespace {

using namespace std::chrono_literals;
using HVXSync::IMirror;
using HVXUi::CSyncListDialog;
using HVXUiTesting::FakeManager;
using HVXUiTesting::FakeMirror;

constexpr std::chrono::milliseconds kWait = 20s;

Common::DateTime At(int year, int month, int day, int hour, int minute, int second) {
  Common::DateTime time;
  time.date = {year, month, day};
  time.time = Common::Time(hour, minute, second, 0);
  return time;
}

TEST(SyncListTextsTest, TheLastUpdateTextGivesTheSpanAndTheLocalDate) {
  ScopedQuillonEditionForTest desktopEdition(false);
  const Common::DateTime now = At(2026, 12, 15, 9, 0, 0);
  struct Case {
    const char* zone;
    Common::DateTime last;
    std::wstring text;
  };
  const Case cases[] = {
      {"UTC", Common::DateTime(), L""},
      {"UTC", At(2026, 12, 15, 8, 59, 30), L"30 secs ago (2026-12-15)"},
      {"UTC", At(2026, 12, 15, 7, 0, 0), L"2 hour(s) ago (2026-12-15)"},
      {"UTC", At(2026, 12, 12, 9, 0, 0), L"3 day(s) ago (2026-12-12)"},
      {"UTC", At(2026, 11, 17, 9, 0, 0), L"4 week(s) ago (2026-11-17)"},
      // The person's own calendar day: late in the UTC evening is the next morning ten hours east.
      {"UTC-10", At(2026, 12, 14, 20, 0, 0), L"13 hour(s) ago (2026-12-15)"},
      {"UTC+10", At(2026, 12, 15, 3, 0, 0), L"6 hour(s) ago (2026-12-14)"},
      // A time after now (the clock was set back) reads as no time.
      {"UTC", At(2026, 12, 15, 9, 5, 0), L"0 secs ago (2026-12-15)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.zone + std::string(" ") + Common::ToString(test.last));
    TestSupport::ScopedTimeZone zone(test.zone);
    EXPECT_EQ(CSyncListDialog::FormatLastUpdate(test.last, now), test.text);
  }
}

TEST(SyncListTextsTest, TheNextSyncTextIsManualWithoutAPlanAndTheRoundedWaitOtherwise) {
  ScopedQuillonEditionForTest desktopEdition(false);
  struct Case {
    std::chrono::milliseconds wait;
    std::wstring text;
  };
  const Case cases[] = {
      {0ms, L"Next Sync: Manually"},
      {1500ms, L"Next Sync: 1 secs"},
      {60s, L"Next Sync: 60 secs"},
      {61s, L"Next Sync: 1 min"},
      {90s, L"Next Sync: 2 min"},
      {3600s, L"Next Sync: 60 min"},
      {3601s, L"Next Sync: 1 hour(s)"},
      {std::chrono::hours(25), L"Next Sync: 1 day(s)"},
      {std::chrono::hours(169), L"Next Sync: 1 week(s)"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(CSyncListDialog::FormatNextSync(test.wait), test.text) << test.wait.count();
  }
}

class SyncListWindowTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  SyncListWindowTest() { manager.SetLoginState(FakeManager::LoginState::LoggedIn); }
  ~SyncListWindowTest() override {
    if (window) {
      ui.Call([&] { window->Destroy(); });
    }
  }

  std::shared_ptr<FakeMirror> AddMirror(const std::wstring& path, int state = IMirror::kRunning) {
    auto mirror = std::make_shared<FakeMirror>(path, state, L"/projects/" + path.substr(path.rfind(L'/') + 1));
    mirror->SetInfo({L"Acme", L"Design", L"Design title", {}, {}});
    mirror->SetTimeToNextSync(5min);
    manager.AddFakeMirror(mirror);
    return mirror;
  }
  void Open() {
    CSyncListDialog::Neighbours neighbours;
    neighbours.showLog = [this] { ++logShown; };
    neighbours.showStatus = [this] { ++statusShown; };
    window = ui.Call([&] {
      auto made = desktop.Create<CSyncListDialog>(nullptr, 0, manager, launcher, neighbours);
      made->CreateModeless();
      made->Show(true);
      return made;
    });
    Settle();
  }
  void Settle() { ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait)); }
  std::wstring Cell(int row, int column) {
    return ui.Call([&] {
      ManagerUi::ListCellInfo cell;
      cell.item = row;
      cell.subItem = column;
      cell.text = L"untouched";
      cell.plain = 1;
      window->Send({ManagerUi::kListCellInfoMessage, 0, reinterpret_cast<std::intptr_t>(&cell)});
      EXPECT_EQ(cell.plain, 0) << "the flag byte is cleared for every query";
      return cell.text;
    });
  }
  // Clicks the centre of a part of the row, as the person would.
  void ClickPart(int row, UiKit::PixelRect ManagerUi::SyncRowLayout::*part, bool twice = false) {
    const UiKit::PixelRect rect = ui.Call([&] { return window->GetList()->GetRowView(row).layout.*part; });
    const int x = (rect.left + rect.right) / 2;
    const int y = (rect.top + rect.bottom) / 2;
    const UiKit::WindowId id = window->GetId();
    ASSERT_TRUE(twice ? user.DoubleClickCell(desktop, id, CSyncListDialog::kListId, row, 0, x, y)
                      : user.ClickCell(desktop, id, CSyncListDialog::kListId, row, 0, x, y));
  }
  void Act(int row, int action, bool valid = true, unsigned message = ManagerUi::kListClickMessage) {
    ui.Call([&] {
      const ManagerUi::SyncRowAction record{row, action, valid};
      window->Send({message, 0, reinterpret_cast<std::intptr_t>(&record)});
    });
  }
  void Refresh(std::uintptr_t periodic = 1) {
    ASSERT_TRUE(desktop.Post(window->GetId(), {CSyncListDialog::kRefreshMessage, periodic, 0}));
    Settle();
  }
  std::size_t Rows() {
    return ui.Call([&] { return window->GetRowCount(); });
  }
  int ListCount() {
    return ui.Call([&] { return window->GetList()->GetItemCount(); });
  }
  std::vector<FakeManager::Call> CallsNamed(const std::wstring& name) {
    std::vector<FakeManager::Call> found;
    for (const FakeManager::Call& call : manager.Calls()) {
      if (call.name == name) found.push_back(call);
    }
    return found;
  }

  ScopedQuillonEditionForTest desktopEdition{false};
  Platform::ScopedInternetConnectedForTest online{true};
  TestSupport::TempFolder folder{"sync-list"};
  FakeManager manager{folder.path()};
  UiKitTesting::RecordingLauncher launcher;
  UiKitTesting::TaskThread ui{"sync-list-ui"};
  std::shared_ptr<CSyncListDialog> window;
  std::atomic<int> logShown{0};
  std::atomic<int> statusShown{0};
};

TEST_F(SyncListWindowTest, TheWindowShowsItsCaptionIconColumnsAndOneRowPerMirror) {
  AddMirror(L"/home/ann/Projects");
  AddMirror(L"/home/ann/Photos");
  Open();
  const auto shown = user.Read(desktop, window->GetId());
  EXPECT_EQ(shown->text, L"HVX Dazozuvi - Synchronized Folders");
  EXPECT_EQ(shown->icon, 1004);
  EXPECT_EQ(Rows(), 2U);
  EXPECT_EQ(ListCount(), 2);
  const auto columns = ui.Call([&] {
    std::vector<std::pair<std::wstring, int>> found;
    for (int column = 0; column < window->GetList()->GetColumnCount(); ++column) {
      const UiKit::ListColumn& c = window->GetList()->GetColumn(column);
      found.emplace_back(c.title, c.width);
    }
    return found;
  });
  ASSERT_EQ(columns.size(), 7U);
  const std::pair<std::wstring, int> firstFive[] = {{L"Local Folder", 200},
                                                    {L"Organization", 100},
                                                    {L"Filespace", 100},
                                                    {L"Folder", 180},
                                                    {L"Last Update Time", 100}};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(columns[i], firstFive[i]);
  EXPECT_EQ(columns[5], (std::pair<std::wstring, int>{L"", 20}));
  // The last column fills the list but for the scroll bar, so a row spans the list's width.
  const int listWidth = ui.Call([&] { return window->GetControlRect(CSyncListDialog::kListId)->Width(); });
  EXPECT_EQ(columns[6].second, listWidth - 17 - 700);
  // The rows show the mirrors' paths, in the manager's order.
  EXPECT_EQ(Cell(0, ManagerUi::kColumnLocalPath), L"/home/ann/Projects");
  EXPECT_EQ(Cell(1, ManagerUi::kColumnLocalPath), L"/home/ann/Photos");
  // Its minimum size is the size it opened with.
  const auto sizes = ui.Call([&] { return std::make_pair(window->GetMinimumSize(), window->GetClientRect()); });
  EXPECT_EQ(sizes.first.Width(), sizes.second.Width());
  EXPECT_EQ(sizes.first.Height(), sizes.second.Height());
}

TEST_F(SyncListWindowTest, TheCellsAnswerFromTheRowAndFromTheMirrorAtTheTimeOfTheQuery) {
  auto mirror = AddMirror(L"/home/ann/Projects");
  mirror->SetLastSuccessfulSyncTime(
      Common::DateTimeFromPtime(boost::posix_time::second_clock::universal_time() - boost::posix_time::hours(2)));
  IMirror::ProgressInfo progress;
  progress.total = 10485760;
  progress.done = 5242880;
  progress.rate = 65536;
  progress.phase = 2;
  mirror->SetProgressInfo(progress);
  Open();
  using namespace ManagerUi;
  EXPECT_EQ(Cell(0, kColumnLocalPath), L"/home/ann/Projects");
  EXPECT_EQ(Cell(0, kColumnFilespace), L"Design");
  EXPECT_EQ(Cell(0, kColumnRemotePath), L"/projects/Projects");
  EXPECT_EQ(Cell(0, kColumnLastUpdate).substr(0, 14), L"2 hour(s) ago ");
  EXPECT_EQ(Cell(0, kColumnAutomaticSync), L"1");
  EXPECT_EQ(Cell(0, kColumnNextSync), L"Next Sync: 5 min");
  EXPECT_EQ(Cell(0, kColumnProgress), L"10485760,5242880,65536,2");
  EXPECT_EQ(Cell(0, kColumnSyncMode), L"1");
  EXPECT_EQ(Cell(0, kColumnMissing), L"0");
  // Columns 7 to 11 ask the mirror each time; no reload is needed.
  mirror->SetAutomaticSync(false);
  mirror->SetTimeToNextSync(0ms);
  mirror->SetProgressInfo({});
  mirror->SetSyncMode(IMirror::kFromServiceOnly);
  mirror->SetState(IMirror::kFailedToOpen);
  EXPECT_EQ(Cell(0, kColumnAutomaticSync), L"0");
  EXPECT_EQ(Cell(0, kColumnNextSync), L"Next Sync: Manually");
  EXPECT_EQ(Cell(0, kColumnProgress), L"-1,-1,-1,0") << "unknown amounts and speed";
  EXPECT_EQ(Cell(0, kColumnSyncMode), L"2");
  EXPECT_EQ(Cell(0, kColumnMissing), L"1");
  // A never synchronized mirror has no last update; a row past the end is not answered.
  mirror->SetLastSuccessfulSyncTime({});
  Refresh();
  EXPECT_EQ(Cell(0, kColumnLastUpdate), L"");
  EXPECT_EQ(Cell(1, kColumnLocalPath), L"untouched");
  EXPECT_EQ(Cell(-1, kColumnLocalPath), L"untouched");
}

TEST_F(SyncListWindowTest, TheStatusLinkSyncsStopsOrResumesByTheMirrorsState) {
  struct Case {
    const char* name;
    int state;
    int phase;
    bool processing;
    std::optional<int> answer;  // the stop question's answer; none: no question
    int syncNow;
    int cancel;
    int restart;
  };
  const Case cases[] = {
      {"idle", IMirror::kRunning, 0, false, std::nullopt, 1, 0, 0},
      {"missing folder", IMirror::kFailedToOpen, 0, false, std::nullopt, 0, 0, 1},
      {"syncing, No", IMirror::kRunning, 1, false, UiKit::kResultNo, 0, 0, 0},
      {"transferring, No", IMirror::kRunning, 2, true, UiKit::kResultNo, 0, 0, 0},
      {"syncing, Yes before processing", IMirror::kRunning, 1, false, UiKit::kResultYes, 0, 1, 0},
      {"transferring, Yes while processing", IMirror::kRunning, 2, true, UiKit::kResultYes, 0, 0, 1},
      {"stop requested", IMirror::kRunning, 3, false, std::nullopt, 0, 0, 0},
  };
  auto mirror = AddMirror(L"/home/ann/Projects");
  Open();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    IMirror::ProgressInfo progress;
    progress.phase = test.phase;
    mirror->SetState(test.state);
    mirror->SetProgressInfo(progress);
    mirror->SetSyncing(test.processing);
    const int syncNow = mirror->SyncNowCalls();
    const int cancel = mirror->CancelSyncCalls();
    const int restart = mirror->RestartCalls();
    const std::size_t boxes = user.Boxes().size();
    if (test.answer) user.QueueAnswer(*test.answer);
    ui.Call([&] { window->GetList()->RedrawRows(0, 0); });
    Settle();
    ClickPart(0, &ManagerUi::SyncRowLayout::statusLink);
    Settle();
    // A restart runs on a thread of its own; the row reads the mirror's progress again once it is over.
    EXPECT_TRUE(TestSupport::Eventually([&] {
      return mirror->RestartCalls() - restart == test.restart &&
             Cell(0, ManagerUi::kColumnProgress) == CSyncListDialog::FormatProgress(progress);
    }));
    EXPECT_EQ(mirror->SyncNowCalls() - syncNow, test.syncNow);
    EXPECT_EQ(mirror->CancelSyncCalls() - cancel, test.cancel);
    EXPECT_EQ(mirror->RestartCalls() - restart, test.restart);
    const auto asked = user.Boxes();
    ASSERT_EQ(asked.size() - boxes, test.answer ? 1U : 0U);
    if (test.answer) {
      EXPECT_EQ(asked.back()->GetText(), L"Are you sure you want to cancel the sync?");
      EXPECT_EQ(asked.back()->GetCaption(), L"Stop syncing");
      EXPECT_EQ(asked.back()->GetStyle(), UiKit::kBoxYesNo | UiKit::kBoxIconQuestion);
      EXPECT_EQ(asked.back()->GetOwner(), window->GetId());
    }
  }
}

// The rows lock is not held while the question is open: the refreshes the main form keeps posting run in
// the question's loop on the same thread, and the answer still reaches the mirror of the clicked row.
TEST_F(SyncListWindowTest, RefreshesRunWhileTheStopQuestionIsOpen) {
  auto mirror = AddMirror(L"/home/ann/Projects");
  IMirror::ProgressInfo progress;
  progress.phase = 2;
  mirror->SetProgressInfo(progress);
  Open();
  user.ExpectBox();
  ClickPart(0, &ManagerUi::SyncRowLayout::statusLink);
  const std::shared_ptr<UiKit::MessageBoxQuestion> box = user.WaitForOpenBox(kWait);
  ASSERT_NE(box, nullptr);
  AddMirror(L"/home/ann/Photos");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(desktop.Post(window->GetId(), {CSyncListDialog::kRefreshMessage, 1, 0}));
  }
  EXPECT_TRUE(TestSupport::Eventually([&] { return Rows() == 2U && ListCount() == 2; }))
      << "the refresh waits for the question";
  box->Answer(UiKit::kResultYes);
  Settle();
  EXPECT_EQ(mirror->CancelSyncCalls(), 1);
  EXPECT_EQ(mirror->RestartCalls(), 0);
}

// "Resume sync" and "Stop sync" (once the changes are being carried out) restarted the folder on the
// window's thread, and a restart waits for the engine's threads: the window stood still meanwhile. The
// restart runs on a thread of its own; meanwhile the window answers, the row shows the restart (its status
// and no link, so a second click asks nothing more), and the row follows the mirror again once it is over.
TEST_F(SyncListWindowTest, ARestartRunsBesideTheWindowWhichShowsItInTheRow) {
  struct Case {
    const char* name;
    int state;
    int phase;
    std::optional<int> answer;  // the stop question's
    std::wstring status;
    std::wstring progressState;
    std::wstring missing;
  };
  const Case cases[] = {
      {"resume", IMirror::kFailedToOpen, 0, std::nullopt, L"Resuming", L"4", L"1"},
      {"stop while transferring", IMirror::kRunning, 2, UiKit::kResultYes, L"Stop syncing", L"3", L"1"},
  };
  std::vector<std::shared_ptr<FakeMirror>> mirrors;
  std::vector<IMirror::ProgressInfo> progress;
  // Each restart waits until the test lets it end, as a stop waits for the engine.
  std::vector<std::shared_ptr<std::promise<void>>> releases;
  for (const Case& test : cases) {
    mirrors.push_back(AddMirror(L"/home/ann/" + Common::FromUtf8(test.name), test.state));
    progress.emplace_back().phase = test.phase;
    mirrors.back()->SetProgressInfo(progress.back());
    mirrors.back()->SetSyncing(test.phase == 2);
    releases.push_back(std::make_shared<std::promise<void>>());
    mirrors.back()->SetRestartHook([released = releases.back()->get_future().share()] { released.wait(); });
  }
  // A failed step returns with restarts still held: they end with the case, before the window goes.
  struct ReleaseAtTheEnd {
    std::vector<std::shared_ptr<std::promise<void>>>& releases;
    std::vector<bool> done;
    void Now(std::size_t row) {
      if (done.size() <= row) done.resize(row + 1, false);
      if (!done[row]) releases[row]->set_value();
      done[row] = true;
    }
    ~ReleaseAtTheEnd() {
      for (std::size_t row = 0; row < releases.size(); ++row) Now(row);
    }
  } release{releases, {}};
  Open();
  std::size_t rows = Rows();
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    const Case& test = cases[row];
    const int at = static_cast<int>(row);
    SCOPED_TRACE(test.name);
    if (test.answer) user.QueueAnswer(*test.answer);
    ClickPart(at, &ManagerUi::SyncRowLayout::statusLink);
    ASSERT_TRUE(TestSupport::Eventually([&] { return mirrors[row]->RestartCalls() == 1; }));
    ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait)) << "the window waits for the restart";

    // The window answers while the restart waits: a refresh, the cells, a click on the link again.
    AddMirror(L"/home/ann/Other " + std::to_wstring(row));
    Refresh();
    EXPECT_EQ(Rows(), ++rows);
    EXPECT_EQ(Cell(at, ManagerUi::kColumnProgress), L"0,0,0," + test.progressState);
    EXPECT_EQ(Cell(at, ManagerUi::kColumnMissing), test.missing);
    const auto shown = ui.Call([&] {
      const ManagerUi::SyncFolderRowView& view = window->GetList()->GetRowView(at);
      return std::make_pair(view.StatusText(), view.linkLabel);
    });
    EXPECT_EQ(shown.first, test.status);
    EXPECT_EQ(shown.second, L"");
    EXPECT_FALSE(ui.Call([&] { return window->GetList()->GetRowView(at).checkBoxShown; }))
        << "the box would switch a folder that is being restarted";
    const std::size_t boxes = user.Boxes().size();
    Act(at, ManagerUi::kActionStatusLink);
    Settle();
    EXPECT_EQ(user.Boxes().size(), boxes) << "a second click asked again";
    EXPECT_EQ(mirrors[row]->RestartCalls(), 1);

    release.Now(row);
    EXPECT_TRUE(TestSupport::Eventually(
        [&] { return Cell(at, ManagerUi::kColumnProgress) == CSyncListDialog::FormatProgress(progress[row]); }));
    EXPECT_EQ(mirrors[row]->RestartCalls(), 1);
  }
}

// A resume that the folder refused (it is gone, or another folder stands in its place) is told in a box,
// in the words the log gives; a resume that succeeded, or a stop, asks nothing.
TEST_F(SyncListWindowTest, AResumeTheFolderRefusedIsToldInTheWordsOfTheLog) {
  auto mirror = AddMirror(L"/home/ann/Projects", IMirror::kFailedToOpen);
  const HVXSync::ExLocalFolderLost replaced(HVXSync::ExLocalFolderLost::Replaced, L"/home/ann/Projects");
  // The hook is the mirror's own: it holds the mirror by a plain pointer.
  FakeMirror* const restarted = mirror.get();
  mirror->SetRestartHook([restarted, replaced] {
    restarted->SetState(IMirror::kFailedToOpen, {std::make_shared<HVXSync::ExLocalFolderLost>(replaced)});
  });
  Open();
  user.ExpectBox();
  ClickPart(0, &ManagerUi::SyncRowLayout::statusLink);
  const std::shared_ptr<UiKit::MessageBoxQuestion> box = user.WaitForOpenBox(kWait);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetText(), HVXSync::LocalRootGuard::LostEvent(replaced).m_text);
  EXPECT_EQ(box->GetCaption(), L"HVX Dazozuvi");
  EXPECT_EQ(box->GetOwner(), window->GetId());
  box->Answer(UiKit::kResultOk);
  Settle();

  // The folder itself back: the resume opens it, and nothing is said.
  mirror->SetRestartHook([restarted] { restarted->SetState(IMirror::kLoading, {}); });
  const std::size_t boxes = user.Boxes().size();
  ClickPart(0, &ManagerUi::SyncRowLayout::statusLink);
  ASSERT_TRUE(TestSupport::Eventually(
      [&] { return mirror->RestartCalls() == 2 && Cell(0, ManagerUi::kColumnMissing) == L"0"; }));
  Settle();
  EXPECT_EQ(user.Boxes().size(), boxes);
}

// "Last Sync" moved with a synchronization that failed: the row shows the last one that succeeded.
TEST_F(SyncListWindowTest, TheLastUpdateIsTheLastSynchronizationThatSucceeded) {
  auto mirror = AddMirror(L"/home/ann/Projects");
  const auto now = boost::posix_time::second_clock::universal_time();
  mirror->SetLastSuccessfulSyncTime(Common::DateTimeFromPtime(now - boost::posix_time::hours(3)));
  mirror->SetLastSyncTime(Common::DateTimeFromPtime(now - boost::posix_time::seconds(5)));
  Open();
  EXPECT_EQ(Cell(0, ManagerUi::kColumnLastUpdate).substr(0, 14), L"3 hour(s) ago ");
  mirror->SetLastSuccessfulSyncTime({});
  Refresh();
  EXPECT_EQ(Cell(0, ManagerUi::kColumnLastUpdate), L"");
}

TEST_F(SyncListWindowTest, TheCheckBoxSwitchesAutomaticSynchronization) {
  auto mirror = AddMirror(L"/home/ann/Projects");
  Open();
  ClickPart(0, &ManagerUi::SyncRowLayout::checkBox);
  Settle();
  EXPECT_FALSE(mirror->IsAutomaticSync());
  EXPECT_EQ(Cell(0, ManagerUi::kColumnAutomaticSync), L"0");
  ClickPart(0, &ManagerUi::SyncRowLayout::checkBox);
  Settle();
  EXPECT_TRUE(mirror->IsAutomaticSync());
  EXPECT_EQ(ui.Call([&] { return window->GetList()->GetRowView(0).checked; }), true);
}

TEST_F(SyncListWindowTest, TheRemoveLinkAsksTheManagerToBreakTheSynchronization) {
  AddMirror(L"/home/ann/Projects");
  AddMirror(L"/home/ann/Photos");
  Open();
  ClickPart(1, &ManagerUi::SyncRowLayout::removeLink);
  Settle();
  const auto calls = CallsNamed(L"BreakSync");
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].path, L"/home/ann/Photos");
  // The row stays until the next refresh shows the manager's mirrors.
  EXPECT_EQ(Rows(), 2U);
}

TEST_F(SyncListWindowTest, OnlyADoubleClickOnTheLocalPathOpensTheFolder) {
  auto mirror = AddMirror(L"/home/ann/-Projects: a\\b");
  Open();
  ClickPart(0, &ManagerUi::SyncRowLayout::location, true);
  ClickPart(0, &ManagerUi::SyncRowLayout::nextSync, true);
  Settle();
  EXPECT_TRUE(launcher.Opens().empty());
  ClickPart(0, &ManagerUi::SyncRowLayout::localPath, true);
  Settle();
  using Opened = UiKitTesting::RecordingLauncher::Opened;
  EXPECT_EQ(launcher.Opens(), (std::vector<Opened>{{Opened::Kind::kPath, L"/home/ann/-Projects: a\\b"}}));
}

TEST_F(SyncListWindowTest, ActionsOutsideTheLinksOrPastTheRowsDoNothing) {
  auto mirror = AddMirror(L"/home/ann/Projects");
  Open();
  struct Case {
    const char* name;
    int row;
    int action;
    bool valid;
    unsigned message;
  };
  const Case cases[] = {
      {"a click beside the links", 0, ManagerUi::kActionStatusLink, false, ManagerUi::kListClickMessage},
      {"a row that went away", 1, ManagerUi::kActionStatusLink, true, ManagerUi::kListClickMessage},
      {"a removal of a row that went away", 1, ManagerUi::kActionRemove, true, ManagerUi::kListClickMessage},
      {"a negative row", -1, ManagerUi::kActionAutoSyncOff, true, ManagerUi::kListClickMessage},
      {"a double click on a link", 0, ManagerUi::kActionStatusLink, true, ManagerUi::kListDoubleClickMessage},
      {"a double click past the rows", 3, ManagerUi::kActionLocalPath, true, ManagerUi::kListDoubleClickMessage},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Act(test.row, test.action, test.valid, test.message);
  }
  Settle();
  EXPECT_EQ(mirror->SyncNowCalls(), 0);
  EXPECT_TRUE(mirror->IsAutomaticSync());
  EXPECT_TRUE(CallsNamed(L"BreakSync").empty());
  EXPECT_TRUE(launcher.Opens().empty());
}

TEST_F(SyncListWindowTest, ARefreshReloadsTheRowsUnlessTheWindowIsMinimized) {
  Open();
  EXPECT_EQ(Rows(), 0U);
  EXPECT_EQ(ListCount(), 0);
  AddMirror(L"/home/ann/Projects");
  Refresh(0);
  EXPECT_EQ(Rows(), 1U);
  EXPECT_EQ(ListCount(), 1);
  EXPECT_EQ(ui.Call([&] { return window->GetList()->GetRowViewCount(); }), 1U);
  // Minimized: the rows stay as they were.
  ASSERT_TRUE(desktop.Post(window->GetId(), {HVXUi::kSizeMessage, HVXUi::kSizeMinimized, 0}));
  AddMirror(L"/home/ann/Photos");
  Refresh();
  EXPECT_EQ(Rows(), 1U);
  ui.Call([&] { window->Restore(); });
  EXPECT_EQ(Rows(), 1U) << "restoring shows the last reload until the next refresh";
  Refresh();
  EXPECT_EQ(Rows(), 2U);
  EXPECT_EQ(ListCount(), 2);
}

TEST_F(SyncListWindowTest, TheButtonsOpenTheLogAndTheStatusAndCloseOnlyHides) {
  Open();
  const UiKit::WindowId id = window->GetId();
  ASSERT_TRUE(user.Click(desktop, id, CSyncListDialog::kViewLogId));
  ASSERT_TRUE(user.Click(desktop, id, CSyncListDialog::kTransferStatusId));
  Settle();
  EXPECT_EQ(logShown, 1);
  EXPECT_EQ(statusShown, 1);
  ASSERT_TRUE(user.Click(desktop, id, UiKit::kResultCancel));
  Settle();
  EXPECT_FALSE(user.Read(desktop, id)->visible);
  EXPECT_FALSE(window->IsDestroyed());
  // Hidden, it still follows the manager.
  AddMirror(L"/home/ann/Projects");
  Refresh();
  EXPECT_EQ(Rows(), 1U);
}

}  // namespace
}  // namespace SyncListWindowTests
