/*
 * Builds a tree of GTK menus from the kit's items, opens it at the pointer and reports the
 * outcome. The constructor builds the widgets, and Popup only shows them. A pick reaches the
 * question through the command number stored on the item; closing reaches the owner through the
 * callback. The signal handlers hold a plain pointer to this object, so the destructor disconnects
 * before it destroys widgets.
 */
#include "ui/gtk/ShownPopupMenu.h"

#include <utility>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"

namespace UiGtk {

namespace {

constexpr const char* kCommandKey = "hvx-command";

// A menu's text may carry its shortcut after a tab ("&Open\tCtrl+O"): the label shows the name.
std::wstring NameOf(const std::wstring& text) { return text.substr(0, text.find(L'\t')); }

}  // namespace

ShownPopupMenu::ShownPopupMenu(std::shared_ptr<UiKit::PopupMenuQuestion> question, std::function<void()> closed)
    : m_question(std::move(question)), m_closed(std::move(closed)) {
  HVX_ON_GTK_THREAD();
  m_menu = Build(m_question->GetItems());
  // A new menu starts with a floating reference; sinking it makes this object an owner, matched by
  // the unref in the destructor.
  g_object_ref_sink(m_menu);
  g_signal_connect(m_menu, "deactivate", G_CALLBACK(&ShownPopupMenu::OnDeactivate), this);
}

ShownPopupMenu::~ShownPopupMenu() {
  HVX_ON_GTK_THREAD();
  g_signal_handlers_disconnect_by_data(m_menu, this);
  for (const auto& [command, item] : m_items) {
    g_signal_handlers_disconnect_by_data(item, this);
  }
  gtk_widget_destroy(m_menu);
  g_object_unref(m_menu);
}

// Calls itself for a submenu, so each level is its own GtkMenu while the levels share m_items. An
// entry that opens a submenu gets neither command nor handler.
GtkWidget* ShownPopupMenu::Build(const std::vector<UiKit::MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const UiKit::MenuItem& entry : items) {
    GtkWidget* item = nullptr;
    if (entry.kind == UiKit::MenuItem::kSeparator) {
      item = gtk_separator_menu_item_new();
    } else {
      const std::string label = ToMnemonic(NameOf(entry.text));
      item = entry.checked ? gtk_check_menu_item_new_with_mnemonic(label.c_str())
                           : gtk_menu_item_new_with_mnemonic(label.c_str());
      // Setting the check activates the item, so it must come before OnActivate is connected
      // below; otherwise building the menu would answer the question.
      if (entry.checked) {
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
      }
      if (entry.isDefault) {
        // The default item is bold, as what a double click on the owner does.
        GtkWidget* text = gtk_bin_get_child(GTK_BIN(item));
        PangoAttrList* bold = pango_attr_list_new();
        pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        gtk_label_set_attributes(GTK_LABEL(text), bold);
        pango_attr_list_unref(bold);
      }
      gtk_widget_set_sensitive(item, !entry.grayed);
      if (entry.kind == UiKit::MenuItem::kPopup) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), Build(entry.items));
      } else {
        g_object_set_data(G_OBJECT(item), kCommandKey, GINT_TO_POINTER(entry.id));
        g_signal_connect(item, "activate", G_CALLBACK(&ShownPopupMenu::OnActivate), this);
        m_items.emplace(entry.id, item);
      }
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

bool ShownPopupMenu::Popup(GdkWindow* over) {
  HVX_ON_GTK_THREAD();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(over)));
  GdkRectangle at{0, 0, 1, 1};
  gdk_window_get_device_position(over, pointer, &at.x, &at.y, nullptr);
  // The click that asked for the menu was handled on the window's thread long ago: the menu is opened as
  // after the release of that click, with the mouse as the device that takes it.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  // The event owns its window reference and gdk_event_free drops it, hence the extra one taken
  // here.
  trigger->button.window = GDK_WINDOW(g_object_ref(over));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(m_menu), over, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  // The popup call returns nothing, so whether the menu became visible is the only sign of
  // success.
  return gtk_widget_get_visible(m_menu);
}

bool ShownPopupMenu::LocateItem(int command, ScreenRect& rect) const {
  const auto found = m_items.find(command);
  return found != m_items.end() && ScreenRectOf(found->second, rect);
}

void ShownPopupMenu::OnActivate(GtkMenuItem* item, ShownPopupMenu* self) {
  HVX_ON_GTK_THREAD();
  self->m_question->Answer(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey)));
}

void ShownPopupMenu::OnDeactivate(GtkMenuShell*, ShownPopupMenu* self) {
  HVX_ON_GTK_THREAD();
  // The flag is set before the callback runs and is not reset, so a repeated deactivate does
  // nothing.
  if (!std::exchange(self->m_closing, true)) {
    self->m_closed();
  }
}

}  // namespace UiGtk
