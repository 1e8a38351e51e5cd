#pragma once
// The folder menu of hvxshlext for one folder, as GNOME Files shows it: the handler is initialized with the
// folder and asked for its items once (its popup's title and the items under it, each with its help text
// and whether it can be chosen); choosing an item later invokes it on the same handler, which remembers
// what it offered (add or remove).
//
// Threads: Query and Invoke may wait for the manager: they run on the extension's worker only. The
// texts may be read from any thread once the menu is made.

#include <memory>
#include <string>
#include <vector>

#include "shell/com/ComRef.h"
#include "shell/com/ShellExtensions.h"

namespace NautilusExt {

struct FolderMenuItem {
  std::string label;  // UTF-8, access-key marks removed
  std::string tip;    // the item's help text
  bool enabled = true;
  Com::UINT offset = 0;  // the command offset to invoke
};

class FolderMenu {
 public:
  // Asks hvxshlext's folder menu handler about `folder`. A menu without items when the handler offers
  // nothing (no manager, a folder it does not offer, a handler that refuses the folder).
  static std::shared_ptr<FolderMenu> Query(const std::wstring& folder);

  const std::wstring& Folder() const { return m_folder; }
  // The popup's title ("HVX Dazozuvi"); empty without items.
  const std::string& Title() const { return m_title; }
  const std::vector<FolderMenuItem>& Items() const { return m_items; }

  // Runs item `offset` as the handler decided when it was asked. The handler starts the work on a thread of
  // its own and returns at once.
  Com::HRESULT Invoke(Com::UINT offset) const;

 private:
  explicit FolderMenu(std::wstring folder) : m_folder(std::move(folder)) {}

  std::wstring m_folder;
  std::string m_title;
  std::vector<FolderMenuItem> m_items;
  Com::ComRef<Com::IContextMenu> m_handler;  // null without items
};

}  // namespace NautilusExt
