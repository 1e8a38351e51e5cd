#pragma once
// What a window drew (the kit's draw operations) painted with cairo on the screen: fills, texts in the
// widget's font with their colours, weight, slant and underline, the program's icons, progress bars, check
// boxes and the focus frame. A logical rectangle lands on the screen at an origin and a scale
// (OpMapping), the same for every operation of a row, so that what the person sees lies where the window
// hit-tests.
//
// GTK thread only.

#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "ui/kit/Drawing.h"

namespace UiKit {
class Resources;
}

namespace UiGtk {

// Logical pixels to the screen: the logical point (kitX, kitY) lies at (screenX, screenY), and a logical
// pixel measures `scale` screen pixels.
struct OpMapping {
  int screenX = 0;
  int screenY = 0;
  int kitX = 0;
  int kitY = 0;
  double scale = 1;

  int X(int kit) const;
  int Y(int kit) const;
  GdkRectangle Map(const UiKit::PixelRect& rect) const;
};

// The program's icons drawn once per size.
class IconCache {
 public:
  IconCache() = default;
  ~IconCache();
  IconCache(const IconCache&) = delete;
  IconCache& operator=(const IconCache&) = delete;

  // Icon `id` drawn in a square of `size` pixels, or null when `resources` hold no such icon. The cache
  // keeps the reference.
  GdkPixbuf* Get(const UiKit::Resources& resources, int id, int size);

 private:
  std::map<std::pair<int, int>, GdkPixbuf*> m_pictures;
};

// The colours a check box and a progress bar are drawn in.
inline constexpr UiKit::Colour kCheckBoxFrame = 0x333333;
inline constexpr UiKit::Colour kCheckBoxFace = 0xFFFFFF;
inline constexpr UiKit::Colour kCheckMark = 0x1A1A1A;
inline constexpr UiKit::Colour kProgressFrame = 0xBCBCBC;

// Whether text `op` drawn `width` pixels wide in `font` ends in an ellipsis for want of room.
bool TextIsCut(GtkWidget* widget, const PangoFontDescription* font, const UiKit::DrawOp& op, int width);

// The font texts are drawn in: the widget's, at `scale` of its size. A new description.
PangoFontDescription* ScaledFont(GtkWidget* widget, double scale);

// Paints `ops` in order on `cr` (in the coordinates of `widget`'s drawing), through `mapping`, but those of
// kind `except`; each inside its clip, when it has one; texts in `font`. Icons come from `resources` (none
// drawn without). A text's underline is a line one pixel high in the text's colour.
void PaintOps(cairo_t* cr, GtkWidget* widget, const std::vector<UiKit::DrawOp>& ops, const OpMapping& mapping,
              const PangoFontDescription* font, const UiKit::Resources* resources, IconCache& icons,
              std::optional<UiKit::DrawOp::Kind> except = std::nullopt);

}  // namespace UiGtk
