/*
 * Keeps the manager's login state and lets callers wait for a login, adds and removes synchronized
 * folders with the user's consent, and passes log events on to the main window and the pipe
 * clients. m_lock guards the login state and the sync engine, m_uiLock the user-interface thread
 * and the accept loop's stopper, m_factsLock what is known of the organization. Login posts to the
 * user-interface thread with m_lock held, so m_lock must not be taken under m_uiLock. Dialogs and
 * service calls run on copies taken under a lock, after it is released.
 */
#include "manager/core/HVXManager.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/Display.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/OverlayStates.h"
#include "manager/core/Settings.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "usertext/ExceptionText.h"

namespace {

using Common::kLocalSeparator;
using Event = CHVXReqLogEvent::Event;

constexpr unsigned kStrTooManyFolders = 1237;
constexpr unsigned kStrAlreadySynced = 1238;
constexpr unsigned kStrMirrorNotFound = 1278;
constexpr unsigned kStrLogPathsChanged = 1315;

constexpr int kEventText = 1;
constexpr int kEventSyncLinkCreated = 13;
constexpr int kEventSyncLinkDeleted = 14;
constexpr int kEventGetOrganizationFailed = 76;

// The local folder with symbolic links, "." and ".." resolved and no trailing separator, so that every
// spelling of one folder compares equal. A part that does not exist (a missing mirror folder) is kept as
// written.
std::wstring CanonicalFolder(const std::wstring& path) {
  std::error_code error;
  // If the path cannot be resolved, it is compared as given; no error reaches the caller.
  const std::filesystem::path canonical =
      std::filesystem::weakly_canonical(std::filesystem::path(Platform::FileNameToBytes(path)), error);
  std::wstring folder = error ? path : Platform::FileNameFromBytes(canonical.string());
  // Stops at one character, so that the root "/" is not cut down to nothing.
  while (folder.size() > 1 && folder.back() == kLocalSeparator) {
    folder.pop_back();
  }
  return folder;
}

// Where a folder lies against a synchronized folder, both canonical. Compared without case, as paths are.
enum class Placement { kApart, kSame, kInside, kAround };

// Tells how `folder` lies against `mirrorRoot`: with the root /a/Sync, /a/Sync/Docs is kInside, /a
// is kAround and /b is kApart. Equality is tested first because the two tests after it also cover
// the same folder.
Placement PlaceFolder(const std::wstring& folder, const std::wstring& mirrorRoot) {
  if (Common::PathEqual()(folder, mirrorRoot)) {
    return Placement::kSame;
  }
  if (Common::FileUtils::IsSameOrSubPath(mirrorRoot, folder, kLocalSeparator)) {
    return Placement::kInside;
  }
  if (Common::FileUtils::IsSameOrSubPath(folder, mirrorRoot, kLocalSeparator)) {
    return Placement::kAround;
  }
  return Placement::kApart;
}

// The full local path of an event's path: a path relative to the root (beginning with the separator)
// or a full path under it.
std::wstring ItemUnderRoot(const std::wstring& root, const std::wstring& eventPath) {
  std::wstring relative = Common::FileUtils::MakeRelativePath(eventPath, root, kLocalSeparator);
  // Leading separators go before the join: with the root /home/a/Sync, "/Docs/x.txt" becomes
  // "Docs/x.txt" and then /home/a/Sync/Docs/x.txt. A path with nothing but separators stands for
  // the root itself.
  const std::size_t start = relative.find_first_not_of(kLocalSeparator);
  relative = start == std::wstring::npos ? std::wstring() : relative.substr(start);
  return relative.empty() ? root : Common::FileUtils::JoinPath(root, relative, kLocalSeparator);
}

// The event codes after which pipe clients are told that one item of a synchronized folder
// changed. Code 43, which concerns the whole root, is handled apart in DispatchLogEvent.
bool IsFolderChangeCode(int code) {
  switch (code) {
    case 3:   // downloaded
    case 8:   // uploaded
    case 9:   // remote folder created
    case 12:  // remote rename
    case 15:  // download begun
    case 17:  // upload begun
      return true;
    default: return false;
  }
}

}  // namespace

CommonHVXManager::CommonHVXManager(std::shared_ptr<HVXUi::IUserInterface> ui, Timing timing)
    : m_ui(std::move(ui)), m_timing(timing), m_notificator(timing.notifications) {}

CommonHVXManager::CommonHVXManager(std::shared_ptr<HVXUi::IUserInterface> ui)
    : CommonHVXManager(std::move(ui), Timing{}) {}

