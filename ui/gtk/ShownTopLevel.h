#pragma once
// A dialog or other top-level window on the screen: a GtkWindow whose controls sit where the template
// placed them, scaled by dialog units. Its title, frame, icon and the wait cursor follow the window; the
// close box, Enter and Escape are posted to the window's thread, which decides what they do.
//
// The window is as large as the window says, never as large as the longest text of a control: a control
// that would take more room than its place is cut at its place's edge. A window with a sizing frame takes
// the sizes the person gives it down to the minimum the window asked for; each new size (and whether it
// is maximized or minimized) is posted to the window's thread as kSizeMessage in logical pixels, and the
// window moves and sizes its controls, which the screen then shows.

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
  bool PlaceChild(ShownWindow& child, int x, int y) override;
  void Reveal() override;

 protected:
  // A window whose content is `body`, laid out by the subclass; Container() is null.
  ShownTopLevel(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot, const DialogUnits& units,
                GtkWidget* body);
  void Apply(const UiKit::WindowSnapshot& snapshot) override;
  const DialogUnits& Units() const { return m_units; }

 private:
  void ShowCursor();
  void ShowIcon(int icon);
  void ShowSize(const UiKit::WindowSnapshot& snapshot);
  // The size the window's controls ask for when the window names none: where they reach.
  void RequestExtents();
  void PostSize();
  static void OnRealize(GtkWidget* widget, ShownTopLevel* self);
  static void OnBodySize(GtkWidget*, GdkRectangle* allocation, ShownTopLevel* self);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, ShownTopLevel* self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, ShownTopLevel* self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, ShownTopLevel* self);

  const DialogUnits m_units;
  GtkWidget* m_fixed = nullptr;
  GdkCursor* m_waitCursor = nullptr;  // made the first time the window is busy
  bool m_busy = false;
  int m_icon = 0;
  std::string m_iconName;
  std::uint64_t m_activations = 0;  // the window's requests to come to the front, as far as passed on
  bool m_showWanted = false;        // visible in its snapshot, shown by Reveal
  bool m_presentWanted = false;     // asked to come to the front, brought there by Reveal
  bool m_sized = false;             // the window's own size was shown once
  bool m_sizable = false;           // it has a sizing frame
  bool m_hasSize = false;           // it names its size
  GdkWindowState m_state{};
  // What was posted last: the kind and the client size in logical pixels.
  std::uintptr_t m_postedKind = ~std::uintptr_t{0};
  int m_postedWidth = -1;
  int m_postedHeight = -1;
};

}  // namespace UiGtk
