#pragma once
// The tray icon's menu as a GtkMenu, built from the kit's menu items: commands (grayed, checked),
// separators and sub-menus. GTK thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/kit/Resources.h"

namespace UiGtk {

class TrayMenu {
 public:
  using Picked = std::function<void(int item)>;

  // `picked` gets the command id of the item the person picked, on the GTK thread.
  TrayMenu(const std::vector<UiKit::MenuItem>& items, Picked picked);
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  GtkMenu* Widget() const { return GTK_MENU(m_menu); }

 private:
  void Append(GtkWidget* menu, const std::vector<UiKit::MenuItem>& items);
  GtkWidget* AddItem(GtkWidget* menu, const std::wstring& text, int id);
  // Calls back with `id` when the item is activated.
  void Connect(GtkWidget* item, int id);
  static void OnActivate(GtkMenuItem* item, gpointer self);

  GtkWidget* m_menu;                // our reference
  std::vector<GtkWidget*> m_items;  // our references to the items that call back
  Picked m_picked;
};

// A kit menu text in GTK's form: "&" marks the mnemonic ("_"), "&&" is a plain "&", "_" is doubled (GTK
// has no mnemonic on "_").
std::string MnemonicLabel(const std::wstring& text);

}  // namespace UiGtk
