/*
 * Builds a menu as a tree in which a menu owns its items and an item may own one submenu; items
 * sit behind unique_ptr, so a reference from AddItem stays valid while the menu grows, until
 * RemoveItem or the end of the menu destroys the item.
 */
#include "shell/nsekit/Menu.h"

#include <algorithm>

namespace NSEKit {

CShellMenuItem::CShellMenuItem(std::wstring text, std::wstring verb, std::wstring helpText)
    : m_text(std::move(text)), m_verb(std::move(verb)), m_helpText(std::move(helpText)) {}

CShellMenuItem::~CShellMenuItem() = default;

CShellMenu& CShellMenuItem::AddSubMenu() {
  if (!m_subMenu) {
    m_subMenu = std::make_unique<CShellMenu>();
  }
  return *m_subMenu;
}

CShellMenuItem& CShellMenu::AddItem(std::wstring text, std::wstring verb, std::wstring helpText) {
  m_items.push_back(std::make_unique<CShellMenuItem>(std::move(text), std::move(verb), std::move(helpText)));
  return *m_items.back();
}

CShellMenuItem& CShellMenu::AddSeparator() {
  CShellMenuItem& item = AddItem({}, {}, {});
  item.SetSeparator();
  return item;
}

bool CShellMenu::RemoveItem(std::size_t index) {
  if (index >= m_items.size()) {
    return false;
  }
  m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool CShellMenu::HasItemText(const std::wstring& text) const {
  return std::any_of(m_items.begin(), m_items.end(), [&](const auto& item) { return item->GetText() == text; });
}

// A submenu is searched where its title stands: with items A, B (holding C) and D the order is A,
// C, D, and B's own verb is not matched. Separators are passed over too, so a search for an empty
// verb does not find them.
CShellMenuItem* CShellMenu::FindVerb(const std::wstring& verb) const {
  for (const auto& item : m_items) {
    if (!item->IsSeparator() && !item->GetSubMenu() && item->GetVerb() == verb) {
      return item.get();
    }
    if (item->GetSubMenu() != nullptr) {
      if (CShellMenuItem* found = item->GetSubMenu()->FindVerb(verb)) {
        return found;
      }
    }
  }
  return nullptr;
}

}  // namespace NSEKit
