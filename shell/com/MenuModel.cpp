/*
 * Implements menus as a tree of items and, on top of it, handle-style functions that take flags.
 * Each handle is a plain pointer to a model; a pop-up handle passed in with MF_POPUP ends up in
 * its item's unique_ptr, so the parent frees it. The flag functions translate positions, commands
 * and flags into calls on the model, with Locate finding an existing item and ItemOf building a
 * new one. Item pointers point into a vector, so inserting into or removing from that menu can
 * invalidate them.
 */
#include "shell/com/MenuModel.h"

namespace Com {

const MenuModel::Item* MenuModel::ItemAt(std::size_t position) const {
  return position < m_items.size() ? &m_items[position] : nullptr;
}

MenuModel::Item* MenuModel::ItemAt(std::size_t position) {
  return position < m_items.size() ? &m_items[position] : nullptr;
}

// Separators and pop-ups are skipped because their command stays 0 and would otherwise match a
// search for 0.
std::optional<std::size_t> MenuModel::FindCommand(UINT command) const {
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    if (!m_items[i].separator && !m_items[i].popup && m_items[i].command == command) {
      return i;
    }
  }
  return std::nullopt;
}

const MenuModel::Item* MenuModel::FindCommandDeep(UINT command) const {
  for (const Item& item : m_items) {
    if (item.popup) {
      // A pop-up is searched completely before the items after it, so with duplicate commands the
      // one inside an earlier pop-up wins. The pop-up item itself never matches.
      if (const Item* found = item.popup->FindCommandDeep(command)) {
        return found;
      }
    } else if (!item.separator && item.command == command) {
      return &item;
    }
  }
  return nullptr;
}

void MenuModel::Insert(std::size_t position, Item item) {
  // Clamping makes a position past the end an append and keeps the iterator below within range.
  position = std::min(position, m_items.size());
  m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
}

bool MenuModel::Remove(std::size_t position) {
  if (position >= m_items.size()) {
    return false;
  }
  m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(position));
  return true;
}

bool MenuModel::SetDefaultCommand(UINT command) {
  // Looking the command up before clearing anything means an unknown command leaves the previous
  // default in place.
  const std::optional<std::size_t> found = FindCommand(command);
  if (!found) {
    return false;
  }
  for (Item& item : m_items) {
    item.isDefault = false;
  }
  m_items[*found].isDefault = true;
  return true;
}

std::unique_ptr<MenuModel> MenuModel::FromResource(const Menu& resource,
                                                   const std::function<std::wstring(unsigned)>& loadString) {
  // A lambda cannot name itself, so it receives itself as `self` to recurse into nested pop-ups.
  auto build = [&](const std::vector<MenuItem>& items, auto& self) -> std::unique_ptr<MenuModel> {
    auto menu = std::make_unique<MenuModel>();
    for (const MenuItem& source : items) {
      Item item;
      // The pop-up test precedes the separator test, so a pop-up whose string id is 0 stays a
      // pop-up.
      if (!source.popup.empty()) {
        item.text = loadString(source.textString);
        item.popup = self(source.popup, self);
      } else if (source.textString == 0) {
        item.separator = true;
      } else {
        item.command = source.command;
        item.text = loadString(source.textString);
      }
      item.grayed = source.grayed;
      menu->Append(std::move(item));
    }
    return menu;
  };
  return build(resource.items, build);
}

std::wstring MenuDisplayText(const std::wstring& text) {
  std::wstring shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&') {
      // Skipping the second mark stops it from being read as the start of another pair: "&&&Open"
      // gives "&Open". A single mark at the very end is dropped.
      if (i + 1 < text.size() && text[i + 1] == L'&') {
        shown.push_back(L'&');
        ++i;
      }
      continue;
    }
    shown.push_back(text[i]);
  }
  return shown;
}

