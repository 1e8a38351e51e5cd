/*
 * Holds the columns, rows, selection and scroll position of a list and turns the visible part into
 * drawn cells. Setters change state, as a rule inside Change, and call Invalidate, which posts one
 * paint message; Paint then runs DrawCell for the visible cells and stores the result in m_page
 * for FillSnapshot to copy. Input enters through DefaultProc as a cell plus an offset, becomes a
 * point in InputPoint and is hit tested against the geometry that painting uses. Cell texts come
 * from m_texts in a plain list and from AskParent in a virtual one. The methods check for the
 * owning thread where they are public, while FillSnapshot may run on the presenter's.
 */
#include "ui/kit/ReportList.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

namespace UiKit {

namespace {

// Posted by the list to itself: paint the stale page.
constexpr unsigned kPaintMessage = 0x000F;

}  // namespace

// Packs four numbers into two parameters, which therefore need 64 bits each: wParam holds y + 1
// above the row, lParam the column above x. Row 3, column 1, x 10, y 5 give 0x0000000600000003 and
// 0x000000010000000A. Each number goes through a 32-bit unsigned type first, since a row of -1
// widened directly would fill the upper half with ones. InputPoint is the reverse and has to
// change with this.
Message ListInputMessage(unsigned message, int row, int column, int x, int y) {
  const auto packed =
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(column)) << 32) | static_cast<std::uint32_t>(x);
  // y + 1 in the high half: 0 there is "no y", as every message made without one has it.
  const auto where = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y < 0 ? 0 : y + 1)) << 32) |
                     static_cast<std::uint32_t>(row);
  return {message, static_cast<std::uintptr_t>(where), static_cast<std::intptr_t>(packed)};
}

ReportList::ReportList() : Window(L"ListView") {}

void ReportList::SetClientSize(int width, int height) {
  CheckOwner("SetClientSize");
  Change([&] {
    if (m_width == width && m_height == height) {
      return false;
    }
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    // Comes after the new height is stored, because ClampTop derives the page from it. With 100
    // rows of height 20 and a header of 24, growing from 224 to 424 raises the page from 10 to 20
    // rows and brings a top index of 90 down to 80.
    m_topIndex = ClampTop(m_topIndex);
    return true;
  });
  Invalidate();
}

void ReportList::SetRowHeight(int height) {
  CheckOwner("SetRowHeight");
  // At least 1, because the row counts and the hit test divide by it.
  height = std::max(height, 1);
  Change([&] { return std::exchange(m_rowHeight, height) != height; });
  Invalidate();
}

int ReportList::GetRowHeight() const {
  CheckOwner("GetRowHeight");
  return m_rowHeight;
}

int ReportList::GetHeaderHeight() const {
  CheckOwner("GetHeaderHeight");
  return (GetStyle() & ListStyle::kNoColumnHeader) ? 0 : kHeaderHeight;
}

int ReportList::InsertColumn(int index, const ListColumn& column) {
  CheckOwner("InsertColumn");
  index = std::clamp(index, 0, static_cast<int>(m_columns.size()));
  Change([&] {
    m_columns.insert(m_columns.begin() + index, column);
    for (std::vector<std::wstring>& row : m_texts) {
      // A row may hold fewer texts than there are columns, and the missing ones read as empty. So
      // only rows that reach past the index need a gap: inserting at 1 turns {a, b} into {a,
      // empty, b}, inserting at 2 leaves it alone.
      if (static_cast<int>(row.size()) > index) {
        row.insert(row.begin() + index, std::wstring());
      }
    }
    return true;
  });
  Invalidate();
  return index;
}

int ReportList::GetColumnCount() const {
  CheckOwner("GetColumnCount");
  return static_cast<int>(m_columns.size());
}

const ListColumn& ReportList::GetColumn(int column) const {
  CheckOwner("GetColumn");
  // An index out of range throws std::out_of_range, a negative one too, since the cast makes it
  // huge. The reference points into m_columns, so do not keep it across InsertColumn.
  return m_columns.at(static_cast<std::size_t>(column));
}

