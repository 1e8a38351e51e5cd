/*
 * Runs the manager's main window: the status list, the tray icon, the login and the commands of
 * the menu. Other threads reach it by posting messages, and WindowProc hands these, the commands
 * and the timers to their handlers on the window's thread. OnInitDialog builds the parts, goes
 * through the start-up login and only then starts the timers. Windows and dialogs come from the
 * functions in m_parts, which may be empty. Two mutexes guard what other threads share, the event
 * queue and the sync list window, while m_modalStep keeps a second login from opening during a
 * modal step.
 */
#include "manager/ui/MainForm.h"

#include <algorithm>
#include <filesystem>

#include "common/DisplayText.h"
#include "common/LogIssuer.h"
#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "manager/ui/TransferStatisticText.h"
#include "manager/ui/ViewSyncLogDlg.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ReportList.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXUi {

namespace {

enum : unsigned {
  kStrLoggedInAs = 1001,
  kStrNotConnected = 1052,
  kStrVersion = 1072,
  kStrReadOnlyUpload = 1246,
  kStrTrayNotification = 1271,
  kStrSyncComplete = 1274,
  kStrMirror = 1275,
  kStrSyncIncomplete = 1285,
  kStrSyncFolderMissing = 1301,
  kStrLoginIncorrect = 2005,
};

constexpr int kSyncChangesRetrieved = 43;
constexpr int kUploadFileError = 51;
constexpr char kNotPermitted[] = "OPERATION_NOT_PERMITTED";
constexpr unsigned kBoxIconError = 0x10;
constexpr std::size_t kShortPathLength = 50;

// Where the status list lies in the template's dialog units.
constexpr UiKit::DialogRect kStatusListPlace{7, 7, 335, 140};

// The status list is refreshed ten times a second, or twice a second in the server edition; the
// sync list every 2 seconds; the statistics are logged every 180000 ms, which is 3 minutes.
constexpr std::chrono::milliseconds kRefreshPeriod{100};
constexpr std::chrono::milliseconds kServerRefreshPeriod{500};
constexpr std::chrono::milliseconds kSyncListPeriod{2000};
constexpr std::chrono::milliseconds kStatisticsPeriod{180000};

bool IsOpen(const std::shared_ptr<UiKit::Window>& window) { return window && !window->IsDestroyed(); }

// An error or a cancelled operation is enough by itself, so a synchronization that changed no file
// but failed is still reported.
bool CountsAnything(const HVXSync::TransferStatistic& counters) {
  return counters.filesChangedLocally != 0 || counters.localFoldersCreated != 0 || counters.filesChangedRemotely != 0 ||
         counters.remoteFoldersCreated != 0 || counters.filesDeleted != 0 || counters.foldersDeleted != 0 ||
         counters.errors != 0 || counters.canceledOperations != 0;
}

}  // namespace

// Sets the modal step flag for its lifetime.
class CHVXMainForm::ModalStep {
 public:
  // m_was takes the old flag before the body sets it. A nested step therefore finds true, puts
  // true back and reports nothing; only the outermost step clears the flag and tells the tray
  // icon, once at its start and once at its end.
  explicit ModalStep(CHVXMainForm& form) : m_form(form), m_was(form.m_modalStep) {
    m_form.m_modalStep = true;
    if (!m_was) {
      m_form.ModalStepChanged();
    }
  }
  ~ModalStep() {
    m_form.m_modalStep = m_was;
    if (!m_was) {
      m_form.ModalStepChanged();
    }
  }
  ModalStep(const ModalStep&) = delete;
  ModalStep& operator=(const ModalStep&) = delete;

 private:
  CHVXMainForm& m_form;
  const bool m_was;
};

CHVXMainForm::CHVXMainForm(IHVXManager& manager, ILoginHost& loginHost, MainFormParts parts, bool serverEdition)
    : CResizableDialog(kMainFormDialog, L"Dialog"),
      m_manager(manager),
      m_loginHost(loginHost),
      m_parts(std::move(parts)),
      m_serverEdition(serverEdition) {}

CHVXMainForm::~CHVXMainForm() = default;

// ---- any thread ----

