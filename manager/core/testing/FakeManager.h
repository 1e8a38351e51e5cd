#pragma once
// A manager the tests of the manager's windows drive: its login state, member, organization, mirrors,
// running transfers and answers are what the test scripts, and every call a window makes that changes
// something is recorded instead of done.
//
// What stays real: the log (the desktop edition's log, writing its files in the kit's folder, so the log
// window reads real lines) and the settings store (registry hives in the kit's folder, read and written
// through the desktop edition's accessor, which the manager's settings record takes).
//
// Logins: IsLogged and Login wait while a login is in progress, as the real manager's callers do, until the
// test ends it (EndLogin, or the window's own AbortLogin / ReleaseLoginWaiters) or the login wait passes;
// WaitForLoginWaiters lets the test see that a caller really blocks before it ends the login.
//
// Threads: every operation may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Observer.h"
#include "ipc/RegistryAccessor.h"
#include "manager/core/HVXManager.h"
#include "manager/core/testing/FakeMirror.h"

namespace HVXUiTesting {

class FakeManager final : public IHVXManager {
 public:
  enum class LoginState { LoggedOff, LoggingIn, LoggedIn, JustLoggedOff };

  // One call of a window that changes something: the operation's name and its arguments.
  struct Call {
    std::wstring name;  // "AddMirror", "BreakSync", "RemoveMirror", "CancelTransfer", "Logoff", ...
    std::wstring path;  // the local folder, when the call names one
    int number = 0;     // the mode, the operation id, or the flag (1 for true)

    friend bool operator==(const Call&, const Call&) = default;
  };

  using LogListener = std::function<void(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event)>;

  // The log files and the registry hives lie in `folder`, which must exist; the kit leaves them there.
  explicit FakeManager(const std::filesystem::path& folder,
                       std::chrono::milliseconds loginWait = std::chrono::seconds(30));
  ~FakeManager() override;
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  // ---- scripting ----

  // Sets the state; leaving LoggingIn wakes every waiter.
  void SetLoginState(LoginState state);
  LoginState GetLoginState() const;
  // Ends the login in progress: logged in or logged off. Wakes every waiter.
  void EndLogin(bool loggedIn);
  // True once `count` callers wait for the login in progress; false when `timeout` passes first.
  bool WaitForLoginWaiters(std::size_t count, std::chrono::milliseconds timeout);
  // Given by GetMemberInfo while logged in.
  void SetMember(std::shared_ptr<HVXClient::Records::MemberInformation> member);
  void SetOrganization(bool readOnly, std::vector<std::wstring> features);
  // Given by GetMirrors while logged in, in the order added.
  void AddFakeMirror(std::shared_ptr<FakeMirror> mirror);
  void SetMaxSyncFolders(int count);
  // Given by CanSync for every path; "not possible" until set.
  void SetCanSync(const CHVXResCanSync& answer);
  // The running transfers; CancelTransfer takes the one it names off the list.
  void SetTransfers(std::vector<Common::Observer::Stat> transfers);
  // The answers of a non-silent Logoff and of ConfirmLogPathsChange (both true until set).
  void SetLogoffAnswer(bool allowed);
  void SetConfirmLogPathsAnswer(bool yes);
  void SetClientSettings(const HVXClient::Settings& settings);
  void SetMainThread(std::shared_ptr<HVXUi::IMainThread> thread);
  void SetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension> extension);
  void SetQuillonExtension(std::shared_ptr<IQuillonExtension> extension);
  // Called for every event the manager logs, after the log has it.
  void AddLogListener(LogListener listener);
  // Given by GetLog in place of the real log (null: the real log again).
  void SetLog(std::shared_ptr<LogManager> log);

  // ---- reading back ----

  std::vector<Call> Calls() const;
  std::vector<std::shared_ptr<CHVXRequestBase>> Notifications() const;
  std::vector<std::shared_ptr<CNamedPipeRW>> NotificationClients() const;
  // The settings store the manager's settings read: Settings(kit.Registry(), Settings::Edition::Desktop).
  std::shared_ptr<IRegistryAccessor> Registry() const { return m_registry; }
  std::filesystem::path MainLogPath() const { return m_mainLogPath; }