void ReportList::SetColumnWidth(int column, int width) {
  CheckOwner("SetColumnWidth");
  if (column < 0 || column >= static_cast<int>(m_columns.size())) {
    return;
  }
  width = std::max(width, 0);
  Change([&] { return std::exchange(m_columns[column].width, width) != width; });
  Invalidate();
}

void ReportList::SetMinimumColumnWidth(int width) {
  CheckOwner("SetMinimumColumnWidth");
  m_minimumColumnWidth = std::max(width, 0);
}

void ReportList::SetSortArrow(int column, SortArrow arrow) {
  CheckOwner("SetSortArrow");
  if (column < 0 || column >= static_cast<int>(m_columns.size())) {
    return;
  }
  // This sets the mark in the header and leaves the rows in their order. No repaint is needed: the
  // arrow reaches the presenter with the snapshot's columns, not with the painted cells.
  Change([&] { return std::exchange(m_columns[column].arrow, arrow) != arrow; });
}

void ReportList::SetItemCount(int count) {
  CheckOwner("SetItemCount");
  count = std::max(count, 0);
  Change([&] {
    if (m_count == count) {
      return false;
    }
    m_count = count;
    if (!(GetStyle() & ListStyle::kOwnerData)) {
      m_texts.resize(static_cast<std::size_t>(count));
    }
    // Drops the selected rows that no longer exist: {2, 5, 7} with a new count of 5 becomes {2}.
    // The anchor is left as it is, and OnKeyInput checks its range before using it.
    m_selected.erase(m_selected.lower_bound(count), m_selected.end());
    if (m_focusedRow >= count) {
      m_focusedRow = -1;
    }
    if (m_hotRow >= count) {
      m_hotRow = -1;
    }
    m_topIndex = ClampTop(m_topIndex);
    return true;
  });
  // Runs even when the count stayed the same, so setting the same count again makes a virtual list
  // fetch its visible cells anew.
  Invalidate();
}

int ReportList::InsertItem(int row, const std::wstring& text) {
  CheckOwner("InsertItem");
  row = std::clamp(row, 0, m_count);
  Change([&] {
    m_texts.insert(m_texts.begin() + row, std::vector<std::wstring>{text});
    ++m_count;
    // The rows below move down, and with them what marks them.
    std::set<int> moved;
    // Keys of a set cannot be changed in place, hence the second set. Inserting at row 3 turns {1,
    // 3} into {1, 4}.
    for (const int selected : m_selected) {
      moved.insert(selected >= row ? selected + 1 : selected);
    }
    m_selected.swap(moved);
    if (m_focusedRow >= row) {
      ++m_focusedRow;
    }
    return true;
  });
  Invalidate();
  return row;
}

void ReportList::SetItemText(int row, int column, const std::wstring& text) {
  CheckOwner("SetItemText");
  // Tested against m_texts rather than m_count, so that a row whose text the list does not store
  // is left alone.
  if (row < 0 || row >= static_cast<int>(m_texts.size()) || column < 0) {
    return;
  }
  Change([&] {
    std::vector<std::wstring>& cells = m_texts[row];
    if (static_cast<int>(cells.size()) <= column) {
      // Skipped cells become empty texts: setting column 2 of a row {a} gives {a, empty, text}.
      cells.resize(static_cast<std::size_t>(column) + 1);
    }
    return std::exchange(cells[column], text) != text;
  });
  Invalidate();
}

std::wstring ReportList::GetItemText(int row, int column) {
  CheckOwner("GetItemText");
  if (row < 0 || row >= m_count || column < 0) {
    return {};
  }
  if (GetStyle() & ListStyle::kOwnerData) {
    return AskParent(row, column).text;
  }
  const std::vector<std::wstring>& cells = m_texts[row];
  return column < static_cast<int>(cells.size()) ? cells[column] : std::wstring();
}

ListDisplayInfo ReportList::AskParent(int row, int column) {
  ListDisplayInfo info;
  info.code = kListGetDisplayInfo;
  info.row = row;
  info.column = column;
  // The answer is read from `info` as soon as this returns, so the parent has to fill it during
  // the call. If it does not, the cell has an empty text and image -1, which draws none.
  NotifyParent(info);
  return info;
}

