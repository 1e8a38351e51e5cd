/*
 * Wraps one GtkStatusIcon, whose signals pass the raw object pointer to static handlers, which run
 * the stored callback or open the menu. The constructor sets the picture before it connects the
 * signals. The setters remember their last value, so repeating it leaves the icon untouched.
 */
#include "ui/gtk/TrayXEmbedIcon.h"

#include "ui/gtk/GtkThread.h"

// GtkStatusIcon is GTK 3's only XEmbed tray icon; it is deprecated only in favour of the StatusNotifierItem,
// which a panel without a watcher does not take.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace UiGtk {

TrayXEmbedIcon::TrayXEmbedIcon(const std::string& name, const std::string& iconFile, std::function<void()> activate)
    : m_icon(gtk_status_icon_new()), m_activate(std::move(activate)) {
  HVX_ON_GTK_THREAD();
  gtk_status_icon_set_name(m_icon, name.c_str());
  SetIconFile(iconFile);
  g_signal_connect(m_icon, "activate", G_CALLBACK(&TrayXEmbedIcon::OnClick), this);
  g_signal_connect(m_icon, "popup-menu", G_CALLBACK(&TrayXEmbedIcon::OnMenuClick), this);
  gtk_status_icon_set_visible(m_icon, TRUE);
}

TrayXEmbedIcon::~TrayXEmbedIcon() {
  HVX_ON_GTK_THREAD();
  // The handlers hold a bare `this`, and GTK may keep the icon alive past our reference, so they
  // go first.
  g_signal_handlers_disconnect_by_data(m_icon, this);
  gtk_status_icon_set_visible(m_icon, FALSE);
  g_object_unref(m_icon);
}

void TrayXEmbedIcon::SetIconFile(const std::string& iconFile) {
  HVX_ON_GTK_THREAD();
  // On a new icon m_iconFile is "", so a first call with "" compares equal; the storage check
  // still lets it through to set a picture.
  if (iconFile == m_iconFile && gtk_status_icon_get_storage_type(m_icon) != GTK_IMAGE_EMPTY) {
    return;
  }
  m_iconFile = iconFile;
  if (iconFile.empty()) {
    gtk_status_icon_set_from_icon_name(m_icon, "image-missing");
  } else {
    gtk_status_icon_set_from_file(m_icon, iconFile.c_str());
  }
}

void TrayXEmbedIcon::SetTip(const std::string& tip) {
  HVX_ON_GTK_THREAD();
  if (tip != m_tip) {
    m_tip = tip;
    gtk_status_icon_set_title(m_icon, tip.c_str());
    gtk_status_icon_set_tooltip_text(m_icon, tip.c_str());
  }
}

void TrayXEmbedIcon::OnClick(GtkStatusIcon*, gpointer self) {
  HVX_ON_GTK_THREAD();
  // Calling an empty std::function would throw.
  if (const auto& activate = static_cast<TrayXEmbedIcon*>(self)->m_activate) {
    activate();
  }
}

void TrayXEmbedIcon::OnMenuClick(GtkStatusIcon*, guint, guint, gpointer self) {
  static_cast<TrayXEmbedIcon*>(self)->OpenMenu();
}

void TrayXEmbedIcon::OpenMenu() {
  HVX_ON_GTK_THREAD();
  // Until SetMenu gives a menu, a right click does nothing.
  if (m_menu) {
    // The position function receives m_icon as its data and places the menu by it.
    gtk_menu_popup(m_menu, nullptr, nullptr, gtk_status_icon_position_menu, m_icon, 0, gtk_get_current_event_time());
  }
}

}  // namespace UiGtk

G_GNUC_END_IGNORE_DEPRECATIONS
