/*
 * Builds a GTK menu from the kit's menu items and reports a picked command by the id stored on its
 * widget. Append walks the items and calls itself for sub-menus; Connect gathers the commands of
 * all levels in the flat list m_items. The destructor goes through that list to cut the handlers,
 * which hold a bare `this`, before it destroys the menu.
 */
#include "ui/gtk/TrayMenu.h"

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"

namespace UiGtk {

namespace {

constexpr char kItemIdKey[] = "hvx-tray-item";

}  // namespace

// "&File" becomes "_File", "A && B" becomes "A & B" and "a_b" becomes "a__b", as GTK reads a
// single "_" as the mnemonic mark. In "&_x" the "&" is dropped and the next round doubles the
// underscore, giving "__x". A "&" at the very end marks nothing and stays.
std::string MnemonicLabel(const std::wstring& text) {
  std::wstring label;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size() && text[i + 1] != L'_') {
      ++i;
      label += text[i] == L'&' ? L"&" : std::wstring(L"_") + text[i];
    } else if (text[i] == L'&' && i + 1 < text.size()) {
      // "_" cannot be a mnemonic in GTK: it stays a plain "_".
    } else if (text[i] == L'_') {
      label += L"__";
    } else {
      label += text[i];
    }
  }
  return Common::ToUtf8(label);
}

TrayMenu::TrayMenu(const std::vector<UiKit::MenuItem>& items, Picked picked)
    : m_menu(gtk_menu_new()), m_picked(std::move(picked)) {
  HVX_ON_GTK_THREAD();
  // A new widget's reference is floating; sinking it makes it ours, released in the destructor.
  g_object_ref_sink(m_menu);
  Append(m_menu, items);
  gtk_widget_show_all(m_menu);
}

TrayMenu::~TrayMenu() {
  HVX_ON_GTK_THREAD();
  // No item calls back once the menu is gone, even while the panel still holds a reference to one.
  for (GtkWidget* item : m_items) {
    g_signal_handlers_disconnect_by_data(item, this);
    g_object_unref(item);
  }
  // Destroying takes the menu apart even if someone else still refers to it; the unref then drops
  // our own reference.
  gtk_widget_destroy(m_menu);
  g_object_unref(m_menu);
}

void TrayMenu::Append(GtkWidget* menu, const std::vector<UiKit::MenuItem>& items) {
  for (const UiKit::MenuItem& item : items) {
    switch (item.kind) {
      case UiKit::MenuItem::kSeparator:
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        break;
      case UiKit::MenuItem::kPopup: {
        GtkWidget* popup = gtk_menu_item_new_with_mnemonic(MnemonicLabel(item.text).c_str());
        GtkWidget* sub = gtk_menu_new();
        Append(sub, item.items);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(popup), sub);
        gtk_widget_set_sensitive(popup, !item.grayed);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), popup);
        break;
      }
      case UiKit::MenuItem::kCommand: {
        GtkWidget* command = item.checked ? gtk_check_menu_item_new_with_mnemonic(MnemonicLabel(item.text).c_str())
                                          : gtk_menu_item_new_with_mnemonic(MnemonicLabel(item.text).c_str());
        if (item.checked) {
          // Has to come before Connect: setting the mark emits "activate", which would otherwise
          // report the command as picked while the menu is being built.
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(command), TRUE);
        }
        gtk_widget_set_sensitive(command, !item.grayed);
        Connect(command, item.id);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), command);
        break;
      }
    }
  }
}

void TrayMenu::Connect(GtkWidget* item, int id) {
  g_object_set_data(G_OBJECT(item), kItemIdKey, GINT_TO_POINTER(id));
  g_signal_connect(item, "activate", G_CALLBACK(&TrayMenu::OnActivate), this);
  // Our own reference keeps the widget valid for the destructor's disconnect, even if it has left
  // the menu by then.
  m_items.push_back(GTK_WIDGET(g_object_ref(item)));
}

void TrayMenu::OnActivate(GtkMenuItem* item, gpointer data) {
  HVX_ON_GTK_THREAD();
  // A grayed item is one the person cannot pick, whoever asks the panel to activate it.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) {
    return;
  }
  auto* self = static_cast<TrayMenu*>(data);
  self->m_picked(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kItemIdKey)));
}

}  // namespace UiGtk