void CHVXMainForm::PostLogEvent(const CHVXReqLogEvent::Event& event) {
  if (IsDestroyed()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_events.push_back(event);
  }
  // Posted after the lock is released. There is one message for each event, but OnLogEvents takes
  // the whole queue: with three events waiting, the first message handles all three and the later
  // ones may find nothing.
  Post({kLogEventsMessage, 0, 0});
}

void CHVXMainForm::PostShowStatus() { Post({kShowStatusMessage, 0, 0}); }

// The shared pointer keeps the window object alive for the caller after the lock is gone. A
// destroyed window counts as none, which makes ShowSyncFolders build a new one.
std::shared_ptr<UiKit::Window> CHVXMainForm::GetSyncListWindow() const {
  std::lock_guard<std::mutex> lock(m_syncListLock);
  return IsOpen(m_syncList) ? m_syncList : nullptr;
}

void CHVXMainForm::RefreshSyncList() {
  if (const std::shared_ptr<UiKit::Window> window = GetSyncListWindow()) {
    // Posted, so a caller on another thread does not wait for the refresh.
    window->Post({kRefreshMessage, 0, 0});
  }
}

// ---- start ----

bool CHVXMainForm::OnInitDialog() {
  CResizableDialog::OnInitDialog();
  SetText(GetMainWindowTitle());
  SetIcon(GetApplicationIconId());
  CreateTrayIcon();

  if (m_parts.makeStatusList) {
    m_statusList = m_parts.makeStatusList(*this);
  }
  std::shared_ptr<UiKit::Window> list = GetChild(kStatusListId);
  // A template without the list control gets one made here. Either way the control must exist and
  // have its size before the status list's Setup runs below.
  if (!list) {
    list = GetDesktop().Create<UiKit::ReportList>(shared_from_this(), kStatusListId);
  }
  list->SetStyle(list->GetStyle() | UiKit::Style::kChild | UiKit::Style::kVisible | UiKit::Style::kTabStop);
  list->Show(true);
  const UiKit::PixelRect listPlace = DialogToPixels(kStatusListPlace);
  SetControlRect(kStatusListId, listPlace);
  if (auto* report = dynamic_cast<UiKit::ReportList*>(list.get())) {
    report->SetClientSize(listPlace.Width(), listPlace.Height());
  }
  if (m_statusList) {
    m_statusList->Setup();
  }
  UpdateData(false);

  AddAnchor(kStatusListId, kAnchorStretchWidth | kAnchorStretchHeight);
  AddAnchor(kCommandViewLogButton, kAnchorFollowBottom);
  AddAnchor(kStatusTextId, kAnchorStretchWidth | kAnchorFollowBottom);
  AddAnchor(UiKit::kResultCancel, kAnchorFollowRight | kAnchorFollowBottom);
  SaveMinimumSize();
  PlaceAtWorkAreaCorner(*this);

  // The step ends with this block, before StartUp opens one of its own. While the upgrade check
  // runs, ToggleLogin ignores its command and ShowLogin opens no login.
  if (m_parts.checkUpgradeAtStart) {
    ModalStep step(*this);
    m_parts.checkUpgradeAtStart(*this);
  }
  StartUp();

  // StartUp can wait in a login dialog for as long as the person likes, so the periodic work
  // begins only after it.
  SetTimer(kRefreshTimer, m_serverEdition ? kServerRefreshPeriod : kRefreshPeriod);
  SetTimer(kSyncListTimer, kSyncListPeriod);
  SetTimer(kStatisticsTimer, kStatisticsPeriod);
  return true;
}

void CHVXMainForm::CreateTrayIcon() {
  // The old icon is removed before its successor is made; a plain assignment would have both exist
  // while makeTrayIcon runs.
  m_tray.reset();
  if (m_parts.makeTrayIcon) {
    m_tray = m_parts.makeTrayIcon(*this);
  }
}