  // ---- IHVXManager ----

  void GetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension>& extension) override;
  void GetQuillonExtension(std::shared_ptr<IQuillonExtension>& extension) override;
  void Stop() override;
  bool Login() override;
  bool Logoff(bool silent) override;
  bool IsLogged() override;
  bool IsLoggedNoWait() override;
  void RequestLogin(bool flag) override;
  void GetMemberInfo(std::shared_ptr<HVXClient::Records::MemberInformation>& member) override;
  bool AbortLogin(bool silent) override;
  void ReleaseLoginWaiters() override;
  std::unique_ptr<CHVXResCanSync> CanSync(const std::wstring& path) override;
  void GetSyncStateSummary(SyncStateSummary& summary) override;
  void BreakSync(const std::shared_ptr<HVXSync::IMirror>& mirror) override;
  void RemoveMirror(const std::wstring& path) override;
  void AddMirror(const std::wstring& path, int mode) override;
  void IsPathInMirror(CHVXResIsPathInMirror& answer, const std::wstring& path) override;
  void GetMirrors(std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors) override;
  int GetMaxSyncFolders() override;
  std::shared_ptr<LogManager> GetLog() override;
  void AddNotificationClient(std::shared_ptr<CNamedPipeRW> pipe) override;
  void CancelTransfer(int operationId) override;
  std::shared_ptr<HVXUi::IMainThread> GetMainThread() override;
  void Shutdown() override;
  HVXClient::Settings GetClientSettings() override;
  bool ConfirmLogPathsChange(const std::wstring& requestLogPath, const std::wstring& detectorLogPath) override;
  void GetProgressInfo(std::vector<Common::Observer::Stat>& transfers) override;
  bool IsCurrentOrganizationReadOnly() override;
  bool HasFeature(const std::wstring& name) override;

  // ---- IManagerEvents ----

  void LogEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) override;
  void NotifyClients(std::shared_ptr<CHVXRequestBase> notification) override;
  std::shared_ptr<HVXUi::IMainForm> GetMainForm() override;

 private:
  // Waits under `lock` while a login is in progress (at most the login wait); then whether logged in.
  bool WaitLogin(std::unique_lock<std::mutex>& lock);
  // Under m_lock.
  void Record(std::wstring name, std::wstring path = {}, int number = 0);
  void EndLoginLocked(LoginState state);

  const std::chrono::milliseconds m_loginWait;
  const std::filesystem::path m_mainLogPath;
  const std::shared_ptr<IRegistryAccessor> m_registry;
  const std::shared_ptr<LogManager> m_log;

  mutable std::mutex m_lock;
  std::condition_variable m_loginChanged;  // the state changed, or a waiter came or went
  // Guarded by m_lock.
  LoginState m_loginState = LoginState::LoggedOff;
  std::size_t m_loginWaiters = 0;
  std::shared_ptr<HVXClient::Records::MemberInformation> m_member;
  bool m_readOnly = false;
  std::vector<std::wstring> m_features;
  std::vector<std::shared_ptr<FakeMirror>> m_mirrors;
  int m_maxSyncFolders = -1;
  CHVXResCanSync m_canSync;
  std::vector<Common::Observer::Stat> m_transfers;
  bool m_logoffAnswer = true;
  bool m_confirmLogPathsAnswer = true;
  HVXClient::Settings m_clientSettings;
  std::shared_ptr<HVXUi::IMainThread> m_mainThread;
  std::shared_ptr<IHVXZavidaziExtension> m_zavidazi;
  std::shared_ptr<IQuillonExtension> m_quillon;
  std::vector<LogListener> m_logListeners;
  std::shared_ptr<LogManager> m_scriptedLog;
  std::vector<Call> m_calls;
  std::vector<std::shared_ptr<CHVXRequestBase>> m_notifications;
  std::vector<std::shared_ptr<CNamedPipeRW>> m_notificationClients;
};

}  // namespace HVXUiTesting
