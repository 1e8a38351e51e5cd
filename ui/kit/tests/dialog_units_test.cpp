// The scale at which the presenter shows a window's own geometry and the text in it, for the desktop's font.

#include <gtest/gtest.h>

#include "ui/kit/DialogUnits.h"

namespace UiKitTests {
namespace {

TEST(DisplayScaleTest, GeometryFollowsTheUnitsAcrossAndTextIsAsTallAsTheTemplatesFontAtMost) {
  struct Case {
    const char* desktop;
    double unitX;
    double unitY;
    double scale;
    double text;
  };
  const Case cases[] = {
      {"the templates' own font", 1.5, 1.625, 1.0, 1.0},
      // A wide font with tall lines ("Sans 10"): the geometry follows the width, the text shrinks to the
      // height the geometry has room for.
      {"Sans 10", 6.911 / 4, 17.0 / 8, 1.1519, 0.8809},
      // Short lines: the text is never drawn larger than the desktop's font.
      {"a short font", 3.0, 2.0, 2.0, 1.0},
      {"a font that could not be measured", 0, 0, 1.0, 1.0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.desktop);
    EXPECT_NEAR(UiKit::DisplayScale(test.unitX), test.scale, 1e-3);
    EXPECT_NEAR(UiKit::TextScale(test.unitX, test.unitY), test.text, 1e-3);
  }
}

}  // namespace
}  // namespace UiKitTests
