#pragma once
// Dialog units and logical pixels. A template places its controls in dialog units of its font; the windows
// compute their own geometry (resize anchors, owner-drawn rows, hit tests) in logical pixels, which are the
// pixels of the font the templates were written for: 1.5 pixels per unit across and 1.625 down. The presenter
// shows a logical pixel as DisplayScale screen pixels and the text drawn there at TextScale of the desktop's
// font, so that a window's own geometry keeps its proportions to the text it holds.

#include "ui/kit/Drawing.h"
#include "ui/kit/WindowSnapshot.h"

namespace UiKit {

inline constexpr double kLogicalPixelsPerUnitX = 1.5;
inline constexpr double kLogicalPixelsPerUnitY = 1.625;

// Units to pixels drops the fraction; pixels to units rounds to the nearest unit.
PixelRect DialogToPixels(const DialogRect& rect);
DialogRect PixelsToDialog(const PixelRect& rect);

// Screen pixels per logical pixel for a desktop whose dialog unit measures `unitX` screen pixels across:
// the dialog units' own scale across, and the same down so that a square stays square. A window's own
// geometry then fits, across, the control its template sized for it.
double DisplayScale(double unitX);
// How large text drawn in that geometry is against the desktop's font (whose dialog unit measures `unitY`
// down): as tall, in logical pixels, as the font the templates were written for (8 units), and never
// taller than the desktop's own font.
double TextScale(double unitX, double unitY);

}  // namespace UiKit
