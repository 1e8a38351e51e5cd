// The Synchronized Folders window and the Synchronization Log window on the screen: each made by its own
// code from its template on the fake manager, shown by the GTK presenter with real rows, screenshots kept;
// and Copy Log's report on the desktop's clipboard, also while a program whose path is not UTF-8 runs.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/SyncListDialog.h"
#include "manager/ui/SystemReport.h"
#include "manager/ui/ViewSyncLogDlg.h"
#include "platform/FileSystem.h"
#include "testing/support/ProgramProcess.h"
#include "testing/support/TempFolder.h"
#include "ui/gtk/DesktopClipboard.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/gtk/tests/XLooks.h"
#include "ui/testing/RecordingLauncher.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

using HVXUiTesting::FakeManager;
using HVXUiTesting::FakeMirror;

class SyncWindowsShownTest : public GtkTest {
 protected:
  SyncWindowsShownTest() {
    resources = HVXUi::MakeManagerResources([](unsigned id) { return LoadAppString(id); });
    manager.SetLoginState(FakeManager::LoginState::LoggedIn);
  }
  // The row of the list's page that holds `text` in a cell; -1 for none.
  static int RowHolding(const UiGtk::ShownState& shown, const std::wstring& text) {
    for (std::size_t row = 0; row < shown.cells.size(); ++row) {
      for (const std::wstring& cell : shown.cells[row]) {
        if (cell.find(text) != std::wstring::npos) return static_cast<int>(row);
      }
    }
    return -1;
  }
  std::string Dump(const UiGtk::ShownState& shown) {
    std::string dump;
    for (std::size_t row = 0; row < shown.cells.size(); ++row) {
      for (const std::wstring& cell : shown.cells[row])
        dump += std::to_string(row) + ": " + Common::ToUtf8(cell) + "\n";
    }
    return dump;
  }

  // A folder of one of Acme's filespaces on the fake manager.
  std::shared_ptr<FakeMirror> AddFolder(const std::wstring& path, HVXSync::IMirror::State state,
                                        const std::wstring& remotePath, const std::wstring& filespace = L"Design") {
    auto mirror = std::make_shared<FakeMirror>(path, state, remotePath);
    mirror->SetInfo({L"Acme", filespace, filespace, {}, {}});
    manager.AddFakeMirror(mirror);
    return mirror;
  }
  // The Synchronized Folders window made on the fake manager and shown; its X window in `shownWindow`.
  std::shared_ptr<HVXUi::CSyncListDialog> OpenFoldersWindow(UiKitTesting::RecordingLauncher& launcher,
                                                            HVXUi::CSyncListDialog::Neighbours neighbours = {}) {
    std::shared_ptr<HVXUi::CSyncListDialog> window;
    ui.Call([&] {
      window = desktop->Create<HVXUi::CSyncListDialog>(nullptr, 0, manager, launcher, neighbours);
      window->CreateModeless();
      window->Show(true);
    });
    shownWindow = ShownWindow(LoadAppString(kStrProductName) + L" - Synchronized Folders");
    return window;
  }
  // The Synchronization Log window (with the Copy Log report given) made on the fake manager and shown; its
  // X window in `shownWindow`.
  std::shared_ptr<HVXUi::CHVXViewSyncLogDlg> OpenLogWindow(HVXUi::CHVXViewSyncLogDlg::ReportBuilder report = {}) {
    std::shared_ptr<HVXUi::CHVXViewSyncLogDlg> window;
    ui.Call([&] {
      window = desktop->Create<HVXUi::CHVXViewSyncLogDlg>(nullptr, 0, manager, std::move(report));
      window->ShowLog();
    });
    shownWindow = ShownWindow(LoadAppString(kStrProductName) + L" - Synchronization Log");
    return window;
  }
  template <class W>
  void Close(std::shared_ptr<W>& window) {
    ui.Call([&] {
      window->Destroy();
      window.reset();
    });
  }
  // Waits until rows of the list show each of `texts`; what the list showed last goes to `shown`.
  ::testing::AssertionResult ListShows(UiKit::WindowId list, const std::vector<std::wstring>& texts,
                                       UiGtk::ShownState& shown) {
    const bool all = TestSupport::Eventually(
        [&] {
          const std::optional<UiGtk::ShownState> now = presenter->InspectForTest(list);
          if (!now) return false;
          shown = *now;
          return std::all_of(texts.begin(), texts.end(),
                             [&](const std::wstring& text) { return RowHolding(shown, text) >= 0; });
        },
        kWait);
    return all ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << Dump(shown);
  }
  // An error of the folder /home/ann/Projects in the fake manager's log, waited for until the log holds its
  // first line.
  bool LogError(const std::wstring& text) {
    manager.LogEvent(Common::LogIssuerInformation(L"Mirror", L"/home/ann/Projects"),
                     CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Error, L"", L"", text));
    const std::wstring firstLine = text.substr(0, text.find(L'\n'));
    return TestSupport::Eventually(
        [&] {
          std::wstring logged;
          manager.GetLog()->GetText(logged);
          return logged.find(firstLine) != std::wstring::npos;
        },
        kWait);
  }

  ScopedQuillonEditionForTest desktopEdition{false};
  Platform::ScopedInternetConnectedForTest online{true};
  TestSupport::TempFolder folder{"sync-windows"};
  FakeManager manager{folder.path(), 5s};
  UiKitTesting::TaskThread ui{"sync-windows-ui"};
  unsigned long shownWindow = 0;  // the X window of the window opened last
};

