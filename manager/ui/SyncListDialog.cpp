/*
 * Shows the manager's mirrors in the folder list, answers the list's requests for cells and
 * carries out what the person clicks. ReloadRows copies the mirrors and their fixed texts into
 * m_rows, UpdateList passes the count to the list, and the list then asks for cells through
 * WindowProc while it paints. Stopping a running synchronization or resuming a failed one goes to
 * m_restarts, whose end comes back as kRestartEndedMessage. m_rowsLock guards m_rows and is not
 * recursive, so code that opens a message box or calls UpdateList has to release it first.
 */
#include "manager/ui/SyncListDialog.h"

#include <algorithm>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "sync/LocalRootGuard.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ReportList.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"

namespace HVXUi {

namespace {

using ManagerUi::ListCellInfo;
using ManagerUi::SyncRowAction;

constexpr unsigned kStrLastUpdate = 1012;
constexpr unsigned kStrNextSync = 1247;
constexpr unsigned kStrNextSyncManually = 1249;
constexpr unsigned kStrStopSyncingCaption = 3;
constexpr unsigned kStrStopSyncingQuestion = 4;
constexpr unsigned kStrFirstColumn = 1063;  // to 1067: local folder, organization, filespace, folder, time

// The list's place in the template's 519 × 201 units; the list is made at run time.
constexpr UiKit::DialogRect kListPlace{7, 7, 505, 165};
constexpr int kVerticalScrollBarWidth = 17;
constexpr unsigned kListExFullRowSelect = 0x20;
constexpr unsigned kListExSubItemImages = 0x02;

// "%0Nd" and "%s" of string 1012 filled in order: the span, then year, month and day.
std::wstring FillLastUpdate(const std::wstring& span, int year, int month, int day) {
  // Walks the format by hand because the catalogue's text decides the widths and the wording
  // around them. With "%02d" for month 3, the digits give width 2 and the result is "03"; a number
  // longer than its width is kept whole.
  const std::wstring format = LoadAppString(kStrLastUpdate);
  const int numbers[] = {year, month, day};
  std::size_t nextNumber = 0;
  std::wstring text;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end has nothing to introduce and is kept as text.
    if (format[i] != L'%' || i + 1 >= format.size()) {
      text += format[i];
      continue;
    }
    std::size_t j = i + 1;
    std::size_t width = 0;
    while (j < format.size() && format[j] >= L'0' && format[j] <= L'9') {
      width = width * 10 + static_cast<std::size_t>(format[j] - L'0');
      ++j;
    }
    if (j < format.size() && format[j] == L's') {
      text += span;
    } else if (j < format.size() && format[j] == L'd' && nextNumber < std::size(numbers)) {
      std::wstring number = std::to_wstring(numbers[nextNumber++]);
      if (number.size() < width) {
        number.insert(0, width - number.size(), L'0');
      }
      text += number;
    } else if (j < format.size() && format[j] == L'%') {
      text += L'%';
    } else {
      // Copies an unknown sequence as it stands. If the format ends within it, substr stops at the
      // end.
      text += format.substr(i, j - i + 1);
    }
    // Leaves i on the conversion letter; the loop's own step then moves past it.
    i = j;
  }
  return text;
}

}  // namespace

CSyncListDialog::CSyncListDialog(IHVXManager& manager, UiKit::Launcher& launcher, Neighbours neighbours)
    : CResizableDialog(kTemplateId), m_manager(manager), m_launcher(launcher), m_neighbours(std::move(neighbours)) {}

// Ends the restarts before the other members are destroyed, whatever order the members are
// declared in.
CSyncListDialog::~CSyncListDialog() { m_restarts.reset(); }

std::size_t CSyncListDialog::GetRowCount() const {
  std::lock_guard<std::mutex> lock(m_rowsLock);
  return m_rows.size();
}

std::wstring CSyncListDialog::FormatLastUpdate(const Common::DateTime& lastSyncUtc, const Common::DateTime& nowUtc) {
  // A folder that has never synchronized has no text, and the list then leaves its progress line
  // empty unless a transfer is running.
  if (lastSyncUtc.IsNull()) {
    return {};
  }
  const boost::posix_time::ptime last = Common::DateTimeToPtime(lastSyncUtc);
  // Both times are UTC here, so the span does not change with the time zone; only the date below
  // is converted. A synchronization at 23:30 UTC on 1 May counts as 2 May for a person two hours
  // ahead.
  const std::wstring span = FormatTimeSpan(Common::DateTimeToPtime(nowUtc) - last);
  // The date the person reads is their own: the stored time is UTC.
  Common::DateTime shown = lastSyncUtc;
  try {
    shown = Common::DateTimeFromPtime(boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(last));
  } catch (const std::exception&) {
    // Out of the calendar the system converts: the stored date.
  }
  return FillLastUpdate(span, shown.date.year, shown.date.month, shown.date.day);
}

