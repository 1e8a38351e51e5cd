/*
 * Shows the synchronization log in a resizable window, filtered by level and source, with search,
 * copy and clear. A timer polls the log; when it has changed, RefreshPass compares its lines with
 * those remembered from earlier passes and parses only the new ones into records. Records that
 * pass the filters become entries of m_rows, and the list, which stores no text itself, asks
 * WindowProc for each cell it draws. Any change to m_rows must therefore be followed by
 * SetRowCount. Changing a filter empties rows and remembered lines together, so that the whole log
 * is read again.
 */
#include "manager/ui/ViewSyncLogDlg.h"

#include <algorithm>
#include <cwctype>

#include "common/LogText.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/PipeClient.h"
#include "manager/core/LogManager.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ReportList.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"
#include "usertext/ExceptionText.h"

namespace HVXUi {

namespace {

constexpr unsigned kStrFind = 1069;
constexpr unsigned kStrTrayNotification = 1271;
constexpr unsigned kStrDateTime = 1282;
constexpr unsigned kStrText = 1283;
constexpr unsigned kStrModule = 1284;
constexpr unsigned kStrDescription = 2179;
constexpr unsigned kStrErrorsOnly = 1287;
constexpr unsigned kStrAllActivity = 1288;
constexpr unsigned kStrAllSources = 1289;
constexpr unsigned kStrDisplayedMessages = 1290;
constexpr unsigned kStrNoMoreOccurrences = 1302;
constexpr unsigned kStrClearLogQuestion = 1313;

// The list's place in the template's 420 × 260 units; the list is made at run time.
constexpr UiKit::DialogRect kListPlace{7, 26, 406, 208};
constexpr unsigned kListExHeaderDragDrop = 0x10;

std::wstring ToUpper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c))); });
  return text;
}

}  // namespace

CHVXViewSyncLogDlg::CHVXViewSyncLogDlg(IHVXManager& manager, ReportBuilder report)
    : CResizableDialog(kTemplateId), m_manager(manager), m_report(std::move(report)) {}

// The result is an index into the image list made in OnInitDialog. Level 0, the one "errors only"
// keeps, gets image 0, as does any level not named here.
int CHVXViewSyncLogDlg::ImageOfLevel(int level) {
  switch (level) {
    case 1: return 1;
    case 2:
    case 3: return 2;
    default: return 0;
  }
}

