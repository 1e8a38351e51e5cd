// The Synchronized Folders list on the screen: three folders in different states, drawn by the list and
// shown by the GTK presenter, with a screenshot kept; and the row's tips under a real pointer.

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/Edition.h"
#include "manager/ui/SyncFoldersListCtrl.h"
#include "platform/FileSystem.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/kit/MessageBox.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

constexpr int kListId = 1050;

// One synchronized folder as the Synchronized Folders window answers the list's cells.
struct Folder {
  std::wstring path;
  std::wstring progress;  // total,done,speed,state
  std::wstring missing;
};

class FoldersWindow final : public UiKit::Dialog {
 public:
  FoldersWindow() : UiKit::Dialog(L"Dialog") {}
  std::vector<Folder> folders;  // the owning thread's

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    using namespace ManagerUi;
    if (message.message == kListCellInfoMessage) {
      auto& cell = *reinterpret_cast<ListCellInfo*>(message.lParam);
      if (cell.item < 0 || cell.item >= static_cast<int>(folders.size())) return 0;
      const Folder& folder = folders[static_cast<std::size_t>(cell.item)];
      const std::map<int, std::wstring> cells{
          {kColumnLocalPath, folder.path},    {kColumnFilespace, L"Design"},
          {kColumnRemotePath, L"/projects/"}, {kColumnLastUpdate, L"12/14/26 10:00:00"},
          {kColumnAutomaticSync, L"1"},       {kColumnNextSync, L"Next Sync: 5 min"},
          {kColumnProgress, folder.progress}, {kColumnSyncMode, L"1"},
          {kColumnMissing, folder.missing}};
      const auto found = cells.find(cell.subItem);
      cell.text = found == cells.end() ? L"" : found->second;
      return 0;
    }
    return UiKit::Dialog::WindowProc(message);
  }
};

