// Rows a list draws itself, on the screen: what the list drew (texts, a picture, a check box, a bar) is
// painted where the list laid it out, across its columns, and a click reaches the list with the place in
// the cell it hit, so that the list's own hit test decides what the person clicked.

#include <cmath>
#include <cstdlib>

#include "ui/gtk/DrawnOps.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

constexpr int kList = 400;
constexpr int kRowHeight = 60;
constexpr int kPicture = 9001;
constexpr UiKit::Colour kPictureColour = 0xD01010;
constexpr UiKit::Colour kLinkColour = 0x0066CC;
constexpr UiKit::Colour kBarColour = 0x10A010;
constexpr UiKit::Colour kBarBack = 0xF0E060;
constexpr int kColumnBorder = 250;  // the first column's width, logical pixels

// Each row drawn whole from its first cell, in logical pixels from the row's corner: two links one above
// the other, a picture, a checked box and a half-filled bar that runs over the columns' border.
class DrawnRowList final : public UiKit::ReportList {
 public:
  static UiKit::PixelRect UpperLink() { return {10, 5, 150, 25}; }
  static UiKit::PixelRect LowerLink() { return {10, 35, 150, 55}; }
  static UiKit::PixelRect Picture() { return {160, 10, 200, 50}; }
  static UiKit::PixelRect Box() { return {210, 24, 223, 37}; }
  static UiKit::PixelRect Bar() { return {230, 20, 330, 40}; }

 protected:
  void DrawCell(UiKit::Surface& surface, const CellState& cell) override {
    if (cell.column != 0) {
      return;
    }
    const UiKit::PixelRect row = *GetItemRect(cell.row);
    const auto at = [&](const UiKit::PixelRect& part) {
      return UiKit::PixelRect{row.left + part.left, row.top + part.top, row.left + part.right, row.top + part.bottom};
    };
    const std::wstring number = std::to_wstring(cell.row);
    surface.Fill(row, 0xFFFFFF);
    surface.Text(at(UpperLink()), L"Upper " + number, kLinkColour, UiKit::kNoColour, {false, false, true});
    surface.Text(at(LowerLink()), L"Lower " + number, kLinkColour, UiKit::kNoColour, {false, false, true});
    surface.Image(at(Picture()), kPicture);
    surface.CheckBox(at(Box()), 1);
    surface.Progress(at(Bar()), 0.5, kBarColour, kBarBack);
  }
};

// Records each click on the list as "click <row> <y in the row>", in the list's logical pixels.
class RowsWindow final : public RecordingDialog {
 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message == UiKit::kNotifyMessage) {
      const auto& notification = *reinterpret_cast<UiKit::Notification*>(message.lParam);
      if (notification.controlId == kList &&
          (notification.code == UiKit::kNotifyClick || notification.code == UiKit::kNotifyDoubleClick)) {
        const auto& click = static_cast<const UiKit::ListClick&>(notification);
        Record(std::string(notification.code == UiKit::kNotifyClick ? "click " : "double click ") +
               std::to_string(click.hit.row) + " " + std::to_string(click.y - click.hit.row * kRowHeight));
      }
    }
    return RecordingDialog::WindowProc(message);
  }
};