CommonHVXManager::~CommonHVXManager() = default;

void CommonHVXManager::Stop() {
  std::shared_ptr<HVXUi::IMainThread> thread;
  {
    // Forgotten first: nothing posts to a thread that is ending.
    std::lock_guard<std::mutex> lock(m_uiLock);
    thread = std::move(m_mainThread);
  }
  // Waits without m_uiLock, since the ending thread may still call GetMainForm or
  // PostToMainThread, which take it. From here on those two give the placeholder form and false. A
  // thread that overruns the time limit costs a warning, and the stop goes on.
  if (thread) {
    thread->Post({HVXUi::kQuit, 0, 0});
    if (!thread->WaitForEnd(m_timing.uiThreadEnd)) {
      LogEvent(Common::LogIssuerInformation(L"Manager", {}),
               Event(1, Event::Warning, {}, {}, L"The user-interface thread did not end in time"));
    }
  }
  // Stopped last, so that notifications queued while the user-interface thread ends still find the
  // notificator running.
  m_notificator.Stop();
}

// Blocks until somebody is logged in, the login ends or the wait runs out. A call made while a
// login is under way joins it instead of starting a second one. HasApiClient is called with m_lock
// held, here and in WaitLogin, so it must not take that lock.
bool CommonHVXManager::Login() {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_loginInProgress) {
    PostToMainThread(HVXUi::kShowLoginWhileWaiting, 0, 0);
    return WaitLogin(lock);
  }
  if (HasApiClient()) {
    return true;
  }
  // Shortly after a log-off a login is refused without a dialog. The unsigned difference survives
  // the tick counter's wrap: a log-off at 0xFFFFFFF0 and a call at 0x10 are 0x20, or 32
  // milliseconds, apart.
  if (m_loginState == kJustLoggedOff &&
      static_cast<DWORD>(Platform::GetTickCount() - m_logoffTick) < kLoginGuardMilliseconds) {
    return false;
  }
  m_loginState = kLoggedOff;
  // Set before the post, and m_lock stays held until the wait releases it, so a login that ends at
  // once cannot slip past its waiter.
  m_loginInProgress = true;
  if (!PostToMainThread(HVXUi::kShowLogin, 0, 0)) {
    // Nobody can show the login dialog: the login ends here rather than keep its waiters.
    EndLoginInProgress();
    return false;
  }
  return WaitLogin(lock);
}

bool CommonHVXManager::WaitLogin(std::unique_lock<std::mutex>& lock) {
  // The predicate guards against spurious wake-ups. Running out of time does not end the login:
  // m_loginInProgress stays set, and a later Login call joins the same one.
  m_loginCondition.wait_for(lock, m_timing.loginWait, [this] { return !m_loginInProgress; });
  // The end of the wait alone proves nothing, because an aborted login wakes the waiters too; the
  // client and the state must both be there.
  return !m_loginInProgress && HasApiClient() && m_loginState == kLoggedIn;
}

// Ends a login in progress, logging off first if one was complete. A failed log-off stops the
// abort only when it is not silent; a silent one wakes the waiters regardless.
bool CommonHVXManager::AbortLogin(bool silent) {
  bool loggedIn;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    loggedIn = m_loginState == kLoggedIn;
  }
  if (loggedIn && !Logoff(silent) && !silent) {
    return false;
  }
  ReleaseLoginWaiters();
  return true;
}

void CommonHVXManager::ReportLoginStep(LoginStep step) {
  // The step's value doubles as the id of the text shown for it.
  HVXDisplay::instance()->Notify(Event(kEventText, Event::Information, {}, {}, LoadAppString(step)));
}

// Must set the logged-in state before it wakes the waiters, because WaitLogin checks that state
// when it resumes. A repeated call while logged in leaves the state and the main form alone but
// fetches the organization's facts and notifies the clients again.
void CommonHVXManager::CompleteLogin(const std::wstring& organizationId) {
  bool wasLoggedIn;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    wasLoggedIn = m_loginState == kLoggedIn;
  }
  if (!wasLoggedIn) {
    ReportLoginStep(kUpdateUiControls);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      SetLoggedIn();
    }
    GetMainForm()->ShowLoggedInState();
  }
  ReportLoginStep(kCompleteLogin);
  // Waiters go on before the organization is queried, so Login does not wait for those calls. Its
  // callers may therefore still see the earlier organization's facts for a moment.
  ReleaseLoginWaiters();

  const bool readOnly = IsOrganizationReadOnly(organizationId);
  std::vector<std::wstring> features;
  GetFeatures(features);
  SetOrganizationFacts(readOnly, std::move(features));
  // Sent last, so a client that reacts to it finds the new facts in place.
  NotifyClients(std::make_shared<CHVXReqNotifyLogin>());
}

