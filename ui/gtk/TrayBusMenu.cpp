/*
 * Turns the kit's menu items into a tree of libdbusmenu items and gives it to the server as the
 * new root. Show rebuilds the whole tree instead of patching the old one, so a changed mark or
 * grayed state needs another Show. Each command carries its id as object data, which OnActivated
 * reads back and passes to the owner's callback. The items hold a bare `this`, so the tree must
 * not deliver events after this object is destroyed.
 */
#include "ui/gtk/TrayBusMenu.h"

#include <utility>

#include "ui/gtk/GtkThread.h"
#include "ui/gtk/TrayMenu.h"

namespace UiGtk {

namespace {

constexpr char kBusMenuCommandKey[] = "hvx-tray-command";

}  // namespace

TrayBusMenu::TrayBusMenu(const std::string& path, Picked picked)
    : m_server(dbusmenu_server_new(path.c_str())), m_picked(std::move(picked)) {
  HVX_ON_GTK_THREAD();
  // Gives the server a root from the start, so a panel that asks before the first real Show finds
  // an empty menu.
  Show({});
}

TrayBusMenu::~TrayBusMenu() {
  HVX_ON_GTK_THREAD();
  // The server leaves the bus first, so no event reaches an item after this.
  g_object_unref(m_server);
  if (m_root) {
    g_object_unref(m_root);
  }
}

void TrayBusMenu::Show(const std::vector<UiKit::MenuItem>& items) {
  HVX_ON_GTK_THREAD();
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  Append(root, items);
  // The server takes its own reference to the root, and m_root keeps the one from creation. The
  // old tree is released only after the server has moved to the new one.
  dbusmenu_server_set_root(m_server, root);
  if (m_root) {
    g_object_unref(m_root);
  }
  m_root = root;
}

void TrayBusMenu::Append(DbusmenuMenuitem* parent, const std::vector<UiKit::MenuItem>& items) {
  for (const UiKit::MenuItem& item : items) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    switch (item.kind) {
      case UiKit::MenuItem::kSeparator:
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        break;
      case UiKit::MenuItem::kPopup:
        // Labels carry the mnemonic as GTK writes it, which is the protocol's form too.
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, MnemonicLabel(item.text).c_str());
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, !item.grayed);
        // Sub-menus nest to any depth by recursion; the popup entry itself gets no handler, since
        // it has no command to report.
        Append(entry, item.items);
        break;
      case UiKit::MenuItem::kCommand:
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, MnemonicLabel(item.text).c_str());
        dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, !item.grayed);
        // Only a checked command gets a toggle type, so an unchecked one looks like a plain
        // command, without an empty box.
        if (item.checked) {
          dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
          dbusmenu_menuitem_property_set_int(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                             DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED);
        }
        // The id is stored in the pointer value itself, so there is nothing to allocate or free.
        g_object_set_data(G_OBJECT(entry), kBusMenuCommandKey, GINT_TO_POINTER(item.id));
        g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&TrayBusMenu::OnActivated), this);
        break;
    }
    dbusmenu_menuitem_child_append(parent, entry);
    g_object_unref(entry);  // the parent holds it
  }
}

void TrayBusMenu::OnActivated(DbusmenuMenuitem* item, guint, gpointer data) {
  HVX_ON_GTK_THREAD();
  // A grayed item is one the person cannot pick, whoever asks the panel to activate it.
  if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) {
    return;
  }
  auto* self = static_cast<TrayBusMenu*>(data);
  self->m_picked(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kBusMenuCommandKey)));
}

}  // namespace UiGtk
