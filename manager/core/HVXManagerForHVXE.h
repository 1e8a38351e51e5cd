#pragma once
// The desktop edition's manager: the credential login against the service and the logoff with its
// confirmations, the web API client of each login, the two engines it creates after each login (the sync
// set and the open-file cache), the member record and the organization's folder limit, and the wrappers
// through which every web API call of the desktop edition is made.
//
// Login and logoff, as the user sees them:
// - A login is in progress from the moment a login is asked for (the shared Login, RequestLogin, or the
//   login dialog's Login) until it succeeds (ReleaseLoginWaiters) or the user gives up (AbortLogin). A
//   failed Login leaves it in progress: the dialog asks again or aborts. Meanwhile IsLogged and every
//   call wrapper wait.
// - Login: "login" within Timing::login, then "getmember" within Timing::getMember, then the engines;
//   the waiters wake; then the organization's read-only flag and features are read and the notification
//   clients hear of the login. A failure after the service accepted the credentials logs off at the
//   service before the client is dropped.
// - Logoff: unless silent, asks the user while transfers or calls run or files wait for upload; then
//   drops the login's objects, removes the temporary folder, and refuses logins for two seconds.
//
// Locks: the manager lock (CommonHVXManager::GetLock) guards every field the login sets (client, cache,
// sync, member, folder limit, the sync objects' counters) as well as the login state. It is never held
// while a service call runs, an engine stops or a dialog shows: the engines' threads take it to create
// their calls, so a stop under it could wait for ever.
//
// Secrets: the password is never logged, never part of an event, an error text or a description. The
// manager's copies are wiped as soon as the client took its own, which it keeps for its automatic
// logins again until it is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/Observer.h"
#include "common/Operation.h"
#include "ipc/records/Member.h"
#include "manager/core/ClientSettings.h"
#include "manager/core/HVXManager.h"
#include "manager/core/NotifyHandlers.h"
#include "manager/core/ZavidaziExtension.h"
#include "sync/ISync.h"
#include "sync/ServiceCalls.h"
#include "sync/SyncSettings.h"
#include "sync/simplesync/CacheActions.h"
#include "sync/simplesync/SimpleSync.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/methods/CallFactory.h"
#include "webapi/transport/Client.h"
#include "webapi/transport/RetryPolicy.h"
#include "webapi/transport/Settings.h"

// The open-file cache's report of its events: into the manager's log.
class CHVXSimpleSyncNotifyHandler final : public SimpleSync::SimpleSync::NotifyHandler {
 public:
  explicit CHVXSimpleSyncNotifyHandler(ManagerLocator locator) : m_locator(std::move(locator)) {}
  void OnEvent(SimpleSync::SimpleSync& source, const CHVXReqLogEvent::Event& event) override;

 private:
  const ManagerLocator m_locator;
};

class CHVXManagerForHVXE final : public CommonHVXManager, public HVXUi::ILoginHost {
 public:
  using MemberRecord = HVXClient::API<wchar_t>::GetMemberImpl::Result;

  struct Timing {
    CommonHVXManager::Timing common;
    // The longest the "login" call may take.
    std::chrono::milliseconds login{10000};
    // The longest the "getmember" call after it may take.
    std::chrono::milliseconds getMember{5000};
    // The longest the "logoff" call may take: a dead network must not hold a logoff or the stop for the
    // client's API time-out.
    std::chrono::milliseconds logoffCall{5000};
    // The longest the stop waits for the list windows to close.
    std::chrono::milliseconds listWindowsEnd{5000};
    // The pause before a download that failed or broke off is sent again (the engine's and the downloads
    // to a file).
    std::chrono::milliseconds retryPause{HVXClient::ApiMethod2RetryPolicy::kDefaultPause};
  };

  // What the manager builds its engines and its clients with. The defaults are the real ones.
  struct Parts {
    // The web API client's configuration at each login.
    std::function<HVXClient::Settings()> clientSettings = [] { return BuildClientSettings(true); };
    // The sync set of a login.
    std::function<std::shared_ptr<HVXSync::ISync>(HVXSync::ISync::NotifyHandler*, HVXSync::IServiceCalls*,
                                                  std::shared_ptr<Common::Observer>, const std::wstring&,
                                                  const HVXSync::SyncSettings&)>
        createSync = [](HVXSync::ISync::NotifyHandler* handler, HVXSync::IServiceCalls* calls,
                        std::shared_ptr<Common::Observer> observer, const std::wstring& folder,
                        const HVXSync::SyncSettings& settings) {
          return HVXSync::CreateSync(handler, calls, std::move(observer), folder, settings);
        };
    // The work behind the open-file cache; without it, the work against the service on the login's client.
    // One that gives null runs the login without the cache.
    std::function<std::unique_ptr<SimpleSync::CacheActions>()> cacheActions;
    // Where the engines and the display find the manager; default: the process's manager.
    ManagerLocator locator;
  };