TEST_F(SyncWindowsShownTest, TheSynchronizedFoldersWindowShowsOneRowPerFolder) {
  AddFolder(L"/home/ann/Projects", HVXSync::IMirror::kRunning, L"/projects/")
      ->SetTimeToNextSync(std::chrono::minutes(5));
  AddFolder(L"/home/ann/Old", HVXSync::IMirror::kFailedToOpen, L"/archive/", L"Archive");
  UiKitTesting::RecordingLauncher launcher;
  std::shared_ptr<HVXUi::CSyncListDialog> window = OpenFoldersWindow(launcher);
  ASSERT_NE(shownWindow, 0U);
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  UiGtk::ShownState shown;
  EXPECT_TRUE(ListShows(list, {L"Projects", L"Old"}, shown));
  EXPECT_EQ(RowHolding(shown, L"Projects"), 0);
  EXPECT_EQ(RowHolding(shown, L"Old"), 1);
  EXPECT_EQ(RowHolding(shown, L"Sync now"), 0);
  EXPECT_EQ(RowHolding(shown, L"Resume sync"), 1);
  EXPECT_EQ(RowHolding(shown, L"Next Sync: 5 min"), 0);
  KeepEndScreenshots();
  Close(window);
}

// Each command of a row takes a real click where the row draws it: the status link (Sync now, then Stop sync
// with its question), the automatic-sync check box, a double click on the local path, and Remove sync.
TEST_F(SyncWindowsShownTest, EachRowCommandTakesAClickWhereTheRowDrawsIt) {
  const auto projects = AddFolder(L"/home/ann/Projects", HVXSync::IMirror::kRunning, L"/projects/");
  projects->SetAutomaticSync(true);
  UiKitTesting::RecordingLauncher launcher;
  std::shared_ptr<HVXUi::CSyncListDialog> window = OpenFoldersWindow(launcher);
  const unsigned long shown = shownWindow;
  ASSERT_NE(shown, 0U);
  WaitUntilSettled(window->GetId());
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  // Where the row draws a text, or its check box, on the screen.
  const auto drawn = [&](const std::function<bool(const UiKit::DrawOp&)>& match) {
    std::optional<UiGtk::ScreenRect> rect;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] { return (rect = presenter->LocateDrawnForTest(list, 0, match)).has_value(); }, kWait));
    return rect.value_or(UiGtk::ScreenRect());
  };
  const auto text = [](const std::wstring& wanted) {
    return [wanted](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kText && op.text == wanted; };
  };
  const auto clickOn = [&](const std::function<bool(const UiKit::DrawOp&)>& match, int clicks = 1) {
    const UiGtk::ScreenRect rect = drawn(match);
    // A link's text starts at its left: its middle is a little way in from there.
    ClickAt(rect.x + std::min(rect.width / 2, 20), rect.y + rect.height / 2, clicks);
  };

  EXPECT_TRUE(RepeatUntil([&] { clickOn(text(L"Sync now")); }, [&] { return projects->SyncNowCalls() > 0; }));

  EXPECT_TRUE(RepeatUntil([&] { clickOn([](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kCheckBox; }); },
                          [&] { return !projects->IsAutomaticSync(); }));
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        const std::optional<UiGtk::ScreenRect> box = presenter->LocateDrawnForTest(
            list, 0, [](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kCheckBox && op.check == 0; });
        return box.has_value();
      },
      kWait))
      << "the box does not show itself cleared";

  // The toolkit takes two clicks as one double click only when the X server stamps them close enough.
  EXPECT_TRUE(RepeatUntil([&] { clickOn(text(L"/home/ann/Projects"), 2); }, [&] { return !launcher.Opens().empty(); }));
  using Opened = UiKitTesting::RecordingLauncher::Opened;
  EXPECT_EQ(launcher.Opens().front(), (Opened{Opened::Kind::kPath, L"/home/ann/Projects"}));

  // While it transfers the link stops it, once the person says yes.
  HVXSync::IMirror::ProgressInfo transferring;
  transferring.total = 1000;
  transferring.done = 250;
  transferring.rate = 100;
  transferring.phase = HVXSync::IMirror::ProgressInfo::kTransferring;
  projects->SetProgressInfo(transferring);
  desktop->Post(window->GetId(), {HVXUi::CSyncListDialog::kRefreshMessage, 0, 0});
  const std::wstring stopCaption = LoadAppString(3);
  std::optional<UiGtk::ScreenRect> yes;
  EXPECT_TRUE(RepeatUntil(
      [&] { clickOn(text(LoadAppString(2))); },
      [&] { return (yes = presenter->LocateBoxButtonForTest(stopCaption, UiKit::kResultYes)).has_value(); }));
  ASSERT_TRUE(yes);
  ScreenshotOfScreen("stop-question");
  EXPECT_TRUE(RepeatUntil(
      [&] {
        if (const auto button = presenter->LocateBoxButtonForTest(stopCaption, UiKit::kResultYes)) {
          ClickAt(button->x + button->width / 2, button->y + button->height / 2);
        }
      },
      [&] { return projects->CancelSyncCalls() > 0; }));
  Screenshot(shown, "transferring");

  EXPECT_TRUE(RepeatUntil([&] { clickOn(text(LoadAppString(1298))); },
                          [&] {
                            for (const FakeManager::Call& call : manager.Calls()) {
                              if (call.name == L"BreakSync" && call.path == L"/home/ann/Projects") return true;
                            }
                            return false;
                          }));
  KeepEndScreenshots();
  Close(window);
}

