/*
 * Draws the synchronized folders as rows the list paints itself, and turns clicks, hovering and
 * the space key into actions for the parent. Painting, clicks and tip texts go through GetRowView,
 * which asks the parent for the row's cells, stores them in the view kept under the folder's local
 * path, and works out link texts and rectangles from them. m_rowPaths leads from a row number to
 * that view, so ViewOfRow finds it once GetRowView has run for the row. A timer moves the
 * animations on, and painting the top row renews the network state the views copy. Initialize has
 * to run after the window exists, because it sets the row height and starts that timer.
 */
#include "manager/ui/SyncFoldersListCtrl.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/DisplayText.h"
#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "manager/ui/ListSortKey.h"
#include "platform/FileSystem.h"
#include "ui/kit/Styles.h"

namespace ManagerUi {

namespace {

// Strings of the catalogue the rows show.
enum : unsigned {
  kStrStopSync = 2,
  kStrStopSynchronization = 10,
  kStrStopSyncing = 12,
  kStrSynchronizeNow = 1007,
  kStrProgressLine = 1248,
  kStrRemoveTip = 1250,
  kStrSyncManually = 1251,
  kStrSyncAutomatically = 1252,
  kStrLastSync = 1253,
  kStrTransferring = 1295,
  kStrSyncing = 1296,
  kStrRemoveSync = 1298,
  kStrSyncNow = 1299,
  kStrResumeSync = 1300,
  kStrNoConnection = 1319,
  kStrResumeTip = 1321,
  kStrResumingSync = 2311,
};

// The parts of a row a tip or a click can find.
enum Part : int {
  // The values are part of the tip numbers ToolHitTest builds with 1000 per row, so they have to
  // stay well below 1000.
  kNoPart = 0,
  kStatusLinkPart = 1,
  kRemoveLinkPart = 2,
  kLocalPathPart = 3,
  kLocationPart = 4,
  kCheckBoxPart = 5
};

// Limits for the drawn text only; GetToolTipAt returns the unshortened location and path.
constexpr std::size_t kLocationLength = 55;
constexpr std::size_t kLocalPathLength = 50;

const std::vector<int> kTwoWayIcons{1101, 1102, 1103, 1104, 1105, 1106};
const std::vector<int> kModeThreeIcons{1130, 1131, 1132, 1133, 1134, 1135, 1136, 1137};
const std::vector<int> kOneWayIcons{1120, 1121, 1122, 1123, 1124, 1125, 1126, 1127};

// Moves a row-relative rectangle to where the row is drawn: the check box {5, 20, 18, 33} in a row
// whose corner is (0, 140) becomes {5, 160, 18, 173}.
UiKit::PixelRect Offset(const UiKit::PixelRect& rect, const UiKit::PixelRect& row) {
  return {rect.left + row.left, rect.top + row.top, rect.right + row.left, rect.bottom + row.top};
}

// Reads leading spaces, one optional sign and then digits, and stops at the first other character.
// Text without digits gives 0, so an empty or damaged cell does no harm to the fields after it.
std::int64_t ReadNumber(const std::wstring& text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == L' ') {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == L'-' || text[at] == L'+')) {
    negative = text[at] == L'-';
    ++at;
  }
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    // Tested before multiplying, so value * 10 plus a digit of 9 still fits. A larger number ends
    // as INT64_MAX, whose negative also fits.
    if (value > (INT64_MAX - 9) / 10) {
      value = INT64_MAX;
      break;
    }
    value = value * 10 + (text[at] - L'0');
  }
  return negative ? -value : value;
}

}  // namespace

