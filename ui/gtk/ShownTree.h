#pragma once
// A tree on the screen: a GtkTreeView with expanders over a store that holds every item of the tree's
// snapshot; an item said to have children before they are listed shows its expander over an empty row.
//
// The view changes nothing by itself: an expand or collapse, a click that selects, F2 that edits a label,
// the label typed, a right click and the mouse resting on an item are posted to the tree's thread as its
// inputs, and the view shows what the tree made of them in its next snapshot (the tip it filled too).

#include <memory>

#include "ui/gtk/ShownWindow.h"

namespace UiGtk {

std::unique_ptr<ShownWindow> MakeShownTree(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot);

}  // namespace UiGtk