// "Resume sync" restarted the folder on the window's thread, and a restart waits for the engine's threads
// (a stop waits for transfers to end): the window stood still meanwhile. With the restart held, the row
// shows the resume at once, without its link, and the window answers a click: Transfer Status opens. Once
// the restart is over the row shows the folder again.
TEST_F(SyncWindowsShownTest, AResumeRunsBesideTheWindowWhichShowsItInTheRow) {
  const auto old = AddFolder(L"/home/ann/Old", HVXSync::IMirror::kFailedToOpen, L"/archive/", L"Archive");
  auto release = std::make_shared<std::promise<void>>();
  old->SetRestartHook([released = release->get_future().share()] { released.wait(); });
  std::atomic<int> statusShown{0};
  HVXUi::CSyncListDialog::Neighbours neighbours;
  neighbours.showStatus = [&] { ++statusShown; };
  UiKitTesting::RecordingLauncher launcher;
  std::shared_ptr<HVXUi::CSyncListDialog> window = OpenFoldersWindow(launcher, neighbours);
  // A failed step returns with the restart still held: it ends before the window goes, which waits for it.
  struct Release {
    std::shared_ptr<std::promise<void>> promise;
    bool done = false;
    void Now() {
      if (!std::exchange(done, true)) promise->set_value();
    }
    ~Release() { Now(); }
  } releaseAtTheEnd{release};
  ASSERT_NE(shownWindow, 0U);
  WaitUntilSettled(window->GetId());
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  const UiKit::WindowId statusButton =
      ui.Call([&] { return window->GetChild(HVXUi::CSyncListDialog::kTransferStatusId)->GetId(); });
  UiGtk::ShownState shown;
  ASSERT_TRUE(ListShows(list, {L"Resume sync"}, shown));
  std::optional<UiGtk::ScreenRect> link;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        return (link = presenter->LocateDrawnForTest(list, 0,
                                                     [](const UiKit::DrawOp& op) {
                                                       return op.kind == UiKit::DrawOp::kText &&
                                                              op.text == L"Resume sync";
                                                     }))
            .has_value();
      },
      kWait));
  EXPECT_TRUE(RepeatUntil([&] { ClickAt(link->x + std::min(link->width / 2, 20), link->y + link->height / 2); },
                          [&] { return old->RestartCalls() > 0; }));

  EXPECT_TRUE(ListShows(list, {L"Resuming"}, shown));
  EXPECT_EQ(RowHolding(shown, L"Resume sync"), -1) << "the link is still there";
  // The status has the room of the row's other states ("Stop syncing"): it is read whole, not "Resuming s...".
  EXPECT_EQ(shown.cutTexts, std::vector<std::wstring>{});
  Screenshot(shownWindow, "resuming");
  std::optional<UiGtk::ScreenRect> button;
  ASSERT_TRUE(
      TestSupport::Eventually([&] { return (button = presenter->LocateForTest(statusButton)).has_value(); }, kWait));
  EXPECT_TRUE(RepeatUntil([&] { ClickAt(button->x + button->width / 2, button->y + button->height / 2); },
                          [&] { return statusShown > 0; }))
      << "the window did not answer while the resume ran";
  EXPECT_EQ(old->RestartCalls(), 1);

  releaseAtTheEnd.Now();
  EXPECT_TRUE(ListShows(list, {L"Resume sync"}, shown));
  KeepEndScreenshots();
  Close(window);
}

