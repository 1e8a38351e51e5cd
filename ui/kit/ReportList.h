#pragma once
// Report lists: rows of cells under a header of columns, plain (the list keeps the texts) or virtual (the
// list keeps only the row count and asks its parent for the cells it paints), drawn by the list (a class may
// draw its cells itself: owner-drawn rows of a fixed height).
//
// Geometry is the list's own, in logical pixels from the top left corner of its client area: the header
// (unless Style kNoColumnHeader), then the rows from the top index, each of the row height; columns from the
// left by their widths. Item rectangles and hit tests answer from that geometry, which is what the person
// sees, since the presenter lays the list out by it.
//
// Painting: a change marks the page stale and the list paints it on its thread's next turn, once however
// many changes came: for every visible row (the last may show in part) and column it draws the cell into a
// Surface (DrawCell). The page painted last is the snapshot's `cells`: a virtual list hands the presenter its
// row count and the visible rows' cells only, so it is never asked for all its rows.
//
// Input (posted to the list, Message helpers below): a click, a double click or the mouse resting on a
// cell arrives as (row, column, x inside the cell); the list makes the point from its own geometry and hit
// tests it, so that what was hit is the list's decision. A context menu asked on a row that is not selected
// selects it alone first; the list then passes the request to its parent (kContextMenuMessage). A click on a cell
// selects its row alone, makes it the focused row and gives the list the keyboard focus, then tells the parent
// (kNotifyClick with ListClick); a point on no cell changes and tells nothing. Header clicks and drags, scrolling and
// the size of the client area come the same way.
//
// Tips: the mouse resting on a cell names the tool under it (ToolHitTest), and the snapshot carries that
// tool's tip until the mouse moves to another tool or off the rows. A click, a double click or a context
// menu takes the tip away; it comes again once the mouse is on another tool.
//
// Keys (kListKeyInput) move the focused row as list views do: Up and Down by a row, Page Up and Page Down by a
// page less a row, Home and End to the ends; the row reached is selected alone and scrolled into view. With
// Shift the selection runs from the row last chosen alone (the anchor) to the row reached; with Control only
// the focus moves. Space selects the focused row alone, or with Control turns its selection on or off
// (OnSpace). Enter is the dialog's.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit/Drawing.h"
#include "ui/kit/Window.h"

namespace UiKit {

namespace ListStyle {
inline constexpr unsigned kShowSelectionAlways = 0x0008;
inline constexpr unsigned kOwnerDrawFixed = 0x0400;
inline constexpr unsigned kOwnerData = 0x1000;  // virtual: rows come from the parent
inline constexpr unsigned kNoColumnHeader = 0x4000;
// Extended styles.
inline constexpr unsigned kGridLines = 0x0001;
inline constexpr unsigned kFullRowSelect = 0x0020;
}  // namespace ListStyle

// Input the presenter posts to a list.
enum ListInput : unsigned {
  kListClickInput = 0x0393,        // ListInputMessage(row, column, x, y)
  kListDoubleClickInput = 0x0394,  // ListInputMessage(row, column, x, y)
  kListHoverInput = 0x0395,        // ListInputMessage(row, column, x, y); row -1: the mouse left the rows
  kHeaderClickInput = 0x0396,      // wParam the column
  kHeaderDragInput = 0x0397,       // wParam the column, lParam the width the person dragged it to
  kListScrollInput = 0x0398,       // wParam the new top index
  kListSizeInput = 0x0399,         // wParam the client width, lParam the client height
  kListContextMenuInput = 0x039A,  // ListInputMessage(row, column, x, y); row -1: asked from the keyboard
  kListKeyInput = 0x039B,          // wParam the key (kKeyUp ...), lParam kKeyWithShift and kKeyWithControl
};

// What a list tells its parent (kNotifyMessage codes).
inline constexpr int kNotifyDoubleClick = -3;
inline constexpr int kListColumnClick = -108;
inline constexpr int kListHotTrack = -121;
inline constexpr int kListGetDisplayInfo = -177;
inline constexpr int kHeaderItemChanged = -321;

struct ListHit {
  int row = -1;  // -1: no cell
  int column = -1;
  friend bool operator==(const ListHit&, const ListHit&) = default;
};

// kNotifyClick, kNotifyDoubleClick, kListHotTrack (hit: the new hot cell, or none).
struct ListClick : Notification {
  ListHit hit;
  int x = 0;
  int y = 0;
};

// kListGetDisplayInfo: the parent fills `text` (and `image`, an index in the image list) of the cell.
struct ListDisplayInfo : Notification {
  int row = 0;
  int column = 0;
  std::wstring text;
  int image = -1;
};

// kListColumnClick, kHeaderItemChanged.
struct ListColumnNotification : Notification {
  int column = 0;
  int width = 0;
};

// Images for cells, as icon resource ids by index, drawn at one size.
struct ImageList {
  int width = 16;
  int height = 16;
  std::vector<int> icons;
};

// The input message for a cell event as the presenter reports it: x inside the cell, and y inside it where
// the presenter knows it (-1: the cell's vertical centre, which is all a one-line row needs).
Message ListInputMessage(unsigned message, int row, int column, int x, int y = -1);

class ReportList : public Window {
 public:
  static constexpr int kHeaderHeight = 24;
  static constexpr int kDefaultRowHeight = 20;

