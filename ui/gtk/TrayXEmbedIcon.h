#pragma once
// The tray icon where the panel has no StatusNotifierWatcher: an XEmbed icon (GtkStatusIcon) in the
// panel's system tray, which shows the icon file and the tip. A left click is the icon's click action, as
// the panel's Activate is on a StatusNotifierItem; a right click opens the icon's menu, the one it published
// with its last change.
//
// GTK thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace UiGtk {

class TrayXEmbedIcon {
 public:
  // Shows the icon in the panel with the picture in file `iconFile` ("": the theme's missing icon).
  // `activate` runs on a left click.
  TrayXEmbedIcon(const std::string& name, const std::string& iconFile, std::function<void()> activate);
  ~TrayXEmbedIcon();
  TrayXEmbedIcon(const TrayXEmbedIcon&) = delete;
  TrayXEmbedIcon& operator=(const TrayXEmbedIcon&) = delete;

  void SetIconFile(const std::string& iconFile);
  void SetTip(const std::string& tip);
  // The menu a right click opens; the caller keeps it alive while it is set.
  void SetMenu(GtkMenu* menu) { m_menu = menu; }

 private:
  static void OnClick(GtkStatusIcon* icon, gpointer self);
  static void OnMenuClick(GtkStatusIcon* icon, guint button, guint time, gpointer self);
  void OpenMenu();

  GtkStatusIcon* const m_icon;
  const std::function<void()> m_activate;
  GtkMenu* m_menu = nullptr;
  std::string m_iconFile;
  std::string m_tip;
};

}  // namespace UiGtk
