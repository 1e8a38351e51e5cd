#pragma once
// The program's icons, drawn by its own code: each icon is a recipe (a coloured badge with a white sign, or a
// picture of the sign alone in the colour; a frame of an animation adds a dot on the badge's rim that moves
// round frame by frame), and any size is
// drawn from it on demand. The
// presenter turns a drawing into what the desktop shows (a window icon, a PNG file for the tray).

#include <cstdint>
#include <string>
#include <vector>

namespace UiKit {

// The id of the system's warning icon among a program's icons.
inline constexpr int kSystemWarningIcon = 32515;

enum class IconSign {
  kProduct,       // the product's letter: the program, logged in
  kOff,           // the product's letter, dimmed: logged off
  kError,         // a cross
  kWarning,       // an exclamation mark
  kInfo,          // an "i"
  kUpload,        // an arrow up
  kDownload,      // an arrow down
  kBoth,          // arrows up and down
  kRing,          // a ring
  kFolder,        // a folder
  kOpenFolder,    // an open folder
  kOrganization,  // a building
  kFilespace,     // a stack of disks
};

struct IconRecipe {
  int id = 0;
  std::wstring name;         // a file name for the presenter, "hvx-1030"
  std::uint32_t colour = 0;  // the badge, 0xRRGGBB
  IconSign sign = IconSign::kProduct;
  int frame = 0;  // animations: this frame of `frames` (1: no animation)
  int frames = 1;
  bool badge = true;  // false: the sign alone, in `colour`, on nothing
};

// Pixels row by row from the top, each 0xAARRGGBB; outside the badge fully transparent.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Draws `recipe` in a square of `size` pixels (at least 1).
IconImage DrawIcon(const IconRecipe& recipe, int size);

}  // namespace UiKit
