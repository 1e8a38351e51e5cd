#pragma once
// What a window draws, recorded: a window that draws its own content (an owner-drawn list's cells) draws
// into a Surface, which keeps each operation with its rectangle in logical pixels, colours and font. The
// recording is what the presenter shows and what tests read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace UiKit {

// A rectangle in logical pixels: left and top inside, right and bottom outside.
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// 0xRRGGBB; kNoColour paints nothing (a transparent background).
using Colour = std::uint32_t;
inline constexpr Colour kNoColour = 0xFFFFFFFF;

// The desktop's colours by role, with the usual light theme's values.
struct SystemColours {
  Colour window = 0xFFFFFF;
  Colour windowText = 0x000000;
  Colour highlight = 0x0078D7;
  Colour highlightText = 0xFFFFFF;
  Colour hotLight = 0x0066CC;
  Colour buttonFace = 0xF0F0F0;
};

struct FontStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  friend bool operator==(const FontStyle&, const FontStyle&) = default;
};

enum class TextAlign { kLeft, kCenter, kRight };

struct DrawOp {
  enum Kind {
    kFill,       // `rect` painted with `colour`
    kText,       // `text` in `rect`, one line, vertically centred, cut with an ellipsis
    kImage,      // icon `image` (a resource id) in `rect`; with a `colour`, blended half and half with it
    kProgress,   // a bar in `rect`: the part `fraction` (0 to 1) from the left in `colour`, the rest in `back`
    kFocusRect,  // the dotted frame of the focused row
    kCheckBox,   // a check box filling the square centred in `rect`: `check` 0 cleared, 1 checked, 2 indeterminate
  };
  Kind kind = kFill;
  PixelRect rect;
  Colour colour = kNoColour;
  Colour back = kNoColour;  // kText: the background behind the letters, kNoColour transparent
  std::wstring text;
  FontStyle font;
  TextAlign align = TextAlign::kLeft;
  int image = 0;
  double fraction = 0;
  int check = 0;
  // Only what lies inside is painted (a text drawn in two colours, one for each part of a bar under it).
  std::optional<PixelRect> clip;

  friend bool operator==(const DrawOp&, const DrawOp&) = default;
};

class Surface {
 public:
  void Fill(const PixelRect& rect, Colour colour);
  void Text(const PixelRect& rect, const std::wstring& text, Colour colour, Colour back = kNoColour,
            FontStyle font = {}, TextAlign align = TextAlign::kLeft,
            const std::optional<PixelRect>& clip = std::nullopt);
  // `blend`: the image is drawn half and half with that colour (a selected cell's image); kNoColour: as it is.
  void Image(const PixelRect& rect, int image, Colour blend = kNoColour);
  void Progress(const PixelRect& rect, double fraction, Colour colour, Colour back);
  void FocusRect(const PixelRect& rect);
  void CheckBox(const PixelRect& rect, int check);

  const std::vector<DrawOp>& Ops() const { return m_ops; }
  std::vector<DrawOp> TakeOps() { return std::move(m_ops); }

 private:
  std::vector<DrawOp> m_ops;
};

}  // namespace UiKit
