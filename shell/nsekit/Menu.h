#pragma once
// The kit's menus: what a folder builds for the context menu of some of its items or of its background.
// An item has a text, a verb (the name by which it is carried out), a help text and data of the folder's
// own (not owned); it may be the default item, a separator, or the title of a submenu. The kit turns the
// menu into the shell's (Com::MenuModel) and routes the chosen verb (CNSEFolder::InvokeVerb).
//
// Threads: one thread at a time.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace NSEKit {

class CShellMenu;

class CShellMenuItem {
 public:
  CShellMenuItem(std::wstring text, std::wstring verb, std::wstring helpText);
  ~CShellMenuItem();
  CShellMenuItem(const CShellMenuItem&) = delete;
  CShellMenuItem& operator=(const CShellMenuItem&) = delete;

  const std::wstring& GetText() const { return m_text; }
  const std::wstring& GetVerb() const { return m_verb; }
  const std::wstring& GetHelpText() const { return m_helpText; }
  void SetDefault(bool isDefault = true) { m_default = isDefault; }
  bool IsDefault() const { return m_default; }
  void SetSeparator() { m_separator = true; }
  bool IsSeparator() const { return m_separator; }
  // Makes the item a submenu's title (once) and answers the submenu.
  CShellMenu& AddSubMenu();
  CShellMenu* GetSubMenu() const { return m_subMenu.get(); }
  void SetData(void* data) { m_data = data; }
  void* GetData() const { return m_data; }

 private:
  std::wstring m_text;
  std::wstring m_verb;
  std::wstring m_helpText;
  bool m_default = false;
  bool m_separator = false;
  std::unique_ptr<CShellMenu> m_subMenu;
  void* m_data = nullptr;
};

class CShellMenu {
 public:
  // Appends an item.
  CShellMenuItem& AddItem(std::wstring text, std::wstring verb, std::wstring helpText);
  // Appends an item whose text, verb and help text are one string.
  CShellMenuItem& AddItem(const std::wstring& text) { return AddItem(text, text, text); }
  // Appends a separator: an item with empty text made a separator.
  CShellMenuItem& AddSeparator();

  std::size_t GetCount() const { return m_items.size(); }
  CShellMenuItem& GetItem(std::size_t index) const { return *m_items.at(index); }
  // Removes (and destroys) the item at `index`; false past the end.
  bool RemoveItem(std::size_t index);
  // Whether an item of this menu (not its submenus) has exactly `text`.
  bool HasItemText(const std::wstring& text) const;
  // The first item of this menu or its submenus, depth first, with `verb` exactly; null when none has it.
  CShellMenuItem* FindVerb(const std::wstring& verb) const;

 private:
  std::vector<std::unique_ptr<CShellMenuItem>> m_items;
};

}  // namespace NSEKit
