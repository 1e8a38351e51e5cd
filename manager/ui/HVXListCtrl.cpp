/*
 * Painting, cell hit tests, tips and sorting all get their cells through GetCellInfo, which maps
 * the display row to a data row and lets the parent fill the one shared record, m_cell.
 * SortByColumn reads the column's texts the same way and stores the new order in m_permutation,
 * which MapDisplayRow consults and discards when the row count no longer fits. Mouse input enters
 * through DefaultProc, which wraps the base class's handling in the hit messages for the parent.
 * Since every request overwrites m_cell, a reference to it must not be kept across another one.
 */
#include "manager/ui/HVXListCtrl.h"

#include <algorithm>
#include <numeric>

#include "manager/ui/ListSortKey.h"
#include "ui/kit/Window.h"

namespace ManagerUi {

namespace {

// kDefaultColour is a marker, not a colour to paint; any other value passes through unchanged.
UiKit::Colour Or(UiKit::Colour colour, UiKit::Colour system) { return colour == kDefaultColour ? system : colour; }

}  // namespace

CHVXListCtrl::CHVXListCtrl() : CCustomizedListCtrl(kMinimumColumnWidth) {}

void CHVXListCtrl::AddSortColumn(int column) {
  CheckOwner("AddSortColumn");
  // Existing settings stay as they are. A new entry has flags 0, which SortByColumn refuses until
  // SetColumnSort supplies some.
  m_sort.try_emplace(column, ColumnSortInfo{column, 0, 0, nullptr});
}

void CHVXListCtrl::SetColumnSort(int column, int flags, int kind) {
  CheckOwner("SetColumnSort");
  if (column < 0 || column >= GetColumnCount() || (flags & ColumnSortFlags::kAny) == 0) {
    return;
  }
  // Flags are replaced as a whole, so a direction reached by earlier sorts is lost.
  ColumnSortInfo& info = m_sort.try_emplace(column, ColumnSortInfo{column, 0, 0, nullptr}).first->second;
  info.flags = flags;
  info.kind = kind;
}

std::optional<ColumnSortInfo> CHVXListCtrl::GetColumnSort(int column) const {
  CheckOwner("GetColumnSort");
  const auto found = m_sort.find(column);
  return found == m_sort.end() ? std::nullopt : std::optional(found->second);
}

const ListCellInfo& CHVXListCtrl::GetCellInfo(int displayRow, int column) {
  CheckOwner("GetCellInfo");
  const bool fullRow = GetExStyle() & UiKit::ListStyle::kFullRowSelect;
  const bool showAlways = GetStyle() & UiKit::ListStyle::kShowSelectionAlways;
  // Cleared first, so nothing the parent set for the previous cell shows up in this one.
  m_cell.Reset();
  m_cell.item = MapDisplayRow(displayRow);
  m_cell.subItem = column;
  // Without full row selection only column 0 of a selected row counts as selected, and an
  // unfocused list shows no selection unless its style asks for it.
  m_cell.selected = IsSelected(displayRow) && (column == 0 || fullRow) && (HasFocus() || showAlways);
  m_cell.hot = GetHotRow() == displayRow;
  // Defaults set before the send, so the parent can replace the image list or the background
  // choice.
  m_cell.imageList = &GetImageList();
  m_cell.imagePlainBack = !fullRow;
  SendToParent(kListCellInfoMessage, &m_cell);
  // Back to the display row, which TextColour compares with the hot row.
  m_cell.item = displayRow;
  return m_cell;
}

int CHVXListCtrl::MapDisplayRow(int displayRow) {
  CheckOwner("MapDisplayRow");
  // The order is valid only for the row count it was made with: sorted with 5 rows and now holding
  // 6, the list falls back to data order.
  if (!m_permutation.empty() && m_permutation.size() == static_cast<std::size_t>(GetItemCount())) {
    if (displayRow >= 0 && displayRow < GetItemCount()) {
      return m_permutation[static_cast<std::size_t>(displayRow)].dataRow;
    }
    // A row outside the list, such as -1, is passed on unmapped.
    return displayRow;
  }
  m_permutation.clear();
  return displayRow;
}

bool CHVXListCtrl::SortByColumn(int column, bool toggle) {
  CheckOwner("SortByColumn");
  const auto found = m_sort.find(column);
  if (found == m_sort.end() || (found->second.flags & ColumnSortFlags::kAny) == 0) {
    return false;
  }
  ColumnSortInfo& settings = found->second;
  // Only a sortable column changes direction. Flags 4 first become 6 (descending), and a toggle
  // turns them into 5, so the first toggled sort is ascending and the next, 6 again, descending.
  // Without `toggle` the first sort stays descending.
  if (settings.flags & ColumnSortFlags::kSortable) {
    if ((settings.flags & (ColumnSortFlags::kAscending | ColumnSortFlags::kDescending)) == 0) {
      settings.flags |= ColumnSortFlags::kDescending;
    }
    if (toggle) {
      settings.flags ^= ColumnSortFlags::kAscending | ColumnSortFlags::kDescending;
    }
  }
  if (m_sortedColumn >= 0) {
    SetSortArrow(m_sortedColumn, UiKit::SortArrow::kNone);
  }
  m_sortedColumn = column;

  // Dropped before the texts are read: with no permutation GetCellInfo maps each row to itself, so
  // `row` below is a data row.
  m_permutation.clear();
  const int count = GetItemCount();
  std::vector<SortedInfo> rows;
  std::vector<ListSortKey> keys;
  rows.reserve(static_cast<std::size_t>(count));
  keys.reserve(static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row) {
    std::wstring text = GetCellInfo(row, column).text;
    // The key is made while `text` is still intact; the next line moves it away.
    keys.push_back(ListSortKey::Make(settings.kind, text));
    rows.push_back({row, row, std::move(text), settings.flags});
  }
  // Keys compare in a strict weak order, so any sort is defined; a stable one keeps equal rows in data
  // order, which is what the person saw before.
  std::vector<int> order(static_cast<std::size_t>(count));
  // Row numbers are sorted rather than the rows, so `keys` and `rows` keep their data order and
  // can be indexed by them.
  std::iota(order.begin(), order.end(), 0);
  const bool descending = settings.flags & ColumnSortFlags::kDescending;
  std::stable_sort(order.begin(), order.end(), [&](int p, int q) {
    // Descending swaps the operands instead of reversing the result, which keeps equal rows in
    // data order: keys 3, 1, 3 give rows 0, 2, 1, and ascending gives 1, 0, 2.
    return descending ? keys[static_cast<std::size_t>(q)] < keys[static_cast<std::size_t>(p)]
                      : keys[static_cast<std::size_t>(p)] < keys[static_cast<std::size_t>(q)];
  });
  m_permutation.reserve(rows.size());
  for (std::size_t position = 0; position < order.size(); ++position) {
    // `order` holds every row number once, so each row is moved out exactly once.
    SortedInfo& row = rows[static_cast<std::size_t>(order[position])];
    row.position = static_cast<int>(position);
    m_permutation.push_back(std::move(row));
  }
  Invalidate();
  SetSortArrow(column,
               (settings.flags & ColumnSortFlags::kAscending) ? UiKit::SortArrow::kUp : UiKit::SortArrow::kDown);
  return true;
}

std::optional<ListCellHit> CHVXListCtrl::HitTestCell(int x, int y) {
  CheckOwner("HitTestCell");
  const UiKit::ListHit hit = SubItemHitTest(x, y);
  if (hit.row < 0) {
    return std::nullopt;
  }
  ListCellHit cell{hit.row, hit.column, false, false};
  // Whether the point is on the image depends on the parent's record, so each hit on a cell also
  // sends a cell request.
  const ListCellInfo& info = GetCellInfo(hit.row, hit.column);
  if (const std::optional<UiKit::PixelRect> image = ImageRect(info, *GetSubItemRect(hit.row, hit.column))) {
    cell.onImage = image->Contains(x, y);
  }
  return cell;
}

UiKit::Colour CHVXListCtrl::TextColour(const ListCellInfo& cell, bool focused) const {
  const UiKit::SystemColours& system = GetColours();
  // Selection wins over the hot row. A plain cell skips this branch even when selected and takes
  // the hot or the normal colour.
  if (!cell.plain && cell.selected) {
    return Or(cell.selectedTextColour, focused ? system.highlightText : system.windowText);
  }
  if (GetHotRow() == cell.item) {
    return Or(cell.hotTextColour, system.hotLight);
  }
  return Or(cell.textColour, system.windowText);
}

// `plain` is separate from `cell.plain` because DrawCell asks for the image, the text area and the
// text's own background with different answers.
UiKit::Colour CHVXListCtrl::BackColour(const ListCellInfo& cell, bool plain, bool focused) const {
  const UiKit::SystemColours& system = GetColours();
  if (plain || !cell.selected) {
    return Or(cell.backColour, system.window);
  }
  return focused ? Or(cell.selectedBackFocused, system.highlight) : Or(cell.selectedBackUnfocused, system.buttonFace);
}

std::optional<UiKit::PixelRect> CHVXListCtrl::ImageRect(const ListCellInfo& cell, const UiKit::PixelRect& rect) const {
  if (cell.image == -1 || cell.imageList == nullptr || cell.image < 0 ||
      cell.image >= static_cast<int>(cell.imageList->icons.size())) {
    return std::nullopt;
  }
  const int w = cell.imageList->width;
  const int h = cell.imageList->height;
  const int width = std::min(w, rect.Width());
  // An image one pixel taller than the cell keeps its height; a taller one is cut to the cell's.
  const int height = h > rect.Height() + 1 ? rect.Height() : h;
  // Centred vertically but never above the cell: a 16 pixel image in a 20 pixel cell at top 100
  // starts at 100 + 10 - 8 = 102.
  const int top = std::max(rect.top + rect.Height() / 2 - h / 2, rect.top);
  const int left = (cell.centreImage ? rect.left + rect.Width() / 2 - w / 2 : rect.left) + 1;
  return UiKit::PixelRect{left, top, left + width, top + height};
}

void CHVXListCtrl::DrawCell(UiKit::Surface& surface, const CellState& state) {
  // A copy, so the drawing does not depend on m_cell, which the next request overwrites.
  const ListCellInfo cell = GetCellInfo(state.row, state.column);
  const bool focused = state.listFocused;
  const bool fullRow = GetExStyle() & UiKit::ListStyle::kFullRowSelect;
  auto fill = [&](const UiKit::PixelRect& rect, UiKit::Colour colour) {
    if (colour != UiKit::kNoColour) {
      surface.Fill(rect, colour);
    }
  };

  UiKit::PixelRect textRect = state.rect;
  if (const std::optional<UiKit::PixelRect> image = ImageRect(cell, state.rect)) {
    fill(*image, BackColour(cell, cell.imagePlainBack || cell.plain, focused));
    // A selected cell's image takes on the selection's colour, as the cell's style for it asks.
    const UiKit::Colour selection = BackColour(cell, false, focused);
    const bool blended =
        cell.selected && !cell.plain && (cell.selectedImageStyle & kImageBlend50) != 0 && selection != UiKit::kNoColour;
    surface.Image(*image, cell.imageList->icons[static_cast<std::size_t>(cell.image)],
                  blended ? selection : UiKit::kNoColour);
    textRect.left = image->left + image->Width();
  }
  // Without full row selection the area around the text keeps the unselected background; the
  // selection's colour is then passed only as the background of the text itself.
  const UiKit::Colour textFill = BackColour(cell, !fullRow || cell.plain, focused);
  if (cell.text.empty()) {
    fill(textRect, textFill);
    return;
  }
  // Texts are drawn as they are: there are no mnemonics to escape here.
  textRect.left += 2;
  fill(textRect, textFill);
  surface.Text(textRect, cell.text, TextColour(cell, focused), BackColour(cell, cell.plain, focused), {},
               GetColumn(state.column).align);
}

int CHVXListCtrl::ToolHitTest(int x, int y) const {
  const UiKit::ListHit hit = SubItemHitTest(x, y);
  // Row 2, column 3 gives 2004. The added 1 keeps the first cell away from 0, which GetToolTipText
  // takes as no tool; codes stay distinct for columns below 1000.
  return hit.row < 0 ? -1 : hit.row * 1000 + hit.column + 1;
}

std::wstring CHVXListCtrl::GetToolTipText(int tool) {
  if (tool == 0 || !m_mouse) {
    return {};
  }
  // The tool number is not decoded: the cell is looked up again from the point OnHover stored.
  const UiKit::ListHit hit = SubItemHitTest(m_mouse->first, m_mouse->second);
  if (hit.row < 0) {
    return {};
  }
  return GetCellInfo(hit.row, hit.column).toolTip.substr(0, kMaxToolTip);
}

UiKit::ListDisplayInfo CHVXListCtrl::AskParent(int row, int column) {
  const ListCellInfo& cell = GetCellInfo(row, column);
  UiKit::ListDisplayInfo info;
  info.row = row;
  info.column = column;
  info.text = cell.text;
  info.image = cell.image;
  return info;
}

void CHVXListCtrl::OnHover(const UiKit::Message& message) {
  m_mouse = InputPoint(message);
  const std::optional<ListCellHit> hit = m_mouse ? HitTestCell(m_mouse->first, m_mouse->second) : std::nullopt;
  const auto sameCell = [](const ListCellHit& a, const ListCellHit& b) {
    // onImage is left out on purpose, unlike in operator==, so moving on or off the image within a
    // cell sends nothing.
    return a.item == b.item && a.subItem == b.subItem;
  };
  if (hit && m_hotCell && sameCell(*hit, *m_hotCell)) {
    return;
  }
  // m_hotCell already holds the new cell when the parent hears of the old one. Leaving is sent
  // before entering, and moving off all cells sends only the leaving.
  if (const std::optional<ListCellHit> old = std::exchange(m_hotCell, hit)) {
    SendHit(kListHotCellLeftMessage, *old);
  }
  if (hit) {
    SendHit(kListHotCellMessage, *hit);
  }
}

std::intptr_t CHVXListCtrl::DefaultProc(const UiKit::Message& message) {
  const bool input = message.message >= UiKit::kListClickInput && message.message <= UiKit::kListHoverInput;
  if (!input || !IsEnabled() || !IsVisible()) {
    return CCustomizedListCtrl::DefaultProc(message);
  }
  if (message.message == UiKit::kListHoverInput) {
    // Runs before the base class, whose tip handling reads the point stored here.
    OnHover(message);
    return CCustomizedListCtrl::DefaultProc(message);  // the hot row and the cell's tip
  }
  const std::optional<std::pair<int, int>> point = InputPoint(message);
  const std::optional<ListCellHit> hit = point ? HitTestCell(point->first, point->second) : std::nullopt;
  if (!hit) {
    return CCustomizedListCtrl::DefaultProc(message);
  }
  if (message.message == UiKit::kListDoubleClickInput) {
    // The list's own handling comes first, so the parent gets the double click after it.
    CCustomizedListCtrl::DefaultProc(message);
    SendHit(kListDoubleClickMessage, *hit);
    return 0;
  }
  // A click is a press, the list's own handling (selecting the row), the click and the release.
  SendHit(kListButtonDownMessage, *hit);
  // `hit` was taken before this call and is held by value, so press, click and release name the
  // same cell even if the handling changes the list.
  CCustomizedListCtrl::DefaultProc(message);
  SendHit(kListClickMessage, *hit);
  SendHit(kListButtonUpMessage, *hit);
  return 0;
}

}  // namespace ManagerUi