TEST_F(SyncWindowsShownTest, TheSynchronizationLogWindowShowsTheLogsRecords) {
  ASSERT_TRUE(LogError(L"Upload failed\nthe file is locked"));
  ASSERT_TRUE(LogError(L"Sync ended"));
  std::shared_ptr<HVXUi::CHVXViewSyncLogDlg> window = OpenLogWindow();
  ASSERT_NE(shownWindow, 0U);
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  UiGtk::ShownState shown;
  EXPECT_TRUE(ListShows(list, {L"Sync ended"}, shown));
  EXPECT_EQ(RowHolding(shown, L"Upload failed"), 0);
  EXPECT_EQ(RowHolding(shown, L"the file is locked"), 1);
  EXPECT_EQ(RowHolding(shown, L"Sync ended"), 2);
  EXPECT_EQ(shown.columns, (std::vector<std::wstring>{L"Date/Time", L"Text", L"Description", L"Module"}));
  // Every text shows whole, the times by their level's picture among them.
  EXPECT_EQ(shown.cutTexts, std::vector<std::wstring>{});
  KeepEndScreenshots();
  Close(window);
}

// The log window never showed its newest row whole, so the row it selects after a load was never seen:
// the screen made each row a line taller than the list pages by, and the scroll bar across lay over the
// lowest row. With more records than a page holds, the selected newest row shows as tall as the page's
// first row, on the screen.
TEST_F(SyncWindowsShownTest, TheLogWindowShowsItsSelectedNewestRowWhole) {
  constexpr int kRecords = 60;
  for (int record = 0; record < kRecords; ++record) {
    ASSERT_TRUE(LogError(L"Record " + std::to_wstring(record)));
  }
  const std::wstring newest = L"Record " + std::to_wstring(kRecords - 1);
  std::shared_ptr<HVXUi::CHVXViewSyncLogDlg> window = OpenLogWindow();
  ASSERT_NE(shownWindow, 0U);
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  const auto selectedRow = [&] {
    return ui.Call([&] {
      const std::vector<int> selected = window->GetList()->GetSelectedRows();
      return selected.empty() ? -1 : selected.front();
    });
  };
  UiGtk::ShownState shown;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        const std::optional<UiGtk::ShownState> now = presenter->InspectForTest(list);
        shown = now.value_or(UiGtk::ShownState{});
        return now && RowHolding(shown, newest) >= 0 && !shown.pageRows.empty() && selectedRow() >= 0;
      },
      kWait))
      << Dump(shown);
  const int last = selectedRow();
  ASSERT_EQ(last, kRecords - 1) << "the newest row is selected";
  const int top = shown.pageRows.front();
  ASSERT_GT(last - top, 3) << "a page of several rows";
  // The height on the screen of a row's drawing: the run of its own colour down the "Text" cell, right of
  // its text, from the row's top.
  const auto shownHeight = [&](int row) {
    const std::optional<UiGtk::ScreenRect> cell = presenter->LocateCellForTest(list, row, 1);
    const std::optional<WindowPlace> place = PlaceOfWindow(shownWindow);
    const std::optional<Picture> picture = Grab(shownWindow);
    if (!cell || !place || !picture) return -1;
    const int x = cell->x + cell->width - 4 - place->x;
    const int y = cell->y + 1 - place->y;
    if (x < 0 || x >= picture->width || y < 0 || y >= picture->height) return -1;
    const Picture::Rgb colour = picture->At(x, y);
    int height = 1;
    for (int below = y + 1; below < picture->height; ++below, ++height) {
      const Picture::Rgb pixel = picture->At(x, below);
      if (pixel.r != colour.r || pixel.g != colour.g || pixel.b != colour.b) break;
    }
    return height;
  };
  int whole = -1;
  int newestHeight = -1;
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        whole = shownHeight(top);
        newestHeight = shownHeight(last);
        return whole > 5 && newestHeight == whole;
      },
      kWait))
      << "the page's first row shows " << whole << " pixels tall, the selected newest row " << newestHeight;
  KeepEndScreenshots();
  Close(window);
}