void CommonHVXManager::ReleaseLoginWaiters() {
  std::lock_guard<std::mutex> lock(m_lock);
  EndLoginInProgress();
}

// The caller holds m_lock. Several Login calls may be waiting on the one login, hence notify_all.
void CommonHVXManager::EndLoginInProgress() {
  m_loginInProgress = false;
  m_loginCondition.notify_all();
}

// Runs `forgetLogin` under the lock, so the function must not take that lock itself. It must also
// leave the login state as it is: the state is read right after it to decide whether the main form
// and the open dialogs need to change.
void CommonHVXManager::CompleteLogoff(const std::function<void()>& forgetLogin) {
  try {
    Common::FileUtils::TryRemoveTree(GetTempFolder(), true);
  } catch (const std::exception&) {
    // No temporary folder of this user: nothing to remove.
  }
  bool wasLoggedIn;
  {
    std::lock_guard<std::mutex> lock(GetLock());
    forgetLogin();
    wasLoggedIn = GetLoginState() == kLoggedIn;
  }
  if (wasLoggedIn) {
    GetMainForm()->ShowLoggedOffState();
    GetOpenDialogs().CloseAll();
  }
  {
    // The state changes only after the dialogs are closed, so the guard time in Login counts from
    // the end of the log-off.
    std::lock_guard<std::mutex> lock(GetLock());
    SetJustLoggedOff();
  }
  NotifyClients(std::make_shared<CHVXReqNotifyLogoff>());
}

void CommonHVXManager::SetJustLoggedOff() {
  m_loginState = kJustLoggedOff;
  m_logoffTick = Platform::GetTickCount();
}

// Collects what a client needs to offer synchronization for a folder. The limit, the access rights
// and the kind of drive are reported in fields of their own and do not alter m_canSync.
std::unique_ptr<CHVXResCanSync> CommonHVXManager::CanSync(const std::wstring& path) {
  auto answer = std::make_unique<CHVXResCanSync>();
  try {
    answer->m_canSync = Common::FileStatus(path).IsExistingDirectory();
  } catch (const std::exception&) {
    answer->m_canSync = false;
  }
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  GetMirrors(mirrors);
  const std::wstring folder = CanonicalFolder(path);
  for (const auto& mirror : mirrors) {
    switch (PlaceFolder(folder, CanonicalFolder(mirror->GetLocalPath()))) {
      // A folder that is already synchronized answers true, even if its directory is missing,
      // whereas AddMirror refuses it. A folder inside or around a synchronized one answers false.
      case Placement::kSame: answer->m_canSync = true; break;
      case Placement::kInside:
      case Placement::kAround: answer->m_canSync = false; break;
      case Placement::kApart: break;
    }
  }
  answer->m_limitReached = IsMirrorLimitReached(mirrors.size());
  answer->m_accessDenied = !Common::FileUtils::HasReadWriteAccess(path);
  answer->m_isLocal = Common::FileUtils::IsFixedDrive(path);
  return answer;
}

bool CommonHVXManager::IsMirrorLimitReached(std::size_t mirrorCount) {
  // Compared as unsigned numbers: a negative limit (unknown) is never reached.
  return static_cast<std::uint32_t>(mirrorCount) >= static_cast<std::uint32_t>(GetMaxSyncFolders());
}

// One mirror is enough to set each of the flags, and the newest success among them all is kept. An
// empty list leaves the summary at its defaults apart from loggedIn.
SyncStateSummary SummarizeMirrors(const std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors, bool loggedIn) {
  SyncStateSummary summary;
  for (const auto& mirror : mirrors) {
    const int state = mirror->GetStatus().state;
    summary.errorState |= state == HVXSync::IMirror::kOperationFailed || state == HVXSync::IMirror::kFailedToOpen;
    summary.automaticSync |= mirror->IsAutomaticSync();
    summary.canceledOperations |= mirror->HasCanceledOperations();
    const Common::DateTime lastSuccess = mirror->GetLastSuccessfulSyncTime();
    if (summary.lastSuccessfulSync < lastSuccess) {
      summary.lastSuccessfulSync = lastSuccess;
    }
  }
  summary.loggedIn = loggedIn;
  return summary;
}

