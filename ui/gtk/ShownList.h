#pragma once
// A report list on the screen: a GtkTreeView that holds only the page of rows the list painted last (a
// virtual list of a million rows hands over its visible rows and its count, nothing more), beside a
// scroll bar that spans every row. Each row is painted with cairo from what the list drew in its cells
// (DrawnOps.h), at the places the list laid them out, scaled by the desktop's font: a row the list draws
// whole (an owner-drawn row with links, a check box, a picture and a progress bar) shows across its
// columns as the list drew it. The header shows the list's columns and sort arrows.
//
// The person's mouse becomes input posted to the list: a click, double click, context menu or hover as
// (row, column, x and y inside the cell) in the list's logical pixels, for the list's own hit test to
// decide; header clicks and divider drags; scrolling as the new top row; and the size the list was given,
// so that it pages by what the person sees.

#include <memory>

#include "ui/gtk/ShownWindow.h"

namespace UiGtk {

// `scale`: screen pixels per logical pixel (UiKit::DisplayScale); `textScale`: the size of the text drawn
// against the desktop's font (UiKit::TextScale).
std::unique_ptr<ShownWindow> MakeShownList(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot,
                                           double scale, double textScale);

}  // namespace UiGtk
