/*
 * Answers the manager interface from fields the scripting setters fill, with one mutex over the
 * scripted state and one condition variable for logins. Calls that would change something are
 * appended to m_calls, and some also move the scripted state: Logoff changes the login state,
 * CancelTransfer shortens the transfer list. Login and IsLogged meet in WaitLogin, where a caller
 * sleeps until another thread sets a new state through EndLoginLocked. The mutex is not recursive,
 * so methods built on other public methods, such as GetSyncStateSummary, call them without holding
 * it.
 */
#include "manager/core/testing/FakeManager.h"

#include <algorithm>
#include <utility>

#include "ipc/EditionRegistryAccessors.h"
#include "manager/core/HVXSyncLog.h"
#include "platform/Registry.h"

namespace HVXUiTesting {

namespace {

// Keeps the machine and user hives in separate subfolders of the kit's folder, so kits given
// different folders share no settings. The machine hive is passed first, the user hive second.
std::shared_ptr<IRegistryAccessor> OpenHives(const std::filesystem::path& folder) {
  std::shared_ptr<Platform::Registry> registry =
      Platform::CreateRegistry({(folder / "machine" / "registry.db").string(), Platform::HiveSharing::User},
                               {(folder / "user" / "registry.db").string(), Platform::HiveSharing::User});
  return std::make_shared<CHVXERegistryAccessor>(std::move(registry));
}

}  // namespace

// m_log is built from m_mainLogPath, so the path must stay declared before the log in the class:
// members are initialized in declaration order, whatever the order written here.
FakeManager::FakeManager(const std::filesystem::path& folder, std::chrono::milliseconds loginWait)
    : m_loginWait(loginWait),
      m_mainLogPath(folder / "sync.log"),
      m_registry(OpenHives(folder)),
      m_log(std::make_shared<HVXSyncLog>(m_mainLogPath.wstring(), (folder / "debug.log").wstring())) {}

FakeManager::~FakeManager() {
  // A caller still waiting would otherwise wait on a destroyed condition.
  EndLogin(false);
  // Taken only after EndLogin has returned, because EndLogin locks m_lock itself. Each waiter
  // lowers m_loginWaiters and notifies on its way out of WaitLogin, which is what ends the wait
  // below.
  std::unique_lock<std::mutex> lock(m_lock);
  m_loginChanged.wait(lock, [this] { return m_loginWaiters == 0; });
}

// ---- scripting ----

void FakeManager::SetLoginState(LoginState state) {
  std::lock_guard<std::mutex> lock(m_lock);
  EndLoginLocked(state);
}

FakeManager::LoginState FakeManager::GetLoginState() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_loginState;
}

void FakeManager::EndLogin(bool loggedIn) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Without a login in progress this does nothing, so a late EndLogin(false) cannot log off a
  // member who is already logged in; SetLoginState is the unconditional way.
  if (m_loginState == LoginState::LoggingIn) {
    EndLoginLocked(loggedIn ? LoginState::LoggedIn : LoginState::LoggedOff);
  }
}

bool FakeManager::WaitForLoginWaiters(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_lock);
  // A count of 0 is met at once. The waiters' own notifications, on entering and leaving
  // WaitLogin, cause the count to be checked again.
  return m_loginChanged.wait_for(lock, timeout, [&] { return m_loginWaiters >= count; });
}

void FakeManager::SetMember(std::shared_ptr<HVXClient::Records::MemberInformation> member) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_member = std::move(member);
}

void FakeManager::SetOrganization(bool readOnly, std::vector<std::wstring> features) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_readOnly = readOnly;
  m_features = std::move(features);
}

void FakeManager::AddFakeMirror(std::shared_ptr<FakeMirror> mirror) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_mirrors.push_back(std::move(mirror));
}

void FakeManager::SetMaxSyncFolders(int count) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_maxSyncFolders = count;
}

void FakeManager::SetCanSync(const CHVXResCanSync& answer) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_canSync = answer;
}

void FakeManager::SetTransfers(std::vector<Common::Observer::Stat> transfers) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_transfers = std::move(transfers);
}

void FakeManager::SetLogoffAnswer(bool allowed) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_logoffAnswer = allowed;
}

void FakeManager::SetConfirmLogPathsAnswer(bool yes) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_confirmLogPathsAnswer = yes;
}

void FakeManager::SetClientSettings(const HVXClient::Settings& settings) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_clientSettings = settings;
}

void FakeManager::SetMainThread(std::shared_ptr<HVXUi::IMainThread> thread) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_mainThread = std::move(thread);
}

void FakeManager::SetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension> extension) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_zavidazi = std::move(extension);
}

void FakeManager::SetQuillonExtension(std::shared_ptr<IQuillonExtension> extension) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_quillon = std::move(extension);
}

void FakeManager::AddLogListener(LogListener listener) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_logListeners.push_back(std::move(listener));
}

// ---- reading back ----

std::vector<FakeManager::Call> FakeManager::Calls() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_calls;
}

std::vector<std::shared_ptr<CHVXRequestBase>> FakeManager::Notifications() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_notifications;
}

std::vector<std::shared_ptr<CNamedPipeRW>> FakeManager::NotificationClients() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_notificationClients;
}

