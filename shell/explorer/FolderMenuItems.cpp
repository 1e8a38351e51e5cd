/*
 * Finds and removes items of a folder menu by their text, loading the app strings to look for at
 * each call.
 */
#include "shell/explorer/FolderMenuItems.h"

#include "ipc/AppStrings.h"

namespace Explorer {

namespace {

constexpr unsigned kStrCopy = 2149;
constexpr unsigned kStrShowDeleted = 2185;
constexpr unsigned kStrGetLink = 2133;

}  // namespace

bool HasMenuItemText(const NSEKit::CShellMenu& menu) { return menu.HasItemText(LoadAppString(kStrCopy)); }

void RemoveLinkAndDeletedItems(NSEKit::CShellMenu& menu) {
  const std::wstring deleted = LoadAppString(kStrShowDeleted);
  const std::wstring link = LoadAppString(kStrGetLink);
  // Counting down keeps the indexes still to be visited valid after a removal.
  for (std::size_t index = menu.GetCount(); index-- > 0;) {
    const std::wstring& text = menu.GetItem(index).GetText();
    if (text == deleted || text == link) {
      menu.RemoveItem(index);
    }
  }
}

}  // namespace Explorer