// A selected row's picture takes on the selection's colour, half and half, as a selected image is drawn:
// the log's selected row showed its level's picture as the other rows do. The person clicks the first of
// two error rows; its picture is the other's blended with the selection's colour.
TEST_F(SyncWindowsShownTest, TheSelectedLogRowsPictureIsBlendedWithTheSelection) {
  ASSERT_TRUE(LogError(L"Upload failed"));
  ASSERT_TRUE(LogError(L"Download failed"));
  std::shared_ptr<HVXUi::CHVXViewSyncLogDlg> window = OpenLogWindow();
  const unsigned long shown = shownWindow;
  ASSERT_NE(shown, 0U);
  WaitUntilSettled(window->GetId());
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  UiGtk::ShownState rows;
  ASSERT_TRUE(ListShows(list, {L"Upload failed", L"Download failed"}, rows));
  const auto image = [](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kImage; };
  const auto text = [](const std::wstring& wanted) {
    return [wanted](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kText && op.text == wanted; };
  };
  std::optional<UiGtk::ScreenRect> first;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] { return (first = presenter->LocateDrawnForTest(list, 0, text(L"Upload failed"))).has_value(); }, kWait));
  ASSERT_TRUE(RepeatUntil(
      [&] { ClickAt(first->x + 4, first->y + first->height / 2); },
      [&] { return ui.Call([&] { return window->GetList()->GetSelectedRows(); }) == std::vector<int>{0}; }));
  // The middle of each row's picture, on the window's picture.
  const UiKit::Colour selection = UiKit::SystemColours().highlight;
  std::optional<Picture::Rgb> selected;
  std::optional<Picture::Rgb> plain;
  const bool blended = TestSupport::Eventually(
      [&] {
        const std::optional<UiGtk::ScreenRect> one = presenter->LocateDrawnForTest(list, 0, image);
        const std::optional<UiGtk::ScreenRect> two = presenter->LocateDrawnForTest(list, 1, image);
        const std::optional<WindowPlace> place = PlaceOfWindow(shown);
        const std::optional<Picture> picture = Grab(shown);
        if (!one || !two || !place || !picture) return false;
        selected = picture->At(one->x + one->width / 2 - place->x, one->y + one->height / 2 - place->y);
        plain = picture->At(two->x + two->width / 2 - place->x, two->y + two->height / 2 - place->y);
        const auto half = [](int picture, int colour) { return (picture + colour) / 2; };
        return std::abs(selected->r - half(plain->r, static_cast<int>((selection >> 16) & 0xFF))) <= 3 &&
               std::abs(selected->g - half(plain->g, static_cast<int>((selection >> 8) & 0xFF))) <= 3 &&
               std::abs(selected->b - half(plain->b, static_cast<int>(selection & 0xFF))) <= 3;
      },
      kWait);
  Screenshot(shown, "selected-row-picture");
  EXPECT_TRUE(blended) << "the selected row's picture shows (" << selected.value_or(Picture::Rgb{}).r << ", "
                       << selected.value_or(Picture::Rgb{}).g << ", " << selected.value_or(Picture::Rgb{}).b
                       << "), the other's (" << plain.value_or(Picture::Rgb{}).r << ", "
                       << plain.value_or(Picture::Rgb{}).g << ", " << plain.value_or(Picture::Rgb{}).b << ")";
  Close(window);
}