void CommonHVXManager::GetSyncStateSummary(SyncStateSummary& summary) {
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  GetMirrors(mirrors);
  summary = SummarizeMirrors(mirrors, IsLoggedNoWait());
}

void CommonHVXManager::AllowSetForegroundWindow() {
  NotifyClients(std::make_shared<CHVXReqNotifyAllowSetForegroundWindow>());
}

// Shows a dialog and blocks until it closes. It is registered in m_openDialogs meanwhile, so that
// it can be closed from outside. `shown` receives the closed dialog, from which AddMirror reads
// the folder choice.
int CommonHVXManager::RunDialog(int id, std::vector<std::wstring> texts, std::shared_ptr<HVXUi::ModalDialog>* shown) {
  const std::shared_ptr<HVXUi::ModalDialog> dialog = m_ui->CreateDialog(id, std::move(texts));
  const int result = HVXUi::RunRegisteredModal(m_openDialogs, dialog);
  if (shown != nullptr) {
    *shown = dialog;
  }
  return result;
}

int CommonHVXManager::AskYesNo(unsigned textId) {
  return m_ui->MessageBox(GetMainForm()->GetWindow(), LoadAppString(textId), LoadAppString(kStrProductName),
                          HVXUi::kMbYesNo | HVXUi::kMbIconQuestion);
}

void CommonHVXManager::BreakSync(const std::shared_ptr<HVXSync::IMirror>& mirror) {
  AllowSetForegroundWindow();
  if (RunDialog(HVXUi::kBreakSyncConfirmDialog, {mirror->GetLocalPath()}) != HVXUi::kIdOk) {
    return;
  }
  // Not under the manager lock: Remove waits for the mirror's threads, and they take that lock to create
  // their service calls.
  mirror->OnLogEvent(Event(kEventSyncLinkDeleted, mirror->GetLocalPath(), mirror->GetRemotePath()));
  mirror->Remove(mirror);
}

void CommonHVXManager::RemoveMirror(const std::wstring& path) {
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  GetMirrors(mirrors);
  for (const auto& mirror : mirrors) {
    // Compared as exact text, without the canonical form AddMirror uses: the path must be spelled
    // as the mirror reports it, or the user is told that there is no such folder.
    if (mirror->GetLocalPath() == path) {
      BreakSync(mirror);
      return;
    }
  }
  AllowSetForegroundWindow();
  m_ui->MessageBox(GetMainForm()->GetWindow(), LoadAppString(kStrMirrorNotFound), LoadAppString(kStrProductName),
                   HVXUi::kMbOk);
}

// Asks only when a viewer wants both directions. Any answer but Yes, closing the dialog included,
// falls back to RemoteToLocal.
int CommonHVXManager::AskTwoWayForViewer(int mode, const std::wstring& permission) {
  if (mode != CHVXReqAddMirror::BothWays || permission != L"VIEWER") {
    return mode;
  }
  return RunDialog(HVXUi::kRestrictedPermissionsDialog, {}) == HVXUi::kIdYes ? CHVXReqAddMirror::BothWays
                                                                             : CHVXReqAddMirror::RemoteToLocal;
}