void ReportList::DeleteAllItems() {
  CheckOwner("DeleteAllItems");
  Change([&] {
    m_texts.clear();
    m_count = 0;
    m_selected.clear();
    m_focusedRow = -1;
    m_anchorRow = -1;
    m_hotRow = -1;
    m_topIndex = 0;
    return true;
  });
  Invalidate();
}

int ReportList::GetItemCount() const {
  CheckOwner("GetItemCount");
  return m_count;
}

void ReportList::SetSelected(int row, bool selected) {
  CheckOwner("SetSelected");
  if (row < 0 || row >= m_count) {
    return;
  }
  // Inserting a row already there or erasing one that is not reports no change. Focused row and
  // anchor stay where they are.
  Change([&] { return selected ? m_selected.insert(row).second : m_selected.erase(row) > 0; });
  Invalidate();
}

bool ReportList::IsSelected(int row) const {
  CheckOwner("IsSelected");
  return m_selected.count(row) != 0;
}

std::vector<int> ReportList::GetSelectedRows() const {
  CheckOwner("GetSelectedRows");
  return {m_selected.begin(), m_selected.end()};
}

void ReportList::SetFocusedRow(int row) {
  CheckOwner("SetFocusedRow");
  row = row >= 0 && row < m_count ? row : -1;
  Change([&] { return std::exchange(m_focusedRow, row) != row; });
  Invalidate();
}

int ReportList::GetFocusedRow() const {
  CheckOwner("GetFocusedRow");
  return m_focusedRow;
}

int ReportList::GetHotRow() const {
  CheckOwner("GetHotRow");
  return m_hotRow;
}

bool ReportList::HasFocus() const {
  CheckOwner("HasFocus");
  return GetTopLevel()->GetFocus().get() == this;
}

int ReportList::GetTopIndex() const {
  CheckOwner("GetTopIndex");
  return m_topIndex;
}

// The highest top index leaves a full page below it: 50 rows with 10 to a page stop at 40, and 5
// rows stay at 0. A page counts as one row at least, so a client area too low for a whole row can
// still scroll to the last one.
int ReportList::ClampTop(int row) const {
  return std::clamp(row, 0, std::max(0, m_count - std::max(GetCountPerPage(), 1)));
}

void ReportList::SetTopIndex(int row) {
  CheckOwner("SetTopIndex");
  row = ClampTop(row);
  Change([&] { return std::exchange(m_topIndex, row) != row; });
  Invalidate();
}

void ReportList::EnsureVisible(int row) {
  CheckOwner("EnsureVisible");
  if (row < 0 || row >= m_count) {
    return;
  }
  // Scrolls no further than needed. With 10 rows to a page and top index 0, row 12 becomes the
  // bottom row at top index 3, while a row above the top becomes the top row.
  const int perPage = std::max(GetCountPerPage(), 1);
  if (row < m_topIndex) {
    SetTopIndex(row);
  } else if (row >= m_topIndex + perPage) {
    SetTopIndex(row - perPage + 1);
  }
}

int ReportList::GetCountPerPage() const {
  CheckOwner("GetCountPerPage");
  return std::max(0, (m_height - GetHeaderHeight()) / m_rowHeight);
}

// Rounds up where GetCountPerPage rounds down, so that the row cut off at the bottom is painted
// too. An area of 110 with rows of 20 holds 5 whole rows and shows 6, or fewer when the rows run
// out.
int ReportList::VisibleRowCount() const {
  const int area = std::max(0, m_height - GetHeaderHeight());
  const int shown = (area + m_rowHeight - 1) / m_rowHeight;
  return std::clamp(m_count - m_topIndex, 0, shown);
}

// Accepts 0 up to and including the column count; the count itself gives the width of all columns,
// which TotalWidth uses.
int ReportList::ColumnLeft(int column) const {
  return std::accumulate(m_columns.begin(), m_columns.begin() + column, 0,
                         [](int sum, const ListColumn& c) { return sum + c.width; });
}

int ReportList::TotalWidth() const { return ColumnLeft(static_cast<int>(m_columns.size())); }

std::optional<PixelRect> ReportList::GetItemRect(int row) const {
  CheckOwner("GetItemRect");
  if (row < 0 || row >= m_count) {
    return std::nullopt;
  }
  // Rows scrolled out of view get a rectangle as well, outside the visible area: with top index
  // 10, a header of 24 and rows of 20, row 8 starts at -16.
  const int top = GetHeaderHeight() + (row - m_topIndex) * m_rowHeight;
  return PixelRect{0, top, TotalWidth(), top + m_rowHeight};
}

