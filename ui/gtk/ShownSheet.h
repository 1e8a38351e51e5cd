#pragma once
// A property sheet on the screen: a window with a GtkNotebook whose tabs are the sheet's pages and the
// buttons OK, Cancel and Apply under it. A page is a dialog of its own that the sheet makes the first time
// it opens; its controls sit in the tab's area where its template placed them.
//
// A click on a tab is posted to the sheet (the open page may refuse to be left): the notebook changes
// its page only when the sheet's snapshot says so.

#include <memory>

#include "ui/gtk/ShownWindow.h"

namespace UiGtk {

std::unique_ptr<ShownWindow> MakeShownSheet(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot,
                                            const DialogUnits& units);
std::unique_ptr<ShownWindow> MakeShownPage(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot);

}  // namespace UiGtk