void CHVXMainForm::StartUp() {
  if (m_serverEdition) {
    ServerLoginLoop(true);
  } else {
    AutoLogin();
  }
  for (const std::shared_ptr<HVXSync::IMirror>& mirror : Mirrors()) {
    const std::wstring path = mirror->GetLocalPath();
    // With the error code is_directory reports failure instead of throwing, so a folder that
    // cannot be examined is treated as missing, as is a path that names a file. A mirror without a
    // path is passed over.
    std::error_code error;
    if (path.empty() || std::filesystem::is_directory(Common::ToFileNameBytes(path), error)) {
      continue;
    }
    ShowSyncFolders();
    UiKit::MessageBox(GetDesktop(), GetId(), FormatAppString(kStrSyncFolderMissing, {path}),
                      GetDesktop().GetResources().ApplicationTitle(), UiKit::kBoxOk);
  }
}

void CHVXMainForm::AutoLogin() {
  if (!m_parts.makeLoginDialog) {
    return;
  }
  const std::shared_ptr<ILoginDialog> dialog = m_parts.makeLoginDialog(m_loginHost);
  if (!dialog) {
    return;
  }
  // The whole login of the start-up is the form's modal step, the remembered one too: a Login or Exit
  // picked from the tray meanwhile would only run once it is over.
  ModalStep step(*this);
  if (!LogInAsRemembered(*dialog)) {
    dialog->DoModal();
  }
  dialog->Close();
}

// Tries the remembered login without showing the dialog. False leaves the asking to the caller:
// AutoLogin runs the dialog it already has, ShowSettings requests a login from the manager. The
// dialog's Close is the caller's duty in both cases.
bool CHVXMainForm::LogInAsRemembered(ILoginDialog& dialog) {
  if (!dialog.IsRememberPassword()) {
    return false;
  }
  const std::wstring memberId = dialog.GetMemberId();
  const std::wstring organization = dialog.GetOrganization();
  std::wstring password = dialog.GetPassword();
  bool loggedIn = false;
  // A remembered login without a member id or password cannot succeed: the person is asked instead of the
  // service being sent an empty login.
  if (!memberId.empty() && !password.empty()) {
    try {
      m_loginHost.Login(memberId, organization, password, false);
      loggedIn = true;
    } catch (const HVXClient::ExLoginFailed&) {
      // The service knows the password no more: kept, it would be tried at every start.
      dialog.ForgetRememberedPassword();
    } catch (const std::runtime_error&) {
      // Not reached or refused for another reason: the dialog asks.
    }
  }
  std::fill(password.begin(), password.end(), L'\0');
  return loggedIn;
}

void CHVXMainForm::ModalStepChanged() {
  if (m_tray) {
    m_tray->MenuChanged();
  }
}

// ---- login ----

void CHVXMainForm::ShowLogin(bool failed) {
  CheckOwner("ShowLogin");
  // The server edition asks through its own loop, but not from inside a modal step: a request
  // arriving then falls to the next test, which only releases the waiters. Each path that opens no
  // login has to release them, or they would go on waiting.
  if (m_serverEdition && !m_modalStep && m_parts.runServerLogin) {
    ServerLoginLoop(false);
    return;
  }
  if (m_modalStep || m_serverEdition || !m_parts.makeLoginDialog) {
    // The start-up's own login is open (or there is no dialog to show): whoever waits for a login gets
    // the state as it is now.
    m_loginHost.ReleaseLoginWaiters();
    return;
  }
  ShowLoginDialog(failed);
}

void CHVXMainForm::ServerLoginLoop(bool assumeLoggedIn) {
  if (!m_parts.runServerLogin) {
    return;
  }
  ModalStep step(*this);
  m_parts.runServerLogin(*this, m_loginHost, assumeLoggedIn);
}

void CHVXMainForm::ShowLoginDialog(bool failed) {
  // A dialog still on screen is merely brought up again, with whatever has been typed in it. The
  // error for a failed login is shown only when a new dialog is about to be made.
  if (!m_loginDialog || !m_loginDialog->HasWindow()) {
    if (failed) {
      ShowError(LoadAppString(kStrLoginIncorrect));
    }
    m_loginDialog = m_parts.makeLoginDialog(m_loginHost);
    if (!m_loginDialog) {
      m_loginHost.ReleaseLoginWaiters();
      return;
    }
  }
  m_loginDialog->ShowModeless();
}