// Walks the user from choosing a remote folder to a new mirror. The engine is remembered at the
// start and compared again after the last question, because a log-off can happen while a dialog is
// open.
void CommonHVXManager::AddMirror(const std::wstring& path, int mode) {
  std::shared_ptr<HVXSync::ISync> sync;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    sync = m_sync;
  }
  if (!sync) {
    return;
  }
  AllowSetForegroundWindow();
  std::shared_ptr<HVXUi::ModalDialog> chooser;
  if (RunDialog(HVXUi::kSelectFilespaceFolderDialog, {path}, &chooser) != HVXUi::kIdOk || !chooser->GetFolderChoice()) {
    return;
  }
  const HVXUi::FolderChoice choice = *chooser->GetFolderChoice();
  if (choice.filespaceId.empty() || choice.remoteFolder.empty()) {
    return;
  }
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  GetMirrors(mirrors);
  const WindowHandle owner = GetMainForm()->GetWindow();
  // Counted after the chooser has closed, so that folders added while it was open are included.
  if (IsMirrorLimitReached(mirrors.size())) {
    ShowError(owner, LoadAppString(kStrTooManyFolders));
    return;
  }
  // A pipe client may ask without asking CanSync first: a folder that is, lies in or holds a synchronized
  // folder, in any spelling, is refused here too, or two mirrors would sync the same files.
  const std::wstring folder = CanonicalFolder(path);
  for (const auto& mirror : mirrors) {
    if (PlaceFolder(folder, CanonicalFolder(mirror->GetLocalPath())) != Placement::kApart) {
      ShowError(owner, LoadAppString(kStrAlreadySynced));
      return;
    }
  }
  mode = AskTwoWayForViewer(mode, choice.permission);
  {
    // A log-off ends the question (as Cancel) and drops the sync engine: the folder was chosen under a
    // login that is gone, so nothing is made.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sync != sync) {
      return;
    }
  }
  const HVXSync::IMirror::Info info{choice.organizationName, choice.filespaceName, choice.filespaceTitle, {}, {}};
  // Called without m_lock; the local pointer keeps the engine alive even if a log-off drops it
  // now. The folder is passed as the caller wrote it, since the canonical form serves only the
  // comparison.
  const std::shared_ptr<HVXSync::IMirror> mirror = sync->AddMirror(
      path, choice.filespaceId, choice.remoteFolder, info, mode, choice.automaticSync, HasFeature(L"BatchDeletion"));
  if (mirror) {
    mirror->OnLogEvent(Event(kEventSyncLinkCreated, path, choice.remoteFolder));
  }
}

// The first mirror that knows the path answers, and the rest are not asked.
CHVXResIsPathInMirror FindPathInMirrors(const std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors,
                                        const std::wstring& path) {
  for (const auto& mirror : mirrors) {
    const HVXSync::IMirror::PathAnswer answer = mirror->AnswerPath(path);
    if (answer.state != HVXSync::IMirror::kPathUnknown) {
      return CHVXResIsPathInMirror(answer.state, answer.isFolder, answer.isAutomaticSync);
    }
  }
  return CHVXResIsPathInMirror(PathStates::kInNoMirror, false, false);
}

void CommonHVXManager::IsPathInMirror(CHVXResIsPathInMirror& answer, const std::wstring& path) {
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  GetMirrors(mirrors);
  answer = FindPathInMirrors(mirrors, path);
}

// Hands out a copy of the list, so that callers can walk it and show dialogs without the lock.
// Without an engine the list is empty. The caller must not hold m_lock.
void CommonHVXManager::GetMirrors(std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors) {
  std::lock_guard<std::mutex> lock(m_lock);
  mirrors = m_sync ? m_sync->GetMirrors() : std::vector<std::shared_ptr<HVXSync::IMirror>>();
}

void CommonHVXManager::LogEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) {
  // Without a log the event is still dispatched to the form and the clients.
  if (const std::shared_ptr<LogManager> log = GetLog()) {
    log->Write(issuer, event);
  }
  DispatchIssuerEvent(issuer, event);
}

// Only a mirror has a root folder. Any other issuer gives an empty root, which skips the recent
// list and the folder notifications.
void CommonHVXManager::DispatchIssuerEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) {
  const auto* mirror = dynamic_cast<const HVXSync::IMirror*>(&issuer);
  DispatchLogEvent(event, mirror != nullptr ? mirror->GetLocalPath() : std::wstring());
}

void CommonHVXManager::DispatchLogEvent(const CHVXReqLogEvent::Event& event, const std::wstring& root) {
  if (!root.empty()) {
    const std::wstring item = ItemUnderRoot(root, event.m_path);
    // Finished transfers also enter the recent list: code 8 for "/Docs/x.txt" adds the file there
    // and notifies the clients, while code 9 only notifies.
    if (event.m_code == 3 || event.m_code == 8) {
      m_ui->GetRecentList().Add(item);
    }
    if (IsFolderChangeCode(event.m_code)) {
      NotifyClients(std::make_shared<CHVXReqNotifySyncFolderChanged>(root, item, false));
    } else if (event.m_code == 43) {
      NotifyClients(std::make_shared<CHVXReqNotifySyncFolderChanged>(root, root, true));
    }
  }
  // Debug events stay out of the main window, though the folder handling above applies to them as
  // well.
  if (event.m_level != Event::Debug) {
    GetMainForm()->PostLogEvent(event);
  }
}

void CommonHVXManager::AddNotificationClient(std::shared_ptr<CNamedPipeRW> pipe) {
  m_notificator.AddPipe(std::move(pipe));
}

void CommonHVXManager::NotifyClients(std::shared_ptr<CHVXRequestBase> notification) {
  m_notificator.Queue(std::move(notification));
}