std::optional<PixelRect> ReportList::GetSubItemRect(int row, int column) const {
  CheckOwner("GetSubItemRect");
  std::optional<PixelRect> rect = GetItemRect(row);
  if (!rect || column < 0 || column >= static_cast<int>(m_columns.size())) {
    return std::nullopt;
  }
  rect->left = ColumnLeft(column);
  rect->right = rect->left + m_columns[column].width;
  return rect;
}

ListHit ReportList::SubItemHitTest(int x, int y) const {
  CheckOwner("SubItemHitTest");
  const int header = GetHeaderHeight();
  // The header has to be ruled out before the division below, which rounds towards zero: y 10
  // under a header of 24 would give -14 / 20 = 0 and so hit the top row.
  if (x < 0 || y < header || y >= m_height) {
    return {};
  }
  // With top index 5, a header of 24 and rows of 20, y 70 gives 5 + 46 / 20 = row 7.
  const int row = m_topIndex + (y - header) / m_rowHeight;
  if (row >= m_count) {
    return {};
  }
  int left = 0;
  for (int column = 0; column < static_cast<int>(m_columns.size()); ++column) {
    if (x >= left && x < left + m_columns[column].width) {
      return {row, column};
    }
    left += m_columns[column].width;
  }
  return {};
}

void ReportList::SetImageList(ImageList images) {
  CheckOwner("SetImageList");
  // Set outside Change because snapshots do not read it; they carry the cells that were painted
  // with it.
  m_images = std::move(images);
  Invalidate();
}

const ImageList& ReportList::GetImageList() const {
  CheckOwner("GetImageList");
  return m_images;
}

void ReportList::SetColours(const SystemColours& colours) {
  CheckOwner("SetColours");
  m_colours = colours;
  Invalidate();
}

const SystemColours& ReportList::GetColours() const {
  CheckOwner("GetColours");
  return m_colours;
}

void ReportList::Invalidate() {
  CheckOwner("Invalidate");
  // The flag stays set until Paint starts, so further changes before then add no second message.
  if (m_paintPending || IsDestroyed()) {
    return;
  }
  m_paintPending = true;
  Post({kPaintMessage, 0, 0});
}

void ReportList::DrawCell(Surface& surface, const CellState& cell) {
  const SystemColours& colours = m_colours;
  Colour back = colours.window;
  Colour text = cell.hot ? colours.hotLight : colours.windowText;
  // Selection overrides the hot colour. Without the focus a selected cell gets the button colour
  // instead of the highlight, which can occur only under kShowSelectionAlways, as Paint marks no
  // cell selected otherwise.
  if (cell.selected) {
    back = cell.listFocused ? colours.highlight : colours.buttonFace;
    text = cell.listFocused ? colours.highlightText : colours.windowText;
  }
  surface.Fill(cell.rect, back);
  PixelRect textRect = cell.rect;
  ListDisplayInfo info;
  // The virtual branch can also bring an image index; in a plain list `image` keeps its default of
  // -1 and the cell shows text alone.
  if (GetStyle() & ListStyle::kOwnerData) {
    info = AskParent(cell.row, cell.column);
  } else {
    info.text = GetItemText(cell.row, cell.column);
  }
  if (info.image >= 0 && info.image < static_cast<int>(m_images.icons.size())) {
    // Centres the image in the row: 16 high in a row of 20 starts 2 below the top. An image larger
    // than the cell is limited to the cell's size.
    const int top = cell.rect.top + std::max(0, (cell.rect.Height() - m_images.height) / 2);
    const PixelRect image{cell.rect.left + 1, top, cell.rect.left + 1 + std::min(m_images.width, cell.rect.Width()),
                          top + std::min(m_images.height, cell.rect.Height())};
    // A selected row's image takes on the selection's colour, half and half, as selected images are drawn.
    surface.Image(image, m_images.icons[info.image], cell.selected ? back : kNoColour);
    textRect.left = image.right;
  }
  // With an image 16 wide the text starts at the cell's left + 1 + 16 + 2 = 19, without one at +
  // 2.
  textRect.left += 2;
  if (!info.text.empty()) {
    surface.Text(textRect, info.text, text, kNoColour, {}, m_columns[cell.column].align);
  }
  if (cell.column == 0 && cell.focusedRow && cell.listFocused) {
    // The frame spans the whole row, not just this cell, so it is drawn once, with column 0.
    surface.FocusRect(*GetItemRect(cell.row));
  }
}