// ---- logins ----

bool FakeManager::WaitLogin(std::unique_lock<std::mutex>& lock) {
  // The count goes up before the wait and is announced so that WaitForLoginWaiters can see the
  // caller. When no login is in progress, wait_for returns without releasing the lock, so other
  // threads never see that brief increment.
  ++m_loginWaiters;
  m_loginChanged.notify_all();
  m_loginChanged.wait_for(lock, m_loginWait, [this] { return m_loginState != LoginState::LoggingIn; });
  --m_loginWaiters;
  m_loginChanged.notify_all();
  // Reads the state again instead of the result of wait_for: after a timeout the state is still
  // LoggingIn, which gives false and leaves the login in progress for other callers.
  return m_loginState == LoginState::LoggedIn;
}

// Sets any state, not only a final one: Login and RequestLogin also use it to enter LoggingIn. The
// caller holds m_lock, so woken waiters see the new state once that lock is released.
void FakeManager::EndLoginLocked(LoginState state) {
  m_loginState = state;
  m_loginChanged.notify_all();
}

// The caller holds m_lock, which keeps m_calls in the order in which the calls got the lock.
void FakeManager::Record(std::wstring name, std::wstring path, int number) {
  m_calls.push_back(Call{std::move(name), std::move(path), number});
}

bool FakeManager::Login() {
  std::unique_lock<std::mutex> lock(m_lock);
  Record(L"Login");
  switch (m_loginState) {
    case LoginState::LoggedIn: return true;
    case LoginState::JustLoggedOff:
      // Within the guard after a logoff a login is refused.
      return false;
    // The first caller starts the login and then waits like those who find one running. With a
    // test that calls EndLogin(true), LoggedOff becomes LoggingIn here, then LoggedIn, and every
    // waiting Login returns true.
    case LoginState::LoggedOff: EndLoginLocked(LoginState::LoggingIn); break;
    case LoginState::LoggingIn: break;
  }
  return WaitLogin(lock);
}

bool FakeManager::Logoff(bool silent) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Recorded before the answer is looked at, so a refused logoff shows up in Calls too.
  Record(L"Logoff", {}, silent ? 1 : 0);
  if (!silent && !m_logoffAnswer) {
    return false;
  }
  // Only a logged-in member moves to JustLoggedOff. During LoggingIn the state stays as it is and
  // the result is still true; ending a running login is left to AbortLogin.
  if (m_loginState == LoginState::LoggedIn) {
    EndLoginLocked(LoginState::JustLoggedOff);
  }
  return true;
}

bool FakeManager::IsLogged() {
  std::unique_lock<std::mutex> lock(m_lock);
  // Not recorded, as it only asks. It starts no login either: in LoggedOff or JustLoggedOff it
  // returns false at once.
  return WaitLogin(lock);
}

bool FakeManager::IsLoggedNoWait() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_loginState == LoginState::LoggedIn;
}

void FakeManager::RequestLogin(bool flag) {
  std::lock_guard<std::mutex> lock(m_lock);
  Record(L"RequestLogin", {}, flag ? 1 : 0);
  // Starts the login without waiting for its end, and does so from JustLoggedOff too, where Login
  // refuses. The flag is only recorded.
  if (m_loginState != LoginState::LoggedIn) {
    EndLoginLocked(LoginState::LoggingIn);
  }
}

void FakeManager::GetMemberInfo(std::shared_ptr<HVXClient::Records::MemberInformation>& member) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Overwrites the caller's pointer with null while not logged in, so a member from an earlier
  // login does not linger there.
  member = m_loginState == LoginState::LoggedIn ? m_member : nullptr;
}

bool FakeManager::AbortLogin(bool silent) {
  std::lock_guard<std::mutex> lock(m_lock);
  Record(L"AbortLogin", {}, silent ? 1 : 0);
  if (m_loginState == LoginState::LoggedIn) {
    // The scripted logoff answer counts only when a logged-in member would be logged off; a login
    // still in progress is ended without consulting it.
    if (!silent && !m_logoffAnswer) {
      return false;
    }
    EndLoginLocked(LoginState::JustLoggedOff);
  } else if (m_loginState == LoginState::LoggingIn) {
    EndLoginLocked(LoginState::LoggedOff);
  }
  return true;
}

void FakeManager::ReleaseLoginWaiters() {
  std::lock_guard<std::mutex> lock(m_lock);
  Record(L"ReleaseLoginWaiters");
  if (m_loginState == LoginState::LoggingIn) {
    EndLoginLocked(LoginState::LoggedOff);
  }
}

// ---- mirrors and transfers ----

std::unique_ptr<CHVXResCanSync> FakeManager::CanSync(const std::wstring&) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The path plays no part in the answer. Each call gives the caller a copy of its own, so
  // changing it leaves the script untouched.
  return std::make_unique<CHVXResCanSync>(m_canSync);
}

void FakeManager::GetSyncStateSummary(SyncStateSummary& summary) {
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  // GetMirrors and IsLoggedNoWait each take m_lock, so it must not be held here.
  GetMirrors(mirrors);
  summary = SummarizeMirrors(mirrors, IsLoggedNoWait());
}

