// What a window shows beside its controls' texts: the icon of an icon control (the program's own, drawn at
// the control's size, or the desktop's for a system icon), the window's own icon, and the wait cursor
// while the window is busy.

#include "ui/gtk/tests/GtkFixture.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace GtkTests {
namespace {

constexpr int kWarningIcon = 7001;
constexpr int kSystemErrorIcon = 32513;
constexpr int kIconControl = 300;

const UiKit::IconRecipe kWarning{kWarningIcon, L"hvx-7001", 0xF0A020, UiKit::IconSign::kWarning, 0, 1};

class IconsAndCursorTest : public GtkTest {
 protected:
  void SetUp() override {
    resources = UiKit::Resources(UiKitTesting::TestStrings(), 2001, {}, {}, {kWarning});
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    window = ui.Call([&] {
      auto made = desktop->Create<RecordingDialog>(nullptr, 0);
      made->SetText(L"Upload failed");
      made->SetRect({8, 8, 160, 60});
      icon = desktop->Create<UiKit::StaticText>(made, kIconControl, L"Icon");
      icon->SetStyle(kControlStyle);
      icon->SetRect({7, 7, 21, 20});
      icon->Show(true);
      made->Show(true);
      return made;
    });
    shown = ShownWindow(L"Upload failed");
  }

  void SetIcon(const std::shared_ptr<UiKit::Window>& target, int id) {
    ui.Call([&] { target->SetIcon(id); });
  }

  UiKitTesting::TaskThread ui{"about-ui"};
  std::shared_ptr<RecordingDialog> window;
  std::shared_ptr<UiKit::Window> icon;
  unsigned long shown = 0;
};

TEST_F(IconsAndCursorTest, AnIconControlShowsTheProgramsIconDrawnAtItsSize) {
  EXPECT_EQ(ShownNow(icon).icon, "");  // none yet
  SetIcon(icon, kWarningIcon);
  ASSERT_EQ(ShownNow(icon).icon, "hvx-7001");

  // The badge's colour where the drawing is opaque and not the sign: left of the middle of the badge.
  const UiGtk::ScreenRect place = Locate(icon->GetId());
  const UiGtk::ScreenRect frame = Locate(window->GetId());
  const int size = std::min(place.width, place.height);
  const UiKit::IconImage drawn = UiKit::DrawIcon(kWarning, size);
  int probeX = -1;
  for (int x = 0; x < size / 2 && probeX < 0; ++x) {
    if ((drawn.At(x, size / 2) >> 24) == 0xFF) {
      probeX = x + 2;  // clear of the anti-aliased rim
    }
  }
  ASSERT_GE(probeX, 0);
  const std::uint32_t expected = drawn.At(probeX, size / 2);
  Screenshot(shown, "warning");
  const std::optional<Picture> picture = Grab(shown);
  ASSERT_TRUE(picture);
  const Picture::Rgb seen = picture->At(place.x - frame.x + (place.width - size) / 2 + probeX,
                                        place.y - frame.y + (place.height - size) / 2 + size / 2);
  EXPECT_NEAR(seen.r, static_cast<int>((expected >> 16) & 0xFF), 8);
  EXPECT_NEAR(seen.g, static_cast<int>((expected >> 8) & 0xFF), 8);
  EXPECT_NEAR(seen.b, static_cast<int>(expected & 0xFF), 8);
}

TEST_F(IconsAndCursorTest, ASystemIconIsTheDesktopsAndNoIconClearsTheControl) {
  SetIcon(icon, kSystemErrorIcon);
  EXPECT_EQ(ShownNow(icon).icon, "dialog-error");
  SetIcon(icon, 0);
  EXPECT_EQ(ShownNow(icon).icon, "");
}

TEST_F(IconsAndCursorTest, TheWindowShowsItsOwnIcon) {
  SetIcon(window, kWarningIcon);
  EXPECT_EQ(ShownNow(window).icon, "hvx-7001");
}

TEST_F(IconsAndCursorTest, ABusyWindowShowsTheWaitCursorUntilItsWorkEnds) {
  EXPECT_FALSE(ShownNow(window).waitCursor);
  ui.Call([&] { window->BeginWaitCursor(); });
  EXPECT_TRUE(ShownNow(window).waitCursor);
  ui.Call([&] { window->EndWaitCursor(); });
  EXPECT_FALSE(ShownNow(window).waitCursor);
}

}  // namespace
}  // namespace GtkTests