void ReportList::Paint() {
  // Cleared before drawing, so that a change made while the parent supplies cells posts another
  // paint instead of being lost. A DrawCell or AskParent that calls Invalidate each time would
  // therefore keep the list painting endlessly.
  m_paintPending = false;
  const bool listFocused = HasFocus();
  const bool fullRow = GetExStyle() & ListStyle::kFullRowSelect;
  const bool showAlways = GetStyle() & ListStyle::kShowSelectionAlways;
  std::vector<DrawnCell> page;
  const int rows = VisibleRowCount();
  for (int row = m_topIndex; row < m_topIndex + rows; ++row) {
    for (int column = 0; column < static_cast<int>(m_columns.size()); ++column) {
      CellState cell;
      cell.row = row;
      cell.column = column;
      cell.rect = *GetSubItemRect(row, column);
      // Column 0 stands for the row unless full-row selection is on. IsSelected can thus be true
      // for a row that is drawn plain, namely when the list lacks the focus and
      // kShowSelectionAlways.
      cell.selected = m_selected.count(row) && (column == 0 || fullRow) && (listFocused || showAlways);
      cell.focusedRow = row == m_focusedRow;
      cell.hot = row == m_hotRow;
      cell.listFocused = listFocused;
      Surface surface;
      DrawCell(surface, cell);
      page.push_back({row, column, cell.rect, surface.TakeOps()});
    }
  }
  // The cells are collected outside Change, as drawing may call the parent, and put in place
  // together, so a snapshot sees either the old page or the new one whole.
  Change([&] {
    m_page = std::move(page);
    return true;
  });
}

// Undoes the packing of ListInputMessage; going through 32 bits unsigned and then signed brings a
// row of -1 back as -1, for which there is no rectangle and so no point.
std::optional<std::pair<int, int>> ReportList::InputPoint(const Message& message) const {
  const int row = static_cast<std::int32_t>(static_cast<std::uint32_t>(message.wParam));
  const int column = static_cast<std::int32_t>(static_cast<std::uint64_t>(message.lParam) >> 32);
  const int inCell = static_cast<std::int32_t>(static_cast<std::uint32_t>(message.lParam));
  const auto yPlusOne = static_cast<std::int64_t>(static_cast<std::uint64_t>(message.wParam) >> 32);
  const std::optional<PixelRect> cell = GetSubItemRect(row, column);
  if (!cell) {
    return std::nullopt;
  }
  // A y beyond the cell is held at its last pixel: 30 in a row of 20 becomes 19. The x is not
  // limited, so one beyond the cell's width falls into a following column at the hit test.
  const int y = yPlusOne > 0 ? cell->top + static_cast<int>(std::min<std::int64_t>(yPlusOne - 1, cell->Height() - 1))
                             : cell->top + cell->Height() / 2;
  return std::pair{cell->left + inCell, y};
}

