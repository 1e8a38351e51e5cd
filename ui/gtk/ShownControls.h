#pragma once
// The widgets of the kit's windows: the plain controls (labels, group boxes, icons, buttons, entries, combo
// boxes, progress bars, links) and, for the kinds that have a file of their own, the top-level windows, the
// property sheets and pages, the trees and the lists. On the GTK thread (checked).

#include <memory>

#include "ui/gtk/ShownWindow.h"
#include "ui/gtk/WebPageEngine.h"

namespace UiGtk {

// The widget for the snapshot's kind of window. `webPages` shows web page controls; without it they show
// as an empty label.
std::unique_ptr<ShownWindow> MakeShownWindow(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot,
                                             const DialogUnits& units, WebPageEngine* webPages);

}  // namespace UiGtk
