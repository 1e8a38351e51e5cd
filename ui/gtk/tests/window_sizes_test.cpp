// The sizes of windows on the screen: a window with a sizing frame hears of each size the person gives it
// (never below its minimum) and the screen shows its controls where the window then places them; a dialog
// is as large as its template, whatever the length of its texts.

#include <cmath>

#include "ui/gtk/tests/GtkFixture.h"
#include "ui/kit/DialogUnits.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

constexpr int kList = 500;
constexpr int kClose = 501;
constexpr int kMargin = 10;  // logical pixels

// A window whose list fills its client area but for a margin and the row of its Close button, which keeps
// to the lower right corner, as the program's resizable windows place them; it keeps the sizes it got.
class SizingWindow final : public UiKit::Dialog {
 public:
  static constexpr UiKit::DialogRect kSize{8, 8, 240, 150};

  SizingWindow() : UiKit::Dialog(L"Dialog") {}

  std::vector<std::pair<int, int>> Sizes() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sizes;
  }

  void Arrange(int width, int height) {
    GetChild(kList)->SetRect(UiKit::PixelsToDialog({kMargin, kMargin, width - kMargin, height - 50}));
    GetChild(kClose)->SetRect(
        UiKit::PixelsToDialog({width - kMargin - 90, height - 36, width - kMargin, height - kMargin}));
  }

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message == UiKit::kSizeMessage) {
      const int width = UiKit::SizeParamWidth(message.lParam);
      const int height = UiKit::SizeParamHeight(message.lParam);
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sizes.emplace_back(width, height);
      }
      Arrange(width, height);
      return 0;
    }
    return UiKit::Dialog::WindowProc(message);
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::pair<int, int>> m_sizes;  // guarded by m_lock
};

class WindowSizesTest : public GtkTest {
 protected:
  bool Inside(const UiGtk::ScreenRect& inner, const UiGtk::ScreenRect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
  }
  std::string Describe(const UiGtk::ScreenRect& rect) {
    return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
           std::to_string(rect.y);
  }

  UiKitTesting::TaskThread ui{"sizes-ui"};
};

TEST_F(WindowSizesTest, AWindowWithASizingFrameTakesTheSizesThePersonGivesItDownToItsMinimum) {
  std::shared_ptr<SizingWindow> window;
  UiKit::WindowId list = UiKit::kNoWindowId;
  UiKit::WindowId close = UiKit::kNoWindowId;
  ui.Call([&] {
    window = desktop->Create<SizingWindow>(nullptr, 0);
    window->SetText(L"Sizing window");
    window->SetStyle(UiKit::Style::kPopup | UiKit::Style::kCaption | UiKit::Style::kSystemMenu |
                     UiKit::Style::kSizingFrame);
    window->SetRect(SizingWindow::kSize);
    window->SetMinimumSize(SizingWindow::kSize.cx, SizingWindow::kSize.cy);
    list = AddControl<UiKit::ReportList>(*desktop, window, kList, {}, L"")->GetId();
    close = AddControl<UiKit::Button>(*desktop, window, kClose, {}, L"Close")->GetId();
    const UiKit::PixelRect size = UiKit::DialogToPixels({0, 0, SizingWindow::kSize.cx, SizingWindow::kSize.cy});
    window->Arrange(size.Width(), size.Height());
    window->Show(true);
  });
  const unsigned long shown = ShownWindow(L"Sizing window");
  ASSERT_NE(shown, 0U);
  WaitUntilSettled(window->GetId());
  const UiGtk::DialogUnits units = presenter->UnitsForTest();
  const UiGtk::ScreenRect first = Locate(window->GetId());
  EXPECT_NEAR(first.width, SizingWindow::kSize.cx * units.x, 2);
  EXPECT_NEAR(first.height, SizingWindow::kSize.cy * units.y, 2);

  // The window's thread hears of the new size, in logical pixels, and the screen shows its controls there:
  // the list took the growth and the button kept to the corner.
  const auto sizeTo = [&](int width, int height) {
    return RunCommand({"timeout", kToolTimeout, "xdotool", "windowsize", std::to_string(shown), std::to_string(width),
                       std::to_string(height)})
               .status == 0;
  };
  const auto heard = [&](int width, int height) {
    const auto sizes = window->Sizes();
    const int logicalWidth = static_cast<int>(std::lround(width / units.x * UiKit::kLogicalPixelsPerUnitX));
    const int logicalHeight = static_cast<int>(std::lround(height / units.y * UiKit::kLogicalPixelsPerUnitY));
    return !sizes.empty() && std::abs(sizes.back().first - logicalWidth) <= 1 &&
           std::abs(sizes.back().second - logicalHeight) <= 1;
  };
  const auto controlsFollow = [&](const UiGtk::ScreenRect& frame) {
    const std::optional<UiGtk::ScreenRect> button = presenter->LocateForTest(close);
    const std::optional<UiGtk::ScreenRect> shownList = presenter->LocateForTest(list);
    const double corner = kMargin * units.x / UiKit::kLogicalPixelsPerUnitX;
    return button && shownList && Inside(*button, frame) && Inside(*shownList, frame) &&
           std::abs(frame.x + frame.width - (button->x + button->width) - corner) <= 3 &&
           std::abs(frame.x + frame.width - (shownList->x + shownList->width) - corner) <= 3;
  };
  const int largerWidth = first.width + 180;
  const int largerHeight = first.height + 120;
  ASSERT_TRUE(sizeTo(largerWidth, largerHeight));
  EXPECT_TRUE(TestSupport::Eventually([&] { return heard(largerWidth, largerHeight); }, kWait))
      << ::testing::PrintToString(window->Sizes());
  UiGtk::ScreenRect larger;
  EXPECT_TRUE(TestSupport::Eventually([&] { return controlsFollow(larger = Locate(window->GetId())); }, kWait))
      << "window " << Describe(larger) << ", list " << Describe(Locate(list)) << ", button " << Describe(Locate(close));
  EXPECT_EQ(larger.width, largerWidth);
  Screenshot(shown, "larger");

  // Smaller than the window's minimum: it stays at its minimum, its controls inside. Without a window
  // manager the X server takes the smaller size first and GTK sizes the window back to its minimum when it
  // hears of it, so the window is looked at until it has settled there.
  ASSERT_TRUE(sizeTo(first.width / 2, first.height / 2));
  const int minimumWidth = static_cast<int>(SizingWindow::kSize.cx * units.x);
  const int minimumHeight = static_cast<int>(SizingWindow::kSize.cy * units.y);
  UiGtk::ScreenRect smallest;
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        smallest = Locate(window->GetId());
        return smallest.width >= minimumWidth && smallest.height >= minimumHeight &&
               heard(smallest.width, smallest.height) && smallest.width < largerWidth && controlsFollow(smallest);
      },
      kWait))
      << "window " << Describe(smallest) << ", sizes " << ::testing::PrintToString(window->Sizes());
  EXPECT_GE(smallest.width, minimumWidth);
  EXPECT_GE(smallest.height, minimumHeight);
  Screenshot(shown, "at-its-minimum");
  ui.Call([&] { window->Destroy(); });
}

