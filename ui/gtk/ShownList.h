#pragma once
// A report list on the screen: a GtkTreeView that holds only the page of rows the list painted last (a
// virtual list of a million rows hands over its visible rows and its count, nothing more), beside a
// scroll bar that spans every row. Each cell shows the text the list drew in it, with its colours and
// underline (a link cell), and the header shows the list's sort arrows.
//
// The person's mouse becomes input posted to the list: a click, double click or hover as (row, column, x
// inside the cell), for the list's own hit test to decide; header clicks and divider drags; scrolling as
// the new top row; and the size the list was given, so that it pages by what the person sees.

#include <memory>

#include "ui/gtk/ShownWindow.h"

namespace UiGtk {

std::unique_ptr<ShownWindow> MakeShownList(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot);

}  // namespace UiGtk
