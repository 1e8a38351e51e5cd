#pragma once
// Two questions the background menu of a folder view asks about the kit menu it builds.

#include "shell/nsekit/Menu.h"

namespace Explorer {

// Whether the menu holds an item "&Copy".
bool HasMenuItemText(const NSEKit::CShellMenu& menu);
// Removes every item "Show &deleted files" and "Get &link" (texts compared exactly).
void RemoveLinkAndDeletedItems(NSEKit::CShellMenu& menu);

}  // namespace Explorer