void CHVXMainForm::ToggleLogin() {
  CheckOwner("ToggleLogin");
  // During a modal step the command is dropped, not kept for later.
  if (m_modalStep) {
    return;
  }
  if (m_manager.IsLoggedNoWait()) {
    m_manager.Logoff(false);
  } else {
    ShowLogin(false);
  }
}

// ---- commands ----

void CHVXMainForm::ShowStatus() {
  CheckOwner("ShowStatus");
  UpdateStatusText();
  BringWindowToFront(*this);
}

void CHVXMainForm::UpdateStatusText() {
  std::shared_ptr<HVXClient::Records::MemberInformation> member;
  m_manager.GetMemberInfo(member);
  std::wstring text = LoadAppString(kStrLoggedInAs);
  // A member "anna" of organization "acme" is shown as "anna.acme"; without member information the
  // text for no connection stands in its place.
  text += member ? member->shortname + L"." + member->orgShortname : LoadAppString(kStrNotConnected);
  text += L"\n" + GetProductNameText();
  text += L"\n" + FormatAppString(kStrVersion, {GetVersionText()}) + L"   " + GetBuildDateText();
  if (const std::shared_ptr<UiKit::Window> status = GetChild(kStatusTextId)) {
    status->SetText(text);
  }
}

void CHVXMainForm::ShowSyncFolders() {
  CheckOwner("ShowSyncFolders");
  // Without a login the command only starts one. The folders window does not follow by itself, and
  // the command has to be given again.
  if (!m_manager.IsLoggedNoWait()) {
    ToggleLogin();
    return;
  }
  std::shared_ptr<UiKit::Window> window = GetSyncListWindow();
  if (!window) {
    if (!m_parts.makeSyncListWindow || !(window = m_parts.makeSyncListWindow())) {
      return;
    }
    {
      // Held for the assignment alone. The window is made before the lock is taken, because
      // GetSyncListWindow uses the same mutex and would block if it were called while the window
      // is being built.
      std::lock_guard<std::mutex> lock(m_syncListLock);
      m_syncList = window;
    }
    if (auto* resizable = dynamic_cast<CResizableDialog*>(window.get())) {
      PlaceAtWorkAreaCorner(*resizable);
    }
  }
  BringWindowToFront(*window);
}

void CHVXMainForm::ShowLogWindow() {
  CheckOwner("ShowLogWindow");
  // Unlike m_syncList this pointer has no mutex, so it must stay with the form's own thread;
  // another thread would need a lock as in GetSyncListWindow.
  if (!IsOpen(m_logWindow)) {
    if (!m_parts.makeLogWindow || !(m_logWindow = m_parts.makeLogWindow())) {
      return;
    }
    if (auto* resizable = dynamic_cast<CResizableDialog*>(m_logWindow.get())) {
      PlaceAtWorkAreaCorner(*resizable);
    }
  }
  // The log window reads the log again whenever it is shown.
  if (auto* log = dynamic_cast<CHVXViewSyncLogDlg*>(m_logWindow.get())) {
    log->ShowLog();
    return;
  }
  BringWindowToFront(*m_logWindow);
}

void CHVXMainForm::ShowSettings() {
  CheckOwner("ShowSettings");
  if (!m_parts.runSettings) {
    return;
  }
  // Read before the settings dialog runs, since the dialog may change them and
  // ConfirmLogPathsChange needs the old ones.
  const LogPaths before = m_parts.readLogPaths ? m_parts.readLogPaths() : LogPaths{};
  m_parts.runSettings(*this);
  int answer = m_parts.checkSyncIntervalChanged ? m_parts.checkSyncIntervalChanged() : 0;
  // Only an answer of 0 from the interval check leads to the question about the log paths. An
  // answer of 1 goes straight to the logoff, and another value, such as 2, ends the method with
  // the login untouched.
  if (answer == 0 && m_parts.readLogPaths) {
    answer = m_manager.ConfirmLogPathsChange(before.requestLog, before.detectorLog) ? 1 : 0;
  }
  // Logoff(false) can be declined; the present login then stays and no new one is started.
  if (answer != 1 || !m_manager.Logoff(false)) {
    return;
  }
  // The person asked to log in again: with a remembered login that happens now, as at the start;
  // otherwise the login dialog asks.
  bool loggedIn = false;
  if (m_parts.makeLoginDialog) {
    if (const std::shared_ptr<ILoginDialog> dialog = m_parts.makeLoginDialog(m_loginHost)) {
      loggedIn = LogInAsRemembered(*dialog);
      dialog->Close();
    }
  }
  // Reached without a login dialog as well as after a remembered login that failed, so a confirmed
  // logoff is followed by a request to log in.
  if (!loggedIn) {
    m_manager.RequestLogin(false);
  }
}

