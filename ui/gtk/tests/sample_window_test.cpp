// A sample window on the screen: it appears with its title, a click on a link cell reaches the owning
// thread as the list's (row, column) notification, typed text reaches the field, a click on a button
// reaches the window as the button's command.

#include <algorithm>

#include "ui/gtk/tests/GtkFixture.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

constexpr int kList = 100;
constexpr int kEdit = 101;
constexpr int kRefresh = 102;

class SampleWindowTest : public GtkTest {
 protected:
  struct Sample {
    std::shared_ptr<RecordingDialog> window;
    std::shared_ptr<LinkList> list;
    std::shared_ptr<UiKit::Edit> edit;
    std::shared_ptr<UiKit::Button> refresh;
  };

  Sample MakeSample(UiKitTesting::TaskThread& ui) {
    return ui.Call([&] {
      Sample sample;
      sample.window = desktop->Create<RecordingDialog>(nullptr, 0);
      sample.window->SetText(L"Sample window");
      sample.window->SetRect({8, 8, 260, 170});
      sample.list = AddControl<LinkList>(*desktop, sample.window, kList, {7, 7, 246, 100});
      sample.list->InsertColumn(0, {L"Folder", 150, UiKit::TextAlign::kLeft, UiKit::SortArrow::kUp});
      sample.list->InsertColumn(1, {L"Action", 150, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
      for (int row = 0; row < 5; ++row) {
        sample.list->InsertItem(row, L"Folder " + std::to_wstring(row));
      }
      sample.edit = AddControl<UiKit::Edit>(*desktop, sample.window, kEdit, {7, 116, 170, 14});
      sample.refresh = AddControl<UiKit::Button>(*desktop, sample.window, kRefresh, {186, 116, 67, 14}, L"&Refresh");
      AddControl<UiKit::Button>(*desktop, sample.window, UiKit::kResultOk, {186, 140, 67, 14}, L"OK",
                                UiKit::Style::kDefaultPushButton);
      sample.window->Show(true);
      return sample;
    });
  }
};

TEST_F(SampleWindowTest, AppearsWithItsTitleAndShowsItsControls) {
  UiKitTesting::TaskThread ui("sample-ui");
  const Sample sample = MakeSample(ui);
  const unsigned long shown = ShownWindow(L"Sample window");
  ASSERT_NE(shown, 0U);

  // The list paints its page once the screen told it its size.
  UiGtk::ShownState list;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        list = presenter->InspectForTest(sample.list->GetId()).value_or(UiGtk::ShownState());
        return list.cells.size() >= 2;
      },
      kWait));
  EXPECT_TRUE(list.visible);
  EXPECT_EQ(list.columns, (std::vector<std::wstring>{L"Folder", L"Action"}));
  EXPECT_EQ(list.arrows, (std::vector<UiKit::SortArrow>{UiKit::SortArrow::kUp, UiKit::SortArrow::kNone}));
  ASSERT_GE(list.cells.size(), 2U);
  EXPECT_EQ(list.cells[1], (std::vector<std::wstring>{L"Folder 1", L"Open 1"}));
  EXPECT_EQ(list.underlined[1], (std::vector<bool>{false, true}));
  EXPECT_EQ(ShownNow(sample.refresh).text, L"_Refresh");
  EXPECT_EQ(ShownNow(sample.window).text, L"Sample window");

  // Pixel probes: the link cell holds letters in the link colour, the plain cell none. The screen may show
  // the list a moment after its data came (and the window may still be placed): the cells are located and
  // the window grabbed again until the link cell is drawn.
  auto linkPixels = [&](int column) {
    const UiGtk::ScreenRect window = Locate(sample.window->GetId());
    const std::optional<UiGtk::ScreenRect> cell = presenter->LocateCellForTest(sample.list->GetId(), 1, column);
    const std::optional<Picture> picture = Grab(shown);
    int count = 0;
    for (int y = cell ? std::max(cell->y - window.y, 0) : 0;
         cell && picture && y < cell->y - window.y + cell->height && y < picture->height; ++y) {
      for (int x = std::max(cell->x - window.x, 0); x < cell->x - window.x + cell->width && x < picture->width; ++x) {
        const Picture::Rgb pixel = picture->At(x, y);
        count += pixel.b > 150 && pixel.b > pixel.r + 60 ? 1 : 0;  // the link colour 0x0066CC, anti-aliased
      }
    }
    return count;
  };
  int linkCount = 0;
  EXPECT_TRUE(TestSupport::Eventually([&] { return (linkCount = linkPixels(1)) > 10; }, kWait))
      << "the link cell shows " << linkCount << " pixels of the link colour";
  ASSERT_TRUE(presenter->LocateCellForTest(sample.list->GetId(), 1, 0));
  EXPECT_EQ(linkPixels(0), 0);
  Screenshot(shown, "drawn");
}

TEST_F(SampleWindowTest, AClickOnALinkCellPostsItsRowAndColumnToTheOwningThread) {
  UiKitTesting::TaskThread ui("sample-ui");
  const Sample sample = MakeSample(ui);
  ShownWindow(L"Sample window");
  ShownNow(sample.list);
  // The cell is looked for once the list shows its rows, and again before each try: a click that came
  // while the window was still being laid out may have missed, and the cell may be elsewhere since.
  ASSERT_TRUE(TestSupport::Eventually(
      [&] { return presenter->InspectForTest(sample.list->GetId()).value_or(UiGtk::ShownState()).cells.size() >= 3; },
      kWait));
  EXPECT_TRUE(RepeatUntil(
      [&] {
        std::optional<UiGtk::ScreenRect> cell;
        ASSERT_TRUE(TestSupport::Eventually(
            [&] { return (cell = presenter->LocateCellForTest(sample.list->GetId(), 2, 1)).has_value(); }, kWait));
        ASSERT_TRUE(ClickAt(cell->x + 12, cell->y + cell->height / 2));
      },
      [&] { return sample.window->WaitForEvent("click 100 2,1", 0ms); }));
  // The list's own thread selected the row, and the screen shows it.
  EXPECT_EQ(ui.Call([&] { return sample.list->GetSelectedRows(); }), std::vector<int>{2});
}

TEST_F(SampleWindowTest, TypedTextReachesTheWindowsField) {
  UiKitTesting::TaskThread ui("sample-ui");
  const Sample sample = MakeSample(ui);
  const unsigned long shown = ShownWindow(L"Sample window");
  FocusControl(shown, sample.edit->GetId());
  ASSERT_TRUE(Type("Team: notes-2"));

  EXPECT_TRUE(TestSupport::Eventually([&] { return sample.edit->ReadSnapshot()->text == L"Team: notes-2"; }, kWait))
      << Common::ToUtf8(sample.edit->ReadSnapshot()->text);
  EXPECT_TRUE(sample.window->WaitForEvent("command 101 " + std::to_string(UiKit::kEditChanged)));
  EXPECT_EQ(ShownNow(sample.edit).text, L"Team: notes-2");
  Screenshot(shown, "typed");
}

TEST_F(SampleWindowTest, AClickOnAButtonReachesTheWindowAsItsCommand) {
  UiKitTesting::TaskThread ui("sample-ui");
  const Sample sample = MakeSample(ui);
  ShownWindow(L"Sample window");
  EXPECT_TRUE(RepeatUntil([&] { ClickOn(sample.refresh->GetId()); },
                          [&] { return sample.window->WaitForEvent("command 102 0", 0ms); }));
}

}  // namespace
}  // namespace GtkTests
