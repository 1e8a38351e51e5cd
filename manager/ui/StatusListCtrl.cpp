/*
 * Shows running transfers and engine steps as a four-column list, and turns a click on a row's
 * link into a cancel message to the parent window. On each Refresh the model collects the
 * manager's operations and the counters kept by CountStatusEvent, removes rows that have ended,
 * then adds or updates the others in the control. The control's m_rows and the model's m_records
 * run in parallel, so an index must mean the same row in both and each insertion or removal is
 * made in both. A row's kind and percentage travel packed in one integer, which drawing, texts and
 * hit test read back.
 */
#include "manager/ui/StatusListCtrl.h"

#include <algorithm>
#include <boost/any.hpp>

#include "ipc/AppStrings.h"
#include "manager/ui/MainForm.h"
#include "manager/ui/ResizableDialog.h"
#include "manager/ui/TrayStatus.h"
#include "sync/RunningOperationLimit.h"
#include "ui/kit/Desktop.h"

namespace HVXUi {

namespace {

enum : unsigned {
  kStrDeleting = 9,
  kStrRenaming = 11,
  kStrPreparingData = 15,
  kStrSyncStarted = 1222,
  kStrCreatingFolders = 1269,
  kStrScanningLocal = 1272,
  kStrScanningDirs = 1291,
  kStrFile = 1031,
  kStrSize = 1032,
  kStrStatus = 1033,
  kStrUploading = 1041,
  kStrDownloading = 1042,
  kStrExecuting = 1268,
  kStrFinalizing = 1320,
};

// The values that TransferInfo::kind is compared with; CollectOperations passes a TransferItem's
// direction on unchanged as such a kind.
enum TransferKind : int { kDownloadKind = 0, kUploadKind = 1, kStatusKind = 2 };

// The groups of engine steps a status row stands for, searched in this order: the event that starts a step,
// the one that ends it (and a second one that ends it, 0 for none), and the row's text.
struct StatusGroup {
  int start;
  int end;
  int secondEnd;
  unsigned text;
};
// The start code doubles as the row's id, so two groups with the same text still get separate
// rows: codes 24 and 30 both show the deleting text, but 25 ends only the first and 31 only the
// second.
constexpr StatusGroup kStatusGroups[] = {
    {36, 37, 0, kStrScanningDirs},     // scanning of the folders
    {24, 25, 0, kStrDeleting},         // batch deletion
    {22, 23, 0, kStrCreatingFolders},  // batch folder creation
    {26, 27, 0, kStrRenaming},         // renaming of files
    {30, 31, 0, kStrDeleting},         // individual deletion
    {28, 29, 0, kStrCreatingFolders},  // individual folder creation
    {32, 33, 0, kStrRenaming},         // renaming of files
    {44, 45, 0, kStrPreparingData},    // preparing data
    {40, 41, 0, kStrScanningLocal},    // scan of the local folder
    {42, 43, 59, kStrSyncStarted},     // one synchronization: changes retrieved, or the remote folders failed
};

// The drawn "Cancel" text's size: the list has no font metrics, so an average letter of the dialog font.
constexpr int kLinkLetterWidth = 6;
constexpr int kLinkTextHeight = 13;
// The phase is an offset in pixels, not a percentage. It runs 0, 10, ... 90 and back to 0, which
// takes one second at the timer's 100 ms period.
constexpr int kPhaseStep = 10;
constexpr int kPhaseEnd = 100;
constexpr int kBlockWidth = 10;

UiKit::PixelRect Inset(const UiKit::PixelRect& rect, int left, int top, int right, int bottom) {
  return {rect.left + left, rect.top + top, rect.right - right, rect.bottom - bottom};
}

}  // namespace

namespace StatusRowData {

// Packs what a row shows into one integer with at most one kind of flag set; an upload under way
// has none. A download at 42 percent becomes 0x100 | 0x2A = 0x12A. The clamp also turns the -1 of
// a status row into 0, which would otherwise set all the flag bits.
std::uint32_t Make(int kind, int percent, bool finishing) {
  std::uint32_t data = static_cast<std::uint32_t>(std::clamp(percent, 0, 100));
  if (kind == kDownloadKind) {
    data |= kDownload;
  } else if (kind == kStatusKind) {
    data |= kStatusRow;
  } else if (kind == kUploadKind && finishing) {
    data |= kFinishing;
  }
  return data;
}

}  // namespace StatusRowData

// A size of zero or less cannot be divided by, so such a transfer stands at 50 percent until its
// size is known.
RowPercent ComputeRowPercent(const HVXClient::TransferInfo& transfer, std::int64_t done) {
  if (transfer.kind == kStatusKind) {
    return {-1, false};
  }
  if (transfer.size <= 0) {
    return {50, false};
  }
  // The conversion to double comes before the multiplication, so a large byte count cannot
  // overflow. Adding 0.5 rounds to the nearest whole number: 2 of 3 bytes gives 66.67 + 0.5, cut
  // to 67. From 99.5 percent on the row therefore reads 100 although bytes are still missing.
  const double percent = static_cast<double>(done) * 100.0 / static_cast<double>(transfer.size) + 0.5;
  // An upload counts as finishing once 9 bytes or fewer are left, so one of 9 bytes or less is
  // finishing from its first refresh.
  return {static_cast<int>(std::clamp(percent, 0.0, 100.0)), transfer.kind == kUploadKind && transfer.size - done <= 9};
}

// Only downloads and uploads under way show their number; status rows and finishing uploads have a
// fixed text. For 0x12A the result is the downloading text followed by " 42%".
std::wstring GetStatusText(std::uint32_t itemData) {
  const std::wstring percent = std::to_wstring(itemData & StatusRowData::kPercentMask);
  if (itemData & StatusRowData::kDownload) {
    return LoadAppString(kStrDownloading) + L" " + percent + L"%";
  }
  if (StatusRowData::IsStatusRow(itemData)) {
    return LoadAppString(kStrExecuting);
  }
  if (itemData & StatusRowData::kFinishing) {
    return LoadAppString(kStrFinalizing);
  }
  return LoadAppString(kStrUploading) + L" " + percent + L"%";
}

// ---- the control ----

CHVXStatusListCtrl::CHVXStatusListCtrl()
    : CCustomizedListCtrl(kMinimumColumnWidth),
      m_statusTexts{LoadAppString(kStrDownloading), LoadAppString(kStrUploading), LoadAppString(kStrExecuting),
                    LoadAppString(kStrFinalizing)},
      m_cancelText(L"Cancel") {}

// Multiplies before dividing, so the fractions are lost only once per column. A width of 700 gives
// 300, 132, 150 and 100, together 682: the 18 pixels taken from the second column stay free.
std::array<int, 4> CHVXStatusListCtrl::ColumnWidths(int clientWidth) {
  return {clientWidth * 6 / 14, clientWidth * 3 / 14 - 18, clientWidth * 3 / 14, clientWidth * 2 / 14};
}

// Needs the list's final place, because the column widths are computed from its rectangle after
// conversion from dialog units to pixels.
void CHVXStatusListCtrl::Setup() {
  CheckOwner("Setup");
  // With owner data the rows live in m_rows and the list is told only their number; texts are
  // supplied by AskParent and cells painted by DrawCell.
  SetStyle(GetStyle() | UiKit::ListStyle::kOwnerData | UiKit::ListStyle::kOwnerDrawFixed);
  SetExStyle(GetExStyle() | UiKit::ListStyle::kGridLines | UiKit::ListStyle::kFullRowSelect);
  const UiKit::PixelRect place = DialogToPixels(GetRect());
  const std::array<int, 4> widths = ColumnWidths(place.Width());
  const unsigned titles[] = {kStrFile, kStrSize, kStrStatus, 0};
  // Starts at the columns already there, so a second call does not insert them again. The link's
  // column has title id 0 and gets an empty heading.
  for (int column = GetColumnCount(); column < 4; ++column) {
    InsertColumn(column, {titles[column] != 0 ? LoadAppString(titles[column]) : std::wstring(), widths[column]});
  }
  // The image list's 20-pixel images only give the rows their height; they are not drawn.
  SetRowHeight(kRowHeight);
  SetTimer(kAnimationTimer, kAnimationPeriod);
}

// The new row's data is 0, which reads as an upload at 0 percent, so SetRowProgress has to follow
// before the row is painted; Refresh does this at once. A row index outside the list is moved to
// its nearest end.
void CHVXStatusListCtrl::AddRow(int row, const std::wstring& name) {
  CheckOwner("AddRow");
  row = std::clamp(row, 0, static_cast<int>(m_rows.size()));
  m_rows.insert(m_rows.begin() + row, Row{name, {}, 0});
  SetItemCount(static_cast<int>(m_rows.size()));
  Invalidate();
}

void CHVXStatusListCtrl::DeleteRow(int row) {
  CheckOwner("DeleteRow");
  if (row < 0 || row >= static_cast<int>(m_rows.size())) {
    return;
  }
  m_rows.erase(m_rows.begin() + row);
  // Keeps a press on the same transfer while rows disappear between press and release. With row 3
  // pressed, deleting row 1 makes it 2; deleting row 3 itself drops the press, so the release
  // cancels nothing.
  if (m_pressedRow > row) {
    --m_pressedRow;  // the pressed link moved up with its row
  } else if (m_pressedRow == row) {
    m_pressedRow = -1;
  }
  SetItemCount(static_cast<int>(m_rows.size()));
  Invalidate();
}

// Called for each row on each refresh, so it repaints only when the size text or the packed data
// has changed. The size is shown as a plain number of bytes and left blank for a status row.
void CHVXStatusListCtrl::SetRowProgress(int row, std::int64_t size, int kind, int percent, bool finishing) {
  CheckOwner("SetRowProgress");
  if (row < 0 || row >= static_cast<int>(m_rows.size())) {
    return;
  }
  Row& shown = m_rows[static_cast<std::size_t>(row)];
  const std::wstring sizeText = kind == kStatusKind ? std::wstring() : std::to_wstring(size);
  const std::uint32_t data = StatusRowData::Make(kind, percent, finishing);
  if (shown.size != sizeText || shown.data != data) {
    shown.size = sizeText;
    shown.data = data;
    Invalidate();
  }
}

// An index outside the list gives 0, the same value as an upload at 0 percent, so callers cannot
// tell the two apart.
std::uint32_t CHVXStatusListCtrl::GetItemData(int row) const {
  return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<std::size_t>(row)].data : 0;
}