// Takes up to four comma-separated fields in order; "100,50" gives total 100, done 50, speed 0 and
// state 0.
SyncRowProgress SyncRowProgress::Parse(const std::wstring& text) {
  std::int64_t fields[4] = {0, 0, 0, 0};
  std::size_t start = 0;
  for (std::int64_t& field : fields) {
    // substr throws for a start beyond the end. After the last field start is size + 1, which ends
    // the loop here; after a trailing comma it equals the size, which is still allowed and reads
    // as an empty field, 0.
    if (start > text.size()) {
      break;
    }
    const std::size_t comma = text.find(L',', start);
    field = ReadNumber(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    start = comma == std::wstring::npos ? text.size() + 1 : comma + 1;
  }
  // The state is clamped before it is narrowed to int, so a huge number cannot wrap round to one
  // of the known states.
  return {fields[0], fields[1], fields[2], static_cast<int>(std::clamp<std::int64_t>(fields[3], INT32_MIN, INT32_MAX))};
}

int SyncRowProgress::Percent() const {
  if (total <= 0 || done <= 0) {
    return 0;
  }
  // done × 100 / total without overflowing for the largest sizes.
  const long double percent = static_cast<long double>(done) * 100 / static_cast<long double>(total);
  // The fraction is cut off, so 100 of 300 gives 33. The cap holds when done has run past total.
  return static_cast<int>(std::min<long double>(percent, 100));
}

// The right-hand block is b wide, four tenths of the width, and 100 pixels stay free beside it for
// the links. For a width of 800, b is 320 and x0 is 380: the texts on the left end at 380, the
// progress bar runs from 380 to 700 and the links from 710 to 780. Dividing by 10 first rounds
// down, so 505 gives b = 200. Painting and hit tests share these rectangles, so a part moved here
// moves for both.
SyncRowLayout SyncRowLayout::Compute(int width, bool statusLabelEmpty) {
  const int b = (width / 10) * 4;
  const int x0 = width - b - 100;
  const int cx = kCheckSize;
  const int cy = kCheckSize;
  const int x = cx + 10;
  SyncRowLayout layout;
  layout.checkBox = {5, 20, 5 + cx, 20 + cy};
  layout.picture = {x, 5, x + kPictureWidth, 5 + kPictureHeight};
  layout.location = {x + 30, 10, x0, 25};
  layout.localPath = {x + 70, 40, x0, 55};
  layout.status = {x0 - 20, 5, x0 + 50, 25};
  layout.nextSync = {x0 + 20, 5, x0 + b, 25};
  layout.progressLine = {x0, 30, x0 + b, 45};
  layout.animation = {x + 6, 30, x + 6 + kAnimationSize, 30 + kAnimationSize};
  layout.progressBar = {x0, 50, x0 + b, 50 + cy};
  layout.statusLink =
      statusLabelEmpty ? UiKit::PixelRect{x0, 5, x0 + 20, 25} : UiKit::PixelRect{x0 + b + 10, 5, x0 + b + 80, 25};
  layout.removeLink = {x0 + b + 10, 50, x0 + b + 80, 50 + cy};
  return layout;
}

void SyncFolderRowView::UpdateLinkTexts() {
  linkLabel.clear();
  linkToolTip.clear();
  // Comes before the test of missing because the dialog reports a folder being restarted as
  // missing too; without this return such a row would offer "Resume sync" while the restart runs.
  if (localPath.empty() || progress.state == SyncRowProgress::kStopRequested ||
      progress.state == SyncRowProgress::kResuming) {
    return;  // a stop or a resume that runs is not asked for again
  }
  if (missing) {
    linkLabel = LoadAppString(kStrResumeSync);
    linkToolTip = LoadAppString(kStrResumeTip);
  } else if (progress.state == SyncRowProgress::kSynchronizing || progress.state == SyncRowProgress::kTransferring) {
    linkLabel = LoadAppString(kStrStopSync);
    linkToolTip = LoadAppString(kStrStopSynchronization);
  } else if (progress.state == SyncRowProgress::kIdle) {
    linkLabel = LoadAppString(kStrSyncNow);
    linkToolTip = LoadAppString(kStrSynchronizeNow);
  }
}

// Uses missing, progress and connected, so it has to follow GetRowView. The check box does not
// depend on visible, since hit tests and the space key consult checkBoxShown as well.
void SyncFolderRowView::ShowControls(bool visible) {
  checkBoxShown = !missing;
  animationShown = visible;
  progressBarShown = visible && progress.state == SyncRowProgress::kTransferring && connected;
}

std::wstring SyncFolderRowView::StatusText() const {
  // A lost connection hides the state's own text, whatever the state is; an idle connected row has
  // no status text.
  if (!connected) {
    return LoadAppString(kStrNoConnection);
  }
  switch (progress.state) {
    case SyncRowProgress::kSynchronizing: return LoadAppString(kStrSyncing);
    case SyncRowProgress::kTransferring: return LoadAppString(kStrTransferring);
    case SyncRowProgress::kStopRequested: return LoadAppString(kStrStopSyncing);
    case SyncRowProgress::kResuming: return LoadAppString(kStrResumingSync);
    default: return {};
  }
}

std::wstring SyncFolderRowView::ProgressLine() const {
  if (progress.state == SyncRowProgress::kTransferring && connected) {
    // Never negative, even if done has passed total.
    const std::int64_t left = std::max<std::int64_t>(progress.total - progress.done, 0);
    // Adding half the speed rounds to the nearest second: 1100 bytes left at 300 per second give
    // 1250 / 300 = 4, while 1000 left give 3. A speed of 0 or less shows 0 seconds instead of
    // dividing by it.
    const std::int64_t seconds = progress.speed > 0 ? (left + progress.speed / 2) / progress.speed : 0;
    return FormatAppString(kStrProgressLine,
                           {FormatTimeSpan(boost::posix_time::seconds(seconds)),
                            Common::ToWString(static_cast<long long>(Common::BytesToMegabytes(progress.done))),
                            Common::ToWString(static_cast<long long>(Common::BytesToMegabytes(progress.total))),
                            Common::ToWString(static_cast<long long>(Common::BytesToKilobytes(progress.speed)))});
  }
  return lastUpdate.empty() ? std::wstring() : LoadAppString(kStrLastSync) + lastUpdate;
}

CSyncFoldersListCtrl::CSyncFoldersListCtrl() : CCustomizedListCtrl(kMinimumColumnWidth) {}

void CSyncFoldersListCtrl::Initialize() {
  CheckOwner("Initialize");
  // Adds to the styles already set, so a caller that assigns the whole style has to do so before
  // Initialize.
  SetStyle(GetStyle() | UiKit::ListStyle::kNoColumnHeader | UiKit::ListStyle::kOwnerDrawFixed);
  SetRowHeight(kRowHeight);
  SetTimer(kAnimationTimer, kAnimationPeriod);
}

// The range is ignored and the whole list is painted again. Both maps are emptied together,
// because m_rowPaths holds keys of m_views. This ends the life of the views, so no pointer or
// reference from ViewOfRow or GetRowView may be kept across this call. With an unchanged count the
// views stay, and their animations run on.
void CSyncFoldersListCtrl::RedrawRows(int /*first*/, int /*last*/) {
  CheckOwner("RedrawRows");
  if (GetItemCount() != m_cachedCount) {
    m_views.clear();
    m_rowPaths.clear();
    m_cachedCount = GetItemCount();
  }
  Invalidate();
}

// The parent fills m_cell in place while SendToParent runs. The next request reuses the same
// object, which is why the text is returned as a copy.
std::wstring CSyncFoldersListCtrl::AskCell(int row, int column) {
  m_cell.Reset();
  m_cell.item = row;
  m_cell.subItem = column;
  SendToParent(kListCellInfoMessage, &m_cell);
  return m_cell.text;
}

const SyncFolderRowView& CSyncFoldersListCtrl::GetRowView(int row) {
  CheckOwner("GetRowView");
  const std::wstring path = AskCell(row, kColumnLocalPath);
  // Finds the folder's view or makes an empty one. The key is the path and not the row number, so
  // a folder that moves to another row keeps its view. A std::map does not move its elements, so
  // the reference stays good while other rows add theirs.
  const auto [found, made] = m_views.try_emplace(path);
  SyncFolderRowView& view = found->second;
  // Written on each call, since with an unchanged count another folder may have come to this row.
  m_rowPaths[row] = path;
  view.localPath = path;
  view.location = AskCell(row, kColumnFilespace) + L":" + AskCell(row, kColumnRemotePath);
  view.lastUpdate = AskCell(row, kColumnLastUpdate);
  view.checked = AskCell(row, kColumnAutomaticSync) == L"1";
  view.nextSync = AskCell(row, kColumnNextSync);
  view.progress = SyncRowProgress::Parse(AskCell(row, kColumnProgress));
  view.syncMode = ReadLeadingInteger(AskCell(row, kColumnSyncMode));
  if (made) {
    // The animation keeps the icons of the mode the folder had when its view was made.
    view.animation.emplace(view.syncMode == 2   ? kOneWayIcons
                           : view.syncMode == 3 ? kModeThreeIcons
                                                : kTwoWayIcons,
                           kAnimationPeriod);
  }
  view.missing = ReadLeadingInteger(AskCell(row, kColumnMissing)) == 1;
  view.connected = m_connected;
  // Set here as well as in ShowControls, so that a row asked about before it is painted already
  // has the right box for hit tests.
  view.checkBoxShown = !view.missing;
  view.UpdateLinkTexts();
  const std::optional<UiKit::PixelRect> rect = GetItemRect(row);
  // Needs the label from UpdateLinkTexts, which decides where the status link lies. A row without
  // a rectangle is laid out for width 0.
  view.layout = SyncRowLayout::Compute(rect ? rect->Width() : 0, view.linkLabel.empty());
  return view;
}

// Returns null for a row GetRowView has not seen since the views were last emptied. Callers that
// dereference the result without a test run GetRowView or HitTestRow for the same row first.
SyncFolderRowView* CSyncFoldersListCtrl::ViewOfRow(int row) {
  const auto path = m_rowPaths.find(row);
  if (path == m_rowPaths.end()) {
    return nullptr;
  }
  const auto view = m_views.find(path->second);
  return view == m_views.end() ? nullptr : &view->second;
}

// Works from the stored layout without asking the parent. The check box counts only while it is
// shown; the status link's rectangle counts even when the row has no label.
int CSyncFoldersListCtrl::PartAt(const SyncFolderRowView& view, int x, int y) {
  const SyncRowLayout& layout = view.layout;
  if (view.checkBoxShown && layout.checkBox.Contains(x, y)) {
    return kCheckBoxPart;
  }
  if (layout.statusLink.Contains(x, y)) {
    return kStatusLinkPart;
  }
  if (layout.removeLink.Contains(x, y)) {
    return kRemoveLinkPart;
  }
  if (layout.location.Contains(x, y)) {
    return kLocationPart;
  }
  if (layout.localPath.Contains(x, y)) {
    return kLocalPathPart;
  }
  return kNoPart;
}

std::optional<SyncRowAction> CSyncFoldersListCtrl::HitTestRow(int x, int y) {
  CheckOwner("HitTestRow");
  const UiKit::ListHit hit = SubItemHitTest(x, y);
  if (hit.row < 0) {
    return std::nullopt;
  }
  const SyncFolderRowView& view = GetRowView(hit.row);
  const UiKit::PixelRect row = *GetItemRect(hit.row);
  const int rx = x - row.left;
  const int ry = y - row.top;
  // Starts as a hit elsewhere in the row. The third value tells the parent whether a single click
  // acts: it is true for the two links and false for the local path, which answers a double click.
  // The check box is not told apart here; DefaultProc looks for it with PartAt.
  SyncRowAction action{hit.row, kActionNone, false};
  if (view.layout.localPath.Contains(rx, ry)) {
    action = {hit.row, kActionLocalPath, false};
  }
  if (view.layout.statusLink.Contains(rx, ry)) {
    action = {hit.row, kActionStatusLink, true};
  }
  if (view.layout.removeLink.Contains(rx, ry)) {
    action = {hit.row, kActionRemove, true};
  }
  return action;
}

std::wstring CSyncFoldersListCtrl::GetToolTipAt(int x, int y) {
  CheckOwner("GetToolTipAt");
  const UiKit::ListHit hit = SubItemHitTest(x, y);
  if (hit.row < 0) {
    return {};
  }
  const SyncFolderRowView& view = GetRowView(hit.row);
  const UiKit::PixelRect row = *GetItemRect(hit.row);
  switch (PartAt(view, x - row.left, y - row.top)) {
    // The tip names what a click would do, not the present setting: a checked box offers manual
    // synchronization.
    case kCheckBoxPart: return LoadAppString(view.checked ? kStrSyncManually : kStrSyncAutomatically);
    case kStatusLinkPart: return view.linkToolTip;
    case kRemoveLinkPart: return LoadAppString(kStrRemoveTip);
    case kLocationPart: return view.location;
    case kLocalPathPart: return view.localPath;
    default: return {};
  }
}

// Being const, this cannot bring a view up to date, so it uses the rectangles last stored and
// finds no tool in a row that has no view yet.
int CSyncFoldersListCtrl::ToolHitTest(int x, int y) const {
  const UiKit::ListHit hit = SubItemHitTest(x, y);
  if (hit.row < 0) {
    return -1;
  }
  const auto path = m_rowPaths.find(hit.row);
  const auto view = path == m_rowPaths.end() ? m_views.end() : m_views.find(path->second);
  if (view == m_views.end()) {
    return -1;
  }
  const UiKit::PixelRect row = *GetItemRect(hit.row);
  const int part = PartAt(view->second, x - row.left, y - row.top);
  // Each part its own tool, so the tip changes as the mouse moves from one to another.
  return part == kNoPart ? -1 : hit.row * 1000 + part + 1;
}

// The number only has to be positive; the part is found again from the last hover position in
// m_mouse, with fresh cells. The text is cut to kMaxToolTip characters.
std::wstring CSyncFoldersListCtrl::GetToolTipText(int tool) {
  if (tool <= 0 || !m_mouse) {
    return {};
  }
  return GetToolTipAt(m_mouse->first, m_mouse->second).substr(0, kMaxToolTip);
}

UiKit::ListDisplayInfo CSyncFoldersListCtrl::AskParent(int row, int column) {
  UiKit::ListDisplayInfo info;
  info.row = row;
  info.column = column;
  info.text = AskCell(row, column);
  return info;
}

void CSyncFoldersListCtrl::DrawCell(UiKit::Surface& surface, const CellState& cell) {
  if (cell.column != 0) {
    return;  // a row is drawn whole, across every column
  }
  const int top = GetTopIndex();
  if (cell.row == top) {
    // Once per painted page: the rows show "No Connection" while the machine has no network.
    m_connected = Platform::IsInternetConnected();
    // Rows out of view keep no animation or progress bar.
    const int shown = std::max(0, GetCountPerPage()) + 1;
    // The extra row in shown covers one cut off at the bottom: with top 2 and 4 rows per page,
    // rows 2 to 6 keep their controls. Hiding the others stops OnAnimationTick from repainting the
    // list for rows nobody sees.
    for (auto& [row, path] : m_rowPaths) {
      if (row < top || row >= top + shown) {
        if (SyncFolderRowView* view = ViewOfRow(row)) {
          view->ShowControls(false);
        }
      }
    }
  }
  DrawRow(surface, cell.row, *GetItemRect(cell.row), IsSelected(cell.row));
}

void CSyncFoldersListCtrl::DrawRow(UiKit::Surface& surface, int row, const UiKit::PixelRect& rect, bool selected) {
  // Called for its effect of renewing the view; the reference it returns is const, so the
  // changeable view is fetched by ViewOfRow, which cannot be null now.
  GetRowView(row);
  SyncFolderRowView& view = *ViewOfRow(row);
  view.ShowControls(true);
  const UiKit::SystemColours& colours = GetColours();
  const UiKit::Colour back = selected ? colours.highlight : colours.window;
  const UiKit::Colour text = selected ? colours.highlightText : colours.windowText;
  const SyncRowLayout& layout = view.layout;
  surface.Fill(rect, back);
  if (view.checkBoxShown) {
    surface.CheckBox(Offset(layout.checkBox, rect), view.checked ? 1 : 0);
  }
  surface.Image(Offset(layout.picture, rect), kPictureBitmap);
  surface.Text(Offset(layout.location, rect), ShortenMiddle(view.location, kLocationLength), text);
  surface.Text(Offset(layout.localPath, rect), ShortenMiddle(view.localPath, kLocalPathLength), text);
  surface.Text(Offset(layout.status, rect), view.StatusText(), text, UiKit::kNoColour, {}, UiKit::TextAlign::kCenter);
  if (!view.missing) {
    surface.Text(Offset(layout.nextSync, rect), view.nextSync, text, UiKit::kNoColour, {}, UiKit::TextAlign::kRight);
  }
  surface.Text(Offset(layout.progressLine, rect), view.ProgressLine(), text, UiKit::kNoColour, {},
               UiKit::TextAlign::kRight);
  if (view.animation) {
    view.animation->SetBackColor(back);
    // An animation in view is painted in other states too, but it turns only during a transfer.
    view.animation->SetAnimate(view.progress.state == SyncRowProgress::kTransferring);
    if (view.animationShown) {
      view.animation->Paint(surface, Offset(layout.animation, rect));
    }
  }
  if (view.progressBarShown) {
    surface.Progress(Offset(layout.progressBar, rect), view.progress.Percent() / 100.0, colours.highlight,
                     colours.window);
  }
  // The link colour swaps with the selection, as highlight-coloured text would vanish on the
  // highlight background.
  const UiKit::Colour link = selected ? colours.window : colours.highlight;
  const UiKit::FontStyle linkFont = GetDecoratedFont({}, true, false);
  if (!view.linkLabel.empty()) {
    surface.Text(Offset(layout.statusLink, rect), view.linkLabel, link, UiKit::kNoColour, linkFont);
  }
  surface.Text(Offset(layout.removeLink, rect), LoadAppString(kStrRemoveSync), link, UiKit::kNoColour, linkFont);
}

// The view changes first so the box answers at once; the next GetRowView replaces the value with
// the parent's. The parent may update the list while it handles the message and so drop the views,
// so view must not be used after SendToParent.
void CSyncFoldersListCtrl::OnCheckBox(int row, SyncFolderRowView& view) {
  view.checked = !view.checked;
  Invalidate();
  const SyncRowAction action{row, view.checked ? kActionAutoSyncOn : kActionAutoSyncOff, true};
  SendToParent(kListClickMessage, &action);
}

void CSyncFoldersListCtrl::OnSpace(int row, std::intptr_t modifiers) {
  CCustomizedListCtrl::OnSpace(row, modifiers);
  if (row < 0 || row >= GetItemCount()) {
    return;
  }
  GetRowView(row);
  SyncFolderRowView& view = *ViewOfRow(row);
  // A missing folder has no box, so the space key only does the base class's part there.
  if (view.checkBoxShown) {
    OnCheckBox(row, view);
  }
}

void CSyncFoldersListCtrl::OnAnimationTick() {
  bool changed = false;
  for (auto& [path, view] : m_views) {
    // Advance stands before animationShown so that hidden animations keep time too, while only a
    // visible change causes a repaint.
    if (view.animation && view.animation->Advance(kAnimationPeriod) && view.animationShown) {
      changed = true;
    }
  }
  if (changed) {
    Invalidate();
  }
}

std::intptr_t CSyncFoldersListCtrl::DefaultProc(const UiKit::Message& message) {
  if (message.message == UiKit::kTimerMessage && message.wParam == kAnimationTimer) {
    OnAnimationTick();
    return 0;
  }
  // Relies on the input messages having consecutive numbers that end with hover. A disabled or
  // hidden list leaves them to the base class.
  const bool input = message.message >= UiKit::kListClickInput && message.message <= UiKit::kListHoverInput;
  if (!input || !IsEnabled() || !IsVisible()) {
    return CCustomizedListCtrl::DefaultProc(message);
  }
  const std::optional<std::pair<int, int>> point = InputPoint(message);
  if (message.message == UiKit::kListHoverInput) {
    // Stored before the base class sees the message, because GetToolTipText reads this position.
    m_mouse = point;
    // The hand over a row's status link or remove link, the arrow elsewhere.
    const std::optional<SyncRowAction> over = point ? HitTestRow(point->first, point->second) : std::nullopt;
    SetCursor(over && (over->action == kActionStatusLink || over->action == kActionRemove) ? UiKit::Cursor::kHand
                                                                                           : UiKit::Cursor::kArrow);
    return CCustomizedListCtrl::DefaultProc(message);
  }
  CCustomizedListCtrl::DefaultProc(message);  // selects the row
  const std::optional<SyncRowAction> hit = point ? HitTestRow(point->first, point->second) : std::nullopt;
  if (!hit) {
    return 0;
  }
  if (message.message == UiKit::kListClickInput) {
    // HitTestRow has just renewed this row's view, so the pointer is not null.
    SyncFolderRowView& view = *ViewOfRow(hit->row);
    const UiKit::PixelRect row = *GetItemRect(hit->row);
    if (PartAt(view, point->first - row.left, point->second - row.top) == kCheckBoxPart) {
      // The box sends its own on or off action, and the return keeps the click from being reported
      // a second time as kActionNone.
      OnCheckBox(hit->row, view);
      return 0;
    }
  }
  SendToParent(message.message == UiKit::kListClickInput ? kListClickMessage : kListDoubleClickMessage, &*hit);
  return 0;
}

}  // namespace ManagerUi
