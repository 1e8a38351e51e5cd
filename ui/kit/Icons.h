#pragma once
// The program's icons, drawn by its own code: each icon is a recipe (a coloured badge with a white sign,
// and for animations the frame's place in the turn), and any size is drawn from it on demand. The
// presenter turns a drawing into what the desktop shows (a window icon, a PNG file for the tray).

#include <cstdint>
#include <string>
#include <vector>

namespace UiKit {

enum class IconSign {
  kProduct,   // the product's letter: the program, logged in
  kOff,       // the product's letter, dimmed: logged off
  kError,     // a cross
  kWarning,   // an exclamation mark
  kInfo,      // an "i"
  kUpload,    // an arrow up
  kDownload,  // an arrow down
  kBoth,      // arrows up and down
  kTurn,      // a ring with a dot that moves around it frame by frame
};

struct IconRecipe {
  int id = 0;
  std::wstring name;              // a file name for the presenter, "hvx-1030"
  std::uint32_t colour = 0;       // the badge, 0xRRGGBB
  IconSign sign = IconSign::kProduct;
  int frame = 0;                  // animations: this frame of `frames`
  int frames = 1;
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