// Long texts in every control, and an item longer still that the combo box gets once the dialog shows:
// the dialog keeps its template's size and each control keeps to its place.
TEST_F(WindowSizesTest, ADialogIsAsLargeAsItsTemplateWhateverTheLengthOfItsTexts) {
  const std::wstring longText(300, L'w');
  std::shared_ptr<RecordingDialog> window;
  std::vector<UiKit::WindowId> controls;
  std::shared_ptr<UiKit::ComboBox> combo;
  ui.Call([&] {
    window = desktop->Create<RecordingDialog>(nullptr, 0);
    window->SetText(L"Long texts");
    window->SetRect({8, 8, 200, 70});
    controls.push_back(AddControl<UiKit::StaticText>(*desktop, window, 600, {7, 7, 186, 20},
                                                     L"Removing it ends the pairing. " + longText)
                           ->GetId());
    combo = AddControl<UiKit::ComboBox>(*desktop, window, 601, {7, 30, 120, 14}, L"", UiKit::Style::kDropDownList);
    combo->AddString(L"All sources");
    combo->SetCurSel(0);
    controls.push_back(combo->GetId());
    controls.push_back(
        AddControl<UiKit::Button>(*desktop, window, 602, {7, 50, 90, 14}, L"Remove the synchronization " + longText)
            ->GetId());
    controls.push_back(AddControl<UiKit::Button>(*desktop, window, 603, {103, 50, 90, 14}, L"Cancel")->GetId());
    window->Show(true);
  });
  const unsigned long shown = ShownWindow(L"Long texts");
  ASSERT_NE(shown, 0U);
  WaitUntilSettled(window->GetId());
  const UiGtk::DialogUnits units = presenter->UnitsForTest();
  const auto keepsItsSize = [&] {
    const UiGtk::ScreenRect frame = Locate(window->GetId());
    if (std::abs(frame.width - 200 * units.x) > 2 || std::abs(frame.height - 70 * units.y) > 2) {
      return false;
    }
    for (const UiKit::WindowId control : controls) {
      if (!Inside(Locate(control), frame)) {
        return false;
      }
    }
    // The two buttons side by side do not overlap.
    const UiGtk::ScreenRect left = Locate(controls[2]);
    return left.x + left.width <= Locate(controls[3]).x;
  };
  EXPECT_TRUE(keepsItsSize()) << "window " << Describe(Locate(window->GetId()));
  ui.Call([&] { combo->AddString(L"/home/ann/" + longText); });
  EXPECT_TRUE(TestSupport::Eventually([&] { return ShownNow(combo).items.size() == 2; }, kWait));
  WaitUntilSettled(window->GetId());
  EXPECT_TRUE(keepsItsSize()) << "window " << Describe(Locate(window->GetId()));
  Screenshot(shown, "long-texts");
  ui.Call([&] { window->Destroy(); });
}

}  // namespace
}  // namespace GtkTests
