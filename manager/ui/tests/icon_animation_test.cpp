// The icon animation a row draws: frames in turn as time passes, a still first frame, its background.

#include "manager/ui/IconAnimation.h"

#include <gtest/gtest.h>

namespace HVXUiTests {
namespace {

using namespace std::chrono_literals;
using HVXUi::CIconAnimation;

// Elapsed time adds up across calls: 100 ms leaves the 250 ms interval unfinished and returns
// false, 150 ms more completes it and returns true. The return value tells whether the visible
// frame changed.
TEST(IconAnimationTest, FramesFollowEachOtherAsTimePassesAndStandStillOnTheFirstWhenNotAnimating) {
  CIconAnimation animation({1020, 1021, 1022, 1078}, 250ms);
  EXPECT_EQ(animation.CurrentFrame(), 1020);
  EXPECT_FALSE(animation.Advance(100ms));
  EXPECT_TRUE(animation.Advance(150ms)) << "two parts of one interval make it whole";
  EXPECT_EQ(animation.CurrentFrame(), 1021);
  // 750 ms is three intervals in one call, so the index goes from 1 to 4 and wraps to 0.
  EXPECT_TRUE(animation.Advance(750ms));
  EXPECT_EQ(animation.CurrentFrame(), 1020);  // four frames: round again

  animation.SetAnimate(false);
  EXPECT_EQ(animation.CurrentFrame(), 1020);
  // False because the still picture does not change, although these 250 ms count towards the
  // position shown once animation resumes.
  EXPECT_FALSE(animation.Advance(250ms));
  EXPECT_EQ(animation.CurrentFrame(), 1020);
  animation.SetAnimate(true);
  EXPECT_EQ(animation.CurrentFrame(), 1021);  // counted on meanwhile: fifth interval of four frames
}

TEST(IconAnimationTest, PaintFillsTheBackgroundAndDrawsTheFrameAtTheCorner) {
  CIconAnimation animation({1023, 1024}, 200ms);
  animation.SetBackColor(0xFFFFFF);
  UiKit::Surface surface;
  animation.Paint(surface, UiKit::PixelRect{40, 20, 72, 52});
  const std::vector<UiKit::DrawOp> ops = surface.TakeOps();
  // The order of the two operations matters: a fill after the image would cover the frame.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, UiKit::DrawOp::kFill);
  EXPECT_EQ(ops[0].rect, (UiKit::PixelRect{40, 20, 72, 52}));
  EXPECT_EQ(ops[0].colour, 0xFFFFFFu);
  EXPECT_EQ(ops[1].kind, UiKit::DrawOp::kImage);
  EXPECT_EQ(ops[1].image, 1023);
  EXPECT_EQ(ops[1].rect.left, 40);
  EXPECT_EQ(ops[1].rect.top, 20);
}

TEST(IconAnimationTest, AnAnimationWithoutFramesPaintsOnlyItsBackground) {
  CIconAnimation animation({}, 200ms);
  // 500 ms is two and a half intervals, yet without frames there is nothing to change to.
  EXPECT_FALSE(animation.Advance(500ms));
  UiKit::Surface surface;
  animation.Paint(surface, UiKit::PixelRect{0, 0, 16, 16});
  const std::vector<UiKit::DrawOp> ops = surface.TakeOps();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, UiKit::DrawOp::kFill);
  EXPECT_EQ(ops[0].colour, 0x000000u);  // black until told otherwise
  EXPECT_EQ(animation.CurrentFrame(), 0);
}

}  // namespace
}  // namespace HVXUiTests