// The hand shows over a row's status link and its remove link, where the real pointer rests, and the arrow
// elsewhere in the row: it never showed.
TEST_F(SyncWindowsShownTest, TheHandShowsOverARowsLinks) {
  AddFolder(L"/home/ann/Projects", HVXSync::IMirror::kRunning, L"/projects/");
  UiKitTesting::RecordingLauncher launcher;
  std::shared_ptr<HVXUi::CSyncListDialog> window = OpenFoldersWindow(launcher);
  ASSERT_NE(shownWindow, 0U);
  WaitUntilSettled(window->GetId());
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  const auto drawn = [&](const std::wstring& text) {
    std::optional<UiGtk::ScreenRect> rect;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          return (rect = presenter->LocateDrawnForTest(
                      list, 0,
                      [&](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kText && op.text == text; }))
              .has_value();
        },
        kWait))
        << Common::ToUtf8(text);
    return rect.value_or(UiGtk::ScreenRect());
  };
  struct Place {
    const char* what;
    UiGtk::ScreenRect rect;
    bool hand;
  };
  const Place places[] = {
      {"the status link", drawn(L"Sync now"), true},
      {"the local path", drawn(L"/home/ann/Projects"), false},
      {"the remove link", drawn(LoadAppString(1298)), true},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    std::string cursor;
    // A link's text starts at its left: its middle is a little way in from there. The pointer rests there,
    // moving by a pixel now and then as a hand's does: a move that came before the window could take it (a
    // loaded machine) is not the only one.
    const int x = place.rect.x + std::min(place.rect.width / 2, 20);
    const int y = place.rect.y + place.rect.height / 2;
    ASSERT_TRUE(MoveTo(x, y));
    int moves = 0;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          if (IsHandCursor(cursor = ShownCursorName()) == place.hand) return true;
          MoveTo(x + (++moves % 2), y);
          return false;
        },
        kWait, std::chrono::milliseconds(100)))
        << "the screen shows the cursor \"" << cursor << "\"";
  }
  Close(window);
}

// The rows from the keyboard: Home and Down move to a row, Space turns its automatic-sync box.
TEST_F(SyncWindowsShownTest, SpaceTurnsTheAutomaticSyncBoxOfTheRowTheKeysMovedTo) {
  const auto projects = AddFolder(L"/home/ann/Projects", HVXSync::IMirror::kRunning, L"/projects/");
  const auto photos = AddFolder(L"/home/ann/Photos", HVXSync::IMirror::kRunning, L"/photos/");
  UiKitTesting::RecordingLauncher launcher;
  std::shared_ptr<HVXUi::CSyncListDialog> window = OpenFoldersWindow(launcher);
  const unsigned long shown = shownWindow;
  ASSERT_NE(shown, 0U);
  WaitUntilSettled(window->GetId());
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  // A click below the rows gives the list the keys and chooses no row.
  FocusControl(shown, list);
  ASSERT_TRUE(projects->IsAutomaticSync() && photos->IsAutomaticSync());
  ASSERT_TRUE(PressKey("Home"));
  ASSERT_TRUE(PressKey("Down"));
  ASSERT_TRUE(PressKey("space"));
  EXPECT_TRUE(TestSupport::Eventually([&] { return !photos->IsAutomaticSync(); }, kWait));
  EXPECT_TRUE(projects->IsAutomaticSync());
  ASSERT_TRUE(PressKey("Up"));
  ASSERT_TRUE(PressKey("space"));
  EXPECT_TRUE(TestSupport::Eventually([&] { return !projects->IsAutomaticSync(); }, kWait));
  EXPECT_EQ(ui.Call([&] { return window->GetList()->GetSelectedRows(); }), std::vector<int>{0});
  Screenshot(shown, "keys");
  Close(window);
}