// Answers from m_rows without sending anything to the parent. The texts follow the same rules as
// DrawCell, including the blank link cell of a status row; an index outside the list leaves the
// text empty.
UiKit::ListDisplayInfo CHVXStatusListCtrl::AskParent(int row, int column) {
  UiKit::ListDisplayInfo info;
  info.row = row;
  info.column = column;
  if (row >= 0 && row < static_cast<int>(m_rows.size())) {
    const Row& shown = m_rows[static_cast<std::size_t>(row)];
    switch (column) {
      case 0: info.text = shown.name; break;
      case 1: info.text = shown.size; break;
      case 2: info.text = GetStatusText(shown.data); break;
      case 3: info.text = StatusRowData::IsStatusRow(shown.data) ? std::wstring() : m_cancelText; break;
      default: break;
    }
  }
  return info;
}

void CHVXStatusListCtrl::DrawCell(UiKit::Surface& surface, const CellState& cell) {
  if (cell.row < 0 || cell.row >= static_cast<int>(m_rows.size())) {
    return;
  }
  const Row& shown = m_rows[static_cast<std::size_t>(cell.row)];
  const UiKit::SystemColours& colours = GetColours();
  const UiKit::Colour back = cell.selected ? colours.highlight : colours.window;
  const UiKit::Colour text = cell.selected ? colours.highlightText : colours.windowText;
  switch (cell.column) {
    case 0:
      surface.Fill(cell.rect, back);
      surface.Text(Inset(cell.rect, 5, 1, 1, 2), shown.name, text);
      return;
    case 1:
      surface.Fill(cell.rect, back);
      surface.Text(Inset(cell.rect, 2, 1, 1, 2), shown.size, text, UiKit::kNoColour, {}, UiKit::TextAlign::kRight);
      return;
    case 2: {
      surface.Fill(cell.rect, back);
      // The frame is filled whole in the text colour and the bar is painted one pixel inside it,
      // which leaves a one-pixel border.
      const UiKit::PixelRect frame = Inset(cell.rect, 2, 2, 1, 3);
      surface.Fill(frame, colours.windowText);
      const UiKit::PixelRect bar = Inset(frame, 1, 1, 1, 1);
      const int percent = static_cast<int>(shown.data & StatusRowData::kPercentMask);
      // The x coordinate where the filled part ends. A bar from 100 with a width of 120 at 25
      // percent is filled up to 130. Make keeps the percentage within 0..100, so this stays
      // between the bar's two edges.
      const int filled = bar.left + bar.Width() * percent / 100;
      const UiKit::Colour rest = cell.selected ? colours.window : colours.buttonFace;
      surface.Fill({bar.left, bar.top, filled, bar.bottom}, colours.hotLight);
      surface.Fill({filled, bar.top, bar.right, bar.bottom}, rest);
      // A status row's percentage is 0, so the moving block is all that is filled. Both edges stop
      // one pixel before the bar's right end: in a bar 60 wide, phase 50 draws from 50 to 59,
      // while from phase 60 on both edges are 59 and nothing is drawn until the phase wraps.
      if (StatusRowData::IsStatusRow(shown.data)) {
        const int left = std::min(bar.left + m_phase, bar.right - 1);
        const int right = std::min(bar.left + m_phase + kBlockWidth, bar.right - 1);
        if (right > left) {
          surface.Fill({left, bar.top, right, bar.bottom}, colours.hotLight);
        }
      }
      const std::wstring status = GetStatusText(shown.data);
      if (cell.selected) {
        surface.Text(bar, status, colours.windowText, UiKit::kNoColour, {}, UiKit::TextAlign::kCenter);
        return;
      }
      // Drawn twice, each time only over one part of the bar, so that it stays readable on both: in the
      // window's colour over the filled part, in the text's colour over the rest.
      surface.Text(bar, status, colours.window, UiKit::kNoColour, {}, UiKit::TextAlign::kCenter,
                   UiKit::PixelRect{bar.left, bar.top, filled, bar.bottom});
      surface.Text(bar, status, colours.windowText, UiKit::kNoColour, {}, UiKit::TextAlign::kCenter,
                   UiKit::PixelRect{filled, bar.top, bar.right, bar.bottom});
      return;
    }
    case 3: {
      surface.Fill(cell.rect, back);
      if (StatusRowData::IsStatusRow(shown.data)) {
        return;
      }
      const UiKit::FontStyle link = GetDecoratedFont({}, true, false);
      surface.Text(Inset(cell.rect, 2, 1, 1, 2), m_cancelText, cell.selected ? text : colours.hotLight,
                   UiKit::kNoColour, link, UiKit::TextAlign::kCenter);
      // Kept for GetLinkRect, which uses it as the clickable size. Six letters of 6 pixels make
      // 36, the same result as its fallback before the first paint, so the clickable area does not
      // change when the row is drawn.
      m_linkWidth = kLinkLetterWidth * static_cast<int>(m_cancelText.size());
      m_linkHeight = kLinkTextHeight;
      return;
    }
    default: return;
  }
}

