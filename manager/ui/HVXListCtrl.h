#pragma once
// The list of the list windows: a virtual report list whose cells its parent supplies one at a time, drawn
// by the list itself, sortable by a column's text read as a number, a text or a date and time.
//
// The list keeps no row data. For every cell it draws, answers or tips it fills its one cell record
// (ListCellInfo) and sends it to the parent (kListCellInfoMessage) with the data row: the row in the
// parent's own order, which a sort maps from the row on screen (the display row). The record comes back
// with the display row again.
//
// What the person does on cells reaches the parent as messages whose lParam points to the ListCellHit
// (display row and column), valid during the send: a press (kListButtonDownMessage), the click
// (kListClickMessage) and the release (kListButtonUpMessage); a double click (kListDoubleClickMessage);
// the mouse entering a cell (kListHotCellMessage) and leaving the hot cell (kListHotCellLeftMessage).
// Nothing is sent for a point on no cell. The wParam of every message is the list's window id.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manager/ui/CustomizedListCtrl.h"
#include "ui/kit/Drawing.h"
#include "ui/kit/ReportList.h"

namespace ManagerUi {

enum ListControlMessage : unsigned {
  kListCellInfoMessage = 3003,     // lParam: the ListCellInfo to fill
  kListClickMessage = 3004,        // lParam: the ListCellHit clicked
  kListHotCellMessage = 3005,      // lParam: the cell that became hot
  kListHotCellLeftMessage = 3006,  // lParam: the hot cell the mouse left
  kListButtonDownMessage = 3007,   // lParam: the cell pressed
  kListButtonUpMessage = 3008,     // lParam: the cell released
  kListDoubleClickMessage = 3010,  // lParam: the cell double-clicked
};

// A colour the parent leaves to the system's colour for the role.
inline constexpr UiKit::Colour kDefaultColour = 0xFF000000;
// How a selected cell's image is drawn unless the parent says otherwise: blended with the selection.
inline constexpr int kImageBlend50 = 4;

// One cell as the parent describes it; reset before every request.
struct ListCellInfo {
  std::wstring text;
  std::wstring toolTip;
  int plain = 0;  // drawn as not selected
  int image = -1;
  const UiKit::ImageList* imageList = nullptr;
  bool imagePlainBack = true;  // the image's area has the unselected background
  bool centreImage = false;
  int selectedImageStyle = kImageBlend50;
  UiKit::Colour textColour = kDefaultColour;
  UiKit::Colour backColour = kDefaultColour;
  UiKit::Colour hotTextColour = kDefaultColour;
  UiKit::Colour selectedTextColour = kDefaultColour;
  UiKit::Colour selectedBackFocused = kDefaultColour;
  UiKit::Colour selectedBackUnfocused = kDefaultColour;
  int item = 0;  // the display row; the data row while the parent fills the record
  int subItem = 0;
  bool selected = false;
  bool hot = false;

  void Reset() { *this = ListCellInfo(); }
};

// A cell the person pointed at.
struct ListCellHit {
  int item = -1;  // display row
  int subItem = -1;
  bool onImage = false;
  bool onCheck = false;  // this list draws no check boxes
  friend bool operator==(const ListCellHit&, const ListCellHit&) = default;
};

namespace ColumnSortFlags {
inline constexpr int kAscending = 1;
inline constexpr int kDescending = 2;
inline constexpr int kSortable = 4;  // the direction turns with each sort by the column
inline constexpr int kAny = 7;
}  // namespace ColumnSortFlags

struct ColumnSortInfo {
  int column = 0;
  int flags = 0;  // ColumnSortFlags
  int kind = 0;   // ListSortKind
  void* reserved = nullptr;
};

class CHVXListCtrl : public CCustomizedListCtrl {
 public:
  static constexpr int kMinimumColumnWidth = 50;
  // Tips are cut to this many characters.
  static constexpr std::size_t kMaxToolTip = 80;

  // One row while sorting.
  struct SortedInfo {
    int dataRow = 0;
    int position = 0;  // the display row
    std::wstring text;
    int flags = 0;
  };

  CHVXListCtrl();

  // --- The owning thread only ---

  // Gives the column sort settings (flags 0, kind 0) unless it has some.
  void AddSortColumn(int column);
  // Ignored for a column the header lacks and for flags without any of ColumnSortFlags::kAny.
  void SetColumnSort(int column, int flags, int kind);
  std::optional<ColumnSortInfo> GetColumnSort(int column) const;
  // The column whose header shows the sort arrow, -1 before the first sort.
  int GetSortedColumn() const { return m_sortedColumn; }

  // The record of a cell, filled by the parent; valid until the next request.
  virtual const ListCellInfo& GetCellInfo(int displayRow, int column);
  // The data row shown at the display row. A change of the row count since the sort drops the sort:
  // the rows show in data order again.
  int MapDisplayRow(int displayRow);
  // Sorts the rows by the column's texts (a sortable column turns its direction first when `toggle`),
  // moves the arrow to it; false for a column without sort settings.
  bool SortByColumn(int column, bool toggle);
  // The cell under a point of the client area.
  std::optional<ListCellHit> HitTestCell(int x, int y);

 protected:
  void DrawCell(UiKit::Surface& surface, const CellState& cell) override;
  int ToolHitTest(int x, int y) const override;
  std::wstring GetToolTipText(int tool) override;
  UiKit::ListDisplayInfo AskParent(int row, int column) override;
  std::intptr_t DefaultProc(const UiKit::Message& message) override;

 private:
  // The system's colours where the record leaves the default.
  UiKit::Colour TextColour(const ListCellInfo& cell, bool focused) const;
  UiKit::Colour BackColour(const ListCellInfo& cell, bool plain, bool focused) const;
  // Where the record's image is drawn in the cell, or nothing without an image the list knows.
  std::optional<UiKit::PixelRect> ImageRect(const ListCellInfo& cell, const UiKit::PixelRect& rect) const;
  void SendHit(unsigned message, const ListCellHit& hit) { SendToParent(message, &hit); }
  void OnHover(const UiKit::Message& message);

  // The owning thread.
  ListCellInfo m_cell;
  std::optional<ListCellHit> m_hotCell;
  std::map<int, ColumnSortInfo> m_sort;
  int m_sortedColumn = -1;
  std::vector<SortedInfo> m_permutation;       // empty: data order
  std::optional<std::pair<int, int>> m_mouse;  // the last point the mouse rested on
};

}  // namespace ManagerUi
