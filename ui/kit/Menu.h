#pragma once
// Menus: loaded from the resources or built at run time, changed by position or by command id (grayed,
// checked, the default item, separators, sub-menus), and shown as a popup through the user agent.
//
// A Menu is a handle on one level of a menu tree. A handle on a sub-menu (GetSubMenu) shares the tree with
// its parent and names the sub-menu by its positions from the top: an item inserted or deleted before it
// in a parent level moves it, as with the position it was taken by. Handles are plain values of the thread
// that builds the menu; the popup hands the user agent a copy of the items.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Message.h"
#include "ui/kit/Resources.h"

namespace UiKit {

class Desktop;
class Window;

// How an item is named: by its command id (the first such command of the level or its sub-menus) or by
// its position in the level.
enum class MenuBy { kCommand, kPosition };

class Menu {
 public:
  // An empty menu.
  Menu();
  explicit Menu(std::vector<MenuItem> items);
  // Menu `id` of the resources, whole (a tray menu is its first popup: GetSubMenu(0)). Throws
  // ExMissingResource.
  static Menu Load(const Resources& resources, int id);

  int GetItemCount() const;
  // A command's id; 0 for a separator, -1 for a sub-menu or a position out of range.
  int GetItemId(int position) const;
  // The item, or null for a position out of range.
  const MenuItem* GetItem(int position) const;
  const MenuItem* FindItem(int item, MenuBy by) const;
  // The sub-menu at `position`; nothing when the item there is no sub-menu.
  std::optional<Menu> GetSubMenu(int position) const;

  // Insert before `position`; a position out of range (-1) appends.
  void InsertCommand(int position, int id, const std::wstring& text);
  void InsertSeparator(int position);
  // Returns the new sub-menu.
  Menu InsertSubMenu(int position, const std::wstring& text, std::vector<MenuItem> items = {});
  void AppendCommand(int id, const std::wstring& text) { InsertCommand(-1, id, text); }
  void AppendSeparator() { InsertSeparator(-1); }

  // Each returns false when there is no such item.
  bool DeleteItem(int item, MenuBy by);
  bool SetItemText(int item, MenuBy by, const std::wstring& text);
  // The previous state (true grayed, true checked), or nothing when there is no such item.
  std::optional<bool> GrayItem(int item, MenuBy by, bool grayed);
  std::optional<bool> CheckItem(int item, MenuBy by, bool checked);
  // Makes the item the level's one default item (-1 clears it).
  bool SetDefaultItem(int item, MenuBy by);
  // The default item's command id, -1 for none.
  int GetDefaultItem() const;

  // The items of this level with their sub-menus, as the popup shows them.
  std::vector<MenuItem> Items() const;

 private:
  Menu(std::shared_ptr<std::vector<MenuItem>> root, std::vector<int> path);
  std::vector<MenuItem>& Level() const;
  // The level and position of an item, or null.
  std::pair<std::vector<MenuItem>*, int> Locate(int item, MenuBy by) const;
  void Insert(int position, MenuItem item);

  std::shared_ptr<std::vector<MenuItem>> m_root;
  std::vector<int> m_path;  // positions of the sub-menus from the top
};

// Shows `menu` as a popup of `owner` through the desktop's user agent and waits for the person, handling
// the thread's messages meanwhile. A command picked (one the menu holds and does not gray) is posted to
// the owner as kCommandMessage, unless `returnCommand`; returns it, or 0 for none (also after the quit).
// The owner's thread.
int TrackPopupMenu(Desktop& desktop, const std::shared_ptr<Window>& owner, const Menu& menu,
                   bool returnCommand = false);

}  // namespace UiKit