namespace {

// The item that `item` names under `flags`, by position or by command (in the menu or its pop-ups).
MenuModel::Item* Locate(HMENU menu, UINT item, UINT flags) {
  if (menu == nullptr) {
    return nullptr;
  }
  if (flags & MF_BYPOSITION) {
    return menu->ItemAt(item);
  }
  return const_cast<MenuModel::Item*>(menu->FindCommandDeep(item));
}

MenuModel::Item ItemOf(UINT flags, std::uintptr_t id, const wchar_t* text) {
  MenuModel::Item item;
  if (flags & MF_SEPARATOR) {
    item.separator = true;
    return item;
  }
  item.text = text != nullptr ? text : L"";
  item.grayed = (flags & (MF_GRAYED | MF_DISABLED)) != 0;
  item.checked = (flags & MF_CHECKED) != 0;
  if (flags & MF_POPUP) {
    // Ownership passes here, so the handle must come from CreatePopupMenu and must not be given to
    // a second menu or destroyed separately.
    item.popup.reset(reinterpret_cast<MenuModel*>(id));
  } else {
    item.command = static_cast<UINT>(id);
  }
  return item;
}

}  // namespace

HMENU CreatePopupMenu() { return new MenuModel; }

bool DestroyMenu(HMENU menu) {
  delete menu;
  return menu != nullptr;
}

bool InsertMenuW(HMENU menu, UINT position, UINT flags, std::uintptr_t item, const wchar_t* text) {
  // The refusals happen before ItemOf takes the pop-up, so after a false result the caller still
  // owns it.
  if (menu == nullptr || ((flags & MF_POPUP) && item == 0)) {
    return false;
  }
  std::size_t at = menu->ItemCount();
  if (flags & MF_BYPOSITION) {
    // Without MF_BYPOSITION, `position` is a command id looked up in this menu only, not in its
    // pop-ups. If no item has it, 0xFFFFFFFF means append and any other value fails. With the
    // flag, a position beyond the end appends through Insert's clamp.
    at = position;
  } else if (const std::optional<std::size_t> found = menu->FindCommand(position)) {
    at = *found;
  } else if (position != 0xFFFFFFFFu) {
    return false;
  }
  menu->Insert(at, ItemOf(flags, item, text));
  return true;
}

bool AppendMenuW(HMENU menu, UINT flags, std::uintptr_t item, const wchar_t* text) {
  if (menu == nullptr || ((flags & MF_POPUP) && item == 0)) {
    return false;
  }
  menu->Append(ItemOf(flags, item, text));
  return true;
}

bool SetMenuItemBitmaps(HMENU menu, UINT position, UINT flags, const IconImage* unchecked, const IconImage* checked) {
  MenuModel::Item* item = Locate(menu, position, flags);
  if (item == nullptr) {
    return false;
  }
  // Both images are replaced on each call, so passing null for one removes the image set earlier.
  item->uncheckedBitmap = unchecked != nullptr ? std::optional<IconImage>(*unchecked) : std::nullopt;
  item->checkedBitmap = checked != nullptr ? std::optional<IconImage>(*checked) : std::nullopt;
  return true;
}

int GetMenuItemCount(HMENU menu) { return menu == nullptr ? -1 : static_cast<int>(menu->ItemCount()); }

HMENU GetSubMenu(HMENU menu, int position) {
  // The sign is tested before the cast, which would turn -1 into a huge position. The returned
  // pop-up still belongs to its parent.
  MenuModel::Item* item = menu != nullptr && position >= 0 ? menu->ItemAt(static_cast<std::size_t>(position)) : nullptr;
  return item != nullptr ? item->popup.get() : nullptr;
}

int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  MenuModel::Item* found = Locate(menu, item, flags);
  if (found == nullptr) {
    return -1;
  }
  // The old state is read before it is overwritten. Disabled and grayed share one flag, so an item
  // set with MF_DISABLED is later reported as MF_GRAYED.
  const int previous = found->grayed ? static_cast<int>(MF_GRAYED) : static_cast<int>(MF_ENABLED);
  found->grayed = (flags & (MF_GRAYED | MF_DISABLED)) != 0;
  return previous;
}

}  // namespace Com