// Before the thread starts and after Stop a placeholder form is returned, so callers use the
// result without a null check.
std::shared_ptr<HVXUi::IMainForm> CommonHVXManager::GetMainForm() {
  std::lock_guard<std::mutex> lock(m_uiLock);
  return m_mainThread ? m_mainThread->GetMainForm() : HVXUi::PlaceholderMainForm();
}

std::shared_ptr<HVXUi::IMainThread> CommonHVXManager::GetMainThread() {
  std::lock_guard<std::mutex> lock(m_uiLock);
  return m_mainThread;
}

void CommonHVXManager::StartMainThread(HVXUi::ILoginHost& loginHost) {
  // Started outside the lock, as the new thread may call back into methods that take m_uiLock.
  // Until the assignment below, posts to it return false.
  std::shared_ptr<HVXUi::IMainThread> thread = m_ui->StartMainThread(loginHost);
  std::lock_guard<std::mutex> lock(m_uiLock);
  m_mainThread = std::move(thread);
}

// Returns false when there is no thread or it refuses the message. Posting under m_uiLock keeps
// the order with Stop, which takes the thread away under the same lock: kQuit comes after whatever
// was posted here.
bool CommonHVXManager::PostToMainThread(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  std::lock_guard<std::mutex> lock(m_uiLock);
  return m_mainThread && m_mainThread->Post({message, wParam, lParam});
}

void CommonHVXManager::SetAcceptLoopStopper(std::function<void()> stopper) {
  std::lock_guard<std::mutex> lock(m_uiLock);
  m_acceptLoopStopper = std::move(stopper);
}

void CommonHVXManager::Shutdown() {
  Logoff(true);
  std::function<void()> stopper;
  {
    std::lock_guard<std::mutex> lock(m_uiLock);
    // Copied so that the stopper runs without m_uiLock and may itself call methods that need it.
    stopper = m_acceptLoopStopper;
  }
  if (!stopper) {
    return;
  }
  try {
    stopper();
  } catch (const std::exception&) {
    // The accept loop ends by other means then (command 1, the signals); nothing is left to undo.
  }
}

bool CommonHVXManager::ConfirmLogPathsChange(const std::wstring& requestLogPath, const std::wstring& detectorLogPath) {
  if (!IsLoggedNoWait()) {
    return false;
  }
  Settings& settings = *Settings::Instance();
  // A path that differs only in case counts as unchanged and raises no question, although
  // ClientRequestLog::Reopen compares exactly.
  const bool changed = !Common::PathEqual()(requestLogPath, settings.LoadRequestLogPath()) ||
                       !Common::PathEqual()(detectorLogPath, settings.LoadDetectorLogPath());
  return changed && AskYesNo(kStrLogPathsChanged) == HVXUi::kIdYes;
}

// A failed query is logged and counts as not read-only, so that CompleteLogin can carry on.
bool CommonHVXManager::IsOrganizationReadOnly(const std::wstring& orgId) {
  try {
    HVXClient::Records::OrganizationInfo organization;
    GetOrganization(organization, orgId);
    return organization.readonly;
  } catch (const std::exception& failure) {
    std::shared_ptr<CHVXMainEventHandler> handler;
    GetMainEventHandler(handler);
    const Event event(kEventGetOrganizationFailed, Event::Error, {}, {}, ExceptionToUserText(failure));
    if (handler) {
      handler->LogEvent(event);
    } else {
      // With no event handler at hand, the event goes straight to the manager's log under the
      // handler's issuer name.
      LogEvent(Common::LogIssuerInformation(L"MainEventHandler", {}), event);
    }
    return false;
  }
}

// Replaces both facts in one step, so nothing of the previous organization's features remains. The
// separate lock lets them be read without waiting for m_lock.
void CommonHVXManager::SetOrganizationFacts(bool readOnly, std::vector<std::wstring> features) {
  std::lock_guard<std::mutex> lock(m_factsLock);
  m_currentOrganizationReadOnly = readOnly;
  m_features = std::move(features);
}

bool CommonHVXManager::IsCurrentOrganizationReadOnly() {
  std::lock_guard<std::mutex> lock(m_factsLock);
  return m_currentOrganizationReadOnly;
}

// The name must match exactly, case included; before any facts are stored no feature is found.
bool CommonHVXManager::HasFeature(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(m_factsLock);
  for (const std::wstring& feature : m_features) {
    if (feature == name) {
      return true;
    }
  }
  return false;
}