void CHVXMainForm::SyncAllNow() {
  for (const std::shared_ptr<HVXSync::IMirror>& mirror : Mirrors()) {
    // Mirrors not set to synchronize automatically are left out, although the command speaks of
    // all.
    if (mirror->IsAutomaticSync()) {
      mirror->SyncNow();
    }
  }
}

void CHVXMainForm::Exit() {
  CheckOwner("Exit");
  if (m_manager.IsLoggedNoWait() && !m_manager.Logoff(false)) {
    return;  // the person kept the transfers running
  }
  std::shared_ptr<UiKit::Window> syncList;
  {
    std::lock_guard<std::mutex> lock(m_syncListLock);
    // Taken out under the lock and destroyed outside it: a call to GetSyncListWindow during the
    // teardown would otherwise wait for a mutex this thread already holds. Such a call now gets
    // null.
    syncList = std::move(m_syncList);
  }
  if (syncList) {
    syncList->Destroy();
  }
  // The form can still receive messages after this, which is one reason why each use of m_tray
  // tests it first.
  m_tray.reset();
  try {
    if (m_parts.stopManager) {
      m_parts.stopManager();
    } else {
      StopManagerThroughPipe();
    }
  } catch (const std::runtime_error&) {
    // No manager listens any more: nothing is left to stop.
  }
}

void CHVXMainForm::ShowLoggedInState() {
  CheckOwner("ShowLoggedInState");
  if (m_tray) {
    m_tray->ShowLoggedInState();
  }
}

void CHVXMainForm::ShowLoggedOffState() {
  CheckOwner("ShowLoggedOffState");
  if (m_tray) {
    m_tray->ShowLoggedOffState();
  }
  if (const std::shared_ptr<UiKit::Window> syncList = GetSyncListWindow()) {
    // The windows are hidden, not destroyed, so the same ones can be shown again after the next
    // login.
    syncList->Show(false);
  }
  Show(false);
  if (IsOpen(m_logWindow)) {
    m_logWindow->Show(false);
  }
}

void CHVXMainForm::SetFolderCommands(std::map<int, std::wstring> commands) {
  CheckOwner("SetFolderCommands");
  m_folderCommands = std::move(commands);
}

void CHVXMainForm::SetRecentCommands(std::map<int, std::wstring> commands) {
  CheckOwner("SetRecentCommands");
  m_recentCommands = std::move(commands);
}

void CHVXMainForm::OpenCommandPath(const std::map<int, std::wstring>& commands, int id) {
  const auto found = commands.find(id);
  // An id without an entry does nothing, for example one picked from a menu whose commands have
  // been replaced in the meantime.
  if (found != commands.end() && m_parts.openPath) {
    m_parts.openPath(found->second);
  }
}

void CHVXMainForm::OnCommand(std::uint16_t id) {
  switch (id) {
    case kCommandStatus: ShowStatus(); return;
    case kCommandSyncFolders: ShowSyncFolders(); return;
    case kCommandSettings: ShowSettings(); return;
    case kCommandViewLog:
    case kCommandViewLogButton: ShowLogWindow(); return;
    case kCommandAbout:
      if (m_parts.runAboutBox) {
        m_parts.runAboutBox(*this);
      }
      return;
    case kCommandToggleLogin: ToggleLogin(); return;
    case kCommandExit: Exit(); return;
    case kCommandSyncAllNow: SyncAllNow(); return;
    case kCommandCloseWindow: Show(false); return;
    default: break;
  }
  // The recent commands are tested first: their ids may also lie above kFirstFolderCommand and
  // would otherwise be looked up in the wrong map.
  if (id >= kFirstRecentCommand) {
    OpenCommandPath(m_recentCommands, id);
  } else if (id >= kFirstFolderCommand) {
    OpenCommandPath(m_folderCommands, id);
  }
}

