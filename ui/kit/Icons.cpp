/*
 * Renders an icon by testing each pixel's centre against shapes given as inequalities on a square
 * from -1 to 1, so one recipe fits any size. DrawIcon maps pixels into that square and asks
 * SignAlpha how opaque the sign is there. With a badge, Blend mixes that much white into the
 * badge's colour. Without one, the opacity becomes the pixel's own alpha. Nothing is kept between
 * calls.
 */
#include "ui/kit/Icons.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace UiKit {

namespace {

// An arrow pointing up, centred at the origin, in the badge's coordinates (-1 to 1, y down).
bool InUpArrow(double u, double v) {
  const bool shaft = std::abs(u) < 0.12 && v >= -0.1 && v <= 0.6;
  // The head widens from a point at v = -0.6 to a half-width of 0.45 at v = -0.1, where the shaft
  // takes over.
  const bool head = v >= -0.6 && v < -0.1 && std::abs(u) < 0.9 * (v + 0.6);
  return shaft || head;
}

// Edges count as inside, so boxes that share an edge, like the folder's tab and body at v = -0.25,
// join without a gap.
bool InBox(double u, double v, double left, double top, double right, double bottom) {
  return u >= left && u <= right && v >= top && v <= bottom;
}

// A folder's back with its tab, in the badge's coordinates.
bool InFolder(double u, double v) {
  return InBox(u, v, -0.55, -0.25, 0.55, 0.45) || InBox(u, v, -0.55, -0.4, -0.1, -0.25);
}

// How much of the sign covers the point: 0 none, else the white's opacity.
std::uint32_t SignAlpha(const IconRecipe& recipe, double u, double v) {
  switch (recipe.sign) {
    case IconSign::kProduct:
    case IconSign::kOff: {
      const bool bars = std::abs(u) >= 0.28 && std::abs(u) <= 0.5 && std::abs(v) < 0.55;
      const bool crossbar = std::abs(u) < 0.5 && std::abs(v) < 0.1;
      return bars || crossbar ? (recipe.sign == IconSign::kOff ? 0x99 : 0xFF) : 0;
    }
    case IconSign::kError:
      return std::abs(u) < 0.5 && std::abs(v) < 0.5 && (std::abs(u - v) < 0.18 || std::abs(u + v) < 0.18) ? 0xFF : 0;
    case IconSign::kWarning:
      // The dot has radius 0.12 (0.0144 is its square) and starts at v = 0.33, clear of the
      // stroke's end at 0.2.
      return (std::abs(u) < 0.1 && v >= -0.55 && v <= 0.2) || u * u + (v - 0.45) * (v - 0.45) < 0.0144 ? 0xFF : 0;
    case IconSign::kInfo:
      return (std::abs(u) < 0.1 && v >= -0.2 && v <= 0.55) || u * u + (v + 0.45) * (v + 0.45) < 0.0144 ? 0xFF : 0;
    case IconSign::kUpload: return InUpArrow(u, v) ? 0xFF : 0;
    case IconSign::kDownload: return InUpArrow(u, -v) ? 0xFF : 0;
    // Doubling the shifted u halves each arrow's width, so the two stand side by side, centred at
    // u = -0.3 and 0.3.
    case IconSign::kBoth: return InUpArrow((u + 0.3) * 2, v) || InUpArrow((u - 0.3) * 2, -v) ? 0xFF : 0;
    case IconSign::kRing: {
      const double r = std::sqrt(u * u + v * v);
      return r >= 0.45 && r <= 0.6 ? 0xFF : 0;
    }
    case IconSign::kFolder: return InFolder(u, v) ? 0xFF : 0;
    case IconSign::kOpenFolder: {
      // The front leans open over the dimmed back.
      const double slant = (0.45 - v) * 0.4;
      // Tested before the back so that the front wins where they overlap. Its left edge runs from
      // -0.45 at the bottom to -0.25 at the top.
      if (v >= -0.05 && v <= 0.45 && u >= -0.45 + slant && u <= 0.65 - slant * 0.2) {
        return 0xFF;
      }
      return InFolder(u, v) ? 0x88 : 0;
    }
    case IconSign::kOrganization: {
      if (!InBox(u, v, -0.4, -0.55, 0.4, 0.55)) {
        return 0;
      }
      // Rows of windows, and the door.
      const bool window = (InBox(u, v, -0.28, -0.42, -0.08, -0.27) || InBox(u, v, 0.08, -0.42, 0.28, -0.27) ||
                           InBox(u, v, -0.28, -0.13, -0.08, 0.02) || InBox(u, v, 0.08, -0.13, 0.28, 0.02));
      const bool door = InBox(u, v, -0.1, 0.25, 0.1, 0.55);
      // Windows and door are holes: the badge's colour, or transparency without a badge, shows
      // through.
      return window || door ? 0 : 0xFF;
    }
    case IconSign::kFilespace:
      return InBox(u, v, -0.55, -0.5, 0.55, -0.24) || InBox(u, v, -0.55, -0.13, 0.55, 0.13) ||
                     InBox(u, v, -0.55, 0.24, 0.55, 0.5)
                 ? 0xFF
                 : 0;
  }
  return 0;
}

// The dot of an animation frame on the rim, from the top clockwise.
bool InFrameDot(const IconRecipe& recipe, double u, double v) {
  // Also keeps a frame count of 0 out of the division below.
  if (recipe.frames <= 1) {
    return false;
  }
  // Frame 1 of 4 gives a quarter turn, which puts the dot at (0.78, 0), the right-hand side.
  const double angle = 2 * std::numbers::pi * recipe.frame / recipe.frames;
  const double du = u - 0.78 * std::sin(angle);
  const double dv = v + 0.78 * std::cos(angle);
  return du * du + dv * dv < 0.017;
}

std::uint32_t Blend(std::uint32_t colour, std::uint32_t whiteAlpha) {
  std::uint32_t result = 0xFF000000;
  for (int shift : {0, 8, 16}) {
    const std::uint32_t channel = (colour >> shift) & 0xFF;
    // Channel 30 at opacity 153 gives (30 * 102 + 255 * 153) / 255 = 165. The result never exceeds
    // 255, so it can't spill into the next channel.
    const std::uint32_t mixed = (channel * (255 - whiteAlpha) + 255 * whiteAlpha) / 255;
    result |= mixed << shift;
  }
  return result;
}

}  // namespace

IconImage DrawIcon(const IconRecipe& recipe, int size) {
  size = std::max(size, 1);
  // Starts fully transparent, which the pixels skipped outside the badge rely on.
  IconImage image{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, 0)};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // The half takes the pixel's centre, keeping the drawing symmetric: at size 16 the columns
      // run from -0.9375 to 0.9375.
      const double u = (x + 0.5) / size * 2 - 1;
      const double v = (y + 0.5) / size * 2 - 1;
      if (!recipe.badge) {
        const std::uint32_t alpha = SignAlpha(recipe, u, v);
        image.pixels[static_cast<std::size_t>(y) * size + x] =
            alpha == 0 ? 0 : (alpha << 24) | (recipe.colour & 0xFFFFFF);
        continue;
      }
      if (u * u + v * v > 0.95 * 0.95) {
        continue;
      }
      // The dot goes over the sign, and only badge icons get one.
      const std::uint32_t white = InFrameDot(recipe, u, v) ? 0xFF : SignAlpha(recipe, u, v);
      image.pixels[static_cast<std::size_t>(y) * size + x] = Blend(recipe.colour & 0xFFFFFF, white);
    }
  }
  return image;
}

}  // namespace UiKit
