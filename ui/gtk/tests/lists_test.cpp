// Report lists on the screen: a virtual list hands the screen its visible rows only, the mouse wheel and the
// header reach the list's thread, a double click is the list's double click, and the keys move through the
// list, scroll a wide one across and give Enter to the dialog.

#include "ui/gtk/tests/GtkFixture.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

constexpr int kList = 300;
constexpr int kRows = 1000000;

// Answers the cells of a virtual list ("Row <n>", "<n> KB") and counts the cells it was asked for.
class VirtualListParent final : public RecordingDialog {
 public:
  int asked = 0;  // owning thread

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message == UiKit::kNotifyMessage) {
      auto& notification = *reinterpret_cast<UiKit::Notification*>(message.lParam);
      if (notification.code == UiKit::kListGetDisplayInfo) {
        auto& info = static_cast<UiKit::ListDisplayInfo&>(notification);
        ++asked;
        info.text = info.column == 0 ? L"Row " + std::to_wstring(info.row) : std::to_wstring(info.row) + L" KB";
        return 0;
      }
    }
    return RecordingDialog::WindowProc(message);
  }
};

class ListsTest : public GtkTest {
 protected:
  void MakeVirtualList() {
    ui.Call([&] {
      window = desktop->Create<VirtualListParent>(nullptr, 0);
      window->SetText(L"Transfers");
      window->SetRect({8, 8, 220, 130});
      list =
          AddControl<UiKit::ReportList>(*desktop, window, kList, {7, 7, 206, 116}, L"", UiKit::ListStyle::kOwnerData);
      list->InsertColumn(0, {L"Name", 200, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
      list->InsertColumn(1, {L"Size", 120, UiKit::TextAlign::kRight, UiKit::SortArrow::kDown});
      list->SetItemCount(kRows);
      window->Show(true);
    });
  }

  UiKitTesting::TaskThread ui{"list-ui"};
  std::shared_ptr<VirtualListParent> window;
  std::shared_ptr<UiKit::ReportList> list;
};

TEST_F(ListsTest, AVirtualListOfAMillionRowsIsShownFromItsVisibleRowsOnly) {
  MakeVirtualList();
  ShownWindow(L"Transfers");
  // The list learns its size from the screen and pages by it.
  ASSERT_TRUE(TestSupport::Eventually([&] { return ui.Call([&] { return list->GetCountPerPage(); }) > 2; }, kWait));
  const UiGtk::ShownState shown = ShownNow(list);
  const int perPage = ui.Call([&] { return list->GetCountPerPage(); });
  EXPECT_EQ(shown.scrollUpper, kRows);
  EXPECT_EQ(shown.scrollValue, 0);
  EXPECT_LE(shown.cells.size(), static_cast<std::size_t>(perPage + 1));
  EXPECT_GE(shown.cells.size(), static_cast<std::size_t>(perPage));
  ASSERT_FALSE(shown.cells.empty());
  EXPECT_EQ(shown.cells[0], (std::vector<std::wstring>{L"Row 0", L"0 KB"}));
  EXPECT_EQ(shown.arrows, (std::vector<UiKit::SortArrow>{UiKit::SortArrow::kNone, UiKit::SortArrow::kDown}));
  // The parent was asked for the painted page's cells, never for the million.
  EXPECT_LT(ui.Call([&] { return window->asked; }), 10000);
}

TEST_F(ListsTest, TheMouseWheelScrollsTheListOnItsThread) {
  MakeVirtualList();
  ShownWindow(L"Transfers");
  ASSERT_TRUE(TestSupport::Eventually([&] { return ui.Call([&] { return list->GetCountPerPage(); }) > 2; }, kWait));
  std::optional<UiGtk::ScreenRect> cell;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] { return (cell = presenter->LocateCellForTest(list->GetId(), 1, 0)).has_value(); }, kWait));
  ASSERT_EQ(RunCommand({"timeout", kToolTimeout, "xdotool", "mousemove", std::to_string(cell->x + 20),
                        std::to_string(cell->y + 5), "click", "5"})
                .status,
            0);
  ASSERT_TRUE(TestSupport::Eventually([&] { return ui.Call([&] { return list->GetTopIndex(); }) == 3; }, kWait));
  const UiGtk::ShownState shown = ShownNow(list);
  EXPECT_EQ(shown.scrollValue, 3);
  ASSERT_FALSE(shown.pageRows.empty());
  EXPECT_EQ(shown.pageRows.front(), 3);
  EXPECT_EQ(shown.cells.front().front(), L"Row 3");
}

