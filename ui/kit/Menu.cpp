/*
 * Edits menu trees through handles that hold a shared root and a path of positions, and runs a
 * popup from a copy of a level. Nearly all operations first walk the path with Level and then find
 * their item by position or by command id. Handles on one tree see each other's changes at once,
 * because none keeps items of its own. TrackPopupMenu hands the copy to the user agent, waits for
 * the answer and checks it against that same copy.
 */
#include "ui/kit/Menu.h"

#include "ui/kit/Desktop.h"
#include "ui/kit/UserAgent.h"
#include "ui/kit/Window.h"

namespace UiKit {

namespace {

// Searches depth first in item order, so a command inside an earlier sub-menu is found before one
// with the same id further down this level. It returns the vector that directly holds the item, so
// callers can erase or change it in place.
std::pair<std::vector<MenuItem>*, int> FindCommand(std::vector<MenuItem>& level, int id) {
  for (std::size_t position = 0; position < level.size(); ++position) {
    MenuItem& item = level[position];
    if (item.kind == MenuItem::kCommand && item.id == id) {
      return {&level, static_cast<int>(position)};
    }
    if (item.kind == MenuItem::kPopup) {
      if (const auto found = FindCommand(item.items, id); found.first != nullptr) {
        return found;
      }
    }
  }
  return {nullptr, -1};
}

// A command the person may pick: present and not grayed, with no grayed sub-menu on the way.
bool IsPickable(const std::vector<MenuItem>& level, int id) {
  for (const MenuItem& item : level) {
    // A grayed command doesn't end the search, as an enabled one with the same id may follow.
    if (item.kind == MenuItem::kCommand && item.id == id && !item.grayed) {
      return true;
    }
    if (item.kind == MenuItem::kPopup && !item.grayed && IsPickable(item.items, id)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Even an empty menu gets a root vector, so Level can dereference it without a check.
Menu::Menu() : m_root(std::make_shared<std::vector<MenuItem>>()) {}

Menu::Menu(std::vector<MenuItem> items) : m_root(std::make_shared<std::vector<MenuItem>>(std::move(items))) {}

Menu::Menu(std::shared_ptr<std::vector<MenuItem>> root, std::vector<int> path)
    : m_root(std::move(root)), m_path(std::move(path)) {}

Menu Menu::Load(const Resources& resources, int id) { return Menu(resources.GetMenu(id).items); }

// Walks down from the root on each call instead of caching a pointer, since an insertion or
// deletion in a parent level can move the nested vectors. An empty path gives the root. The
// reference is good only until the tree changes.
std::vector<MenuItem>& Menu::Level() const {
  std::vector<MenuItem>* level = m_root.get();
  for (const int position : m_path) {
    // A parent level changed under the handle so that its position holds no sub-menu any more.
    if (position < 0 || position >= static_cast<int>(level->size()) || (*level)[position].kind != MenuItem::kPopup) {
      throw std::out_of_range("the sub-menu of this handle is gone");
    }
    level = &(*level)[position].items;
  }
  return *level;
}

int Menu::GetItemCount() const { return static_cast<int>(Level().size()); }

const MenuItem* Menu::GetItem(int position) const {
  std::vector<MenuItem>& level = Level();
  return position >= 0 && position < static_cast<int>(level.size()) ? &level[position] : nullptr;
}

// A separator gives 0 whatever its id field holds.
int Menu::GetItemId(int position) const {
  const MenuItem* item = GetItem(position);
  if (item == nullptr || item->kind == MenuItem::kPopup) {
    return -1;
  }
  return item->kind == MenuItem::kSeparator ? 0 : item->id;
}

// A command id is searched for in the sub-menus too, so the level returned may lie below this one.
// A position refers to this level alone.
std::pair<std::vector<MenuItem>*, int> Menu::Locate(int item, MenuBy by) const {
  std::vector<MenuItem>& level = Level();
  if (by == MenuBy::kCommand) {
    return FindCommand(level, item);
  }
  if (item < 0 || item >= static_cast<int>(level.size())) {
    return {nullptr, -1};
  }
  return {&level, item};
}

// The pointer leads into the shared tree; inserting or deleting items can invalidate it.
const MenuItem* Menu::FindItem(int item, MenuBy by) const {
  const auto [level, position] = Locate(item, by);
  return level ? &(*level)[position] : nullptr;
}

std::optional<Menu> Menu::GetSubMenu(int position) const {
  const MenuItem* item = GetItem(position);
  if (item == nullptr || item->kind != MenuItem::kPopup) {
    return std::nullopt;
  }
  // A handle with path {0} asked for position 2 gives {0, 2}. Sharing the root keeps the tree
  // alive even after the parent handle is gone.
  std::vector<int> path = m_path;
  path.push_back(position);
  return Menu(m_root, std::move(path));
}

void Menu::Insert(int position, MenuItem item) {
  std::vector<MenuItem>& level = Level();
  // A position equal to the size is in range and appends as well.
  if (position < 0 || position > static_cast<int>(level.size())) {
    position = static_cast<int>(level.size());
  }
  level.insert(level.begin() + position, std::move(item));
}

void Menu::InsertCommand(int position, int id, const std::wstring& text) {
  Insert(position, MenuItem::Command(id, text));
}

void Menu::InsertSeparator(int position) { Insert(position, MenuItem::Separator()); }

Menu Menu::InsertSubMenu(int position, const std::wstring& text, std::vector<MenuItem> items) {
  const int count = GetItemCount();
  // The position is settled before inserting because GetSubMenu needs the real index: -1 on a
  // level of three items becomes 3.
  const int at = position < 0 || position > count ? count : position;
  Insert(at, MenuItem::Popup(text, std::move(items)));
  return *GetSubMenu(at);
}

bool Menu::DeleteItem(int item, MenuBy by) {
  const auto [level, position] = Locate(item, by);
  if (level == nullptr) {
    return false;
  }
  // Erasing a popup item removes its whole sub-menu; a handle into it then throws from Level or
  // names whichever sub-menu has moved into its place.
  level->erase(level->begin() + position);
  return true;
}

bool Menu::SetItemText(int item, MenuBy by, const std::wstring& text) {
  const auto [level, position] = Locate(item, by);
  if (level == nullptr) {
    return false;
  }
  (*level)[position].text = text;
  return true;
}

std::optional<bool> Menu::GrayItem(int item, MenuBy by, bool grayed) {
  const auto [level, position] = Locate(item, by);
  if (level == nullptr) {
    return std::nullopt;
  }
  // Sets the new state and returns the old one in one step; an empty result means not found, as
  // opposed to false for not grayed.
  return std::exchange((*level)[position].grayed, grayed);
}

std::optional<bool> Menu::CheckItem(int item, MenuBy by, bool checked) {
  const auto [level, position] = Locate(item, by);
  if (level == nullptr) {
    return std::nullopt;
  }
  return std::exchange((*level)[position].checked, checked);
}

bool Menu::SetDefaultItem(int item, MenuBy by) {
  std::vector<MenuItem>& level = Level();
  int target = -1;
  // With -1 the search is skipped and `target` stays -1, so the loop at the end clears the default
  // on every item.
  if (item != -1) {
    // The default is an item of this level: a command found deeper does not count.
    for (int position = 0; position < static_cast<int>(level.size()); ++position) {
      const MenuItem& candidate = level[position];
      if (by == MenuBy::kPosition ? position == item : candidate.kind == MenuItem::kCommand && candidate.id == item) {
        target = position;
        break;
      }
    }
    if (target == -1) {
      // Leaves before anything is changed, so a failed call keeps the previous default.
      return false;
    }
  }
  for (int position = 0; position < static_cast<int>(level.size()); ++position) {
    level[position].isDefault = position == target;
  }
  return true;
}

int Menu::GetDefaultItem() const {
  for (const MenuItem& item : Level()) {
    if (item.isDefault) {
      // A default set by position may be a sub-menu or a separator, which has no command id to
      // report.
      return item.kind == MenuItem::kCommand ? item.id : -1;
    }
  }
  return -1;
}

std::vector<MenuItem> Menu::Items() const { return Level(); }

int TrackPopupMenu(Desktop& desktop, const std::shared_ptr<Window>& owner, const Menu& menu, bool returnCommand) {
  // The copy fixes what was offered: changes made to the menu during the wait don't affect the
  // check of the answer.
  std::vector<MenuItem> items = menu.Items();
  const auto question = std::make_shared<PopupMenuQuestion>(owner ? owner->GetId() : kNoWindowId, items,
                                                            MessageQueue::ForCurrentThread());
  desktop.GetUserAgent().ShowMenu(question);
  const std::optional<int> picked = question->GetPendingAnswer().Wait();
  if (!picked) {
    // The wait ended without an answer, so the question is taken back from the user agent.
    desktop.GetUserAgent().WithdrawMenu(question);
    return 0;
  }
  // A person can pick only what the menu shows enabled: anything else is no pick.
  if (*picked == 0 || !IsPickable(items, *picked)) {
    return 0;
  }
  // Without an owner there is nobody to post to, and the pick is only returned.
  if (!returnCommand && owner) {
    owner->Post({kCommandMessage, MakeCommandParam(static_cast<std::uint16_t>(*picked), 0), 0});
  }
  return *picked;
}

}  // namespace UiKit