// Does not look at the row's kind: it gives a rectangle for a status row too, and LinkHitTest is
// what leaves those out. In a cell 100 wide and 20 high, the 36 by 13 link starts 32 pixels from
// the left and 3 from the top.
std::optional<UiKit::PixelRect> CHVXStatusListCtrl::GetLinkRect(int row) const {
  const auto [first, last] = VisibleRows();
  if (row < first || row > last) {
    return std::nullopt;
  }
  const std::optional<UiKit::PixelRect> cell = GetSubItemRect(row, 3);
  if (!cell) {
    return std::nullopt;
  }
  // Before the first paint the size is the text's as it will be drawn.
  const int width = m_linkWidth > 0 ? m_linkWidth : kLinkLetterWidth * static_cast<int>(m_cancelText.size());
  const int height = m_linkHeight > 0 ? m_linkHeight : kLinkTextHeight;
  const int left = cell->left + (cell->Width() - width) / 2;
  const int top = cell->top + (cell->Height() - height) / 2;
  return UiKit::PixelRect{left, top, left + width, top + height};
}

// Both ends are inclusive. With row 5 on top, 10 rows per page and 12 rows in all, the result is 5
// to 11. An empty list gives a last row below 0, so the loops over the range do not run.
std::pair<int, int> CHVXStatusListCtrl::VisibleRows() const {
  const int first = GetTopIndex();
  const int last = std::min(first + GetCountPerPage() - 1, static_cast<int>(m_rows.size()) - 1);
  return {first, last};
}