void FakeManager::BreakSync(const std::shared_ptr<HVXSync::IMirror>& mirror) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A null mirror is recorded with an empty path.
  Record(L"BreakSync", mirror ? mirror->GetLocalPath() : std::wstring());
}

void FakeManager::RemoveMirror(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(m_lock);
  Record(L"RemoveMirror", path);
}

void FakeManager::AddMirror(const std::wstring& path, int mode) {
  std::lock_guard<std::mutex> lock(m_lock);
  Record(L"AddMirror", path, mode);
}

void FakeManager::IsPathInMirror(CHVXResIsPathInMirror& answer, const std::wstring& path) {
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  GetMirrors(mirrors);
  // GetMirrors gives an empty list while not logged in, so the search then runs over no mirrors,
  // whatever the test has added.
  answer = FindPathInMirrors(mirrors, path);
}

void FakeManager::GetMirrors(std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors) {
  std::lock_guard<std::mutex> lock(m_lock);
  mirrors.clear();
  if (m_loginState == LoginState::LoggedIn) {
    mirrors.assign(m_mirrors.begin(), m_mirrors.end());
  }
}

int FakeManager::GetMaxSyncFolders() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_maxSyncFolders;
}

void FakeManager::CancelTransfer(int operationId) {
  std::lock_guard<std::mutex> lock(m_lock);
  Record(L"CancelTransfer", {}, operationId);
  // Takes off every transfer with that id: with ids 3, 7 and 9, CancelTransfer(7) leaves 3 and 9.
  // An unknown id changes nothing but is still recorded.
  std::erase_if(m_transfers, [operationId](const Common::Observer::Stat& transfer) {
    return transfer.id == static_cast<std::uint32_t>(operationId);
  });
}

void FakeManager::GetProgressInfo(std::vector<Common::Observer::Stat>& transfers) {
  std::lock_guard<std::mutex> lock(m_lock);
  transfers = m_transfers;
}

// ---- the rest ----

void FakeManager::GetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension>& extension) {
  std::lock_guard<std::mutex> lock(m_lock);
  extension = m_zavidazi;
}

void FakeManager::GetQuillonExtension(std::shared_ptr<IQuillonExtension>& extension) {
  std::lock_guard<std::mutex> lock(m_lock);
  extension = m_quillon;
}

void FakeManager::Stop() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Only recorded: a login in progress goes on and its waiters keep waiting.
  Record(L"Stop");
}

std::shared_ptr<LogManager> FakeManager::GetLog() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_scriptedLog ? m_scriptedLog : m_log;
}

void FakeManager::SetLog(std::shared_ptr<LogManager> log) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_scriptedLog = std::move(log);
}

void FakeManager::AddNotificationClient(std::shared_ptr<CNamedPipeRW> pipe) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_notificationClients.push_back(std::move(pipe));
}

std::shared_ptr<HVXUi::IMainThread> FakeManager::GetMainThread() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_mainThread;
}

void FakeManager::Shutdown() {
  std::lock_guard<std::mutex> lock(m_lock);
  Record(L"Shutdown");
}

HVXClient::Settings FakeManager::GetClientSettings() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_clientSettings;
}

bool FakeManager::ConfirmLogPathsChange(const std::wstring& requestLogPath, const std::wstring& detectorLogPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Both paths go into the one path field, joined by a bar: "a.log" and "b.log" are recorded as
  // "a.log|b.log".
  Record(L"ConfirmLogPathsChange", requestLogPath + L"|" + detectorLogPath);
  return m_confirmLogPathsAnswer;
}

bool FakeManager::IsCurrentOrganizationReadOnly() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_readOnly;
}

bool FakeManager::HasFeature(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(m_lock);
  // An exact, case-sensitive match against the list last given to SetOrganization, which replaces
  // the earlier one.
  return std::find(m_features.begin(), m_features.end(), name) != m_features.end();
}

void FakeManager::LogEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) {
  // Written to the kit's own log even while SetLog has put another in place for GetLog. m_log is
  // const after construction, so it is read without the lock.
  m_log->Write(issuer, event);
  std::vector<LogListener> listeners;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Works on a copy, so a listener that adds another one does not disturb the loop; the new one
    // is first called for the next event.
    listeners = m_logListeners;
  }
  // Outside the lock: a listener may well ask the manager something.
  for (const LogListener& listener : listeners) {
    listener(issuer, event);
  }
}

void FakeManager::NotifyClients(std::shared_ptr<CHVXRequestBase> notification) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Kept for Notifications only; nothing is sent to the pipes given to AddNotificationClient.
  m_notifications.push_back(std::move(notification));
}

std::shared_ptr<HVXUi::IMainForm> FakeManager::GetMainForm() {
  std::shared_ptr<HVXUi::IMainThread> thread = GetMainThread();
  // Until SetMainThread has supplied a thread, callers get the placeholder form. GetMainThread has
  // already released m_lock, so the thread's GetMainForm runs outside it.
  return thread ? thread->GetMainForm() : HVXUi::PlaceholderMainForm();
}

}  // namespace HVXUiTesting
