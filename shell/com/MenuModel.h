#pragma once
// Menus as the shell and its libraries build them: items by position, pop-ups, grayed items, separators,
// a default item, and small images beside items (the unchecked- and checked-state bitmaps of an item, as
// RGBA images). The UI service shows a menu and answers the chosen command (UiService.h).
//
// A menu owns its pop-ups: destroying a menu destroys them. The handle form HMENU is a pointer to the model.
//
// Threads: one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/com/Resources.h"
#include "shell/com/Unknown.h"

namespace Com {

// Item flags of InsertMenuW and AppendMenuW.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

// The size of an item's image (SM_CXMENUCHECK by SM_CYMENUCHECK).
inline constexpr int kMenuBitmapSize = 16;

class MenuModel {
 public:
  struct Item {
    UINT command = 0;   // 0 for separators and pop-ups
    std::wstring text;  // "&" marks the access key, "&&" is one "&"
    bool separator = false;
    bool grayed = false;
    bool checked = false;
    bool isDefault = false;
    std::unique_ptr<MenuModel> popup;
    std::optional<IconImage> uncheckedBitmap;
    std::optional<IconImage> checkedBitmap;
  };

  MenuModel() = default;
  MenuModel(const MenuModel&) = delete;
  MenuModel& operator=(const MenuModel&) = delete;

  std::size_t ItemCount() const { return m_items.size(); }
  // The item at `position`; null past the end.
  const Item* ItemAt(std::size_t position) const;
  Item* ItemAt(std::size_t position);
  // The position of the item with `command` in this menu (not its pop-ups), or nothing.
  std::optional<std::size_t> FindCommand(UINT command) const;
  // Finds `command` in this menu or its pop-ups, depth first.
  const Item* FindCommandDeep(UINT command) const;

  // Inserts before `position` (past the end: appends).
  void Insert(std::size_t position, Item item);
  void Append(Item item) { Insert(m_items.size(), std::move(item)); }
  // Removes (and destroys) the item; false past the end.
  bool Remove(std::size_t position);
  // Makes the item with `command` the only default item; false when there is none.
  bool SetDefaultCommand(UINT command);

  // The menu of a resource, texts loaded by `loadString` (a string id of 0 gives a separator).
  static std::unique_ptr<MenuModel> FromResource(const Menu& resource,
                                                 const std::function<std::wstring(unsigned)>& loadString);

 private:
  std::vector<Item> m_items;
};

// The text of an item as a person reads it: access-key marks removed ("&Open" -> "Open", "A && B" -> "A & B").
std::wstring MenuDisplayText(const std::wstring& text);

using HMENU = MenuModel*;

// The shell's calls. Positions and commands as MF_BYPOSITION says; flags as above.
HMENU CreatePopupMenu();
bool DestroyMenu(HMENU menu);
// With MF_POPUP `item` is the pop-up's HMENU, which the menu then owns; otherwise the command id.
bool InsertMenuW(HMENU menu, UINT position, UINT flags, std::uintptr_t item, const wchar_t* text);
bool AppendMenuW(HMENU menu, UINT flags, std::uintptr_t item, const wchar_t* text);
// Copies the images beside the item (null: none).
bool SetMenuItemBitmaps(HMENU menu, UINT position, UINT flags, const IconImage* unchecked, const IconImage* checked);
int GetMenuItemCount(HMENU menu);
// The pop-up at `position`, or null.
HMENU GetSubMenu(HMENU menu, int position);
// MF_GRAYED or MF_ENABLED for the item; the item's previous state, or -1 when there is no such item.
int EnableMenuItem(HMENU menu, UINT item, UINT flags);

}  // namespace Com