int CHVXStatusListCtrl::LinkHitTest(int x, int y) const {
  const auto [first, last] = VisibleRows();
  for (int row = first; row <= last; ++row) {
    // A status row draws no link: its place is no link either.
    if (StatusRowData::IsStatusRow(m_rows[static_cast<std::size_t>(row)].data)) {
      continue;
    }
    const std::optional<UiKit::PixelRect> link = GetLinkRect(row);
    if (link && link->Contains(x, y)) {
      return row;
    }
  }
  return -1;
}

// Either remembers a press on a link or passes the click on to the base class as a click on the
// cell, with the point made relative to that cell.
void CHVXStatusListCtrl::OnButtonDown(int x, int y) {
  const int row = LinkHitTest(x, y);
  if (row >= 0) {
    m_pressedRow = row;  // the press is the link's: the row is not selected
    return;
  }
  const UiKit::ListHit hit = SubItemHitTest(x, y);
  if (hit.row >= 0) {
    const std::optional<UiKit::PixelRect> cell = GetSubItemRect(hit.row, hit.column);
    // Goes straight to the base class: this class's own DefaultProc handles kListClickInput by
    // calling OnButtonDown again, which would never end.
    CCustomizedListCtrl::DefaultProc(
        UiKit::ListInputMessage(UiKit::kListClickInput, hit.row, hit.column, x - cell->left, y - cell->top));
  }
}

