/*
 * Converts rectangles between dialog units and logical pixels with whole-number fractions, and
 * works out the scales for showing them on a screen from its measured dialog unit.
 */
#include "ui/kit/DialogUnits.h"

#include <algorithm>
#include <cmath>

namespace UiKit {

namespace {

// Pixels per dialog unit as fractions: 3/2 across and 13/8 down.
constexpr int kUnitsAcrossNumerator = 3;
constexpr int kUnitsAcrossDenominator = 2;
constexpr int kUnitsDownNumerator = 13;
constexpr int kUnitsDownDenominator = 8;

// Multiplies before dividing, so only the final fraction is dropped: 7 units across give 21 / 2 =
// 10 pixels.
int ToPixels(int units, int numerator, int denominator) { return units * numerator / denominator; }

int ToUnits(int pixels, int numerator, int denominator) {
  // Rounding makes up for the dropped fraction: 10 pixels across are 6.67 units, which gives 7
  // again.
  return static_cast<int>(std::lround(static_cast<double>(pixels) * denominator / numerator));
}

}  // namespace

PixelRect DialogToPixels(const DialogRect& rect) {
  const int left = ToPixels(rect.x, kUnitsAcrossNumerator, kUnitsAcrossDenominator);
  const int top = ToPixels(rect.y, kUnitsDownNumerator, kUnitsDownDenominator);
  // The size is converted apart from the position, so controls of equal cx get equal widths
  // wherever they stand.
  return {left, top, left + ToPixels(rect.cx, kUnitsAcrossNumerator, kUnitsAcrossDenominator),
          top + ToPixels(rect.cy, kUnitsDownNumerator, kUnitsDownDenominator)};
}

DialogRect PixelsToDialog(const PixelRect& rect) {
  return {ToUnits(rect.left, kUnitsAcrossNumerator, kUnitsAcrossDenominator),
          ToUnits(rect.top, kUnitsDownNumerator, kUnitsDownDenominator),
          ToUnits(rect.Width(), kUnitsAcrossNumerator, kUnitsAcrossDenominator),
          ToUnits(rect.Height(), kUnitsDownNumerator, kUnitsDownDenominator)};
}

double DisplayScale(double unitX) {
  const double scale = unitX / kLogicalPixelsPerUnitX;
  // A zero, negative, infinite or NaN measure gives 1.0.
  return scale > 0 && std::isfinite(scale) ? scale : 1.0;
}

double TextScale(double unitX, double unitY) {
  const double down = unitY / kLogicalPixelsPerUnitY;
  // Written as a negation so that NaN is caught too.
  if (!(down > 0) || !std::isfinite(down)) {
    return 1.0;
  }
  // With units of 1.5 by 3.25 this is 1 / 2 = 0.5.
  return std::min(1.0, DisplayScale(unitX) / down);
}

}  // namespace UiKit