class DrawnRowsTest : public GtkTest {
 protected:
  DrawnRowsTest() {
    resources =
        UiKit::Resources([](unsigned) { return std::wstring(); }, 0, {}, {},
                         {UiKit::IconRecipe{kPicture, L"hvx-test-picture", kPictureColour, UiKit::IconSign::kRing}});
  }

  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ui.Call([&] {
      window = desktop->Create<RowsWindow>(nullptr, 0);
      window->SetText(L"Drawn rows");
      window->SetRect({8, 8, 330, 150});
      list = AddControl<DrawnRowList>(*desktop, window, kList, {7, 7, 316, 136}, L"",
                                      UiKit::ListStyle::kOwnerDrawFixed | UiKit::ListStyle::kNoColumnHeader);
      list->InsertColumn(0, {L"", kColumnBorder, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
      list->InsertColumn(1, {L"", 100, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
      list->SetRowHeight(kRowHeight);
      list->SetItemCount(3);
      window->Show(true);
    });
    shown = ShownWindow(L"Drawn rows");
    WaitUntilSettled(window->GetId());
    ASSERT_TRUE(TestSupport::Eventually(
        [&] { return presenter->InspectForTest(list->GetId()).value_or(UiGtk::ShownState()).pageRows.size() == 3; },
        kWait));
  }

  // Where the text `text` of row `row` is drawn on the screen.
  UiGtk::ScreenRect TextOnScreen(int row, const std::wstring& text) {
    std::optional<UiGtk::ScreenRect> rect;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          rect = presenter->LocateDrawnForTest(list->GetId(), row, [text](const UiKit::DrawOp& op) {
            return op.kind == UiKit::DrawOp::kText && op.text == text;
          });
          return rect.has_value();
        },
        kWait))
        << "\"" << Common::ToUtf8(text) << "\" is not drawn in row " << row;
    return rect.value_or(UiGtk::ScreenRect());
  }
  UiGtk::ScreenRect DrawnOnScreen(int row, UiKit::DrawOp::Kind kind) {
    std::optional<UiGtk::ScreenRect> rect;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          rect = presenter->LocateDrawnForTest(list->GetId(), row,
                                               [kind](const UiKit::DrawOp& op) { return op.kind == kind; });
          return rect.has_value();
        },
        kWait));
    return rect.value_or(UiGtk::ScreenRect());
  }
  // Clicks the middle of `rect` (`clicks` times) until the window records an event that starts with
  // `expected`; the event recorded, or "" when none came.
  std::string ClickUntil(const std::function<UiGtk::ScreenRect()>& where, int clicks, const std::string& expected) {
    std::string got;
    RepeatUntil(
        [&] {
          const UiGtk::ScreenRect rect = where();
          ClickAt(rect.x + rect.width / 2, rect.y + rect.height / 2, clicks);
        },
        [&] {
          for (const std::string& event : window->Events()) {
            if (event.rfind(expected, 0) == 0) {
              got = event;
              return true;
            }
          }
          return false;
        });
    return got;
  }

  UiKitTesting::TaskThread ui{"rows-ui"};
  std::shared_ptr<RowsWindow> window;
  std::shared_ptr<DrawnRowList> list;
  unsigned long shown = 0;
};

int YInRow(const std::string& event) { return std::stoi(event.substr(event.rfind(' ') + 1)); }

// Both links lie in one cell of one row: only the height of the point tells them apart.
TEST_F(DrawnRowsTest, AClickReachesTheListWithTheHeightInTheRowWhereItWasDrawn) {
  const std::string lower = ClickUntil([&] { return TextOnScreen(1, L"Lower 1"); }, 1, "click 1 ");
  ASSERT_FALSE(lower.empty()) << ::testing::PrintToString(window->Events());
  EXPECT_TRUE(DrawnRowList::LowerLink().Contains(20, YInRow(lower))) << lower;

  const std::string upper = ClickUntil([&] { return TextOnScreen(2, L"Upper 2"); }, 1, "click 2 ");
  ASSERT_FALSE(upper.empty()) << ::testing::PrintToString(window->Events());
  EXPECT_TRUE(DrawnRowList::UpperLink().Contains(20, YInRow(upper))) << upper;

  // The toolkit takes two clicks as one double click only when the X server stamps them close enough.
  const std::string twice = ClickUntil([&] { return TextOnScreen(0, L"Lower 0"); }, 2, "double click 0 ");
  ASSERT_FALSE(twice.empty()) << ::testing::PrintToString(window->Events());
  EXPECT_TRUE(DrawnRowList::LowerLink().Contains(20, YInRow(twice))) << twice;
}

