#pragma once
// A dialog or other top-level window on the screen: a GtkWindow whose controls sit where the template
// placed them, scaled by dialog units. Its title, frame, icon and the wait cursor follow the window; the
// close box, Enter and Escape are posted to the window's thread, which decides what they do.

#include <cstdint>
#include <memory>

#include "ui/gtk/ShownWindow.h"

namespace UiGtk {

class ShownTopLevel : public ShownWindow {
 public:
  // The controls go into a GtkFixed that fills the window.
  ShownTopLevel(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot, const DialogUnits& units);
  ~ShownTopLevel() override;

  GtkWidget* Container() const override { return m_fixed; }
  void Inspect(ShownState& state) const override;

 protected:
  // A window whose content is `body`, laid out by the subclass; Container() is null.
  ShownTopLevel(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot, const DialogUnits& units,
                GtkWidget* body);
  void Apply(const UiKit::WindowSnapshot& snapshot) override;
  const DialogUnits& Units() const { return m_units; }

 private:
  void ShowCursor();
  void ShowIcon(int icon);
  static void OnRealize(GtkWidget* widget, ShownTopLevel* self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, ShownTopLevel* self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, ShownTopLevel* self);

  const DialogUnits m_units;
  GtkWidget* m_fixed = nullptr;
  GdkCursor* m_waitCursor = nullptr;  // made the first time the window is busy
  bool m_busy = false;
  int m_icon = 0;
  std::string m_iconName;
  std::uint64_t m_activations = 0;  // the window's requests to come to the front, as far as passed on
};

}  // namespace UiGtk
