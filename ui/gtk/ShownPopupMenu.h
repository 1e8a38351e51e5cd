#pragma once
// A popup menu on the screen: a GtkMenu built from the kit's items the moment it opens, at the mouse. The
// command the person picks answers the question; a menu closed without one answers nothing picked (0).
// GTK thread only.

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>

#include "ui/gtk/ShownWindow.h"
#include "ui/kit/Menu.h"
#include "ui/kit/UserAgent.h"

namespace UiGtk {

class ShownPopupMenu {
 public:
  // `closed` runs once when the menu closes, picked or not. GTK closes a menu before it activates the
  // item picked, so `closed` must leave this object and the answer of nothing picked for a later turn.
  ShownPopupMenu(std::shared_ptr<UiKit::PopupMenuQuestion> question, std::function<void()> closed);
  ~ShownPopupMenu();
  ShownPopupMenu(const ShownPopupMenu&) = delete;
  ShownPopupMenu& operator=(const ShownPopupMenu&) = delete;

  // Opens the menu at the mouse, over `over` (the owner's window, or the screen's root). False when the
  // desktop would not give the menu the mouse and keyboard; the menu is not shown then.
  bool Popup(GdkWindow* over);
  const std::shared_ptr<UiKit::PopupMenuQuestion>& Question() const { return m_question; }
  // The item of `command` on the screen, while its level is open.
  bool LocateItem(int command, ScreenRect& rect) const;

 private:
  GtkWidget* Build(const std::vector<UiKit::MenuItem>& items);
  static void OnActivate(GtkMenuItem* item, ShownPopupMenu* self);
  static void OnDeactivate(GtkMenuShell*, ShownPopupMenu* self);

  const std::shared_ptr<UiKit::PopupMenuQuestion> m_question;
  const std::function<void()> m_closed;
  GtkWidget* m_menu = nullptr;
  std::map<int, GtkWidget*> m_items;  // command -> its item (the first with that id)
  bool m_closing = false;
};

}  // namespace UiGtk