// A source whose name is longer than the screen is wide enters the source box while the window shows: the
// window keeps its size and its list keeps its place.
TEST_F(SyncWindowsShownTest, ALongSourceLeavesTheLogWindowItsSize) {
  std::shared_ptr<HVXUi::CHVXViewSyncLogDlg> window = OpenLogWindow();
  const unsigned long shown = shownWindow;
  ASSERT_NE(shown, 0U);
  WaitUntilSettled(window->GetId());
  const UiGtk::ScreenRect before = Locate(window->GetId());
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  const UiGtk::ScreenRect listBefore = Locate(list);
  const std::wstring longPath = L"/home/ann/" + std::wstring(300, L'p');
  manager.LogEvent(Common::LogIssuerInformation(L"Mirror", longPath),
                   CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Error, L"", L"", L"Upload failed"));
  const UiKit::WindowId source =
      ui.Call([&] { return window->GetChild(HVXUi::CHVXViewSyncLogDlg::kSourceId)->GetId(); });
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        const std::optional<UiGtk::ShownState> combo = presenter->InspectForTest(source);
        return combo && std::find(combo->items.begin(), combo->items.end(), longPath) != combo->items.end();
      },
      kWait));
  WaitUntilSettled(window->GetId());
  const UiGtk::ScreenRect after = Locate(window->GetId());
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.height, before.height);
  const UiGtk::ScreenRect box = Locate(source);
  EXPECT_LE(box.x + box.width, after.x + after.width) << "the source box runs out of the window";
  const UiGtk::ScreenRect listAfter = Locate(list);
  EXPECT_EQ(listAfter.width, listBefore.width);
  Screenshot(shown, "long-source");
  Close(window);
}

// The log's columns are wider than its list: Right scrolls across to the last column, Left back.
TEST_F(SyncWindowsShownTest, TheKeysScrollTheLogListAcross) {
  ASSERT_TRUE(LogError(L"Upload failed"));
  std::shared_ptr<HVXUi::CHVXViewSyncLogDlg> window = OpenLogWindow();
  const unsigned long shown = shownWindow;
  ASSERT_NE(shown, 0U);
  WaitUntilSettled(window->GetId());
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  FocusControl(shown, list);
  std::optional<UiGtk::ShownState> across;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] { return (across = presenter->InspectForTest(list)) && across->horizontalLimit > 0; }, kWait))
      << "the log's list is not wider than it shows";
  const auto pressTimes = [](const char* key, int times) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(PressKey(key));
  };
  pressTimes("Right", 30);
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        across = presenter->InspectForTest(list);
        return across && across->horizontalValue == across->horizontalLimit;
      },
      kWait));
  Screenshot(shown, "scrolled-across");
  pressTimes("Left", 30);
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        across = presenter->InspectForTest(list);
        return across && across->horizontalValue == 0;
      },
      kWait));
  Close(window);
}

