#pragma once
// The tray icon where the panel has no StatusNotifierWatcher: an XEmbed icon (GtkStatusIcon) in the
// panel's system tray, which shows the icon file and the tip and opens the icon's menu on a click of either
// button. The menu is the one the icon published with its last change, with the owner's click action as
// its first item.
//
// GTK thread only.

#include <gtk/gtk.h>

#include <string>

namespace UiGtk {

class TrayXEmbedIcon {
 public:
  // Shows the icon in the panel with the picture in file `iconFile` ("": the theme's missing icon).
  TrayXEmbedIcon(const std::string& name, const std::string& iconFile);
  ~TrayXEmbedIcon();
  TrayXEmbedIcon(const TrayXEmbedIcon&) = delete;
  TrayXEmbedIcon& operator=(const TrayXEmbedIcon&) = delete;

  void SetIconFile(const std::string& iconFile);
  void SetTip(const std::string& tip);
  // The menu a click opens; the caller keeps it alive while it is set.
  void SetMenu(GtkMenu* menu) { m_menu = menu; }

 private:
  static void OnClick(GtkStatusIcon* icon, gpointer self);
  static void OnMenuClick(GtkStatusIcon* icon, guint button, guint time, gpointer self);
  void OpenMenu();

  GtkStatusIcon* const m_icon;
  GtkMenu* m_menu = nullptr;
  std::string m_iconFile;
  std::string m_tip;
};

}  // namespace UiGtk
