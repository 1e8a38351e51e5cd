#pragma once
// A kit window as the presenter shows it: one native widget, kept like the window's latest snapshot, whose
// signals post the person's input to the window's thread. The widget holds no behaviour of its own: a
// toggle, a pick or a typed text is posted and the widget then shows what the window made of it.
//
// Everything here runs on the GTK thread (checked).

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Message.h"
#include "ui/kit/WindowSnapshot.h"

namespace UiKit {
class Window;
}

namespace UiGtk {

// Pixels per dialog unit, from the average character of the desktop's font as dialog units are defined.
struct DialogUnits {
  double x = 1.5;
  double y = 1.625;
};

// A rectangle on the screen, in pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What a shown widget shows, read back from GTK for tests.
struct ShownState {
  std::uint64_t version = 0;  // of the snapshot shown
  std::wstring text;          // a window's title, a label's, button's or field's text
  bool visible = false;
  bool sensitive = false;
  bool focused = false;  // holds the keyboard focus of a window that has the desktop's focus
  bool active = false;   // check boxes and radio buttons
  bool inconsistent = false;
  bool masked = false;              // password fields
  bool textSelected = false;        // fields: some of the text is selected
  double fraction = 0;              // progress bars
  std::vector<std::wstring> items;  // combo boxes
  int selection = -1;
  // Lists: the header and the page of rows the list holds (its visible rows only).
  std::vector<std::wstring> columns;
  std::vector<UiKit::SortArrow> arrows;
  std::vector<int> pageRows;  // the list's row number of each row held
  std::vector<std::vector<std::wstring>> cells;
  std::vector<std::vector<bool>> underlined;
  std::vector<std::wstring> cutTexts;  // the texts of the page drawn shortened for want of room
  int scrollUpper = 0;
  int scrollValue = 0;
  // Lists wider than they show: how far the view is scrolled to the right, and how far it can go.
  int horizontalValue = 0;
  int horizontalLimit = 0;
  // Trees: the rows shown (an item's text indented by two spaces a level; children of a closed item are
  // not shown), the selected item and the one whose label is being edited.
  std::vector<std::wstring> treeRows;
  std::uint64_t treeSelection = 0;
  std::uint64_t treeEditItem = 0;
  std::wstring toolTip;                    // the tip the widget shows when the mouse rests on it
  std::optional<ScreenRect> toolTipPlace;  // lists: where the tip window shown now lies
  bool waitCursor = false;                 // top-level windows: the mouse over them shows the wait cursor
  bool handCursor = false;                 // lists: the mouse over their rows shows the hand
  // Icon controls and top-level windows: the icon shown ("" for none): the program's icon by its
  // resource name ("hvx-1030"), or the desktop's icon by its theme name ("dialog-warning").
  std::string icon;
};

class ShownWindow {
 public:
  ShownWindow(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot);
  virtual ~ShownWindow();
  ShownWindow(const ShownWindow&) = delete;
  ShownWindow& operator=(const ShownWindow&) = delete;

  // The outermost widget (a GtkWindow for a top-level window).
  GtkWidget* Widget() const { return m_widget; }
  UiKit::WindowId Id() const { return m_id; }
  UiKit::WindowId ParentId() const { return m_parent; }
  const UiKit::WindowSnapshot& Last() const { return *m_last; }
  std::uint64_t Version() const { return m_last->version; }

  // Whether this widget can show the snapshot; false when the window became another kind of control
  // (a button whose style made it a check box), which takes a new widget.
  virtual bool Fits(const UiKit::WindowSnapshot& snapshot) const { return true; }
  // Shows the snapshot; the widget's signals stay quiet meanwhile.
  void Show(const std::shared_ptr<const UiKit::WindowSnapshot>& snapshot);
  // Where the window's children go (a GtkFixed), or null for a control.
  virtual GtkWidget* Container() const { return nullptr; }
  // The widget that takes the keyboard focus.
  virtual GtkWidget* FocusWidget() const { return m_widget; }
  virtual void Inspect(ShownState& state) const;
  // A cell of a list on the screen.
  virtual bool LocateCell(int row, int column, ScreenRect& rect) const { return false; }
  // Where the first operation that `match` takes of what a list drew in row `row` lies on the screen.
  virtual bool LocateDrawn(int row, const std::function<bool(const UiKit::DrawOp&)>& match, ScreenRect& rect) const {
    return false;
  }
  // A part of the window on the screen: a tree's item, a property sheet's tab by its index.
  virtual bool LocatePart(std::uint64_t part, ScreenRect& rect) const { return false; }
  // Puts the widget of `child` into this window at (x, y) in pixels, or moves it there; false where this
  // window holds no children. By default the child goes into Container() at that place.
  virtual bool PlaceChild(ShownWindow& child, int x, int y);

  // Called once a round of snapshots has been shown and its children placed: a top-level window that
  // became visible is shown on the screen now, at the size its controls give it.
  virtual void Reveal() {}

  // Whether the widget sits in its parent's container yet.
  bool placed = false;

 protected:
  // Sets the outermost widget; the object keeps a reference to it until it is destroyed.
  void SetWidget(GtkWidget* widget);
  virtual void Apply(const UiKit::WindowSnapshot& snapshot) = 0;
  // Connects a signal of `instance` to `handler` with this object as its data; disconnected with it.
  void Connect(gpointer instance, const char* signal, GCallback handler);
  // Input from the person, posted to the window's thread.
  void PostInput(const UiKit::Message& message) const;
  void PostText(unsigned message, std::wstring text) const;
  bool Applying() const { return m_applying; }
  // The window shown, while it lives.
  std::shared_ptr<UiKit::Window> LockWindow() const { return m_window.lock(); }

 private:
  const std::weak_ptr<UiKit::Window> m_window;
  const UiKit::WindowId m_id;
  const UiKit::WindowId m_parent;
  GtkWidget* m_widget = nullptr;
  std::vector<GObject*> m_connected;
  std::shared_ptr<const UiKit::WindowSnapshot> m_last;
  bool m_applying = false;
};

// A text with "&" marking the mnemonic ("&&" a plain "&") in GTK's form ("_").
std::string ToMnemonic(const std::wstring& text);
// 0xRRGGBB as "#rrggbb".
std::string ColourName(UiKit::Colour colour);
// Marks `widget` as one that handles Enter and Escape itself (a web page's fields): the window around it
// does not take them for its buttons while the focus is in it.
void KeepKeysInWidget(GtkWidget* widget);
// Whether `focus` is, or lies inside, a widget marked so.
bool KeepsKeys(GtkWidget* focus);
// The rectangle of `widget` on the screen; false while it is not shown.
bool ScreenRectOf(GtkWidget* widget, ScreenRect& rect);

}  // namespace UiGtk