// Copy Log with the system report: the text reaches the desktop's clipboard and reads back from there.
TEST_F(SyncWindowsShownTest, CopyLogPutsTheReportOnTheDesktopsClipboard) {
  UiGtk::DesktopClipboard clipboard(*presenter);
  desktop->SetClipboard(&clipboard);
  manager.Registry()->WriteUserString(L"UserData1", L"ann");
  manager.Registry()->WriteUserString(L"UserData4", L"Zm9yZ2V0LW1lLW5vdA==");
  ASSERT_TRUE(LogError(L"Upload failed"));
  HVXUi::SystemReportSources sources;
  sources.registry = manager.Registry();
  sources.systemProxies = [](const std::string&) { return std::vector<std::string>{}; };
  sources.windowTitles = [this] { return HVXUi::ShownWindowTitles(*desktop); };
  std::shared_ptr<HVXUi::CHVXViewSyncLogDlg> window = OpenLogWindow(HVXUi::MakeCopyLogReport(manager, sources));
  ASSERT_NE(shownWindow, 0U);
  WaitUntilSettled(window->GetId());
  const UiKit::WindowId copy =
      ui.Call([&] { return window->GetChild(HVXUi::CHVXViewSyncLogDlg::kCopyLogId)->GetId(); });
  std::optional<std::wstring> copied;
  const bool onClipboard = RepeatUntil([&] { ClickOn(copy); },
                                       [&] {
                                         copied = desktop->GetClipboard().GetText();
                                         return copied && copied->find(L"=== Event log ends ") != std::wstring::npos;
                                       });
  ASSERT_TRUE(onClipboard);
  // GTK hands plain text out with the line ends of the reading side.
  std::wstring text = *copied;
  text.erase(std::remove(text.begin(), text.end(), L'\r'), text.end());
  EXPECT_EQ(text.rfind(LoadAppString(kStrProductName) + L" Version ", 0), 0U);
  EXPECT_NE(text.find(L"\nMemberID: 'ann'\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"] Upload failed\n"), std::wstring::npos);
  EXPECT_EQ(text.find(L"Zm9yZ2V0LW1lLW5vdA=="), std::wstring::npos);
  Close(window);
  desktop->SetClipboard(nullptr);
}

// A program whose path is not UTF-8 runs on the machine when the person clicks Copy Log: the report reaches
// the clipboard with the path's bytes shown (its conversion threw on the window's thread, which ended the
// manager).
TEST_F(SyncWindowsShownTest, CopyLogWhileAProgramWhosePathIsNotUtf8Runs) {
  const std::filesystem::path program = folder.path() / "sleep-\xff\xfe";
  std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), program);
  TestSupport::ProgramProcess running(program.string(), folder.path() / "sleep.out",
                                      TestSupport::ProgramProcess::Terminal::kNone, {"120"});
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(running.Pid()) + "/exe", error) == program;
      },
      kWait))
      << "the program did not start";
  UiGtk::DesktopClipboard clipboard(*presenter);
  desktop->SetClipboard(&clipboard);
  HVXUi::SystemReportSources sources;
  sources.registry = manager.Registry();
  sources.systemProxies = [](const std::string&) { return std::vector<std::string>{}; };
  sources.windowTitles = [this] { return HVXUi::ShownWindowTitles(*desktop); };
  std::shared_ptr<HVXUi::CHVXViewSyncLogDlg> window = OpenLogWindow(HVXUi::MakeCopyLogReport(manager, sources));
  ASSERT_NE(shownWindow, 0U);
  WaitUntilSettled(window->GetId());
  const UiKit::WindowId copy =
      ui.Call([&] { return window->GetChild(HVXUi::CHVXViewSyncLogDlg::kCopyLogId)->GetId(); });
  // The program's line, with the path's bytes shown as the log shows them (GTK hands plain text out with the
  // line ends of the reading side).
  const std::wstring line =
      std::wstring(L" Kb '") + Common::FromFileNameBytes(folder.path().string()) + L"/sleep-\\xff\\xfe'\n";
  std::optional<std::wstring> copied;
  EXPECT_TRUE(RepeatUntil([&] { ClickOn(copy); },
                          [&] {
                            copied = desktop->GetClipboard().GetText();
                            if (copied) {
                              copied->erase(std::remove(copied->begin(), copied->end(), L'\r'), copied->end());
                            }
                            return copied && copied->find(line) != std::wstring::npos;
                          }))
      << Common::ToUtf8(copied.value_or(L"nothing on the clipboard"));
  Close(window);
  desktop->SetClipboard(nullptr);
}

}  // namespace
}  // namespace GtkTests
