/*
 * Paints a list of draw ops, given in kit coordinates, onto a widget's cairo context. PaintOps
 * maps each op's rectangle through OpMapping, passes over what the clip hides and hands the rest
 * to the painter of its kind. The painters build on FillRect, which draws nothing for an empty
 * rectangle or kNoColour, so callers need not check for either. TextIsCut measures with the same
 * layout that PaintText draws, and pictures come from an IconCache that keeps ownership of them.
 */
#include "ui/gtk/DrawnOps.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"
#include "ui/gtk/IconPixbuf.h"
#include "ui/kit/Resources.h"

namespace UiGtk {

namespace {

// The colour is packed as 0xRRGGBB: 0xFF8000 gives red 1.0, green 128/255 and blue 0.
void SetColour(cairo_t* cr, UiKit::Colour colour) {
  cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0);
}

// A rectangle of whole pixels in one colour, its edges sharp.
void FillRect(cairo_t* cr, const GdkRectangle& rect, UiKit::Colour colour) {
  if (rect.width <= 0 || rect.height <= 0 || colour == UiKit::kNoColour) {
    return;
  }
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  SetColour(cr, colour);
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Four strips one pixel thick, lying inside the rectangle: with x 5 and width 10 the right one is
// at x 14.
void Frame(cairo_t* cr, const GdkRectangle& rect, UiKit::Colour colour) {
  FillRect(cr, {rect.x, rect.y, rect.width, 1}, colour);
  FillRect(cr, {rect.x, rect.y + rect.height - 1, rect.width, 1}, colour);
  FillRect(cr, {rect.x, rect.y, 1, rect.height}, colour);
  FillRect(cr, {rect.x + rect.width - 1, rect.y, 1, rect.height}, colour);
}

// The largest square centred in the rectangle.
GdkRectangle Square(const GdkRectangle& rect) {
  // An odd remainder leaves the extra pixel on the right or at the bottom: 20 by 11 gives a side
  // of 11, moved right by 9 / 2 = 4.
  const int side = std::max(0, std::min(rect.width, rect.height));
  return {rect.x + (rect.width - side) / 2, rect.y + (rect.height - side) / 2, side, side};
}

// A layout of the text as the op draws it: one line, cut with an ellipsis at the rectangle's width, in the
// widget's font with the op's weight and slant, aligned in the rectangle. A new reference.
PangoLayout* TextLayout(GtkWidget* widget, const PangoFontDescription* base, const UiKit::DrawOp& op, int width) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
  const std::string text = Common::ToUtf8(op.text);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  // Pango takes a negative width as no limit, which would turn the ellipsis off, so the width is
  // kept at one pixel or more before it is converted to Pango units.
  pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
  pango_layout_set_alignment(layout, op.align == UiKit::TextAlign::kRight    ? PANGO_ALIGN_RIGHT
                                     : op.align == UiKit::TextAlign::kCenter ? PANGO_ALIGN_CENTER
                                                                             : PANGO_ALIGN_LEFT);
  // The font is changed on a copy, since the context owns its own description. The layout takes a
  // copy in turn, so this one is freed here.
  if (base || op.font.bold || op.font.italic) {
    PangoFontDescription* font = pango_font_description_copy(
        base ? base : pango_context_get_font_description(gtk_widget_get_pango_context(widget)));
    if (op.font.bold) {
      pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    }
    if (op.font.italic) {
      pango_font_description_set_style(font, PANGO_STYLE_ITALIC);
    }
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
  }
  return layout;
}

// The layout's top in the rectangle: centred on its height.
int TextTop(PangoLayout* layout, const GdkRectangle& rect) {
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  // Text taller than the rectangle starts above it: a height of 10 and a text height of 16 give
  // rect.y - 3. PaintText widens its clip for this case.
  return rect.y + (rect.height - height) / 2;
}

// One pixel high, just below the baseline: a text top of 4 and a baseline of 12 give y 17. The
// layout's logical x already includes the alignment, and both ends are held within the rectangle
// because the clip of the text no longer applies when this is filled.
GdkRectangle Underline(PangoLayout* layout, const GdkRectangle& rect) {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  const int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
  const int left = std::max(rect.x, rect.x + logical.x);
  const int right = std::min(rect.x + rect.width, rect.x + logical.x + logical.width);
  return {left, TextTop(layout, rect) + baseline + 1, std::max(0, right - left), 1};
}

void PaintText(cairo_t* cr, GtkWidget* widget, const PangoFontDescription* font, const UiKit::DrawOp& op,
               const GdkRectangle& rect) {
  // Filled before the early return, so an op without text still gets its background.
  FillRect(cr, rect, op.back);
  if (op.text.empty() || rect.width <= 0) {
    return;
  }
  PangoLayout* layout = TextLayout(widget, font, op, rect.width);
  const int top = TextTop(layout, rect);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  // Text without a colour is black; passed on as it is, kNoColour would make FillRect leave out
  // the underline.
  const UiKit::Colour colour = op.colour == UiKit::kNoColour ? 0x000000 : op.colour;
  cairo_save(cr);
  // Cut at the rectangle's sides as a line of text is; a font taller than the rectangle keeps its
  // letters whole.
  cairo_rectangle(cr, rect.x, std::min(rect.y, top), rect.width, std::max(rect.height, height));
  cairo_clip(cr);
  SetColour(cr, colour);
  cairo_move_to(cr, rect.x, top);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  if (op.font.underline) {
    FillRect(cr, Underline(layout, rect), colour);
  }
  g_object_unref(layout);
}

void PaintImage(cairo_t* cr, const UiKit::DrawOp& op, const GdkRectangle& rect, const UiKit::Resources* resources,
                IconCache& icons) {
  const GdkRectangle square = Square(rect);
  // The cache keeps the reference, so the picture is not released here. Without resources, or with
  // an empty square, nothing is drawn.
  GdkPixbuf* picture = resources && square.width > 0 ? icons.Get(*resources, op.image, square.width) : nullptr;
  if (!picture) {
    return;
  }
  cairo_save(cr);
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(cr);
  if (op.colour == UiKit::kNoColour) {
    gdk_cairo_set_source_pixbuf(cr, picture, square.x, square.y);
    cairo_paint(cr);
  } else {
    // Half the picture, half the colour, where the picture is: what lies around it shows through as
    // before.
    cairo_push_group(cr);
    gdk_cairo_set_source_pixbuf(cr, picture, square.x, square.y);
    cairo_paint(cr);
    // ATOP paints only where the group already has content, so the group must hold the picture
    // alone. On an opaque pixel, a picture channel of 200 and a colour channel of 100 give 150.
    // Popping the group also brings back the former operator for the last paint.
    cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
    cairo_set_source_rgba(cr, ((op.colour >> 16) & 0xFF) / 255.0, ((op.colour >> 8) & 0xFF) / 255.0,
                          (op.colour & 0xFF) / 255.0, 0.5);
    cairo_paint(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

void PaintProgress(cairo_t* cr, const UiKit::DrawOp& op, const GdkRectangle& rect) {
  FillRect(cr, rect, op.back);
  const GdkRectangle inside{rect.x + 1, rect.y + 1, rect.width - 2, rect.height - 2};
  // The bar fills the area inside the frame: a width of 52 leaves 50, and a fraction of 0.25 gives
  // 12.5, rounded to 13. Fractions outside 0 to 1 are clamped, so the bar never leaves the frame.
  const int filled = static_cast<int>(std::lround(std::clamp(op.fraction, 0.0, 1.0) * std::max(inside.width, 0)));
  FillRect(cr, {inside.x, inside.y, filled, inside.height}, op.colour);
  Frame(cr, rect, kProgressFrame);
}

void PaintCheckBox(cairo_t* cr, const UiKit::DrawOp& op, const GdkRectangle& rect) {
  const GdkRectangle box = Square(rect);
  // Below three pixels the frame would leave no face to see.
  if (box.width < 3) {
    return;
  }
  FillRect(cr, box, kCheckBoxFace);
  Frame(cr, box, kCheckBoxFrame);
  const double side = box.width;
  // A check of 2 is drawn as a filled square and any other value but 0 as a tick. The inset of at
  // least 2 keeps a pixel of face between frame and square; a box of 16 gets an inset of 4 and a
  // square of 8.
  if (op.check == 2) {
    const int inset = std::max(2, box.width / 4);
    FillRect(cr, {box.x + inset, box.y + inset, box.width - 2 * inset, box.height - 2 * inset}, kCheckMark);
  } else if (op.check != 0) {
    cairo_save(cr);
    SetColour(cr, kCheckMark);
    // The tick's points are fractions of the side, and its line grows with them: a side of 14
    // gives a width of 2, and small boxes keep 1.5.
    cairo_set_line_width(cr, std::max(1.5, side / 7));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, box.x + side * 0.22, box.y + side * 0.52);
    cairo_line_to(cr, box.x + side * 0.42, box.y + side * 0.72);
    cairo_line_to(cr, box.x + side * 0.78, box.y + side * 0.28);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

void PaintFocus(cairo_t* cr, const GdkRectangle& rect) {
  if (rect.width < 2 || rect.height < 2) {
    return;
  }
  cairo_save(cr);
  SetColour(cr, 0x000000);
  cairo_set_line_width(cr, 1);
  const double dash = 1;
  cairo_set_dash(cr, &dash, 1, 0);
  // The half pixel puts the line on pixel centres, so it stays sharp and inside the rectangle: x
  // 10 and width 20 run from 10.5 to 29.5, covering pixels 10 to 29.
  cairo_rectangle(cr, rect.x + 0.5, rect.y + 0.5, rect.width - 1, rect.height - 1);
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace

// Scales the distance from the kit origin, then rounds halves away from zero: with kitX 10, scale
// 1.5 and screenX 100, a kit x of 13 gives 4.5, so 105.
int OpMapping::X(int kit) const { return screenX + static_cast<int>(std::lround((kit - kitX) * scale)); }

int OpMapping::Y(int kit) const { return screenY + static_cast<int>(std::lround((kit - kitY) * scale)); }

// The size comes from the mapped edges, not from a scaled width, so rectangles that share an edge
// still meet. At scale 1.5 from origin 0, edges 0, 1 and 2 land on 0, 2 and 3: widths of 2 and 1,
// with no gap.
GdkRectangle OpMapping::Map(const UiKit::PixelRect& rect) const {
  const int left = X(rect.left);
  const int top = Y(rect.top);
  return {left, top, X(rect.right) - left, Y(rect.bottom) - top};
}

IconCache::~IconCache() {
  for (const auto& [key, picture] : m_pictures) {
    if (picture) {
      g_object_unref(picture);
    }
  }
}

// The returned picture is borrowed and lives as long as the cache; a caller that keeps it longer
// needs its own reference.
GdkPixbuf* IconCache::Get(const UiKit::Resources& resources, int id, int size) {
  // The resources are not part of the key, so one cache must serve one set of them.
  const auto key = std::make_pair(id, size);
  const auto found = m_pictures.find(key);
  if (found != m_pictures.end()) {
    return found->second;
  }
  GdkPixbuf* picture = DrawIconPixbuf(resources, id, size);
  // A null picture is stored too, so an icon that could not be drawn is not tried again at each
  // paint.
  m_pictures.emplace(key, picture);
  return picture;
}

// The answer holds for the painted text only if font and width are those it is painted with, the
// width in screen pixels.
bool TextIsCut(GtkWidget* widget, const PangoFontDescription* font, const UiKit::DrawOp& op, int width) {
  HVX_ON_GTK_THREAD();
  if (op.kind != UiKit::DrawOp::kText || op.text.empty()) {
    return false;
  }
  PangoLayout* layout = TextLayout(widget, font, op, width);
  const bool cut = pango_layout_is_ellipsized(layout);
  g_object_unref(layout);
  return cut;
}

// The caller owns the returned description and frees it. An unset size, or a scale of 1 or not
// above 0, leaves the widget's font as it is.
PangoFontDescription* ScaledFont(GtkWidget* widget, double scale) {
  HVX_ON_GTK_THREAD();
  PangoFontDescription* font =
      pango_font_description_copy(pango_context_get_font_description(gtk_widget_get_pango_context(widget)));
  const int size = pango_font_description_get_size(font);
  if (size > 0 && scale > 0 && scale != 1) {
    const int scaled = std::max(1, static_cast<int>(std::lround(size * scale)));
    // An absolute size is in device units and the other in points; each is written back by its own
    // setter, since the wrong one would change the unit.
    if (pango_font_description_get_size_is_absolute(font)) {
      pango_font_description_set_absolute_size(font, scaled);
    } else {
      pango_font_description_set_size(font, scaled);
    }
  }
  return font;
}

void PaintOps(cairo_t* cr, GtkWidget* widget, const std::vector<UiKit::DrawOp>& ops, const OpMapping& mapping,
              const PangoFontDescription* font, const UiKit::Resources* resources, IconCache& icons,
              std::optional<UiKit::DrawOp::Kind> except) {
  HVX_ON_GTK_THREAD();
  // What lies outside the area being drawn is passed over (a row drawn whole is drawn once per column).
  double clipLeft = 0;
  double clipTop = 0;
  double clipRight = 0;
  double clipBottom = 0;
  cairo_clip_extents(cr, &clipLeft, &clipTop, &clipRight, &clipBottom);
  // Ops are painted in list order, so a later one covers an earlier one.
  for (const UiKit::DrawOp& op : ops) {
    if (except && op.kind == *except) {
      continue;
    }
    const GdkRectangle rect = mapping.Map(op.rect);
    // A rectangle that only touches the clip's edge is outside: x 100 is passed over when the clip
    // ends at 100.
    if (rect.x >= clipRight || rect.y >= clipBottom || rect.x + rect.width <= clipLeft ||
        rect.y + rect.height <= clipTop) {
      continue;
    }
    // The op's own clip is in kit coordinates and narrows the current one. The restore after the
    // switch must match this save, or the clip would carry over to the ops that follow.
    if (op.clip) {
      const GdkRectangle clip = mapping.Map(*op.clip);
      cairo_save(cr);
      cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
      cairo_clip(cr);
    }
    switch (op.kind) {
      case UiKit::DrawOp::kFill: FillRect(cr, rect, op.colour); break;
      case UiKit::DrawOp::kText: PaintText(cr, widget, font, op, rect); break;
      case UiKit::DrawOp::kImage: PaintImage(cr, op, rect, resources, icons); break;
      case UiKit::DrawOp::kProgress: PaintProgress(cr, op, rect); break;
      case UiKit::DrawOp::kFocusRect: PaintFocus(cr, rect); break;
      case UiKit::DrawOp::kCheckBox: PaintCheckBox(cr, op, rect); break;
    }
    if (op.clip) {
      cairo_restore(cr);
    }
  }
}

}  // namespace UiGtk