// A wait of exactly 0 stands for no planned synchronization and gives the text for manual ones.
std::wstring CSyncListDialog::FormatNextSync(std::chrono::milliseconds wait) {
  if (wait.count() == 0) {
    return LoadAppString(kStrNextSyncManually);
  }
  return FormatAppString(kStrNextSync, {FormatTimeSpan(boost::posix_time::milliseconds(wait.count()))});
}

// Writes the fields in the order SyncRowProgress::Parse reads them: "2048,1024,512,2" is a
// transfer at 50 percent. The phase goes over as a bare number, so the mirror's phases have to
// keep the same values as SyncRowProgress::State.
std::wstring CSyncListDialog::FormatProgress(const HVXSync::IMirror::ProgressInfo& progress) {
  return std::to_wstring(progress.total) + L"," + std::to_wstring(progress.done) + L"," +
         std::to_wstring(progress.rate) + L"," + std::to_wstring(progress.phase);
}

bool CSyncListDialog::OnInitDialog() {
  CResizableDialog::OnInitDialog();
  SetText(GetDesktop().GetResources().ApplicationTitle() + L" - " + GetText());
  SetIcon(GetApplicationIconId());

  // A restart's thread tells the window by a message; a window gone by then takes none.
  UiKit::Desktop& desktop = GetDesktop();
  // The callback holds the desktop and the window's number but not the dialog itself, so a thread
  // that ends late does not reach into a destroyed object. The number is taken here because the
  // window exists by now.
  const UiKit::WindowId id = GetId();
  m_restarts = std::make_unique<MirrorRestarts>([&desktop, id] { desktop.Post(id, {kRestartEndedMessage, 0, 0}); });

  m_list = GetDesktop().Create<ManagerUi::CSyncFoldersListCtrl>(shared_from_this(), kListId);
  // With kOwnerData the list is given a row count and asks for the cells when it needs them. This
  // assignment replaces the whole style, so it comes before Initialize, which adds its own flags.
  m_list->SetStyle(UiKit::Style::kChild | UiKit::Style::kVisible | UiKit::Style::kTabStop |
                   UiKit::ListStyle::kOwnerData);
  m_list->SetExStyle(kListExFullRowSelect | kListExSubItemImages);
  const UiKit::PixelRect place = DialogToPixels(kListPlace);
  // InsertColumns reads this rectangle back to size the last column, so the place has to be set
  // before it runs.
  SetControlRect(kListId, place);
  m_list->SetClientSize(place.Width(), place.Height());
  m_list->Initialize();
  m_list->Show(true);

  InsertColumns();
  // The rows come first, since UpdateList takes the count from m_rows.
  ReloadRows();
  UpdateList();

  AddAnchor(kListId, kAnchorStretchWidth | kAnchorStretchHeight);
  AddAnchor(kViewLogId, kAnchorFollowBottom);
  AddAnchor(kTransferStatusId, kAnchorFollowBottom);
  AddAnchor(UiKit::kResultCancel, kAnchorFollowRight | kAnchorFollowBottom);
  SaveMinimumSize();
  return true;
}

