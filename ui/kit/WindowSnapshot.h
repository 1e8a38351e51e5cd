#pragma once
// What a window shows, as one immutable object: the presenter draws from it on its own thread while the
// window's thread goes on changing the window.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit/Drawing.h"
#include "ui/kit/Message.h"

namespace UiKit {

// A rectangle in dialog units, as a template places a control.
struct DialogRect {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;

  friend bool operator==(const DialogRect&, const DialogRect&) = default;
};

// One link of a link text.
struct LinkItem {
  std::wstring text;
  std::wstring url;  // the HREF attribute, "" when the markup gave none
  std::wstring id;   // the ID attribute, "" when the markup gave none

  friend bool operator==(const LinkItem&, const LinkItem&) = default;
};

enum class SortArrow { kNone, kUp, kDown };

// The mouse cursor a window asks for.
enum class Cursor { kArrow, kHand };

// One column of a report list, as its header shows it.
struct ListColumn {
  std::wstring title;
  int width = 0;  // logical pixels
  TextAlign align = TextAlign::kLeft;
  SortArrow arrow = SortArrow::kNone;

  friend bool operator==(const ListColumn&, const ListColumn&) = default;
};

// One cell of a list's painted page: where it is and what was drawn in it.
struct DrawnCell {
  int row = 0;
  int column = 0;
  PixelRect rect;
  std::vector<DrawOp> ops;
};

// One item of a tree, as the snapshot lists them: every item, parents before children, siblings in order.
struct TreeNodeSnapshot {
  std::uint64_t item = 0;
  std::uint64_t parent = 0;  // 0: a top item
  int depth = 0;             // 0 for a top item
  std::wstring text;
  int icon = 0;              // a resource id, 0 for none
  bool hasChildren = false;  // shows the expand button
  bool expanded = false;

  friend bool operator==(const TreeNodeSnapshot&, const TreeNodeSnapshot&) = default;
};

struct WindowSnapshot {
  WindowId id = kNoWindowId;
  WindowId parent = kNoWindowId;
  int controlId = 0;
  std::wstring className;  // "Dialog", "Button", "Static" ...
  std::wstring text;
  bool enabled = true;
  bool visible = false;
  bool destroyed = false;
  std::vector<WindowId> children;  // in the order they were made
  unsigned style = 0;              // Style bits (ui/kit/Styles.h)
  unsigned exStyle = 0;
  DialogRect rect;  // in dialog units
  // A window the person can size: the smallest client size it takes, in dialog units (0 by 0: none).
  int minimumWidth = 0;
  int minimumHeight = 0;
  std::wstring font;  // a dialog's font face and size in points
  int fontSize = 0;
  WindowId focus = kNoWindowId;  // a top-level window: the control with the keyboard focus
  int icon = 0;                  // an icon control or a window: the icon's resource id, 0 for none
  // Check boxes and radio buttons: 0 unchecked, 1 checked, 2 indeterminate.
  int check = 0;
  // Combo boxes: the items and the selected index (-1: none).
  std::vector<std::wstring> items;
  int selection = -1;
  // Progress bars.
  int rangeLow = 0;
  int rangeHigh = 0;
  int position = 0;
  int step = 0;
  // Link texts: `text` without the markup, and the links in their order.
  std::vector<LinkItem> links;
  // Report lists: the header, the rows and the page painted last (the visible rows only).
  std::vector<ListColumn> columns;
  int rowCount = 0;
  int topIndex = 0;
  int rowsPerPage = 0;
  int rowHeight = 0;
  int headerHeight = 0;
  std::vector<int> selectedRows;
  int focusedRow = -1;
  int hotRow = -1;
  std::vector<DrawnCell> cells;
  std::wstring toolTip;  // the tip shown for the tool under the mouse, "" for none
  // Web page controls: the address the page was sent to. It may carry the person's login ticket, so it
  // goes nowhere but the presenter of this process.
  std::wstring address;
  // Trees: the items, the selected one and the one whose label is being edited (0: none).
  std::vector<TreeNodeSnapshot> treeItems;
  std::uint64_t treeSelection = 0;
  std::uint64_t treeEditItem = 0;
  // Property sheets show their pages' titles as `items` and the open page's index as `selection`.
  // The window is busy: the mouse over it shows the wait cursor.
  bool waitCursor = false;
  // The cursor the mouse shows over the window (the hand over a list's link).
  Cursor cursor = Cursor::kArrow;
  // A top-level window: how many times it asked to be brought to the front (Window::Activate). The
  // presenter asks the window manager once per new request; it may refuse, as desktops do for a program
  // the person is not using.
  std::uint64_t activations = 0;
  // Counts the window's changes; a later snapshot of the same window has a larger version.
  std::uint64_t version = 0;
};

}  // namespace UiKit