// The screen paints what the list drew at the list's places, scaled alike: the link's underline in the
// link's colour, the picture, the check box's frame, and the bar, whose filled half crosses into the second
// column.
TEST_F(DrawnRowsTest, PicturesCheckBoxesAndBarsArePaintedWhereTheListDrewThem) {
  const double scale = presenter->ScaleForTest();
  const UiGtk::ScreenRect link = TextOnScreen(1, L"Upper 1");
  const UiGtk::ScreenRect picture = DrawnOnScreen(1, UiKit::DrawOp::kImage);
  const UiGtk::ScreenRect box = DrawnOnScreen(1, UiKit::DrawOp::kCheckBox);
  const UiGtk::ScreenRect bar = DrawnOnScreen(1, UiKit::DrawOp::kProgress);
  // The places keep the list's proportions.
  EXPECT_NEAR(picture.x - link.x, (DrawnRowList::Picture().left - DrawnRowList::UpperLink().left) * scale, 1.5);
  EXPECT_NEAR(bar.width, DrawnRowList::Bar().Width() * scale, 1.5);

  const UiGtk::ScreenRect origin = Locate(window->GetId());
  const auto count = [&](const Picture& shot, const UiGtk::ScreenRect& rect, auto match) {
    int found = 0;
    for (int y = rect.y - origin.y; y < rect.y - origin.y + rect.height; ++y) {
      for (int x = rect.x - origin.x; x < rect.x - origin.x + rect.width; ++x) {
        if (x >= 0 && y >= 0 && x < shot.width && y < shot.height && match(shot.At(x, y))) {
          ++found;
        }
      }
    }
    return found;
  };
  const auto is = [](UiKit::Colour colour) {
    return [colour](const Picture::Rgb& pixel) {
      return pixel.r == static_cast<int>((colour >> 16) & 0xFF) && pixel.g == static_cast<int>((colour >> 8) & 0xFF) &&
             pixel.b == static_cast<int>(colour & 0xFF);
    };
  };
  // The bar's half right of the columns' border, and the empty rest beyond the fill.
  const int border = bar.x + static_cast<int>(std::lround((kColumnBorder - DrawnRowList::Bar().left) * scale));
  const int half = bar.x + bar.width / 2;
  const UiGtk::ScreenRect filledInSecondColumn{border + 2, bar.y + 3, half - border - 4, bar.height - 6};
  const UiGtk::ScreenRect empty{half + 3, bar.y + 3, bar.x + bar.width - half - 6, bar.height - 6};
  std::optional<Picture> shot;
  const bool painted = TestSupport::Eventually(
      [&] {
        shot = Grab(shown);
        return shot && count(*shot, picture, is(kPictureColour)) > picture.width * picture.height / 4 &&
               count(*shot, {link.x, link.y, link.width, link.height}, is(kLinkColour)) >= 10 &&
               count(*shot, {box.x, box.y, box.width, 1}, is(UiGtk::kCheckBoxFrame)) >= box.width / 2 &&
               count(*shot, filledInSecondColumn, is(kBarColour)) ==
                   filledInSecondColumn.width * filledInSecondColumn.height &&
               count(*shot, empty, is(kBarBack)) == empty.width * empty.height;
      },
      kWait);
  Screenshot(shown, "drawn-rows");
  ASSERT_TRUE(painted);
  // Inside the box, the check mark.
  EXPECT_GT(count(*shot, {box.x + 2, box.y + 2, box.width - 4, box.height - 4},
                  [](const Picture::Rgb& pixel) { return pixel.r < 0x80 && pixel.g < 0x80 && pixel.b < 0x80; }),
            0);
}

// A row that draws, left to right: a text across a bar, once in white clipped to the bar's left half and
// once in black clipped to its right half; and the picture, blended with green.
class ClippedRowList final : public UiKit::ReportList {
 public:
  static UiKit::PixelRect Bar() { return {10, 10, 130, 40}; }
  static UiKit::PixelRect Picture() { return {150, 5, 190, 45}; }
  static constexpr UiKit::Colour kBlend = 0x00FF00;

 protected:
  void DrawCell(UiKit::Surface& surface, const CellState& cell) override {
    const UiKit::PixelRect bar = Bar();
    const int middle = (bar.left + bar.right) / 2;
    surface.Fill(cell.rect, 0xFFFFFF);
    surface.Fill({bar.left, bar.top, middle, bar.bottom}, kBarColour);
    surface.Fill({middle, bar.top, bar.right, bar.bottom}, kBarBack);
    surface.Text(bar, L"MMMMMMMMMMMM", 0xFFFFFF, UiKit::kNoColour, {true, false, false}, UiKit::TextAlign::kCenter,
                 UiKit::PixelRect{bar.left, bar.top, middle, bar.bottom});
    surface.Text(bar, L"MMMMMMMMMMMM", 0x000000, UiKit::kNoColour, {true, false, false}, UiKit::TextAlign::kCenter,
                 UiKit::PixelRect{middle, bar.top, bar.right, bar.bottom});
    surface.Image(Picture(), kPicture, kBlend);
  }
};

