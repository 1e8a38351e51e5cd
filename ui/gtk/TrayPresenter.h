#pragma once
// The tray icons of a desktop on the desktop's panel: each icon of the kit's tray area is a
// StatusNotifierItem on the session bus (StatusNotifierItem.h), registered with the panel's
// StatusNotifierWatcher, with its menu served beside it over com.canonical.dbusmenu (TrayBusMenu). The
// panel's Activate is a click on the icon: the owner's click action runs, as the owner's callback message
// with its click's mouse message; SecondaryActivate is a middle click and ContextMenu a right click (the
// owner shows its menu itself). The menu a panel opens on its own is the one the icon published with its
// last change (rebuilt only when it differs). Icons are PNG files written from the program's drawn icons
// (TrayIconFiles), named by the item; an animation's frames are icon changes. The tip is the item's title
// and tool tip. A picked command is posted to the icon's owner, as a popup menu's pick is.
//
// Where the session has no watcher (or no bus), or the watcher refuses the item, the icon is an XEmbed icon
// in the X system tray instead (TrayXEmbedIcon), whose left click is the click action, as Activate is, and
// whose right click opens the same menu; it goes once a watcher shows the item.
//
// Threads: the tray area tells of a change on the changing thread; the items are changed on the GTK
// thread, at most one refresh queued at a time, from the tray area's latest icons.

#include <memory>
#include <string>

#include "ui/gtk/GtkPresenter.h"
#include "ui/kit/Desktop.h"

namespace UiGtk {

class TrayPresenter {
 public:
  // Shows the icons of `desktop`'s tray through `presenter`; each item's id is "<appId>-<icon id>",
  // its icon files go to `iconFolder` ("": TrayIconFiles::DefaultFolder()). Any thread but the GTK one.
  TrayPresenter(GtkPresenter& presenter, UiKit::Desktop& desktop, std::string appId, std::string iconFolder = {});
  // Takes the icons off the panel, waiting for the GTK thread. Before the presenter and the desktop end.
  ~TrayPresenter();
  TrayPresenter(const TrayPresenter&) = delete;
  TrayPresenter& operator=(const TrayPresenter&) = delete;

  // For tests: whether the menu of an XEmbed icon is open on the screen.
  bool IsMenuOpenForTest();

 private:
  enum class Panel;
  class Shown;
  class Core;
  std::shared_ptr<Core> m_core;
};

}  // namespace UiGtk
