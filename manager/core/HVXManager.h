#pragma once
// The manager as every part of the manager program reaches it: the pipe dispatcher, the user interface,
// the engines' notify handlers and the two editions themselves.
//
// IHVXManager is the whole surface. CommonHVXManager implements what both editions share: the
// synchronized folders (add, remove, break, the path states and the state summary), the log and
// notification plumbing, the login request with its guard after a logoff, the confirmations and stopping
// the user-interface thread. The desktop and the server edition derive from it and do the rest.
//
// Locks: the manager lock (GetLock, not recursive) guards the sync object and the login fields; WaitLogin
// sleeps on a condition bound to it. It is never held while a mirror is removed or a dialog shows. A second lock guards
// the user-interface thread's pointer; it is taken after the manager lock, never before it. Operations
// that show a dialog block their caller until the user answers.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Observer.h"
#include "ipc/NamedPipe.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/records/Member.h"
#include "ipc/records/Organization.h"
#include "manager/core/LogManager.h"
#include "manager/core/NotifyHandlers.h"
#include "manager/core/PipeNotificator.h"
#include "manager/core/UserInterface.h"
#include "platform/Types.h"
#include "sync/IMirror.h"
#include "sync/ISync.h"
#include "webapi/transport/Settings.h"

// The editions' own extensions: the desktop edition's operations for the namespace extension, and the
// server edition's front end of its sync service.
class IHVXZavidaziExtension;
class IQuillonExtension;

// What the tray icon and the status window show of all synchronized folders together.
struct SyncStateSummary {
  bool errorState = false;          // a mirror's operation failed, or a mirror cannot be opened
  bool canceledOperations = false;  // a mirror's last synchronization was cut short: it is incomplete
  bool automaticSync = false;       // a mirror synchronizes automatically
  bool loggedIn = false;
  Common::DateTime lastSuccessfulSync;  // the latest over all mirrors; all zero when none has one
};

// The summary of these mirrors for a manager that is (or is not) logged in.
SyncStateSummary SummarizeMirrors(const std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors, bool loggedIn);
// The state of `path` in the first of the mirrors that knows it; state 1 when none does.
CHVXResIsPathInMirror FindPathInMirrors(const std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors,
                                        const std::wstring& path);

class IHVXManager : public IManagerEvents {
 public:
  ~IHVXManager() override = default;

  // Empty in the server edition.
  virtual void GetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension>& extension) = 0;
  // Empty in the desktop edition.
  virtual void GetQuillonExtension(std::shared_ptr<IQuillonExtension>& extension) = 0;
  // Ends the manager's threads.
  virtual void Stop() = 0;
  // Asks for a login (the user-interface thread shows the login dialog) and waits for its end; true when
  // logged in then.
  virtual bool Login() = 0;
  // A non-silent logoff may ask the user and be refused (false).
  virtual bool Logoff(bool silent) = 0;
  // Waits while a login is in progress, then answers.
  virtual bool IsLogged() = 0;
  virtual bool IsLoggedNoWait() = 0;
  // Marks a login in progress and asks the user-interface thread for the login dialog.
  virtual void RequestLogin(bool flag) = 0;
  // Empty when not logged in.
  virtual void GetMemberInfo(std::shared_ptr<HVXClient::Records::MemberInformation>& member) = 0;
  // Logs off if needed, ends the login in progress and wakes its waiters.
  virtual bool AbortLogin(bool silent) = 0;
  // Ends the login in progress and wakes its waiters.
  virtual void ReleaseLoginWaiters() = 0;
  // May the local folder be synchronized?
  virtual std::unique_ptr<CHVXResCanSync> CanSync(const std::wstring& path) = 0;
  virtual void GetSyncStateSummary(SyncStateSummary& summary) = 0;
  // Asks the user, then removes the mirror.
  virtual void BreakSync(const std::shared_ptr<HVXSync::IMirror>& mirror) = 0;
  // BreakSync of the mirror of this local folder.
  virtual void RemoveMirror(const std::wstring& path) = 0;
  // Lets the user choose a filespace folder for the local folder and synchronizes the two. `mode`:
  // CHVXReqAddMirror::Mode.
  virtual void AddMirror(const std::wstring& path, int mode) = 0;
  // The state of a local path for the overlay icons.
  virtual void IsPathInMirror(CHVXResIsPathInMirror& answer, const std::wstring& path) = 0;
  // The mirrors, empty while logged off.
  virtual void GetMirrors(std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors) = 0;
  // How many synchronized folders the organization allows; negative when that cannot be read.
  virtual int GetMaxSyncFolders() = 0;
  virtual std::shared_ptr<LogManager> GetLog() = 0;
  virtual void AddNotificationClient(std::shared_ptr<CNamedPipeRW> pipe) = 0;
  // Aborts one running transfer.
  virtual void CancelTransfer(int operationId) = 0;
  // Null while no user-interface thread runs.
  virtual std::shared_ptr<HVXUi::IMainThread> GetMainThread() = 0;
  // A client's stop request: a silent logoff, then the pipe server's accept loop ends.
  virtual void Shutdown() = 0;
  virtual HVXClient::Settings GetClientSettings() = 0;
  // Asks the user whether changed log paths may take effect by logging in again; true for Yes.
  virtual bool ConfirmLogPathsChange(const std::wstring& requestLogPath, const std::wstring& detectorLogPath) = 0;
  // The running transfers.
  virtual void GetProgressInfo(std::vector<Common::Observer::Stat>& transfers) = 0;
  virtual bool IsCurrentOrganizationReadOnly() = 0;
  // The current organization offers the feature (exact name).
  virtual bool HasFeature(const std::wstring& name) = 0;
};