// Leaving the link does not drop the press; only the place of the release decides, so the mouse
// may leave the link and come back.
void CHVXStatusListCtrl::OnMouseMove(int x, int y) {
  if (m_pressedRow >= static_cast<int>(m_rows.size())) {
    m_pressedRow = -1;
  }
  m_handCursor = LinkHitTest(x, y) >= 0;
  SetCursor(m_handCursor ? UiKit::Cursor::kHand : UiKit::Cursor::kArrow);
}

void CHVXStatusListCtrl::OnButtonUp(int x, int y) {
  if (m_pressedRow < 0) {
    return;
  }
  // The press is cleared before the message is sent, so whatever the owner does in response, such
  // as a refresh that deletes rows, finds no press pending.
  const int pressed = std::exchange(m_pressedRow, -1);
  // The release has to be on the link that was pressed; letting go elsewhere abandons the cancel.
  if (LinkHitTest(x, y) != pressed) {
    return;
  }
  if (const std::shared_ptr<UiKit::Window> owner = GetParent()) {
    owner->Send({kCancelRowMessage, 0, pressed});
  }
}

std::intptr_t CHVXStatusListCtrl::DefaultProc(const UiKit::Message& message) {
  if (message.message == UiKit::kTimerMessage && message.wParam == kAnimationTimer) {
    m_phase = (m_phase + kPhaseStep) % kPhaseEnd;
    Invalidate();
    return 0;
  }
  // The casts to 16 signed bits keep points left of or above the list negative: a low word of
  // 0xFFFF becomes -1, not 65535.
  const auto x = static_cast<std::int16_t>(message.lParam & 0xFFFF);
  const auto y = static_cast<std::int16_t>((message.lParam >> 16) & 0xFFFF);
  switch (message.message) {
    case kLeftButtonDownMessage: OnButtonDown(x, y); return 0;
    case kMouseMoveMessage: OnMouseMove(x, y); return 0;
    case kLeftButtonUpMessage: OnButtonUp(x, y); return 0;
    case UiKit::kListClickInput: {
      // The presenter reports a whole click at one point: a press and a release there.
      const std::optional<std::pair<int, int>> point = InputPoint(message);
      // A click without a usable point, or on a disabled or hidden list, is consumed here without
      // effect.
      if (!point || !IsEnabled() || !IsVisible()) {
        return 0;
      }
      OnButtonDown(point->first, point->second);
      OnButtonUp(point->first, point->second);
      return 0;
    }
    case UiKit::kListHoverInput:
      if (const std::optional<std::pair<int, int>> point = InputPoint(message)) {
        OnMouseMove(point->first, point->second);
      } else {
        m_handCursor = false;  // the mouse left the rows
        SetCursor(UiKit::Cursor::kArrow);
      }
      // Hover input also goes on to the base class, unlike the button and move messages, which end
      // here.
      break;
    default: break;
  }
  return CCustomizedListCtrl::DefaultProc(message);
}

