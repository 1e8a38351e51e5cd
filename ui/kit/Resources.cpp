/*
 * Fills three maps keyed by id in the constructor and from then on only reads them. Dialogs, menus
 * and icons go through one shared lookup that throws for an unknown id, while strings are asked of
 * the loader. The menu search stands apart: it works on whatever item list it is given and returns
 * a pointer into that list.
 */
#include "ui/kit/Resources.h"

namespace UiKit {

namespace {

template <class T>
const T& Get(const std::map<int, T>& table, int id, const char* kind) {
  const auto found = table.find(id);
  if (found == table.end()) {
    throw ExMissingResource(std::string("no ") + kind + " " + std::to_string(id) + " among the resources");
  }
  return found->second;
}

}  // namespace

// Searches depth first in list order, so the commands inside a popup come before those after it.
// Only commands match: a separator carries id 0 but is not found by a search for 0. The pointer is
// good only while `items` stays unchanged.
const MenuItem* FindMenuCommand(const std::vector<MenuItem>& items, int id) {
  for (const MenuItem& item : items) {
    if (item.kind == MenuItem::kCommand && item.id == id) {
      return &item;
    }
    if (item.kind == MenuItem::kPopup) {
      if (const MenuItem* found = FindMenuCommand(item.items, id)) {
        return found;
      }
    }
  }
  return nullptr;
}

Resources::Resources() = default;

Resources::Resources(StringLoader strings, unsigned titleString, std::vector<DialogTemplate> dialogs,
                     std::vector<MenuTemplate> menus, std::vector<IconRecipe> icons)
    : m_strings(std::move(strings)), m_titleString(titleString) {
  // A second table with an id already taken is a mistake in the tables: refuse it at once.
  auto add = [](auto& table, auto&& entry, const char* kind) {
    const int id = entry.id;
    // emplace keeps the entry already there and reports false, so a duplicate shows without a
    // lookup of its own.
    if (!table.emplace(id, std::move(entry)).second) {
      throw std::invalid_argument(std::string("two ") + kind + "s with id " + std::to_string(id));
    }
  };
  for (DialogTemplate& dialog : dialogs) {
    add(m_dialogs, std::move(dialog), "dialog template");
  }
  for (MenuTemplate& menu : menus) {
    add(m_menus, std::move(menu), "menu");
  }
  for (IconRecipe& icon : icons) {
    add(m_icons, std::move(icon), "icon");
  }
}

// A default-made object has an empty loader, and calling an empty std::function would throw.
std::wstring Resources::LoadString(unsigned id) const { return m_strings ? m_strings(id) : std::wstring(); }

const DialogTemplate& Resources::GetDialog(int id) const { return Get(m_dialogs, id, "dialog template"); }

const MenuTemplate& Resources::GetMenu(int id) const { return Get(m_menus, id, "menu"); }

const IconRecipe& Resources::GetIcon(int id) const { return Get(m_icons, id, "icon"); }

// The map is ordered by key, so the ids come out ascending.
std::vector<int> Resources::DialogIds() const {
  std::vector<int> ids;
  for (const auto& [id, shape] : m_dialogs) {
    ids.push_back(id);
  }
  return ids;
}

std::vector<int> Resources::IconIds() const {
  std::vector<int> ids;
  for (const auto& [id, recipe] : m_icons) {
    ids.push_back(id);
  }
  return ids;
}

}  // namespace UiKit
