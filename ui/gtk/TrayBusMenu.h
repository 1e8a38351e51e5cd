#pragma once
// The tray icon's menu as a panel reads it over the session bus: a com.canonical.dbusmenu object (served by
// libdbusmenu) built from the kit's menu items: commands (grayed, checked), separators and sub-menus. A
// picked command is handed back by its id; a grayed one is not, whoever sends the event.
//
// GTK thread only.

#include <libdbusmenu-glib/server.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/kit/Resources.h"

namespace UiGtk {

class TrayBusMenu {
 public:
  using Picked = std::function<void(int command)>;

  // Serves an empty menu at `path` on the session bus; `picked` runs on the GTK thread.
  TrayBusMenu(const std::string& path, Picked picked);
  ~TrayBusMenu();
  TrayBusMenu(const TrayBusMenu&) = delete;
  TrayBusMenu& operator=(const TrayBusMenu&) = delete;

  // Shows `items` from now on (the panel learns that the layout changed).
  void Show(const std::vector<UiKit::MenuItem>& items);

 private:
  void Append(DbusmenuMenuitem* parent, const std::vector<UiKit::MenuItem>& items);
  static void OnActivated(DbusmenuMenuitem* item, guint timestamp, gpointer self);

  DbusmenuServer* const m_server;
  DbusmenuMenuitem* m_root = nullptr;
  Picked m_picked;
};

}  // namespace UiGtk