// ---- messages ----

std::intptr_t CHVXMainForm::WindowProc(const UiKit::Message& message) {
  // The tray icon sees each message first, and one it handles goes no further.
  if (m_tray && m_tray->OnMessage(message)) {
    return 0;
  }
  switch (message.message) {
    case kShowStatusMessage: ShowStatus(); return 0;
    case kLogEventsMessage: OnLogEvents(); return 0;
    case kCancelRowMessage: OnCancelRow(message.lParam); return 0;
    case kShowLoggedInMessage: ShowLoggedInState(); return 0;
    case kShowLoggedOffMessage: ShowLoggedOffState(); return 0;
    case UiKit::kTimerMessage: OnTimer(message.wParam); return 0;
    // Destruction continues to the base class after the form's own cleanup. OK and Cancel go there
    // too, so they never reach OnCommand.
    case UiKit::kDestroyMessage: OnDestroy(); break;
    case UiKit::kCommandMessage: {
      const std::uint16_t id = UiKit::CommandId(message.wParam);
      if (id != UiKit::kResultOk && id != UiKit::kResultCancel) {
        OnCommand(id);
        return 0;
      }
      break;
    }
    default:
      // Registered messages get their numbers at run time and cannot be case labels, so this one
      // is recognized by its name.
      if (message.message >= UiKit::kFirstRegisteredMessage &&
          RegisteredMessageName(message.message) == UiKit::FoldMessageName(L"TaskbarCreated")) {
        CreateTrayIcon();  // the desktop's panel restarted: the icon goes on the new one
        return 0;
      }
      break;
  }
  return CResizableDialog::WindowProc(message);
}

void CHVXMainForm::OnTimer(std::uintptr_t id) {
  // The timers keep running while nobody is logged in; their ticks then do nothing.
  if (!m_manager.IsLoggedNoWait()) {
    return;
  }
  switch (id) {
    case kRefreshTimer: {
      const TransferActivity activity = m_statusList ? m_statusList->Refresh() : TransferActivity{};
      // The reports of finished synchronizations belong to the tray icon: without one they are not
      // written to the log either.
      if (m_tray) {
        m_tray->UpdateTrayState(activity);
        ReportFinishedSyncs();
      }
      break;
    }
    case kSyncListTimer:
      if (const std::shared_ptr<UiKit::Window> syncList = GetSyncListWindow()) {
        // The 1 in wParam sets the timer's refresh apart from the requests made by RefreshSyncList
        // and OnLogEvents, which pass 0.
        syncList->Post({kRefreshMessage, 1, 0});
      }
      break;
    case kStatisticsTimer: LogPeriodicStatistics(); break;
    default: break;
  }
}

void CHVXMainForm::OnLogEvents() {
  std::vector<CHVXReqLogEvent::Event> events;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // The swap keeps the lock short, so threads that add events do not wait while these are
    // handled. Events added meanwhile come with a message of their own.
    events.swap(m_events);
  }
  // Every event of the batch is handled: one that stopped the loop would leave its successors' status
  // rows behind for good.
  for (const CHVXReqLogEvent::Event& event : events) {
    if (m_statusList) {
      m_statusList->CountStatusEvent(event);
    }
    if (event.m_code == kSyncChangesRetrieved) {
      if (const std::shared_ptr<UiKit::Window> syncList = GetSyncListWindow()) {
        // Sent, not posted: the list has refreshed before the next event is handled.
        syncList->Send({kRefreshMessage, 0, 0});
      }
    } else if (event.m_code == kUploadFileError) {
      const auto* failure = dynamic_cast<const HVXClient::ExAPIFailure*>(event.GetException().get());
      // Each path is reported once, however often its upload is refused. It is noted even when
      // there is no tray icon, so an icon made later does not bring the report back.
      if (failure && failure->GetErrorId() == kNotPermitted &&
          std::find(m_notifiedPaths.begin(), m_notifiedPaths.end(), event.GetPath()) == m_notifiedPaths.end()) {
        if (m_tray) {
          LogTrayNotification(Common::FromUtf8(failure->GetMessage()), LoadAppString(kStrReadOnlyUpload));
        }
        m_notifiedPaths.push_back(event.GetPath());
      }
    }
  }
}