// Five titled columns, a narrow one of 20 and a last one that fills the rest. The list paints each
// row across all of them, so the widths matter for the row's total width and not for where a text
// lies.
void CSyncListDialog::InsertColumns() {
  const int widths[] = {200, 100, 100, 180, 100};
  int column = 0;
  for (const int width : widths) {
    m_list->InsertColumn(column, UiKit::ListColumn{LoadAppString(kStrFirstColumn + static_cast<unsigned>(column)),
                                                   width, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
    ++column;
  }
  m_list->InsertColumn(column++, UiKit::ListColumn{L"", 20, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
  const UiKit::PixelRect client = *GetControlRect(kListId);
  // 700 is the sum of the columns before: 200 + 100 + 100 + 180 + 100 + 20. A list 900 wide leaves
  // 900 - 17 - 700 = 183, and the room kept for the scroll bar avoids a horizontal one; below 717
  // the column gets 0.
  const int rest = std::max(0, client.Width() - kVerticalScrollBarWidth - 700);
  m_list->InsertColumn(column, UiKit::ListColumn{L"", rest, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
}

// Replaces the rows as a whole under the lock. Paths, names and the last-update text stay as they
// are until the next reload, while OnGetCellInfo reads the mirror's changing state afresh. Each
// row shares ownership of its mirror, which therefore lives at least as long as the row.
bool CSyncListDialog::ReloadRows() {
  std::lock_guard<std::mutex> lock(m_rowsLock);
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  m_manager.GetMirrors(mirrors);
  m_rows.clear();
  // One moment for the whole pass, so the spans in different rows are measured from the same time.
  const Common::DateTime now = Common::DateTime::UniversalNow();
  for (const std::shared_ptr<HVXSync::IMirror>& mirror : mirrors) {
    const HVXSync::IMirror::Info info = mirror->GetInfo();
    // "Last Sync" is the last synchronization that succeeded: a pass that failed put nothing in step.
    const Common::DateTime lastSync = mirror->GetLastSuccessfulSyncTime();
    m_rows.push_back({mirror->GetLocalPath(), info.nameOrg, info.nameFilespace, mirror->GetRemotePath(),
                      FormatLastUpdate(lastSync, now), mirror});
  }
  return true;
}

void CSyncListDialog::UpdateList() {
  std::lock_guard<std::mutex> lock(m_rowsLock);
  const int count = static_cast<int>(m_rows.size());
  // A changed count, or a list that has no page yet, needs the full round. Otherwise repainting is
  // enough, because the list asks for the cells again as it paints.
  if (count != m_list->GetItemCount() || m_list->GetCountPerPage() <= 0) {
    // Has to come before RedrawRows, which compares the list's count with the one it remembers to
    // decide whether the views are dropped.
    m_list->SetItemCount(count);
    const int top = m_list->GetTopIndex();
    m_list->RedrawRows(top, top + m_list->GetCountPerPage());
  }
  m_list->Invalidate();
}

// Fills the list's own cell object in place, once for each column the list asks about. It runs
// during painting and hit tests, so it takes the rows lock for a single cell at a time.
void CSyncListDialog::OnGetCellInfo(ListCellInfo& cell) {
  std::lock_guard<std::mutex> lock(m_rowsLock);
  cell.plain = 0;
  // The list can ask for a row that a reload has just removed, as its count follows only in
  // UpdateList; the text is then left untouched.
  if (cell.item < 0 || static_cast<std::size_t>(cell.item) >= m_rows.size()) {
    return;
  }
  const SyncListRow& row = m_rows[static_cast<std::size_t>(cell.item)];
  HVXSync::IMirror& mirror = *row.mirror;
  cell.toolTip.clear();
  switch (cell.subItem) {
    case ManagerUi::kColumnLocalPath: cell.text = row.localPath; break;
    case ManagerUi::kColumnFilespace: cell.text = row.filespaceName; break;
    case ManagerUi::kColumnRemotePath: cell.text = row.remotePath; break;
    case ManagerUi::kColumnLastUpdate: cell.text = row.lastUpdate; break;
    case ManagerUi::kColumnAutomaticSync: cell.text = mirror.IsAutomaticSync() ? L"1" : L"0"; break;
    case ManagerUi::kColumnNextSync: cell.text = FormatNextSync(mirror.GetTimeToNextSync()); break;
    case ManagerUi::kColumnProgress: cell.text = ProgressCell(mirror); break;
    case ManagerUi::kColumnSyncMode: cell.text = std::to_wstring(mirror.GetSyncMode()); break;
    case ManagerUi::kColumnMissing: {
      // A folder being restarted does not run until its restart is over: its row offers no box meanwhile,
      // whose switch would wait for the stop.
      const bool restarting = m_restarts && m_restarts->RunningFor(mirror).has_value();
      // For a mirror that failed to open, "1" makes the row offer "Resume sync" and hides its
      // check box. During a restart the state from ProgressCell takes the link away as well.
      cell.text = restarting || mirror.GetStatus().state == HVXSync::IMirror::kFailedToOpen ? L"1" : L"0";
      break;
    }
    default: break;
  }
}

std::wstring CSyncListDialog::ProgressCell(HVXSync::IMirror& mirror) const {
  // Tested for null because m_restarts is made only in OnInitDialog.
  const std::optional<MirrorRestarts::Kind> restart = m_restarts ? m_restarts->RunningFor(mirror) : std::nullopt;
  if (!restart) {
    return FormatProgress(mirror.GetProgressInfo());
  }
  // While its restart runs the folder is stopping, or opening again: the row says which, whatever the
  // mirror's last progress was.
  const int state = *restart == MirrorRestarts::Kind::kStop ? ManagerUi::SyncRowProgress::kStopRequested
                                                            : ManagerUi::SyncRowProgress::kResuming;
  // Gives "0,0,0,3" for a stop and "0,0,0,4" for a resume; in both states the list shows no status
  // link and no progress bar.
  return L"0,0,0," + std::to_wstring(state);
}

// Decides under the lock what is to be done and does the lengthy part after releasing it. The
// shared pointers copied out keep the mirror alive even if a refresh replaces the rows in between.
void CSyncListDialog::OnRowAction(const SyncRowAction& action) {
  std::shared_ptr<HVXSync::IMirror> toRemove;
  std::shared_ptr<HVXSync::IMirror> statusLinkOf;
  std::shared_ptr<HVXSync::IMirror> toResume;
  bool update = false;
  {
    std::lock_guard<std::mutex> lock(m_rowsLock);
    // A single click on the local path arrives with valid false and ends here; opening the folder
    // takes a double click. The row is checked again because the rows may have changed since the
    // list was painted.
    if (!action.valid || action.row < 0 || static_cast<std::size_t>(action.row) >= m_rows.size()) {
      return;
    }
    const std::shared_ptr<HVXSync::IMirror>& mirror = m_rows[static_cast<std::size_t>(action.row)].mirror;
    switch (action.action) {
      case ManagerUi::kActionRemove: toRemove = mirror; break;
      case ManagerUi::kActionStatusLink:
        if (m_restarts->RunningFor(*mirror)) {
          break;  // its row shows the restart, which no click hastens
        }
        // A mirror that could not be opened has nothing to start or stop, so its link means
        // resume; otherwise OnStatusLink chooses by the phase.
        if (mirror->GetStatus().state == HVXSync::IMirror::kFailedToOpen) {
          toResume = mirror;
        } else {
          statusLinkOf = mirror;
        }
        break;
      case ManagerUi::kActionAutoSyncOff:
        mirror->SetAutomaticSync(false);
        // Only noted here, because UpdateList takes m_rowsLock itself and would block on this same
        // thread.
        update = true;
        break;
      case ManagerUi::kActionAutoSyncOn:
        mirror->SetAutomaticSync(true);
        update = true;
        break;
      default: break;
    }
  }
  // The question and the removal's confirmation run modal loops, in which refreshes take the rows lock
  // on this same thread: they run with the lock released.
  if (toResume) {
    StartRestart(toResume, MirrorRestarts::Kind::kResume);
  }
  if (statusLinkOf) {
    OnStatusLink(statusLinkOf);
  }
  if (toRemove) {
    // m_rows is not changed here; a removed mirror leaves it at the next ReloadRows.
    m_manager.BreakSync(toRemove);
  }
  if (update) {
    UpdateList();
  }
}

// Goes by the mirror's phase at this moment, not by the label the person saw, which may be older:
// a transfer that has ended since the last painting is started again without a question.
void CSyncListDialog::OnStatusLink(const std::shared_ptr<HVXSync::IMirror>& mirror) {
  switch (mirror->GetProgressInfo().phase) {
    case HVXSync::MirrorProgressInfo::kIdle: mirror->SyncNow(); return;
    case HVXSync::MirrorProgressInfo::kComparing:
    case HVXSync::MirrorProgressInfo::kTransferring: {
      const int answer =
          UiKit::MessageBox(GetDesktop(), GetId(), LoadAppString(kStrStopSyncingQuestion),
                            LoadAppString(kStrStopSyncingCaption), UiKit::kBoxYesNo | UiKit::kBoxIconQuestion);
      if (answer != UiKit::kResultYes) {
        return;
      }
      // Once the changes are being carried out a stop request is not enough: the mirror starts again.
      if (mirror->IsSyncing()) {
        StartRestart(mirror, MirrorRestarts::Kind::kStop);
      } else {
        mirror->CancelSync();
      }
      return;
    }
    default: return;  // a stop is already on its way
  }
}

void CSyncListDialog::StartRestart(const std::shared_ptr<HVXSync::IMirror>& mirror, MirrorRestarts::Kind kind) {
  // Start returns false when it takes on no restart, and then nothing in the row has changed.
  // Otherwise the repaint shows the stopping or resuming state at once instead of at the next
  // refresh.
  if (m_restarts->Start(mirror, kind)) {
    UpdateList();
  }
}

void CSyncListDialog::OnRestartEnded() {
  // Taken into a local list first. The message boxes below let further messages in, and a restart
  // that ends meanwhile is handled by its own call with its own list.
  const std::vector<MirrorRestarts::Ended> ended = m_restarts->TakeEnded();
  // Lets the rows show the outcome before a box covers them. A minimized window skips the refresh,
  // but the person is still told of a failed resume.
  OnRefresh();
  for (const MirrorRestarts::Ended& restart : ended) {
    if (restart.kind != MirrorRestarts::Kind::kResume) {
      continue;
    }
    // A folder that is gone, or another folder in its place, is refused at the opening: the person who
    // asked is told why, in the words of the log.
    const HVXSync::IMirror::Status status = restart.mirror->GetStatus();
    if (status.state != HVXSync::IMirror::kFailedToOpen) {
      continue;
    }
    for (const std::shared_ptr<const Common::Exception>& error : status.errors) {
      // The cast gives null for other kinds of error, which are passed over here; the first
      // lost-folder error is shown and ends the search, so a folder brings up at most one box.
      if (const auto* lost = dynamic_cast<const HVXSync::ExLocalFolderLost*>(error.get())) {
        UiKit::MessageBox(GetDesktop(), GetId(), HVXSync::LocalRootGuard::LostEvent(*lost).m_text,
                          GetDesktop().GetResources().ApplicationTitle(), UiKit::kBoxOk | UiKit::kBoxIconExclamation);
        break;
      }
    }
  }
}

void CSyncListDialog::OnRowDoubleClick(const SyncRowAction& action) {
  std::wstring path;
  {
    std::lock_guard<std::mutex> lock(m_rowsLock);
    // Does not look at valid, because HitTestRow sets it to false for the local path, the one part
    // that answers a double click.
    if (action.action != ManagerUi::kActionLocalPath || action.row < 0 ||
        static_cast<std::size_t>(action.row) >= m_rows.size()) {
      return;
    }
    path = m_rows[static_cast<std::size_t>(action.row)].localPath;
  }
  // Called on a copy of the path with the lock released, so refreshes do not wait while the folder
  // opens.
  m_launcher.OpenPath(path);
}

void CSyncListDialog::OnRefresh() {
  // Nothing of the list can be seen while minimized, so the mirrors are not asked; the rows stay
  // as they were until a later refresh.
  if (IsMinimized()) {
    return;
  }
  if (ReloadRows()) {
    UpdateList();
  }
}

std::intptr_t CSyncListDialog::WindowProc(const UiKit::Message& message) {
  switch (message.message) {
    // For the three list messages lParam is the address of an object that belongs to the sender,
    // in two cases a local variable of the list. They therefore have to be sent and handled before
    // the sender goes on, never posted.
    case ManagerUi::kListCellInfoMessage: OnGetCellInfo(*reinterpret_cast<ListCellInfo*>(message.lParam)); return 0;
    case ManagerUi::kListClickMessage: OnRowAction(*reinterpret_cast<const SyncRowAction*>(message.lParam)); return 0;
    case ManagerUi::kListDoubleClickMessage:
      OnRowDoubleClick(*reinterpret_cast<const SyncRowAction*>(message.lParam));
      return 0;
    case kRefreshMessage: OnRefresh(); return 0;
    case kRestartEndedMessage: OnRestartEnded(); return 0;
    case UiKit::kCommandMessage:
      // The control's number is in the low 16 bits of wParam, so the upper bits are masked off
      // before comparing.
      if ((message.wParam & 0xFFFF) == kViewLogId) {
        // The callback may be empty; the command then counts as handled and does nothing.
        if (m_neighbours.showLog) {
          m_neighbours.showLog();
        }
        return 0;
      }
      if ((message.wParam & 0xFFFF) == kTransferStatusId) {
        if (m_neighbours.showStatus) {
          m_neighbours.showStatus();
        }
        return 0;
      }
      break;
    default: break;
  }
  return CResizableDialog::WindowProc(message);
}

}  // namespace HVXUi
