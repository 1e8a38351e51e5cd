#pragma once
// The tray icons of a desktop on the desktop's panel: each icon of the kit's tray area is an ayatana
// AppIndicator, a StatusNotifierItem on the session bus that falls back by itself to an XEmbed icon where
// the panel has no StatusNotifierWatcher.
//
// The panel opens the menu on every click without asking the program first, so the menu shown is the one
// the icon published with its last change (rebuilt only when it differs), and the owner's click action is
// its first item. Icons are PNG files written from the program's drawn icons (TrayIconFiles), chosen by
// name; an animation's frames are icon changes. The tip is the indicator's title. A picked command is
// posted to the icon's owner, as a popup menu's pick is.
//
// Threads: the tray area tells of a change on the changing thread; the indicators are changed on the GTK
// thread, at most one refresh queued at a time, from the tray area's latest icons.

#include <memory>
#include <string>

#include "ui/gtk/GtkPresenter.h"
#include "ui/kit/Desktop.h"

namespace UiGtk {

class TrayPresenter {
 public:
  // Shows the icons of `desktop`'s tray through `presenter`; each indicator's id is "<appId>-<icon id>",
  // its icon files go to `iconFolder` ("": TrayIconFiles::DefaultFolder()). Any thread but the GTK one.
  TrayPresenter(GtkPresenter& presenter, UiKit::Desktop& desktop, std::string appId, std::string iconFolder = {});
  // Takes the icons off the panel, waiting for the GTK thread. Before the presenter and the desktop end.
  ~TrayPresenter();
  TrayPresenter(const TrayPresenter&) = delete;
  TrayPresenter& operator=(const TrayPresenter&) = delete;

  // For tests: whether the menu of an icon is open on the screen (an XEmbed icon opens it itself).
  bool IsMenuOpenForTest();

 private:
  class Shown;
  class Core;
  std::shared_ptr<Core> m_core;
};

}  // namespace UiGtk