  ReportList();

  // --- Owning thread only ---

  // The client area in logical pixels.
  void SetClientSize(int width, int height);
  void SetRowHeight(int height);
  int GetRowHeight() const;
  int GetHeaderHeight() const;

  // Returns the column's index.
  int InsertColumn(int index, const ListColumn& column);
  int GetColumnCount() const;
  const ListColumn& GetColumn(int column) const;
  void SetColumnWidth(int column, int width);
  // Below this a drag of the header's divider cannot make a column (the program's own widths can).
  void SetMinimumColumnWidth(int width);
  void SetSortArrow(int column, SortArrow arrow);

  // Plain lists keep their texts; a virtual list keeps only the count.
  void SetItemCount(int count);
  int InsertItem(int row, const std::wstring& text);
  void SetItemText(int row, int column, const std::wstring& text);
  // The cell's text: the list's own, or the parent's for a virtual list.
  std::wstring GetItemText(int row, int column);
  void DeleteAllItems();
  int GetItemCount() const;

  void SetSelected(int row, bool selected);
  bool IsSelected(int row) const;
  std::vector<int> GetSelectedRows() const;
  void SetFocusedRow(int row);
  int GetFocusedRow() const;
  int GetHotRow() const;
  // Whether the list has its top-level window's keyboard focus.
  bool HasFocus() const;

  int GetTopIndex() const;
  // The top row, kept between 0 and the last row that still fills a page.
  void SetTopIndex(int row);
  void EnsureVisible(int row);
  // Rows that fit wholly in the client area below the header.
  int GetCountPerPage() const;

  // The row's rectangle across every column, or nothing for a row the list does not have.
  std::optional<PixelRect> GetItemRect(int row) const;
  std::optional<PixelRect> GetSubItemRect(int row, int column) const;
  // The cell under the point; a point on the line between two cells belongs to the cell right of it or
  // below it; a point in the header, beyond the last column or below the last row hits nothing.
  ListHit SubItemHitTest(int x, int y) const;

  void SetImageList(ImageList images);
  const ImageList& GetImageList() const;
  void SetColours(const SystemColours& colours);
  const SystemColours& GetColours() const;

  // Marks the page stale: it is painted on the thread's next turn.
  void Invalidate();

 protected:
  struct CellState {
    int row = 0;
    int column = 0;
    PixelRect rect;
    bool selected = false;  // drawn selected: the rules of selection, focus and full-row select hold
    bool focusedRow = false;
    bool hot = false;
    bool listFocused = false;
  };

  // Draws one cell: by default its background for its state, its image (blended with the selection's
  // colour in a selected cell) and its text, and the focus frame on the focused row's first cell while the
  // list has the focus.
  virtual void DrawCell(Surface& surface, const CellState& cell);
  // The tool under the point (0 or less: none) and its tip text; by default none.
  virtual int ToolHitTest(int x, int y) const { return -1; }
  virtual std::wstring GetToolTipText(int tool) { return {}; }
  // The point in the client area of a cell input (ListInputMessage): the cell's left plus the x inside it,
  // its top plus the y inside it (without one, its vertical centre); nothing for a cell the list does not
  // have.
  std::optional<std::pair<int, int>> InputPoint(const Message& message) const;
  // A cell of a virtual list: by default the parent's answer to kListGetDisplayInfo; a list that gets its
  // cells another way answers here.
  virtual ListDisplayInfo AskParent(int row, int column);
  // Space on the focused row `row` (-1: none), with kKeyWithControl in `modifiers` or not.
  virtual void OnSpace(int row, std::intptr_t modifiers);

  std::intptr_t DefaultProc(const Message& message) override;
  void FillSnapshot(WindowSnapshot& snapshot) const override;

 private:
  void Paint();
  void OnCellInput(const Message& message);
  void OnContextMenuInput(const Message& message);
  void QuietToolTip();
  void OnKeyInput(std::uintptr_t key, std::intptr_t modifiers);
  int ColumnLeft(int column) const;
  int TotalWidth() const;
  int VisibleRowCount() const;
  int ClampTop(int row) const;

  // Owning thread; changed inside Change.
  int m_width = 0;
  int m_height = 0;
  int m_rowHeight = kDefaultRowHeight;
  std::vector<ListColumn> m_columns;
  int m_minimumColumnWidth = 0;
  int m_count = 0;
  std::vector<std::vector<std::wstring>> m_texts;  // plain lists: row by row
  std::set<int> m_selected;
  int m_focusedRow = -1;
  int m_anchorRow = -1;  // the row last selected alone: where a Shift selection starts
  int m_hotRow = -1;
  int m_topIndex = 0;
  ImageList m_images;
  SystemColours m_colours;
  std::vector<DrawnCell> m_page;
  int m_tool = -1;
  int m_quietTool = -1;  // the tool under the mouse at the last click: no tip until the mouse leaves it
  std::wstring m_toolTip;
  bool m_paintPending = false;
};

}  // namespace UiKit
