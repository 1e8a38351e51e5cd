#pragma once
// The resources of a program as tables in code: its string table, dialog templates, menus and icons, by
// the ids its code and the other processes already use.
//
// A template is plain data: a dialog (Dialog.h) makes its window and controls from one. Texts of the string
// table come from a loader the program gives, so that one catalogue of user texts serves every layer (the
// manager passes the catalogue that puts the server edition's product name in).
//
// Constant once made: any thread may read it.

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/kit/Icons.h"
#include "ui/kit/WindowSnapshot.h"

namespace UiKit {

enum class ControlKind {
  kStatic,       // a text that shows only
  kGroupBox,     // a frame with a heading around other controls
  kIcon,         // an icon (ControlTemplate::icon; 0: filled at run time)
  kPushButton,   // Style::kDefaultPushButton for the default button
  kCheckBox,     // Style::kAutoCheckBox or kCheckBox
  kRadioButton,  // Style::kAutoRadioButton or kRadioButton; Style::kGroup starts a group
  kEdit,         // Style::kPassword, kDigitsOnly, kReadOnly
  kComboBox,     // Style::kDropDownList
  kProgressBar,
  kLink,     // a text with <a> links (LinkText)
  kWebPage,  // a page of the web (WebPage); only where the presenter can show one (Presenter::CanShowWebPages)
};

// The control id of controls that no code addresses.
inline constexpr int kNoControlId = -1;

struct ControlTemplate {
  int id = kNoControlId;
  ControlKind kind = ControlKind::kStatic;
  std::wstring text;
  // Style bits beyond what the kind implies; Style::kVisible is implied unless `hidden`.
  unsigned style = 0;
  DialogRect rect;
  int icon = 0;
  bool hidden = false;
};

struct DialogTemplate {
  int id = 0;
  std::wstring caption;
  unsigned style = 0;
  unsigned exStyle = 0;
  int cx = 0;
  int cy = 0;
  std::wstring font = L"MS Shell Dlg";
  int fontSize = 8;
  std::vector<ControlTemplate> controls;
};

// One item of a menu: a command, a separator or a popup with items of its own.
struct MenuItem {
  enum Kind { kCommand, kSeparator, kPopup };
  Kind kind = kCommand;
  int id = 0;
  std::wstring text;
  std::vector<MenuItem> items;  // kPopup
  bool grayed = false;
  bool checked = false;
  bool isDefault = false;  // shown bold: what a double click on the menu's owner does

  static MenuItem Command(int id, std::wstring text) {
    return {kCommand, id, std::move(text), {}, false, false, false};
  }
  static MenuItem Separator() { return {kSeparator, 0, {}, {}, false, false, false}; }
  static MenuItem Popup(std::wstring text, std::vector<MenuItem> items) {
    return {kPopup, 0, std::move(text), std::move(items), false, false, false};
  }

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuTemplate {
  int id = 0;
  std::vector<MenuItem> items;
};

// The first command item with `id` in `items` or their popups, or null.
const MenuItem* FindMenuCommand(const std::vector<MenuItem>& items, int id);

// A resource id the tables do not hold.
class ExMissingResource final : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

class Resources {
 public:
  using StringLoader = std::function<std::wstring(unsigned id)>;

  // No strings, templates, menus or icons.
  Resources();
  // `titleString`: the string id of the program's name, the caption of its message boxes.
  Resources(StringLoader strings, unsigned titleString, std::vector<DialogTemplate> dialogs,
            std::vector<MenuTemplate> menus, std::vector<IconRecipe> icons);

  // The string, "" for an id the table does not hold.
  std::wstring LoadString(unsigned id) const;
  std::wstring ApplicationTitle() const { return LoadString(m_titleString); }
  // The program's own icon: the title-bar icon of its windows that show no other (its message boxes); 0 for
  // none.
  int ApplicationIcon() const { return m_applicationIcon; }
  void SetApplicationIcon(int id) { m_applicationIcon = id; }
  // Throw ExMissingResource for an id the tables do not hold.
  const DialogTemplate& GetDialog(int id) const;
  const MenuTemplate& GetMenu(int id) const;
  const IconRecipe& GetIcon(int id) const;
  bool HasIcon(int id) const { return m_icons.count(id) != 0; }
  std::vector<int> IconIds() const;
  std::vector<int> DialogIds() const;

 private:
  StringLoader m_strings;
  unsigned m_titleString = 0;
  int m_applicationIcon = 0;
  std::map<int, DialogTemplate> m_dialogs;
  std::map<int, MenuTemplate> m_menus;
  std::map<int, IconRecipe> m_icons;
};

}  // namespace UiKit
