#pragma once
// After a log-off the service's node in the navigation trees of this process must not keep listings of
// the member who left: every tree item on the third level (below the desktop's children, where the shell
// shows this computer's namespaces) whose text is the product name is collapsed and its children dropped,
// so that the next expansion lists it anew.

#include <string>

#include "shell/com/WindowRegistry.h"

namespace Explorer {

// Walks the explorer and folder windows of this process in `windows`, and in each of their tree views
// collapses (with reset) the third-level items whose text equals `productName` exactly.
void CollapseProductNodes(Com::WindowRegistry& windows, const std::wstring& productName);

}  // namespace Explorer
