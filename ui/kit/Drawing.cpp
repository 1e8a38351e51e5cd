/*
 * Records drawing calls instead of painting: each method appends one DrawOp to m_ops, so the list
 * keeps the order of the calls. An operation fills in just the fields its kind uses and leaves the
 * others at their defaults.
 */
#include "ui/kit/Drawing.h"

#include <algorithm>

namespace UiKit {

void Surface::Fill(const PixelRect& rect, Colour colour) {
  // No colour means nothing to fill, so no operation is recorded.
  if (colour == kNoColour) {
    return;
  }
  DrawOp op;
  op.kind = DrawOp::kFill;
  op.rect = rect;
  op.colour = colour;
  m_ops.push_back(std::move(op));
}

void Surface::Text(const PixelRect& rect, const std::wstring& text, Colour colour, Colour back, FontStyle font,
                   TextAlign align, const std::optional<PixelRect>& clip) {
  DrawOp op;
  op.kind = DrawOp::kText;
  op.rect = rect;
  op.colour = colour;
  op.back = back;
  op.text = text;
  op.font = font;
  op.align = align;
  op.clip = clip;
  m_ops.push_back(std::move(op));
}

void Surface::Image(const PixelRect& rect, int image, Colour blend) {
  DrawOp op;
  op.kind = DrawOp::kImage;
  op.rect = rect;
  op.image = image;
  // The blend colour travels in the general colour field, so a reader must look at the kind first.
  op.colour = blend;
  m_ops.push_back(std::move(op));
}

void Surface::Progress(const PixelRect& rect, double fraction, Colour colour, Colour back) {
  DrawOp op;
  op.kind = DrawOp::kProgress;
  op.rect = rect;
  op.colour = colour;
  op.back = back;
  // Keeps the bar within its rectangle: 1.2 is stored as 1.0 and -0.5 as 0.0.
  op.fraction = std::clamp(fraction, 0.0, 1.0);
  m_ops.push_back(std::move(op));
}

void Surface::FocusRect(const PixelRect& rect) {
  DrawOp op;
  op.kind = DrawOp::kFocusRect;
  op.rect = rect;
  m_ops.push_back(std::move(op));
}

void Surface::CheckBox(const PixelRect& rect, int check) {
  DrawOp op;
  op.kind = DrawOp::kCheckBox;
  op.rect = rect;
  op.check = check;
  m_ops.push_back(std::move(op));
}

}  // namespace UiKit