bool CHVXViewSyncLogDlg::OnInitDialog() {
  CResizableDialog::OnInitDialog();
  SetText(GetDesktop().GetResources().ApplicationTitle() + L" - " + GetText());

  // shared_from_this needs the dialog to be owned by a shared_ptr already, so it cannot live on
  // the stack.
  m_list = GetDesktop().Create<ManagerUi::CCustomizedListCtrl>(shared_from_this(), kListId, kMinimumColumnWidth);
  // kOwnerData leaves the texts in m_rows: the list is told only a row count and requests the
  // cells through kListGetDisplayInfo.
  m_list->SetStyle(UiKit::Style::kChild | UiKit::Style::kVisible | UiKit::Style::kTabStop |
                   UiKit::ListStyle::kOwnerData | UiKit::ListStyle::kShowSelectionAlways);
  m_list->SetExStyle(UiKit::ListStyle::kFullRowSelect | UiKit::ListStyle::kGridLines | kListExHeaderDragDrop);
  const UiKit::PixelRect place = DialogToPixels(kListPlace);
  SetControlRect(kListId, place);
  m_list->SetClientSize(place.Width(), place.Height());
  m_list->SetImageList(UiKit::ImageList{16, 16, {7000, 7001, 7002}});
  // The order of these entries gives the column indexes that the kColumn constants in WindowProc
  // must match: time, text, description, module.
  const std::pair<unsigned, int> columns[] = {
      {kStrDateTime, 135}, {kStrText, 300}, {kStrDescription, 350}, {kStrModule, 50}};
  int index = 0;
  for (const auto& [title, width] : columns) {
    m_list->InsertColumn(
        index++, UiKit::ListColumn{LoadAppString(title), width, UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
  }
  m_list->Show(true);

  // Filters are told apart by position in the box, so the strings must be added in the order of
  // the constants. AddSource later appends the issuers behind the two fixed sources.
  auto& level = dynamic_cast<UiKit::ComboBox&>(*GetChild(kLevelId));
  level.AddString(LoadAppString(kStrErrorsOnly));
  level.AddString(LoadAppString(kStrAllActivity));
  level.SetCurSel(kErrorsOnly);
  auto& source = dynamic_cast<UiKit::ComboBox&>(*GetChild(kSourceId));
  source.AddString(LoadAppString(kStrAllSources));
  source.AddString(LoadAppString(kStrDisplayedMessages));
  source.SetCurSel(kAllSources);

  AddAnchor(kSourceId, kAnchorFollowRight);
  AddAnchor(kListId, kAnchorStretchWidth | kAnchorStretchHeight);
  AddAnchor(kCopyLogId, kAnchorFollowBottom);
  AddAnchor(kClearLogId, kAnchorFollowBottom);
  AddAnchor(kLevelId, kAnchorFollowBottom);
  AddAnchor(UiKit::kResultCancel, kAnchorFollowRight | kAnchorFollowBottom);
  SaveMinimumSize();

  SetIcon(GetApplicationIconId());
  // There is nothing to search for yet; OnSearchChanged enables the button once text is typed.
  GetChild(kFindId)->Enable(false);
  SetTimer(kPollTimer, kPollPeriod);
  return true;
}

void CHVXViewSyncLogDlg::ShowLog() {
  CheckOwner("ShowLog");
  CreateModeless();
  BringWindowToFront(*this);
  GetChild(kSearchId)->SetFocus();
  // Has to be set before Refresh, which returns at once while the window counts as hidden.
  m_visible = true;
  if (m_reloadOnShow) {
    Refresh();
  }
}

// Closing only hides the window, so rows, filters and the timer stay. Refresh ignores changes
// polled meanwhile, hence the flag that makes the next ShowLog catch up by itself.
void CHVXViewSyncLogDlg::OnCancel() {
  Show(false);
  m_visible = false;
  m_reloadOnShow = true;
}

// The dialog's default action, such as pressing Enter, searches and leaves the window open.
void CHVXViewSyncLogDlg::OnOK() { OnFind(); }

int CHVXViewSyncLogDlg::SelectedRow() const {
  const std::vector<int> selected = m_list->GetSelectedRows();
  return selected.empty() ? -1 : selected.front();
}

void CHVXViewSyncLogDlg::SetRowCount() { m_list->SetItemCount(static_cast<int>(m_rows.size())); }

// Rows and remembered lines must go together: lines still remembered would be skipped by the next
// pass and never get their rows back. m_sources stays, since the source box keeps its entries and
// the chosen index refers to them.
void CHVXViewSyncLogDlg::Empty() {
  m_rows.clear();
  m_remembered.clear();
  SetRowCount();
}

void CHVXViewSyncLogDlg::Refresh() {
  if (!m_visible || IsDestroyed()) {
    return;
  }
  // A log that changed in the middle is read again from its start, once: the second pass starts with
  // nothing remembered, so it cannot ask for another.
  if (RefreshPass() == Pass::kReload) {
    Empty();
    RefreshPass();
  }
}

// Finds how many of the oldest remembered lines the log has dropped and forgets them. With A B C D
// remembered and a log of C D E, candidates 0 and 1 fail on their first line; candidate 2 matches
// C and D, and E lies past the remembered lines and is not compared. A and B are erased. False
// means that no offset fits and leaves m_remembered untouched.
bool CHVXViewSyncLogDlg::Realign(const std::vector<std::wstring>& lines, std::size_t first) {
  for (std::size_t candidate = 0; candidate < m_remembered.size(); ++candidate) {
    bool fits = true;
    for (std::size_t i = 0; candidate + i < m_remembered.size() && first + i < lines.size(); ++i) {
      if (m_remembered[candidate + i] != lines[first + i]) {
        fits = false;
        break;
      }
    }
    if (fits) {
      m_remembered.erase(m_remembered.begin(), m_remembered.begin() + static_cast<std::ptrdiff_t>(candidate));
      return true;
    }
  }
  return false;
}

CHVXViewSyncLogDlg::Pass CHVXViewSyncLogDlg::RefreshPass() {
  const int selected = SelectedRow();
  const int rowCount = static_cast<int>(m_rows.size());
  // New rows pull the selection along only if the list was empty or its last row selected, so a
  // reader further up is not moved. After a reload the list is empty, and the selection goes to
  // the end.
  const bool followEnd = rowCount == 0 || selected == rowCount - 1;

  std::wstring text;
  if (const std::shared_ptr<LogManager> log = m_manager.GetLog()) {
    log->GetText(text);
  }
  const std::vector<std::wstring> lines = SplitSyncLogLines(text);

  std::vector<SyncLogRecord> records;
  std::size_t position = 0;
  bool caughtUp = false;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::wstring& line = lines[index];
    if (!caughtUp && position < m_remembered.size()) {
      if (line == m_remembered[position]) {
        ++position;
        continue;
      }
      if (position != 0) {
        return Pass::kReload;  // changed in the middle
      }
      // The oldest lines were dropped from the log.
      if (!Realign(lines, index)) {
        return Pass::kReload;
      }
      // Realign has made the current line equal to m_remembered[0], so the next line is compared
      // with entry 1.
      position = 1;
      continue;
    }
    // The pushes below lengthen m_remembered. Without this flag, the next line would be compared
    // with the one just added and a false change reported.
    caughtUp = true;
    if (std::optional<SyncLogRecord> record = ParseSyncLogLine(line)) {
      m_remembered.push_back(line);
      AddSource(record->issuerInformation);
      records.push_back(std::move(*record));
    } else if (!records.empty()) {
      m_remembered.push_back(line);
      records.back().textLines.push_back(line);
    }
  }

  // The list is hidden while a large batch is added, and shown again only after the new row count
  // is set.
  const bool hide = records.size() > kHiddenAddThreshold;
  if (hide) {
    m_list->Show(false);
  }
  for (const SyncLogRecord& record : records) {
    if (PassesFilters(record)) {
      AddRecordRows(record);
    }
  }
  SetRowCount();
  if (hide) {
    m_list->Show(true);
  }
  // The old selection is cleared first, so that the last row ends up as the only selected one.
  if (followEnd && !m_rows.empty()) {
    const int last = static_cast<int>(m_rows.size()) - 1;
    for (const int row : m_list->GetSelectedRows()) {
      m_list->SetSelected(row, false);
    }
    m_list->SetSelected(last, true);
    m_list->SetFocusedRow(last);
    m_list->EnsureVisible(last);
  }
  return Pass::kDone;
}

// Level and source must both pass. An index from kFirstIssuerSource on selects an issuer:
// kFirstIssuerSource + 2 means m_sources[2]. An index beyond the known sources filters nothing.
bool CHVXViewSyncLogDlg::PassesFilters(const SyncLogRecord& record) const {
  if (m_levelIndex == kErrorsOnly && record.level != 0) {
    return false;
  }
  if (m_sourceIndex == kDisplayedMessages) {
    return record.issuerName == LoadAppString(kStrTrayNotification) || record.issuerName == kDisplayIssuer;
  }
  if (m_sourceIndex >= kFirstIssuerSource) {
    const std::size_t source = static_cast<std::size_t>(m_sourceIndex - kFirstIssuerSource);
    if (source < m_sources.size() && !m_sources[source].empty() && record.issuerInformation != m_sources[source]) {
      return false;
    }
  }
  return true;
}

void CHVXViewSyncLogDlg::AddRecordRows(const SyncLogRecord& record) {
  const int image = ImageOfLevel(record.level);
  // A record with three text lines gives three rows with the same time and image. The second and
  // third are indented and leave description and module empty.
  for (std::size_t i = 0; i < record.textLines.size(); ++i) {
    if (i == 0) {
      m_rows.push_back({record.time, record.textLines[0], record.issuerInformation, record.issuerName, image});
    } else {
      m_rows.push_back({record.time, L"  " + record.textLines[i], {}, {}, image});
    }
  }
}

void CHVXViewSyncLogDlg::AddSource(const std::wstring& source) {
  // Each issuer once, by its exact text: "/home/a" and "/home/ab" are two sources.
  if (source.empty() || std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end()) {
    return;
  }
  // Both lists must grow in step, because PassesFilters turns a position in the box into an index
  // of m_sources.
  m_sources.push_back(source);
  dynamic_cast<UiKit::ComboBox&>(*GetChild(kSourceId)).AddString(source);
}

void CHVXViewSyncLogDlg::ReloadWithFilters() {
  // A negative answer, meaning no selection, counts as the first entry.
  m_levelIndex = std::max(0, dynamic_cast<UiKit::ComboBox&>(*GetChild(kLevelId)).GetCurSel());
  m_sourceIndex = std::max(0, dynamic_cast<UiKit::ComboBox&>(*GetChild(kSourceId)).GetCurSel());
  Empty();
  UiKit::WaitCursor wait(shared_from_this());
  Refresh();
}

void CHVXViewSyncLogDlg::OnSearchChanged() {
  const std::wstring search = GetChild(kSearchId)->GetText().substr(0, kMaxSearchLength);
  const std::shared_ptr<UiKit::Window> find = GetChild(kFindId);
  find->Enable(!search.empty());
  find->SetText(LoadAppString(kStrFind));
  // Forgetting the last hit makes the next search start at the top row.
  m_lastFound = -1;
}

// Searches the text column downwards, ignoring case. The first search for a text starts at row 0.
// After a hit in row 4 that is still selected, the next starts at row 5; if the user has selected
// row 7 instead, it starts at row 7 itself. With the last row selected it begins again at the top.
void CHVXViewSyncLogDlg::OnFind() {
  const std::wstring search = ToUpper(GetChild(kSearchId)->GetText().substr(0, kMaxSearchLength));
  if (search.empty()) {
    return;
  }
  const int selected = SelectedRow();
  const int last = static_cast<int>(m_rows.size()) - 1;
  int start = selected;
  if (selected == m_lastFound && m_lastFound != -1) {
    start = selected + 1;
  }
  if (selected == last || m_lastFound == -1) {
    start = 0;
  }
  // Without a selection the start may still be -1, which would be a wrong index into m_rows.
  start = std::max(start, 0);
  for (int row = start; row <= last; ++row) {
    if (ToUpper(m_rows[static_cast<std::size_t>(row)].text).find(search) != std::wstring::npos) {
      for (const int old : m_list->GetSelectedRows()) {
        m_list->SetSelected(old, false);
      }
      m_list->SetSelected(row, true);
      m_list->SetFocusedRow(row);
      m_list->EnsureVisible(row);
      m_list->SetFocus();
      m_lastFound = row;
      return;
    }
  }
  UiKit::MessageBox(GetDesktop(), GetId(), LoadAppString(kStrNoMoreOccurrences),
                    GetDesktop().GetResources().ApplicationTitle(), UiKit::kBoxOk);
}

// Takes the log's full text and not the filtered rows; a report builder, if given, makes the
// copied text from it.
void CHVXViewSyncLogDlg::OnCopyLog() {
  // The report tests proxies and reads the machine: it may take seconds.
  UiKit::WaitCursor wait(shared_from_this());
  std::wstring text;
  if (const std::shared_ptr<LogManager> log = m_manager.GetLog()) {
    log->GetText(text);
  }
  GetDesktop().GetClipboard().SetText(m_report ? m_report(text) : text);
}

void CHVXViewSyncLogDlg::OnClearLog() {
  const int answer =
      UiKit::MessageBox(GetDesktop(), GetId(), LoadAppString(kStrClearLogQuestion),
                        GetDesktop().GetResources().ApplicationTitle(), UiKit::kBoxYesNo | UiKit::kBoxIconQuestion);
  if (answer != UiKit::kResultYes) {
    return;
  }
  // Handlers are tried in order, so the specific log and service errors stand before the general
  // runtime_error. After any of them the rows stay, as the log was not reported cleared.
  try {
    if (const std::shared_ptr<LogManager> log = m_manager.GetLog()) {
      log->Clear();
    }
  } catch (const Common::ExLogError& e) {
    ShowError(LogErrorToText(e));
    return;
  } catch (const ExErrorResponse& e) {
    ShowError(e.GetMessage());
    return;
  } catch (const std::runtime_error& e) {
    ShowError(ExceptionToUserText(e));
    return;
  }
  Empty();
}

void CHVXViewSyncLogDlg::ShowError(const std::wstring& text) {
  UiKit::MessageBox(GetDesktop(), GetId(), text, GetDesktop().GetResources().ApplicationTitle(),
                    UiKit::kBoxOk | UiKit::kBoxIconExclamation);
}

std::intptr_t CHVXViewSyncLogDlg::WindowProc(const UiKit::Message& message) {
  switch (message.message) {
    case UiKit::kTimerMessage:
      if (message.wParam == kPollTimer) {
        if (const std::shared_ptr<LogManager> log = m_manager.GetLog(); log && log->HasChanged()) {
          Refresh();
        }
      }
      break;
    case UiKit::kNotifyMessage: {
      auto& notification = *reinterpret_cast<UiKit::Notification*>(message.lParam);
      // m_list is checked because notifications can arrive before OnInitDialog has made the list.
      if (notification.code == UiKit::kListGetDisplayInfo && m_list && notification.from == m_list->GetId()) {
        auto& info = static_cast<UiKit::ListDisplayInfo&>(notification);
        // While Empty runs, m_rows is already cleared but the list still has its old count, so a
        // requested row may no longer exist.
        if (info.row >= 0 && static_cast<std::size_t>(info.row) < m_rows.size()) {
          const Row& row = m_rows[static_cast<std::size_t>(info.row)];
          switch (info.column) {
            case kColumnTime:
              info.text = row.time;
              info.image = row.image;
              break;
            case kColumnText: info.text = row.text; break;
            case kColumnDescription: info.text = row.description; break;
            case kColumnModule: info.text = row.module; break;
            default: break;
          }
        }
        return 0;
      }
      break;
    }
    case UiKit::kCommandMessage: {
      // The low 16 bits carry the control, the high 16 the event: 0x00050064 is event 5 from
      // control 100.
      const auto id = static_cast<std::uint16_t>(message.wParam & 0xFFFF);
      const auto code = static_cast<std::uint16_t>((message.wParam >> 16) & 0xFFFF);
      if (id == kSearchId && code == UiKit::kEditChanged) {
        OnSearchChanged();
        return 0;
      }
      if ((id == kLevelId || id == kSourceId) && code == UiKit::kComboSelectionChanged) {
        ReloadWithFilters();
        return 0;
      }
      if (code == UiKit::kButtonClicked) {
        switch (id) {
          case kFindId: OnFind(); return 0;
          case kCopyLogId: OnCopyLog(); return 0;
          case kClearLogId: OnClearLog(); return 0;
          default: break;
        }
      }
      break;
    }
    default: break;
  }
  return CResizableDialog::WindowProc(message);
}

}  // namespace HVXUi