void ReportList::OnCellInput(const Message& message) {
  ListHit hit;
  int x = -1;
  int y = -1;
  // Without a point the hit stays at row -1, which a hover takes as the mouse having left the rows
  // and a click ignores.
  if (const std::optional<std::pair<int, int>> point = InputPoint(message)) {
    std::tie(x, y) = *point;
    hit = SubItemHitTest(x, y);
  }
  ListClick notification;
  notification.hit = hit;
  notification.x = x;
  notification.y = y;
  if (message.message == kListHoverInput) {
    const int tool = hit.row >= 0 ? ToolHitTest(x, y) : -1;
    // Reaching another tool, or none, ends the silence a click imposed. After a click on tool 3,
    // resting on 3 shows nothing; moving to 4 shows the tip of 4, and going back to 3 shows that
    // of 3 again.
    if (tool != m_quietTool) {
      m_quietTool = -1;
    }
    if (tool != m_tool) {
      m_tool = tool;
      const std::wstring tip = tool > 0 && tool != m_quietTool ? GetToolTipText(tool) : std::wstring();
      Change([&] { return std::exchange(m_toolTip, tip) != tip; });
    }
    // Compares rows alone: moving to another column of the same row neither repaints nor tells the
    // parent.
    if (hit.row != m_hotRow) {
      Change([&] { return std::exchange(m_hotRow, hit.row) != hit.row; });
      Invalidate();
      notification.code = kListHotTrack;
      NotifyParent(notification);
    }
    return;
  }
  if (hit.row < 0) {
    return;  // nothing was hit: nothing changes, nobody is told
  }
  QuietToolTip();
  // A double click changes neither selection nor focus and goes straight to the notification. For
  // a click both are set before NotifyParent, so the parent's handler reads the new state.
  if (message.message == kListClickInput) {
    m_anchorRow = hit.row;
    Change([&] {
      m_selected = {hit.row};
      m_focusedRow = hit.row;
      return true;
    });
    SetFocus();
    Invalidate();
  }
  notification.code = message.message == kListClickInput ? kNotifyClick : kNotifyDoubleClick;
  NotifyParent(notification);
}

void ReportList::QuietToolTip() {
  // As a tip window does after a click: the tip goes, and comes again only for another tool, so that it
  // neither covers what the click opens nor stays with a text the click made stale.
  m_quietTool = m_tool;
  Change([&] { return !std::exchange(m_toolTip, std::wstring()).empty(); });
}

void ReportList::OnKeyInput(std::uintptr_t key, std::intptr_t modifiers) {
  if (m_count == 0) {
    return;
  }
  SetFocus();
  const int focused = m_focusedRow;
  if (key == kKeySpace) {
    OnSpace(focused, modifiers);
    return;
  }
  // One row of the old page stays in view: 10 rows to a page move by 9. At least 1, so that the
  // keys still move in a very low list.
  const int page = std::max(GetCountPerPage() - 1, 1);
  int target = 0;
  switch (key) {
    // With no focused row, the arrow and page keys go to the first row. Results past either end
    // are brought back by the clamp below.
    case kKeyUp: target = focused < 0 ? 0 : focused - 1; break;
    case kKeyDown: target = focused < 0 ? 0 : focused + 1; break;
    case kKeyPageUp: target = focused < 0 ? 0 : focused - page; break;
    case kKeyPageDown: target = focused < 0 ? 0 : focused + page; break;
    case kKeyHome: target = 0; break;
    case kKeyEnd: target = m_count - 1; break;
    default: return;
  }
  target = std::clamp(target, 0, m_count - 1);
  // Control wins when Shift is held as well: the focus moves and the selection stays.
  const bool focusOnly = (modifiers & kKeyWithControl) != 0;
  const bool extend = (modifiers & kKeyWithShift) != 0 && !focusOnly;
  if (!focusOnly && !extend) {
    m_anchorRow = target;
  }
  // Extending leaves the anchor in place and rebuilds the range from it, so the selection can
  // shrink again: from anchor 5, Shift with Down twice selects 5 to 7, then Shift with Up leaves 5
  // to 6. If the anchor is unset or past the end, just the target is selected.
  const int anchor = m_anchorRow >= 0 && m_anchorRow < m_count ? m_anchorRow : target;
  Change([&] {
    m_focusedRow = target;
    if (extend) {
      m_selected.clear();
      for (int row = std::min(anchor, target); row <= std::max(anchor, target); ++row) {
        m_selected.insert(row);
      }
    } else if (!focusOnly) {
      m_selected = {target};
    }
    return true;
  });
  EnsureVisible(target);
  Invalidate();
}

void ReportList::OnSpace(int row, std::intptr_t modifiers) {
  if (row < 0 || row >= m_count) {
    return;
  }
  // Turning one row on or off leaves the anchor alone; selecting it alone below moves the anchor
  // there.
  if (modifiers & kKeyWithControl) {
    SetSelected(row, !IsSelected(row));
    return;
  }
  m_anchorRow = row;
  Change([&] {
    m_selected = {row};
    return true;
  });
  Invalidate();
}

