#pragma once
// A web page control (UiKit::WebPage) as the presenter shows it: a view of the web engine that loads the
// control's address and posts kPageClosedInput when the page's script closes its window. On the GTK thread
// (checked).

#include <memory>

#include "ui/gtk/ShownWindow.h"
#include "ui/gtk/WebPageEngine.h"

namespace UiGtk {

// `engine` outlives the widget.
std::unique_ptr<ShownWindow> MakeShownWebPage(std::weak_ptr<UiKit::Window> window,
                                              const UiKit::WindowSnapshot& snapshot, WebPageEngine& engine);

}  // namespace UiGtk