// Each operation is painted only inside its clip, and a blended picture is half its colour, half the
// blend's.
TEST_F(DrawnRowsTest, ClippedOperationsStayInsideTheirClipAndABlendedPictureTakesHalfTheColour) {
  std::shared_ptr<ClippedRowList> clipped;
  UiKit::WindowId otherId = UiKit::kNoWindowId;
  ui.Call([&] {
    window->Show(false);
    auto other = desktop->Create<RowsWindow>(nullptr, 0);
    other->SetText(L"Clipped row");
    other->SetRect({8, 8, 200, 60});
    clipped = AddControl<ClippedRowList>(*desktop, other, kList, {7, 7, 186, 46}, L"",
                                         UiKit::ListStyle::kOwnerDrawFixed | UiKit::ListStyle::kNoColumnHeader);
    clipped->InsertColumn(0, {L"", 300, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
    clipped->SetRowHeight(kRowHeight);
    clipped->SetItemCount(1);
    other->Show(true);
    otherId = other->GetId();
  });
  const unsigned long other = ShownWindow(L"Clipped row");
  ASSERT_NE(other, 0U);
  std::optional<UiGtk::ScreenRect> bar;
  std::optional<UiGtk::ScreenRect> picture;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        bar = presenter->LocateDrawnForTest(clipped->GetId(), 0,
                                            [](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kText; });
        picture = presenter->LocateDrawnForTest(
            clipped->GetId(), 0, [](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kImage; });
        return bar && picture;
      },
      kWait));
  const UiGtk::ScreenRect origin = Locate(otherId);
  const auto count = [&](const Picture& shot, const UiGtk::ScreenRect& rect, auto match) {
    int found = 0;
    for (int y = rect.y - origin.y; y < rect.y - origin.y + rect.height; ++y) {
      for (int x = rect.x - origin.x; x < rect.x - origin.x + rect.width; ++x) {
        if (x >= 0 && y >= 0 && x < shot.width && y < shot.height && match(shot.At(x, y))) ++found;
      }
    }
    return found;
  };
  const int middle = bar->x + bar->width / 2;
  const UiGtk::ScreenRect left{bar->x, bar->y, middle - 2 - bar->x, bar->height};
  const UiGtk::ScreenRect right{middle + 2, bar->y, bar->x + bar->width - middle - 2, bar->height};
  const auto light = [](const Picture::Rgb& p) { return p.r > 0xC0 && p.g > 0xC0 && p.b > 0xC0; };
  const auto dark = [](const Picture::Rgb& p) { return p.r < 0x50 && p.g < 0x50 && p.b < 0x50; };
  // Half of 0xD01010 and half of 0x00FF00.
  const auto blended = [](const Picture::Rgb& p) {
    return std::abs(p.r - 0x68) <= 2 && std::abs(p.g - 0x88) <= 2 && std::abs(p.b - 0x08) <= 2;
  };
  const auto unblended = [](const Picture::Rgb& p) { return p.r == 0xD0 && p.g == 0x10 && p.b == 0x10; };
  std::optional<Picture> shot;
  const bool painted = TestSupport::Eventually(
      [&] {
        shot = Grab(other);
        return shot && count(*shot, left, light) >= 10 && count(*shot, right, dark) >= 10 &&
               count(*shot, *picture, blended) > picture->width * picture->height / 4;
      },
      kWait);
  Screenshot(other, "clipped-row");
  ASSERT_TRUE(painted);
  EXPECT_EQ(count(*shot, left, dark), 0) << "the black text crossed into the left half";
  EXPECT_EQ(count(*shot, right, light), 0) << "the white text crossed into the right half";
  EXPECT_EQ(count(*shot, *picture, unblended), 0);
}

}  // namespace
}  // namespace GtkTests