// ---- the rows ----

CHVXTransferStatusList::CHVXTransferStatusList(CHVXMainForm& form, IHVXManager& manager,
                                               std::shared_ptr<const TrayStatus> status)
    : m_manager(manager),
      m_status(std::move(status)),
      m_control(form.GetDesktop().Create<CHVXStatusListCtrl>(form.shared_from_this(), CHVXMainForm::kStatusListId)) {}

void CHVXTransferStatusList::Setup() { m_control->Setup(); }

// Only changes the counters in m_statusRows; the list follows at the next Refresh. The codes 24,
// 24, 25, 25 take the total through 1, 2 and 1, and the second 25 removes the row, so overlapping
// steps of one group share a row.
void CHVXTransferStatusList::CountStatusEvent(const CHVXReqLogEvent::Event& event) {
  const int code = event.m_code;
  for (const StatusGroup& group : kStatusGroups) {
    const auto entry = std::find_if(m_statusRows.begin(), m_statusRows.end(), [&](const Entry& candidate) {
      return candidate.id == static_cast<std::uint32_t>(group.start);
    });
    if (code == group.start) {
      if (entry == m_statusRows.end()) {
        Entry added;
        added.id = static_cast<std::uint32_t>(group.start);
        added.transfer = HVXClient::TransferInfo(kStatusKind, LoadAppString(group.text), 0);
        added.progress.total = 1;
        m_statusRows.push_back(std::move(added));
      } else {
        ++entry->progress.total;
      }
      return;
    }
    if (code == group.end || (group.secondEnd != 0 && code == group.secondEnd)) {
      // An end without a matching start is ignored: the total is lowered only if the entry exists.
      if (entry != m_statusRows.end() && --entry->progress.total <= 0) {
        m_statusRows.erase(entry);
      }
      return;
    }
  }
}

