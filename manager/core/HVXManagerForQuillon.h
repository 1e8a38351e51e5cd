#pragma once
// The server edition's manager. The sync service, a program of its own, keeps the login to the web
// service, the synchronized folders, the transfers and the log file; this manager is its front end. It has
// no web client and no sync engine: its login, logoff, member, organization and features, its transfers and
// its folders are answers of the service (CQuillonSvcClientManager), and its log hands events to the
// service and views the file the service writes (QuillonSvcLog).
//
// Besides the user-interface thread, a polling thread fetches the service's new log events every second and
// dispatches them as a desktop mirror's events are dispatched: the folder-change notices, the recent list
// and the main form see them alike. They are not written to the log again: the service wrote them.
//
// The user interface is wrapped in the server edition's front end (QuillonFrontEnd.h), which logs in
// through the service at start and on every login request and sends the keep-alive.
//
// Locks: the manager lock (CommonHVXManager::GetLock) guards the member and the login fields. No service
// call is made under it but the logoff's, as the service's answers are bounded by the client's time-out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "common/Threadable.h"
#include "manager/core/HVXManager.h"
#include "manager/core/NotifyHandlers.h"
#include "manager/core/QuillonExtension.h"
#include "manager/core/QuillonFrontEnd.h"
#include "manager/core/QuillonSvcClientManager.h"
#include "manager/core/ServiceController.h"

class CHVXManagerForQuillon final : public CommonHVXManager, public HVXUi::ILoginHost, private Common::Threadable {
 public:
  struct Timing {
    CommonHVXManager::Timing common;
    QuillonFrontEnd::Timing frontEnd;
    // How often the service's log events are fetched.
    std::chrono::milliseconds poll{1000};
    // How often the log viewer reads the service's file.
    std::chrono::milliseconds logRefresh{500};
  };

  // What the manager talks to. The defaults are the real ones.
  struct Parts {
    // The client of the service pipe; default: the process's.
    std::shared_ptr<CQuillonSvcClientManager> service;
    // Starts the service when it is stopped; default: the system's service manager.
    std::shared_ptr<QuillonServiceStarter> starter;
    // Where the engines' handlers and the display find the manager; default: the process's manager.
    ManagerLocator locator;
  };

  // Opens the log viewer on the shared data folder's "sync.log" and starts the user-interface thread and
  // the polling thread. Throws when the data folder cannot be found or the thread cannot start.
  CHVXManagerForQuillon(std::shared_ptr<HVXUi::IUserInterface> ui, Timing timing, Parts parts);
  explicit CHVXManagerForQuillon(std::shared_ptr<HVXUi::IUserInterface> ui);
  ~CHVXManagerForQuillon() override;

  // IHVXManager.
  void GetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension>& extension) override;
  void GetQuillonExtension(std::shared_ptr<IQuillonExtension>& extension) override;
  // The shared stop, then the polling thread ends.
  void Stop() override;
  using CommonHVXManager::Login;
  bool Logoff(bool silent) override;
  // Asks the service; false when it cannot be asked.
  bool IsLogged() override;
  bool IsLoggedNoWait() override;
  void RequestLogin(bool flag) override;
  void GetMemberInfo(std::shared_ptr<HVXClient::Records::MemberInformation>& member) override;
  // The login dialog's (HVXUi::ILoginHost) are the manager's own.
  bool AbortLogin(bool silent) override { return CommonHVXManager::AbortLogin(silent); }
  void ReleaseLoginWaiters() override { CommonHVXManager::ReleaseLoginWaiters(); }
  // The service keeps no limit of the manager's.
  int GetMaxSyncFolders() override;
  std::shared_ptr<LogManager> GetLog() override;
  void CancelTransfer(int operationId) override;
  HVXClient::Settings GetClientSettings() override;
  // The service's running transfers; none when it cannot be asked.
  void GetProgressInfo(std::vector<Common::Observer::Stat>& transfers) override;

  // CommonHVXManager.
  bool HasApiClient() override;
  void GetOrganization(HVXClient::Records::OrganizationInfo& organization, const std::wstring& orgId) override;
  void GetFeatures(std::vector<std::wstring>& features) override;
  void GetMainEventHandler(std::shared_ptr<CHVXMainEventHandler>& handler) override;

  // ILoginHost: the service logs in with what it has, so the credentials of a login dialog are not used.
  void Login(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
             bool force) override;

  // IQuillonExtension::Login.
  void LoginThroughService();

 private:
  class QuillonExtensionImpl;

  // The constructor with the parts resolved.
  CHVXManagerForQuillon(std::shared_ptr<HVXUi::IUserInterface> ui, Timing timing, Parts parts, int);
  void Run() override;
  // Under the manager lock: forgets the service's folders.
  void ReleaseSync() { SetSync(nullptr); }

  // Constant after construction.
  const Timing m_timing;
  const std::shared_ptr<CQuillonSvcClientManager> m_service;
  const std::shared_ptr<QuillonServiceStarter> m_starter;
  std::shared_ptr<CHVXMainEventHandler> m_mainEventHandler;
  std::shared_ptr<CHVXSynMirrorNotifyHandler> m_mirrorNotifyHandler;
  std::shared_ptr<CHVXDisplayNotifyHandler> m_displayNotifyHandler;
  std::shared_ptr<LogManager> m_log;
  std::shared_ptr<IQuillonExtension> m_quillonExtension;

  // Guarded by the manager lock.
  std::shared_ptr<HVXClient::Records::MemberInformation> m_member;

  std::mutex m_pollLock;
  std::condition_variable m_pollCondition;
  bool m_running = true;  // guarded by m_pollLock

  std::mutex m_settingsLock;
  HVXClient::Settings m_clientSettings;  // guarded by m_settingsLock
};