void ReportList::OnContextMenuInput(const Message& message) {
  QuietToolTip();
  // The point (-1, -1) is what the parent receives for a request from the keyboard, which comes
  // with a negative row.
  std::intptr_t point = MakePointParam(-1, -1);
  if (static_cast<std::int32_t>(message.wParam & 0xFFFFFFFF) >= 0) {
    const std::optional<std::pair<int, int>> where = InputPoint(message);
    // The row or column may have gone since the input was posted; the request is then dropped and
    // the parent hears nothing.
    if (!where) {
      return;
    }
    point = MakePointParam(where->first, where->second);
    const ListHit hit = SubItemHitTest(where->first, where->second);
    // A row that is already selected keeps the whole selection, so the menu can apply to several
    // rows. Any change is made before the Send below, so the parent finds the selection the menu
    // is for.
    if (hit.row >= 0 && m_selected.count(hit.row) == 0) {
      m_anchorRow = hit.row;
      Change([&] {
        m_selected = {hit.row};
        m_focusedRow = hit.row;
        return true;
      });
      Invalidate();
    }
    SetFocus();
  }
  if (const std::shared_ptr<Window> parent = GetParent()) {
    parent->Send({kContextMenuMessage, static_cast<std::uintptr_t>(GetId()), point});
  }
}

std::intptr_t ReportList::DefaultProc(const Message& message) {
  // Relies on the values from kListClickInput to kListSizeInput being consecutive; an input
  // message added outside that run has to be named here. Painting is not input, so a disabled list
  // still repaints.
  const bool input = (message.message >= kListClickInput && message.message <= kListSizeInput) ||
                     message.message == kListContextMenuInput || message.message == kListKeyInput;
  if (input && (!IsEnabled() || !IsVisible())) {
    return 0;
  }
  switch (message.message) {
    case kPaintMessage: Paint(); return 0;
    case kListClickInput:
    case kListDoubleClickInput:
    case kListHoverInput: OnCellInput(message); return 0;
    case kListContextMenuInput: OnContextMenuInput(message); return 0;
    case kListKeyInput: OnKeyInput(message.wParam, message.lParam); return 0;
    case kHeaderClickInput:
    case kHeaderDragInput: {
      const int column = static_cast<int>(message.wParam);
      if (column < 0 || column >= static_cast<int>(m_columns.size())) {
        return 0;
      }
      ListColumnNotification notification;
      notification.column = column;
      if (message.message == kHeaderDragInput) {
        SetColumnWidth(column, std::max(static_cast<int>(message.lParam), m_minimumColumnWidth));
        notification.code = kHeaderItemChanged;
      } else {
        notification.code = kListColumnClick;
      }
      // Read back after the change, so the parent learns the width in force: a drag to 25 with a
      // minimum of 40 reports 40. A header click reports the current width.
      notification.width = m_columns[column].width;
      NotifyParent(notification);
      return 0;
    }
    case kListScrollInput: SetTopIndex(static_cast<int>(message.wParam)); return 0;
    case kListSizeInput: SetClientSize(static_cast<int>(message.wParam), static_cast<int>(message.lParam)); return 0;
    default: return Window::DefaultProc(message);
  }
}

void ReportList::FillSnapshot(WindowSnapshot& snapshot) const {
  snapshot.columns = m_columns;
  snapshot.rowCount = m_count;
  snapshot.topIndex = m_topIndex;
  snapshot.rowHeight = m_rowHeight;
  // Read from the snapshot, not the owner's getters: the presenter's thread takes snapshots too.
  snapshot.headerHeight = (snapshot.style & ListStyle::kNoColumnHeader) ? 0 : kHeaderHeight;
  snapshot.rowsPerPage = std::max(0, (m_height - snapshot.headerHeight) / m_rowHeight);
  snapshot.selectedRows.assign(m_selected.begin(), m_selected.end());
  snapshot.focusedRow = m_focusedRow;
  snapshot.hotRow = m_hotRow;
  // The cells are those of the last Paint. Between a change and the next paint, a snapshot can
  // hold the new selection and count beside the older cells; Paint's own Change then brings a
  // fresh one.
  snapshot.cells = m_page;
  snapshot.toolTip = m_toolTip;
}

}  // namespace UiKit