  // Builds the manager and starts the user-interface thread. Throws when the data folder cannot be made
  // (the service's address is not configured) or the thread cannot start.
  CHVXManagerForHVXE(std::shared_ptr<HVXUi::IUserInterface> ui, Timing timing, Parts parts);
  explicit CHVXManagerForHVXE(std::shared_ptr<HVXUi::IUserInterface> ui);
  // Drops the login's objects (without a call to the service), then the rest.
  ~CHVXManagerForHVXE() override;

  // The desktop edition's services for the shell libraries as the manager drives them: it hands them out,
  // empties their listing caches after a change on the service, and stops and shuts them down (the
  // implementation, HVXZavidaziExtensionImpl, is in ZavidaziExtensionImpl.h).
  class Extension : public IHVXZavidaziExtension {
   public:
    // Empties the plain and the fast listing cache.
    virtual void InvalidateDirCache() = 0;
    // Closes the list windows and aborts the background fast listing.
    virtual void Stop() = 0;
    // Ends the background fast listing and waits for the workers that call back into the manager (after
    // the manager's stop).
    virtual void Shutdown() = 0;
  };
  class HVXZavidaziExtensionImpl;

  // IHVXManager.
  void GetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension>& extension) override;
  // Closes the list windows and ends the extension's background listing first.
  void Stop() override;
  void GetQuillonExtension(std::shared_ptr<IQuillonExtension>& extension) override;
  using CommonHVXManager::Login;
  bool Logoff(bool silent) override;
  bool IsLogged() override;
  bool IsLoggedNoWait() override;
  // Drops the client, marks a login in progress and asks the user-interface thread for the login dialog
  // (wParam 1 with `flag`).
  void RequestLogin(bool flag) override;
  void GetMemberInfo(std::shared_ptr<HVXClient::Records::MemberInformation>& member) override;
  // The login dialog's (HVXUi::ILoginHost) are the manager's own.
  bool AbortLogin(bool silent) override { return CommonHVXManager::AbortLogin(silent); }
  void ReleaseLoginWaiters() override { CommonHVXManager::ReleaseLoginWaiters(); }
  // The organization's limit, read once per login; -1 while not known (no member, or the call failed; a
  // later call tries again).
  int GetMaxSyncFolders() override;
  std::shared_ptr<LogManager> GetLog() override;
  void NotifyClients(std::shared_ptr<CHVXRequestBase> notification) override;
  void CancelTransfer(int operationId) override;
  HVXClient::Settings GetClientSettings() override;
  void GetProgressInfo(std::vector<Common::Observer::Stat>& transfers) override;

  // CommonHVXManager.
  bool HasApiClient() override;
  void GetOrganization(HVXClient::Records::OrganizationInfo& organization, const std::wstring& orgId) override;
  void GetFeatures(std::vector<std::wstring>& features) override;
  void GetMainEventHandler(std::shared_ptr<CHVXMainEventHandler>& handler) override;

  // The credential login, run on the login dialog's thread. Throws the failure (ExLoginFailed, ExAbort
  // when a time limit passed, ...) after dropping what it made; the login stays in progress then. The
  // password is the caller's to wipe.
  void Login(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
             bool force) override;

  // The web API call wrappers. Each waits while a login is in progress and raises Common::ExAbort when no
  // login is in effect then. A call keeps the client it was made on alive until the call is destroyed,
  // so a logoff meanwhile never leaves it with a dangling client.
  template <class Impl>
  using Call = HVXClient::APIMethod<Impl, HVXClient::Client::kTicketAndRelogin>;

  // A new call, not begun.
  template <class Impl>
  std::shared_ptr<Call<Impl>> CreateAPIMethod(const typename Impl::Params& params,
                                              std::shared_ptr<HVXClient::IAPIMethodRetryPolicy> policy = nullptr) {
    std::shared_ptr<HVXClient::Client> client = TakeClientForCall();
    auto call = std::make_shared<Call<Impl>>(client.get(), params, std::move(policy));
    return HVXClient::WithClientLease(std::move(call), std::move(client));
  }
  // A call run to its end; its failure is raised.
  template <class Impl>
  std::shared_ptr<Call<Impl>> RunAPIMethod(const typename Impl::Params& params) {
    std::shared_ptr<Call<Impl>> call = CreateAPIMethod<Impl>(params);
    Common::RunSync(*call);
    return call;
  }
  // RunAPIMethod counted in the running calls; a success empties the listing caches.
  template <class Impl>
  std::shared_ptr<Call<Impl>> RunCountedAPIMethod(const typename Impl::Params& params) {
    std::shared_ptr<Call<Impl>> call;
    {
      const CallCount counted(m_runningCallCount);
      call = RunAPIMethod<Impl>(params);
    }
    InvalidateDirCache();
    return call;
  }
  // The calls in progress through RunCountedAPIMethod and the transfer threads. Changed only by atomic
  // increments and decrements.
  std::atomic<int>* GetRunningCallCounter() { return &m_runningCallCount; }

  // The operation of a transfer job (an upload, a copy or move), made by `make` on the login's client
  // under the manager lock, after waiting for a login in progress (Common::ExAbort without a login). It
  // holds the client until it is destroyed; the logoff aborts it.
  using JobOperationFactory = std::function<std::shared_ptr<Common::Operation>(HVXClient::Client&)>;
  std::shared_ptr<Common::Operation> CreateJobOperation(const JobOperationFactory& make);

  // Empties the listing caches of the namespace extension.
  void InvalidateDirCache();

 private:
  class ServiceCalls;
  // Counts one running call for its lifetime.
  class CallCount {
   public:
    explicit CallCount(std::atomic<int>& count) : m_count(count) { ++m_count; }
    ~CallCount() { --m_count; }
    CallCount(const CallCount&) = delete;
    CallCount& operator=(const CallCount&) = delete;

   private:
    std::atomic<int>& m_count;
  };
  // What one login made, taken from the fields together.
  struct LoginObjects {
    std::shared_ptr<HVXSync::ISync> sync;
    std::shared_ptr<SimpleSync::SimpleSync> cache;
    std::shared_ptr<HVXClient::Client> client;
    // The transfer jobs' operations on the client, aborted when it is dropped.
    std::vector<std::weak_ptr<Common::Operation>> jobOperations;
  };

  // Under the manager lock, after waiting for a login in progress: the client; ExAbort when not logged in.
  std::shared_ptr<HVXClient::Client> TakeClientForCall();

  // Hands a step of the login to the display, which logs it.
  // "login" on the client within Timing::login.
  void LoginAndWait(HVXClient::Client& client, const std::wstring& memberId, const std::wstring& organization,
                    const std::wstring& password, bool force);
  // "getmember" within Timing::getMember.
  std::shared_ptr<MemberRecord> FetchMember(HVXClient::Client& client);
  // Creates the open-file cache and the sync set of a login on `client`.
  void CreateSyncObjects(const std::shared_ptr<HVXClient::Client>& client);
  HVXSync::SyncSettings BuildSyncSettings();
  // Under the manager lock: empties the fields of the login's objects and hands them over.
  LoginObjects TakeLoginObjects();
  LoginObjects TakeLoginObjectsLocked();
  // Releases the login's objects (the engines first, so that no mirror calls the service any more), with
  // a "logoff" call first when `logoffFirst`. Without the manager lock.
  void DropClient(LoginObjects objects, bool logoffFirst);
  // The "logoff" call on the client within Timing::logoffCall; every failure is ignored.
  void CallLogoff(HVXClient::Client& client);
  // The questions of a non-silent logoff; false when the user refused.
  bool ConfirmLogoff();
  // Makes the extension of `manager` (defined with it, in ZavidaziExtensionImpl.cpp).
  static std::shared_ptr<Extension> MakeExtension(CHVXManagerForHVXE& manager, std::chrono::milliseconds listWindowsEnd,
                                                  std::chrono::milliseconds retryPause);

  // Constant after construction.
  const Timing m_timing;
  const Parts m_parts;
  std::wstring m_dataFolder;
  std::shared_ptr<CHVXMainEventHandler> m_mainEventHandler;
  std::shared_ptr<CHVXSynMirrorNotifyHandler> m_mirrorNotifyHandler;
  std::shared_ptr<CHVXSimpleSyncNotifyHandler> m_cacheNotifyHandler;
  std::shared_ptr<CHVXDisplayNotifyHandler> m_displayNotifyHandler;
  std::shared_ptr<Common::Observer> m_observer;
  std::unique_ptr<ServiceCalls> m_serviceCalls;
  std::shared_ptr<LogManager> m_log;
  std::shared_ptr<Extension> m_extension;

  // Own synchronization.
  std::atomic<int> m_runningCallCount{0};

  // Guarded by the manager lock (GetLock()).
  std::thread::id m_loginThread;  // the thread running Login, whose own calls never wait for the login
  std::shared_ptr<HVXClient::Client> m_client;
  std::vector<std::weak_ptr<Common::Operation>> m_jobOperations;  // made on m_client
  std::shared_ptr<SimpleSync::SimpleSync> m_cache;
  std::shared_ptr<MemberRecord> m_member;
  int m_maxSyncFolders = -1;
  unsigned m_syncIntervalMinutes = 0;
  unsigned m_loginCount = 0;

  std::mutex m_settingsLock;
  HVXClient::Settings m_clientSettings;  // guarded by m_settingsLock
};