// The pointer form of any_cast gives null for another type instead of throwing, so unknown
// operations are skipped. Status rows are appended last, so those new in the same refresh are
// listed below the new transfers.
std::vector<CHVXTransferStatusList::Entry> CHVXTransferStatusList::CollectOperations() {
  std::vector<Common::Observer::Stat> running;
  m_manager.GetProgressInfo(running);
  std::vector<Entry> entries;
  for (const Common::Observer::Stat& operation : running) {
    // An operation that describes no transfer has nothing to show. The client calls describe theirs as
    // TransferInfo, the synchronizations' executors as TransferItem (whose directions are the same kinds).
    if (const auto* transfer = boost::any_cast<HVXClient::TransferInfo>(&operation.information)) {
      entries.push_back({operation.id, *transfer, operation.progress});
    } else if (const auto* item = boost::any_cast<HVXSync::TransferItem>(&operation.information)) {
      entries.push_back(
          {operation.id, HVXClient::TransferInfo(item->direction, item->path, item->totalBytes), operation.progress});
    }
  }
  entries.insert(entries.end(), m_statusRows.begin(), m_statusRows.end());
  return entries;
}

// Operation ids and event codes share the id field and may be equal, so the path, which is the
// row's text for a status row, has to match as well.
bool CHVXTransferStatusList::RowMatches(int row, const Entry& entry) const {
  const Entry& record = m_records[static_cast<std::size_t>(row)];
  return record.id == entry.id && record.transfer.path == entry.transfer.path;
}

int CHVXTransferStatusList::FindRow(const Entry& entry) const {
  for (int row = 0; row < static_cast<int>(m_records.size()); ++row) {
    if (RowMatches(row, entry)) {
      return row;
    }
  }
  return -1;
}

// The index moves on only when a row stays, because an erase brings the next row to the same
// place. Without a connection all rows go, but m_statusRows keeps its counters, so steps still
// under way reappear once connected again.
void CHVXTransferStatusList::RemoveStaleRows(const std::vector<Entry>& entries, bool connected) {
  for (int row = 0; row < static_cast<int>(m_records.size());) {
    const bool running = connected && std::any_of(entries.begin(), entries.end(),
                                                  [&](const Entry& entry) { return RowMatches(row, entry); });
    if (running) {
      ++row;
    } else {
      m_records.erase(m_records.begin() + row);
      m_control->DeleteRow(row);
    }
  }
}

void CHVXTransferStatusList::ShowRowProgress(int row, const HVXClient::TransferInfo& transfer, std::int64_t done) {
  const RowPercent percent = ComputeRowPercent(transfer, done);
  m_control->SetRowProgress(row, transfer.size, transfer.kind, percent.percent, percent.finishing);
}

// Stale rows are removed first, so the indices found afterwards stay valid for the rest of the
// pass. A null status counts as connected.
TransferActivity CHVXTransferStatusList::Refresh() {
  const std::vector<Entry> entries = CollectOperations();
  const bool connected = m_status == nullptr || m_status->connected;
  RemoveStaleRows(entries, connected);
  TransferActivity activity;
  if (!connected) {
    return activity;
  }
  for (const Entry& entry : entries) {
    int row = FindRow(entry);
    if (row >= 0) {
      m_records[static_cast<std::size_t>(row)] = entry;
    } else {
      // New rows go to the end of both lists, so the old number of records is the new index in
      // each. Rows already shown keep their place even if the manager reports its operations in
      // another order.
      row = static_cast<int>(m_records.size());
      m_control->AddRow(row, entry.transfer.path);
      m_records.push_back(entry);
    }
    ShowRowProgress(row, entry.transfer, entry.progress.done);
    (entry.transfer.kind == kDownloadKind ? activity.download : activity.other) = true;
  }
  // By now a download has set one flag, while uploads and status rows have both set the other.
  return activity;
}

// Turns the row index sent with kCancelRowMessage into an operation id. The index is checked
// because the message carries only a position in the list.
std::optional<int> CHVXTransferStatusList::GetRowOperationId(std::size_t row) const {
  if (row >= m_records.size() || m_records[row].transfer.kind == kStatusKind) {
    return std::nullopt;
  }
  return static_cast<int>(m_records[row].id);
}

}  // namespace HVXUi