class CommonHVXManager : public IHVXManager {
 public:
  enum LoginState : int { kLoggedOff = 0, kLoggedIn = 1, kJustLoggedOff = 2 };

  // A login asked for within this many milliseconds after a logoff is refused.
  static constexpr DWORD kLoginGuardMilliseconds = 2001;

  struct Timing {
    // The longest one caller waits for a login in progress to end. The login stays in progress after
    // that (the dialog may still be open); the caller is answered "not logged in".
    std::chrono::milliseconds loginWait{std::chrono::minutes(10)};
    // The longest Stop waits for the user-interface thread to end.
    std::chrono::milliseconds uiThreadEnd{std::chrono::seconds(30)};
    CPipeNotificator::Timing notifications;
  };

  // Starts the notification fan-out. `ui` shows the dialogs and message boxes.
  CommonHVXManager(std::shared_ptr<HVXUi::IUserInterface> ui, Timing timing);
  explicit CommonHVXManager(std::shared_ptr<HVXUi::IUserInterface> ui);
  ~CommonHVXManager() override;
  CommonHVXManager(const CommonHVXManager&) = delete;
  CommonHVXManager& operator=(const CommonHVXManager&) = delete;

  void Stop() override;
  bool Login() override;
  // Logged in: logs off first (a refused non-silent logoff ends here with false). Then ends the login in
  // progress and wakes its waiters.
  bool AbortLogin(bool silent) override;
  void ReleaseLoginWaiters() override;
  std::unique_ptr<CHVXResCanSync> CanSync(const std::wstring& path) override;
  void GetSyncStateSummary(SyncStateSummary& summary) override;
  void BreakSync(const std::shared_ptr<HVXSync::IMirror>& mirror) override;
  void RemoveMirror(const std::wstring& path) override;
  void AddMirror(const std::wstring& path, int mode) override;
  void IsPathInMirror(CHVXResIsPathInMirror& answer, const std::wstring& path) override;
  void GetMirrors(std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors) override;
  void LogEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) override;
  void AddNotificationClient(std::shared_ptr<CNamedPipeRW> pipe) override;
  void NotifyClients(std::shared_ptr<CHVXRequestBase> notification) override;
  std::shared_ptr<HVXUi::IMainForm> GetMainForm() override;
  std::shared_ptr<HVXUi::IMainThread> GetMainThread() override;
  void Shutdown() override;
  bool ConfirmLogPathsChange(const std::wstring& requestLogPath, const std::wstring& detectorLogPath) override;
  bool IsCurrentOrganizationReadOnly() override;
  bool HasFeature(const std::wstring& name) override;

  // A web API client (or the service connection) exists. Under the manager lock.
  virtual bool HasApiClient() = 0;
  // Called with the manager lock held through `lock`: while a login is in progress, waits for its end
  // (at most Timing::loginWait, the lock released meanwhile); then answers whether a client exists and
  // the state is "logged in".
  virtual bool WaitLogin(std::unique_lock<std::mutex>& lock);
  // Fetches one organization; throws the call's failure.
  virtual void GetOrganization(HVXClient::Records::OrganizationInfo& organization, const std::wstring& orgId) = 0;
  // The current organization's features.
  virtual void GetFeatures(std::vector<std::wstring>& features) = 0;
  // The issuer of the manager's own events.
  virtual void GetMainEventHandler(std::shared_ptr<CHVXMainEventHandler>& handler) = 0;
  std::mutex& GetLock() { return m_lock; }

  // Starts the user-interface thread; its login dialog reports to `loginHost`. Throws what the interface
  // throws when the thread cannot start.
  void StartMainThread(HVXUi::ILoginHost& loginHost);
  // Posts a message to the user-interface thread; false without one or once it has ended.
  bool PostToMainThread(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
  // The organization may only be read. A failing call is logged (event 76) and counts as not read-only.
  bool IsOrganizationReadOnly(const std::wstring& orgId);
  // What ends the pipe server's accept loop the way its stop command does; Shutdown calls it. Set by
  // the program's start-up.
  void SetAcceptLoopStopper(std::function<void()> stopper);

 protected:
  // For the editions; each under the manager lock.
  void SetSync(std::shared_ptr<HVXSync::ISync> sync) { m_sync = std::move(sync); }
  const std::shared_ptr<HVXSync::ISync>& GetSync() const { return m_sync; }
  bool IsLoginInProgress() const { return m_loginInProgress; }
  void SetLoginInProgress() { m_loginInProgress = true; }
  // Ends the login in progress and wakes every caller waiting in WaitLogin.
  void EndLoginInProgress();
  int GetLoginState() const { return m_loginState; }
  void SetLoggedIn() { m_loginState = kLoggedIn; }
  // A logoff: the login guard starts now.
  void SetJustLoggedOff();

  // At every login: the organization's read-only flag and its features. Any thread.
  void SetOrganizationFacts(bool readOnly, std::vector<std::wstring> features);

  // The steps of a login, as the main form's status texts (string ids).
  enum LoginStep : unsigned {
    kPrepareLogin = 1307,
    kLoggedInRequestAccount = 1308,
    kCreatingSyncObjects = 1309,
    kUpdateUiControls = 1310,
    kCompleteLogin = 1311,
  };
  static void ReportLoginStep(LoginStep step);
  // The end both editions' logins share, once the service took the login, the member is known and the
  // sync objects exist: the logged-in state (shown when it was not in effect yet), the login's waiters
  // released, the organization's facts, and every client told. On the login's thread.
  void CompleteLogin(const std::wstring& organizationId);
  // The end both editions' logoffs share, once the login's objects are dropped: the user's temporary folder
  // removed, the login's own data forgotten (`forgetLogin`, run under the manager lock), the logged-off state
  // shown and the login's dialogs closed when a login was in effect, the login guard started, and every
  // client told. A step that throws ends it; the caller reaches the logged-off state whatever failed.
  void CompleteLogoff(const std::function<void()>& forgetLogin);

  HVXUi::IUserInterface& GetUserInterface() { return *m_ui; }
  COpenDialogsHolder& GetOpenDialogs() { return m_openDialogs; }

  // Hands the event to the log and, for a mirror's event, queues the folder-change notices.
  void DispatchIssuerEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event);
  // `root`: the local folder of the mirror that issued the event, empty for other issuers.
  void DispatchLogEvent(const CHVXReqLogEvent::Event& event, const std::wstring& root);

  // Shows the dialog registered in the open dialogs and returns its result.
  int RunDialog(int id, std::vector<std::wstring> texts, std::shared_ptr<HVXUi::ModalDialog>* shown = nullptr);
  // A Yes/No question with the string `textId` in a message box on the main form.
  int AskYesNo(unsigned textId);

 private:
  // The mirror count has reached the organization's limit (a negative limit never is reached).
  bool IsMirrorLimitReached(std::size_t mirrorCount);
  // The mode of a two-way mirror on a filespace where the member only views.
  int AskTwoWayForViewer(int mode, const std::wstring& permission);
  void AllowSetForegroundWindow();

  const std::shared_ptr<HVXUi::IUserInterface> m_ui;
  const Timing m_timing;

  COpenDialogsHolder m_openDialogs;

  std::mutex m_factsLock;
  std::vector<std::wstring> m_features;       // guarded by m_factsLock
  bool m_currentOrganizationReadOnly = true;  // guarded by m_factsLock

  std::mutex m_lock;  // the manager lock
  std::condition_variable m_loginCondition;
  // Guarded by m_lock.
  std::shared_ptr<HVXSync::ISync> m_sync;
  bool m_loginInProgress = false;
  int m_loginState = kLoggedOff;
  DWORD m_logoffTick = 0;

  CPipeNotificator m_notificator;

  std::mutex m_uiLock;
  std::shared_ptr<HVXUi::IMainThread> m_mainThread;  // guarded by m_uiLock
  std::function<void()> m_acceptLoopStopper;         // guarded by m_uiLock
};