class SyncFoldersShownTest : public GtkTest {
 protected:
  // The window "Synchronized Folders" with a list of `folders`, shown; its X window in `shownWindow`.
  void ShowFolders(std::vector<Folder> folders) {
    const int count = static_cast<int>(folders.size());
    ui.Call([&] {
      window = desktop->Create<FoldersWindow>(nullptr, 0);
      window->SetText(L"Synchronized Folders");
      window->SetRect({8, 8, 540, 180});
      window->folders = std::move(folders);
      list = AddControl<ManagerUi::CSyncFoldersListCtrl>(*desktop, window, kListId, {0, 0, 530, 170}, L"",
                                                         UiKit::ListStyle::kOwnerData);
      list->InsertColumn(0, UiKit::ListColumn{L"", 780, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
      list->Initialize();
      list->SetItemCount(count);
      list->RedrawRows(0, count - 1);
      window->Show(true);
    });
    shownWindow = ShownWindow(L"Synchronized Folders");
  }
  void TearDown() override {
    if (window) {
      ui.Call([&] {
        list.reset();
        window->Destroy();
        window.reset();
      });
    }
    GtkTest::TearDown();
  }

  ScopedQuillonEditionForTest desktopEdition{false};
  Platform::ScopedInternetConnectedForTest online{true};
  UiKitTesting::TaskThread ui{"folders-ui"};
  std::shared_ptr<FoldersWindow> window;
  std::shared_ptr<ManagerUi::CSyncFoldersListCtrl> list;
  unsigned long shownWindow = 0;
};

// An idle folder, one transferring and one whose local folder is missing: each row shows its own texts.
TEST_F(SyncFoldersShownTest, ThreeFoldersInDifferentStatesAreShownWithTheirOwnTexts) {
  ShowFolders({{L"/home/ann/Projects", L"0,0,0,0", L"0"},
               {L"/home/ann/Photos", L"100,50,10,2", L"0"},
               {L"/home/ann/Old", L"0,0,0,0", L"1"}});
  ASSERT_NE(shownWindow, 0U);
  // Every row's texts are on the screen, each in its own row.
  const auto rowHolding = [&](const UiGtk::ShownState& shown, const std::wstring& text) {
    for (std::size_t row = 0; row < shown.cells.size(); ++row) {
      for (const std::wstring& cell : shown.cells[row]) {
        if (cell.find(text) != std::wstring::npos) return static_cast<int>(row);
      }
    }
    return -1;
  };
  UiGtk::ShownState shown;
  const bool allShown = TestSupport::Eventually(
      [&] {
        const std::optional<UiGtk::ShownState> now = presenter->InspectForTest(list->GetId());
        if (!now || now->cells.size() < 3) return false;
        shown = *now;
        return rowHolding(shown, L"Projects") >= 0 && rowHolding(shown, L"Photos") >= 0 &&
               rowHolding(shown, L"Old") >= 0;
      },
      kWait);
  std::string dump;
  for (std::size_t row = 0; row < shown.cells.size(); ++row) {
    for (const std::wstring& cell : shown.cells[row]) dump += std::to_string(row) + ": " + Common::ToUtf8(cell) + "\n";
  }
  EXPECT_TRUE(allShown) << dump;
  const int idle = rowHolding(shown, L"Projects");
  const int transferring = rowHolding(shown, L"Photos");
  const int missing = rowHolding(shown, L"Old");
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(transferring, 1);
  EXPECT_EQ(missing, 2);
  EXPECT_EQ(rowHolding(shown, L"Sync now"), idle);
  EXPECT_EQ(rowHolding(shown, L"Resume sync"), missing);
  KeepEndScreenshots();
}

// The row's tips did not show when the mouse rested on a link, and after a click a stale tip stayed over
// the row and over the question the click opened. With the pointer moved and clicked as a person does: the
// tip of the part under the pointer shows and follows it to the next part, a click takes it away, and a
// question over the window takes it away too.
TEST_F(SyncFoldersShownTest, TheTipFollowsThePartUnderThePointerAndGoesOnAClickOrABox) {
  ShowFolders({{L"/home/ann/Projects", L"0,0,0,0", L"0"}});
  ASSERT_NE(shownWindow, 0U);
  const UiKit::WindowId id = list->GetId();
  // Where the row draws `text`, on the screen.
  const auto place = [&](const std::wstring& text) {
    std::optional<UiGtk::ScreenRect> rect;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          rect = presenter->LocateDrawnForTest(
              id, 0, [text](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kText && op.text == text; });
          return rect.has_value();
        },
        kWait));
    return rect.value_or(UiGtk::ScreenRect{});
  };
  const auto tipOnScreen = [&] { return presenter->InspectForTest(id).value_or(UiGtk::ShownState{}).toolTip; };
  const auto tipIs = [&](const std::wstring& tip) {
    return TestSupport::Eventually([&] { return tipOnScreen() == tip; }, kWait);
  };
  const UiGtk::ScreenRect remove = place(L"Remove sync");
  const UiGtk::ScreenRect status = place(L"Sync now");
  WaitUntilSettled(id);
  ASSERT_TRUE(MoveTo(remove.x + 5, remove.y + remove.height / 2));
  ASSERT_TRUE(MoveTo(remove.x + 8, remove.y + remove.height / 2));
  EXPECT_TRUE(tipIs(L"Remove synchronization (no files deleted)")) << Common::ToUtf8(tipOnScreen());
  ScreenshotOfScreen("tip-remove-link");
  ASSERT_TRUE(MoveTo(status.x + 5, status.y + status.height / 2));
  ASSERT_TRUE(MoveTo(status.x + 8, status.y + status.height / 2));
  EXPECT_TRUE(tipIs(L"Synchronize now")) << Common::ToUtf8(tipOnScreen());

  // A click takes the tip away, and it stays away while the pointer rests there.
  ASSERT_TRUE(ClickAt(status.x + 8, status.y + status.height / 2));
  EXPECT_TRUE(tipIs(L"")) << Common::ToUtf8(tipOnScreen());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(tipOnScreen(), L"") << "the tip came back over the clicked link";

  // Back on the remove link its tip shows; a question over the window takes it away.
  ASSERT_TRUE(MoveTo(remove.x + 5, remove.y + remove.height / 2));
  ASSERT_TRUE(MoveTo(remove.x + 8, remove.y + remove.height / 2));
  ASSERT_TRUE(tipIs(L"Remove synchronization (no files deleted)")) << Common::ToUtf8(tipOnScreen());
  // Shared with the box's thread: a failed step returns while the box is up, and the fixture's end closes it.
  auto answered = std::make_shared<std::promise<int>>();
  ui.Run([&desktop = *desktop, owner = window->GetId(), answered] {
    answered->set_value(UiKit::MessageBox(desktop, owner, L"Remove the synchronization?", L"Confirm",
                                          UiKit::kBoxYesNo | UiKit::kBoxIconQuestion));
  });
  const unsigned long box = ShownWindow(L"Confirm");
  ASSERT_NE(box, 0U);
  EXPECT_TRUE(tipIs(L"")) << Common::ToUtf8(tipOnScreen());
  ScreenshotOfScreen("tip-gone-under-the-question");
  std::optional<UiGtk::ScreenRect> no;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] { return (no = presenter->LocateBoxButtonForTest(L"Confirm", UiKit::kResultNo)).has_value(); }, kWait));
  ASSERT_TRUE(ClickAt(no->x + no->width / 2, no->y + no->height / 2));
  EXPECT_EQ(answered->get_future().wait_for(kWait), std::future_status::ready);
}

