// The icon animation window: frames in turn on its timer, a still first frame, its background, and mouse
// buttons that belong to its parent.

#include "manager/ui/IconAnimationWnd.h"

#include <gtest/gtest.h>

#include "manager/ui/tests/ManagerDesktop.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace HVXUiTests {
namespace {

using namespace std::chrono_literals;
using HVXUi::CIconAnimationWnd;

// A parent that records the mouse buttons it gets.
class ClickedParent final : public UiKit::Dialog {
 public:
  ClickedParent() : UiKit::Dialog(L"List") {}
  std::vector<UiKit::Message> clicks;  // the window's thread only

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message == HVXUi::kLeftButtonDownMessage || message.message == HVXUi::kLeftButtonUpMessage) {
      clicks.push_back(message);
      return 0;
    }
    return UiKit::Dialog::WindowProc(message);
  }
};

class IconAnimationTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  IconAnimationTest() {
    ui.Call([&] {
      parent = desktop.Create<ClickedParent>(nullptr, 0);
      parent->Show(true);
    });
  }
  ~IconAnimationTest() override {
    ui.Call([&] { parent->Destroy(); });
  }
  std::shared_ptr<CIconAnimationWnd> Start(std::vector<int> frames) {
    return ui.Call([&] {
      return CIconAnimationWnd::Start(desktop, parent, std::move(frames), 250ms, UiKit::PixelRect{40, 20, 56, 36});
    });
  }
  int Shown(const std::shared_ptr<CIconAnimationWnd>& animation) {
    return ui.Call([&] { return animation->CurrentFrame(); });
  }

  UiKitTesting::TaskThread ui;
  std::shared_ptr<ClickedParent> parent;
};

TEST_F(IconAnimationTest, FramesFollowEachOtherOnTheTimerAndStandStillOnTheFirstWhenNotAnimating) {
  const auto animation = Start({1020, 1021, 1022, 1078});
  EXPECT_EQ(Shown(animation), 1020);
  EXPECT_EQ(animation->ReadSnapshot()->icon, 1020);
  EXPECT_TRUE(animation->ReadSnapshot()->visible);
  EXPECT_EQ(animation->GetControlId(), 0);

  user.AdvanceClock(250ms);
  EXPECT_EQ(Shown(animation), 1021);
  user.AdvanceClock(750ms);
  EXPECT_EQ(Shown(animation), 1020);  // four frames: round again
  EXPECT_EQ(animation->ReadSnapshot()->icon, 1020);

  ui.Call([&] { animation->SetAnimate(false); });
  user.AdvanceClock(250ms);
  EXPECT_EQ(Shown(animation), 1020);
  ui.Call([&] { animation->SetAnimate(true); });
  EXPECT_EQ(Shown(animation), 1021);  // the timer went on meanwhile: fifth tick of four frames
}

TEST_F(IconAnimationTest, PaintFillsTheBackgroundAndDrawsTheFrameAtTheCorner) {
  const auto animation = Start({1023, 1024});
  const std::vector<UiKit::DrawOp> ops = ui.Call([&] {
    animation->SetBackColor(0xFFFFFF);
    UiKit::Surface surface;
    animation->Paint(surface);
    return surface.TakeOps();
  });
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, UiKit::DrawOp::kFill);
  EXPECT_EQ(ops[0].rect, (UiKit::PixelRect{0, 0, 16, 16}));
  EXPECT_EQ(ops[0].colour, 0xFFFFFFu);
  EXPECT_EQ(ops[1].kind, UiKit::DrawOp::kImage);
  EXPECT_EQ(ops[1].image, 1023);
  EXPECT_EQ(ops[1].rect.left, 0);
  EXPECT_EQ(ops[1].rect.top, 0);
}

TEST_F(IconAnimationTest, AnAnimationWithoutFramesPaintsOnlyItsBackground) {
  const auto animation = Start({});
  user.AdvanceClock(500ms);
  const std::vector<UiKit::DrawOp> ops = ui.Call([&] {
    UiKit::Surface surface;
    animation->Paint(surface);
    return surface.TakeOps();
  });
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, UiKit::DrawOp::kFill);
  EXPECT_EQ(ops[0].colour, 0x000000u);  // black until told otherwise
  EXPECT_EQ(animation->ReadSnapshot()->icon, 0);
}

TEST_F(IconAnimationTest, AClickOnTheAnimationGoesToItsParentAtThePointInTheParent) {
  const auto animation = Start({1020});
  ui.Call([&] {
    animation->Send({HVXUi::kLeftButtonDownMessage, 1, HVXUi::MakePointParam(3, 5)});
    animation->Send({HVXUi::kLeftButtonUpMessage, 0, HVXUi::MakePointParam(3, 5)});
  });
  const std::vector<UiKit::Message> clicks = ui.Call([&] { return parent->clicks; });
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0], (UiKit::Message{HVXUi::kLeftButtonDownMessage, 1, HVXUi::MakePointParam(43, 25)}));
  EXPECT_EQ(clicks[1], (UiKit::Message{HVXUi::kLeftButtonUpMessage, 0, HVXUi::MakePointParam(43, 25)}));
}

}  // namespace
}  // namespace HVXUiTests