TEST_F(ListsTest, AHeaderClickAndADoubleClickReachTheListsParent) {
  MakeVirtualList();
  ShownWindow(L"Transfers");
  // The cell is looked for once the list has its rows laid out, and again before each try, as a window
  // still being placed has its cells elsewhere on the screen.
  ASSERT_TRUE(TestSupport::Eventually([&] { return ui.Call([&] { return list->GetCountPerPage(); }) > 2; }, kWait));
  std::optional<UiGtk::ScreenRect> cell;
  // The toolkit takes two clicks as one double click only when the X server stamps them close enough; a
  // loaded server can stamp them apart, which reaches the list as two single clicks, so it is tried again.
  bool doubleClicked = false;
  for (int attempt = 0; attempt < 3 && !doubleClicked; ++attempt) {
    ASSERT_TRUE(TestSupport::Eventually(
        [&] { return (cell = presenter->LocateCellForTest(list->GetId(), 2, 1)).has_value(); }, kWait));
    ASSERT_TRUE(ClickAt(cell->x + cell->width / 2, cell->y + cell->height / 2, 2));
    doubleClicked = window->WaitForEvent("double click 300 2,1", 20s);
  }
  EXPECT_TRUE(doubleClicked);
  // The header lies just above the first row.
  std::optional<UiGtk::ScreenRect> first;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] { return (first = presenter->LocateCellForTest(list->GetId(), 0, 1)).has_value(); }, kWait));
  ASSERT_TRUE(ClickAt(first->x + first->width / 2, first->y - 8));
  EXPECT_TRUE(window->WaitForEvent("header 1"));
}

// Real key presses on a focused list of a million rows that is wider than it shows.
TEST_F(ListsTest, TheKeysMoveThroughTheListAndAcrossAWideOne) {
  MakeVirtualList();
  const unsigned long shown = ShownWindow(L"Transfers");
  ASSERT_NE(shown, 0U);
  WaitUntilSettled(window->GetId());
  ASSERT_TRUE(TestSupport::Eventually([&] { return ui.Call([&] { return list->GetCountPerPage(); }) > 2; }, kWait));
  FocusControl(shown, list->GetId());
  const int perPage = ui.Call([&] { return list->GetCountPerPage(); });
  struct Step {
    const char* keys;
    int focused;
    std::vector<int> selected;
  };
  const Step steps[] = {
      {"Home", 0, {0}},
      {"Down", 1, {1}},
      {"Down", 2, {2}},
      {"Up", 1, {1}},
      {"End", kRows - 1, {kRows - 1}},
      {"Page_Up", kRows - perPage, {kRows - perPage}},
      {"Home", 0, {0}},
      {"Page_Down", perPage - 1, {perPage - 1}},
      {"Home", 0, {0}},
      // Shift runs the selection from the row last chosen alone; Control moves the focus only, and with
      // Space turns the focused row's selection on.
      {"shift+Down", 1, {0, 1}},
      {"shift+Down", 2, {0, 1, 2}},
      {"ctrl+Down", 3, {0, 1, 2}},
      {"ctrl+space", 3, {0, 1, 2, 3}},
      {"space", 3, {3}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.keys);
    ASSERT_TRUE(PressKey(step.keys));
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          return ui.Call(
              [&] { return list->GetFocusedRow() == step.focused && list->GetSelectedRows() == step.selected; });
        },
        kWait))
        << "the list's focused row is " << ui.Call([&] { return list->GetFocusedRow(); }) << ", its selection "
        << ::testing::PrintToString(ui.Call([&] { return list->GetSelectedRows(); }));
  }
  // The focused row is on the page: End brought the last rows to the screen.
  ASSERT_TRUE(PressKey("End"));
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        const UiGtk::ShownState now = ShownNow(list);
        return !now.pageRows.empty() && now.pageRows.back() == kRows - 1 && now.scrollValue == kRows - perPage;
      },
      kWait));

  // The columns are wider than the list: Right scrolls across, Left back.
  UiGtk::ShownState across = ShownNow(list);
  ASSERT_GT(across.horizontalLimit, 0) << "the list is not wider than it shows";
  ASSERT_TRUE(PressKey("Right"));
  EXPECT_TRUE(TestSupport::Eventually([&] { return (across = ShownNow(list)).horizontalValue > 0; }, kWait));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(PressKey("Right"));
  EXPECT_TRUE(TestSupport::Eventually(
      [&] { return (across = ShownNow(list)).horizontalValue == across.horizontalLimit; }, kWait));
  Screenshot(shown, "scrolled-across");
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(PressKey("Left"));
  EXPECT_TRUE(TestSupport::Eventually([&] { return ShownNow(list).horizontalValue == 0; }, kWait));

  // Enter is the dialog's: its default command.
  ASSERT_TRUE(PressKey("Return"));
  EXPECT_TRUE(window->WaitForEvent("command " + std::to_string(UiKit::kResultOk) + " 0"));
}

}  // namespace
}  // namespace GtkTests