// Moving from one part of a row to the next drew the next part's tip where the last tip stood, up to 700
// pixels from the pointer. With the pointer moved as a person moves it, from part to part across the row
// and back, each part's tip is drawn beside the pointer.
TEST_F(SyncFoldersShownTest, EachTipIsDrawnBesideThePointer) {
  ShowFolders({{L"/home/ann/Projects", L"0,0,0,0", L"0"}});
  ASSERT_NE(shownWindow, 0U);
  const UiKit::WindowId id = list->GetId();
  struct Part {
    std::wstring drawn;  // the text the row draws there
    std::wstring tip;
  };
  const Part parts[] = {
      {L"Remove sync", L"Remove synchronization (no files deleted)"},
      {L"Design:/projects/", L"Design:/projects/"},
      {L"Sync now", L"Synchronize now"},
      {L"/home/ann/Projects", L"/home/ann/Projects"},
      {L"Remove sync", L"Remove synchronization (no files deleted)"},
  };
  WaitUntilSettled(id);
  int step = 0;
  for (const Part& part : parts) {
    SCOPED_TRACE(Common::ToUtf8(part.drawn));
    ++step;
    std::optional<UiGtk::ScreenRect> rect;
    ASSERT_TRUE(TestSupport::Eventually(
        [&] {
          rect = presenter->LocateDrawnForTest(
              id, 0, [&](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kText && op.text == part.drawn; });
          return rect.has_value();
        },
        kWait));
    const int x = rect->x + std::min(rect->width / 2, 20);
    const int y = rect->y + rect->height / 2;
    ASSERT_TRUE(MoveTo(x - 3, y));
    ASSERT_TRUE(MoveTo(x, y));
    UiGtk::ShownState shown;
    ASSERT_TRUE(TestSupport::Eventually(
        [&] {
          shown = presenter->InspectForTest(id).value_or(UiGtk::ShownState{});
          return shown.toolTip == part.tip && shown.toolTipPlace.has_value();
        },
        kWait))
        << "the tip reads \"" << Common::ToUtf8(shown.toolTip) << "\"";
    ScreenshotOfScreen("tip-beside-the-pointer-" + std::to_string(step));
    // The pointer's distance from the tip window: a tip comes up below the pointer (or above it at the
    // screen's edge), a cursor's height away.
    const UiGtk::ScreenRect& tip = *shown.toolTipPlace;
    const int dx = std::max({tip.x - x, 0, x - (tip.x + tip.width)});
    const int dy = std::max({tip.y - y, 0, y - (tip.y + tip.height)});
    EXPECT_LE(std::max(dx, dy), 64) << "the tip lies at " << tip.x << "," << tip.y << " (" << tip.width << " x "
                                    << tip.height << "), the pointer at " << x << "," << y;
  }
}

}  // namespace
}  // namespace GtkTests