void CHVXMainForm::OnCancelRow(std::intptr_t row) {
  // Negative rows are refused before the cast, which would turn -1 into a huge index.
  if (!m_statusList || row < 0) {
    return;
  }
  if (const std::optional<int> operation = m_statusList->GetRowOperationId(static_cast<std::size_t>(row))) {
    m_manager.CancelTransfer(*operation);
  }
}

void CHVXMainForm::OnDestroy() {
  // Unlike Exit, this does not look at the result of the logoff: the window is going in either
  // case.
  if (m_manager.IsLogged()) {
    m_manager.Logoff(true);
  }
  KillTimer(kRefreshTimer);
  KillTimer(kSyncListTimer);
  KillTimer(kStatisticsTimer);
  // The tray icon and the list's rows go with the window, on its thread, not whenever the last holder of
  // the form object lets it go.
  m_tray.reset();
  m_statusList.reset();
}

// ---- log texts ----

void CHVXMainForm::LogTrayNotification(const std::wstring& title, const std::wstring& body) {
  const Common::LogIssuerInformation issuer(LoadAppString(kStrTrayNotification), L"");
  m_manager.LogEvent(issuer, CHVXReqLogEvent::Event(title + L" : " + body));
}

void CHVXMainForm::ReportFinishedSyncs() {
  for (const std::shared_ptr<HVXSync::IMirror>& mirror : Mirrors()) {
    const HVXSync::TransferStatistic counters = mirror->GetTransferStatistic(true);
    // A mirror still at work is passed over until its synchronization is over, and one with
    // nothing to count is not mentioned.
    if (!CountsAnything(counters) || counters.synchronizing) {
      continue;
    }
    // Twelve changed files with no error and no cancelled operation are reported as complete; the
    // same twelve with one cancelled operation are reported as incomplete.
    LogTrayNotification(
        // Files aborted by a stop were not synchronized: such a synchronization did not complete either.
        LoadAppString(counters.errors < 1 && counters.canceledOperations < 1 ? kStrSyncComplete : kStrSyncIncomplete),
        ShortenMiddle(mirror->GetLocalPath(), kShortPathLength) + L"\r\n" + FormatTransferStatistic(counters));
  }
}

void CHVXMainForm::LogPeriodicStatistics() {
  const std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors = Mirrors();
  PeriodicTotals totals;
  bool syncing = false;
  for (const std::shared_ptr<HVXSync::IMirror>& mirror : mirrors) {
    const HVXSync::IMirror::ProgressInfo progress = mirror->GetProgressInfo();
    // The counters are added only for mirrors that are comparing or transferring, but the rates of
    // all mirrors are summed: 300, -1 and 200 give 500.
    if (progress.phase == HVXSync::IMirror::ProgressInfo::kComparing ||
        progress.phase == HVXSync::IMirror::ProgressInfo::kTransferring) {
      syncing = true;
      totals.Add(mirror->GetTransferStatistic(false));
    }
    // A rate not known (-1) adds nothing.
    totals.bytesPerSecond += std::max<std::int64_t>(progress.rate, 0);
  }
  // Idle mirrors alone produce no entry, so the log does not grow every three minutes while
  // nothing happens.
  if (!syncing) {
    return;
  }
  const Common::LogIssuerInformation issuer(LoadAppString(kStrMirror), L"");
  m_manager.LogEvent(issuer, CHVXReqLogEvent::Event(FormatPeriodicStatistics(totals)));
}

void CHVXMainForm::ShowError(const std::wstring& text) {
  UiKit::MessageBox(GetDesktop(), UiKit::kNoWindowId, text, GetDesktop().GetResources().ApplicationTitle(),
                    UiKit::kBoxOk | kBoxIconError);
}

std::vector<std::shared_ptr<HVXSync::IMirror>> CHVXMainForm::Mirrors() {
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  // Asked anew at each call. The returned vector shares ownership, so a mirror stays alive while a
  // caller goes through the list, even if the manager lets it go meanwhile.
  m_manager.GetMirrors(mirrors);
  return mirrors;
}

}  // namespace HVXUi
