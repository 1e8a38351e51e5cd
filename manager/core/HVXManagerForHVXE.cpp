#include "manager/core/HVXManagerForHVXE.h"

#include <strings.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>

#include "common/CrashCallStack.h"
#include "common/FileUtils.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/Display.h"
#include "ipc/Folders.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/ServiceAddress.h"
#include "ipc/messages/ManagerMessages.h"
#include "manager/core/CHVXManager.h"
#include "manager/core/CacheServiceCalls.h"
#include "manager/core/HVXSyncLog.h"
#include "manager/core/Settings.h"
#include "manager/core/SyncFailureText.h"
#include "sync/WebServiceCalls.h"
#include "sync/simplesync/ServiceActions.h"
#include "webapi/methods/CallFactory.h"

namespace {

using Api = HVXClient::API<wchar_t>;

constexpr unsigned kStrFilesNotUploaded = 1043;
constexpr unsigned kStrOperationsInProgress = 1044;

// The first synchronization after the manager started waits, so that a login at the start of a session
// does not compete with everything else starting; a longer interval waits longer. The user value
// "FirstSyncDelay" (milliseconds, 0 for none) replaces that wait.
constexpr int kFirstSyncDelayLong = 180000;
constexpr int kFirstSyncDelayShort = 60000;
constexpr unsigned kLongIntervalMinutes = 3;
constexpr wchar_t kFirstSyncDelayValue[] = L"FirstSyncDelay";

int FirstSyncDelay(unsigned intervalMinutes) {
  DWORD configured = 0;
  if (CRegistryAccessor::instance()->TryReadUserDword(kFirstSyncDelayValue, configured)) {
    return static_cast<int>(std::min<DWORD>(configured, std::numeric_limits<int>::max()));
  }
  return intervalMinutes >= kLongIntervalMinutes ? kFirstSyncDelayLong : kFirstSyncDelayShort;
}

std::shared_ptr<IManagerEvents> ProcessManager() {
  const std::shared_ptr<CHVXManager> manager = CHVXManager::Instance();
  return manager ? manager->GetEdition() : nullptr;
}

DWORD Milliseconds(std::chrono::milliseconds span) { return static_cast<DWORD>(span.count()); }

void Wipe(std::wstring& secret) { ::explicit_bzero(secret.data(), secret.size() * sizeof(wchar_t)); }

// The credentials of one login; the password is wiped when they go.
struct Credentials {
  HVXClient::LoginCredentials value;
  ~Credentials() { Wipe(value.password); }
};

}  // namespace

void CHVXSimpleSyncNotifyHandler::OnEvent(SimpleSync::SimpleSync& source, const CHVXReqLogEvent::Event& event) {
  ForwardEventToManager(m_locator, source, event);
}

// The web service as the sync engine calls it, on the manager's client of the moment: each call waits for
// a login in progress and fails with Common::ExAbort when no login is in effect.
class CHVXManagerForHVXE::ServiceCalls final : public HVXClient::IManagerLogin {
 public:
  explicit ServiceCalls(CHVXManagerForHVXE& manager)
      : m_manager(manager), m_calls(*this, manager.m_timing.retryPause) {}

  HVXSync::IServiceCalls* Calls() { return &m_calls; }

  std::mutex& GetManagerLock() override { return m_manager.GetLock(); }
  bool WaitLogin(std::unique_lock<std::mutex>& lock) override {
    // The login's own calls run on its thread (the engine it creates loads its mirrors, which ask the
    // service for their names): waiting for the login to end, they would wait for themselves.
    if (m_manager.m_loginThread == std::this_thread::get_id()) {
      return m_manager.m_client != nullptr;
    }
    return m_manager.WaitLogin(lock);
  }
  std::shared_ptr<HVXClient::Client> GetClient() override { return m_manager.m_client; }

 private:
  CHVXManagerForHVXE& m_manager;
  HVXSync::WebServiceCalls m_calls;
};

CHVXManagerForHVXE::CHVXManagerForHVXE(std::shared_ptr<HVXUi::IUserInterface> ui)
    : CHVXManagerForHVXE(std::move(ui), Timing{}, Parts{}) {}

CHVXManagerForHVXE::CHVXManagerForHVXE(std::shared_ptr<HVXUi::IUserInterface> ui, Timing timing, Parts parts)
    : CommonHVXManager(std::move(ui), timing.common), m_timing(timing), m_parts(std::move(parts)) {
  const ManagerLocator locator = m_parts.locator ? m_parts.locator : ManagerLocator(ProcessManager);
  m_mainEventHandler = std::make_shared<CHVXMainEventHandler>(locator);
  m_mirrorNotifyHandler = std::make_shared<CHVXSynMirrorNotifyHandler>(locator);
  m_cacheNotifyHandler = std::make_shared<CHVXSimpleSyncNotifyHandler>(locator);
  // The display calls its handler under its own lock, and the manager installs it while the process's
  // manager is being created under the singleton's lock: through the singleton, the two locks would be
  // taken in both orders. The handler is removed before the manager goes, so it may name this object.
  m_displayNotifyHandler = std::make_shared<CHVXDisplayNotifyHandler>([this]() -> std::shared_ptr<IManagerEvents> {
    return {std::shared_ptr<void>(), this};
  });
  m_observer = Common::Observer::Create(m_mainEventHandler);
  m_serviceCalls = std::make_unique<ServiceCalls>(*this);
  m_extension = MakeExtension(*this, m_timing.listWindowsEnd, m_timing.retryPause);

  m_syncIntervalMinutes = static_cast<unsigned>(Settings::Instance()->LoadSyncInterval());

  m_dataFolder = GetDataDirectory();
  m_log = std::make_shared<HVXSyncLog>(m_dataFolder + L"/sync.log", m_dataFolder + L"/debug.log", SyncFailureText);
  Common::SetCallStackDirectory(m_dataFolder + L"/crashDump");
  HVXDisplay::instance()->SetNotifyHandler(m_displayNotifyHandler);
  StartMainThread(*this);
}

CHVXManagerForHVXE::~CHVXManagerForHVXE() {
  // Once this returns, the display's handler runs no more.
  HVXDisplay::instance()->SetNotifyHandler(nullptr);
  // The user-interface thread may call the login: it ends first.
  Stop();
  // Its workers call the manager.
  m_extension->Shutdown();
  ReleaseLoginWaiters();
  DropClient(TakeLoginObjects(), false);
}

void CHVXManagerForHVXE::GetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension>& extension) {
  extension = m_extension;
}

void CHVXManagerForHVXE::Stop() {
  m_extension->Stop();
  CommonHVXManager::Stop();
}

void CHVXManagerForHVXE::GetQuillonExtension(std::shared_ptr<IQuillonExtension>& extension) { extension.reset(); }

// --- Login.

void CHVXManagerForHVXE::Login(const std::wstring& memberId, const std::wstring& organization,
                               const std::wstring& password, bool force) {
  {
    std::lock_guard<std::mutex> lock(GetLock());
    SetLoginInProgress();
    m_loginThread = std::this_thread::get_id();
  }
  struct LoginThreadEnd {
    CHVXManagerForHVXE& manager;
    ~LoginThreadEnd() {
      std::lock_guard<std::mutex> lock(manager.GetLock());
      if (manager.m_loginThread == std::this_thread::get_id()) {
        manager.m_loginThread = {};
      }
    }
  } loginThreadEnd{*this};
  bool serviceLoggedIn = false;
  std::shared_ptr<HVXClient::Client> client;
  try {
    const std::string apiRoot = GetApiRootUrl();
    ReportLoginStep(kPrepareLogin);
    client = std::make_shared<HVXClient::Client>(apiRoot, GetClientSettings());
    {
      std::lock_guard<std::mutex> lock(GetLock());
      m_client = client;
    }
    LoginAndWait(*client, memberId, organization, password, force);
    serviceLoggedIn = true;

    ReportLoginStep(kLoggedInRequestAccount);
    m_runningCallCount = 0;
    InvalidateDirCache();
    std::shared_ptr<MemberRecord> member = FetchMember(*client);
    {
      std::lock_guard<std::mutex> lock(GetLock());
      m_member = member;
    }

    ReportLoginStep(kCreatingSyncObjects);
    CreateSyncObjects(client);
    CompleteLogin(member->orgId);
  } catch (const std::exception&) {
    // What a newer login (after a logoff or a new login request meanwhile) made is not this login's to drop.
    LoginObjects objects;
    {
      std::lock_guard<std::mutex> lock(GetLock());
      if (m_client == client) {
        objects = TakeLoginObjectsLocked();
      }
    }
    objects.client = std::move(client);
    DropClient(std::move(objects), serviceLoggedIn);
    throw;
  }
}

void CHVXManagerForHVXE::LoginAndWait(HVXClient::Client& client, const std::wstring& memberId,
                                      const std::wstring& organization, const std::wstring& password, bool force) {
  std::shared_ptr<HVXClient::LoginOnce::Sync> login;
  {
    const Credentials credentials{{memberId, organization, password, GetApplicationKey(), force}};
    login = HVXClient::StartLogin(client, credentials.value);
  }
  Common::RunSyncWithTimeout(*login, Milliseconds(m_timing.login));
}

std::shared_ptr<CHVXManagerForHVXE::MemberRecord> CHVXManagerForHVXE::FetchMember(HVXClient::Client& client) {
  Call<Api::GetMemberImpl> call(&client, {});
  Common::RunSyncWithTimeout(call, Milliseconds(m_timing.getMember));
  return std::make_shared<MemberRecord>(call.GetResult());
}

HVXSync::SyncSettings CHVXManagerForHVXE::BuildSyncSettings() {
  Settings& settings = *Settings::Instance();
  const auto intervalMinutes = static_cast<unsigned>(settings.LoadSyncInterval());
  const std::wstring detectorLogPath = settings.LoadDetectorLogPath();
  const int firstSyncDelay = FirstSyncDelay(intervalMinutes);

  HVXSync::SyncSettings syncSettings;
  syncSettings.syncInterval = static_cast<int>(intervalMinutes * 60000);
  if (!detectorLogPath.empty() && Common::FileUtils::Exists(detectorLogPath, true)) {
    syncSettings.changeLogFolder = detectorLogPath;
  }
  std::lock_guard<std::mutex> lock(GetLock());
  m_syncIntervalMinutes = intervalMinutes;
  if (m_loginCount != 0) {
    syncSettings.firstSyncDelay = 0;
  } else {
    syncSettings.firstSyncDelay = firstSyncDelay;
  }
  return syncSettings;
}

void CHVXManagerForHVXE::CreateSyncObjects(const std::shared_ptr<HVXClient::Client>& client) {
  std::shared_ptr<SimpleSync::SimpleSync> cache;
  std::unique_ptr<SimpleSync::CacheActions> actions =
      m_parts.cacheActions ? m_parts.cacheActions()
                           : std::make_unique<SimpleSync::ServiceActions>(std::make_shared<ClientCacheService>(client));
  if (actions) {
    SimpleSync::Settings cacheSettings;
    cacheSettings.uploadDelay = 2000;
    cacheSettings.tempFileUploadDelay = 60000;
    cacheSettings.transientRetryDelay = 2000;
    cacheSettings.replaceRetryDelay = 1000;
    cacheSettings.entryRetryDelay = 1000;
    cacheSettings.listingMirrorDelay = 1000;
    cacheSettings.maxParallelUploads = 5;
    cache = std::make_shared<SimpleSync::SimpleSync>(m_cacheNotifyHandler.get(), client.get(), m_observer, m_dataFolder,
                                                     GetUserCacheDirectory(), cacheSettings, std::move(actions));
  }
  {
    std::lock_guard<std::mutex> lock(GetLock());
    m_cache = cache;
  }
  std::shared_ptr<HVXSync::ISync> sync = m_parts.createSync(m_mirrorNotifyHandler.get(), m_serviceCalls->Calls(),
                                                            m_observer, m_dataFolder, BuildSyncSettings());
  std::lock_guard<std::mutex> lock(GetLock());
  SetSync(std::move(sync));
  ++m_loginCount;
}

// --- Dropping a login.

CHVXManagerForHVXE::LoginObjects CHVXManagerForHVXE::TakeLoginObjects() {
  std::lock_guard<std::mutex> lock(GetLock());
  return TakeLoginObjectsLocked();
}

CHVXManagerForHVXE::LoginObjects CHVXManagerForHVXE::TakeLoginObjectsLocked() {
  LoginObjects objects{GetSync(), std::move(m_cache), std::move(m_client), std::move(m_jobOperations)};
  SetSync(nullptr);
  m_cache.reset();
  m_client.reset();
  m_jobOperations.clear();
  return objects;
}

void CHVXManagerForHVXE::DropClient(LoginObjects objects, bool logoffFirst) {
  // A job's operation holds its client alive: without the abort it would go on after the logoff.
  for (const std::weak_ptr<Common::Operation>& job : objects.jobOperations) {
    if (const std::shared_ptr<Common::Operation> operation = job.lock()) {
      operation->Abort();
    }
  }
  objects.sync.reset();
  objects.cache.reset();
  if (logoffFirst && objects.client) {
    CallLogoff(*objects.client);
  }
  objects.client.reset();
}

void CHVXManagerForHVXE::CallLogoff(HVXClient::Client& client) {
  try {
    Call<Api::LogoffImpl> call(&client, {});
    Common::RunSyncWithTimeout(call, Milliseconds(m_timing.logoffCall));
  } catch (const std::exception&) {
    // The service ends the session on its own in time; the logoff goes on.
  }
}

bool CHVXManagerForHVXE::ConfirmLogoff() {
  if (!m_mainEventHandler->IsIdle()) {
    return RunDialog(HVXUi::kTransferExistsDialog, {}) == HVXUi::kIdYes;
  }
  if (m_runningCallCount > 0) {
    return AskYesNo(kStrOperationsInProgress) == HVXUi::kIdYes;
  }
  std::shared_ptr<SimpleSync::SimpleSync> cache;
  {
    std::lock_guard<std::mutex> lock(GetLock());
    cache = m_cache;
  }
  if (cache && cache->IsUploading()) {
    return AskYesNo(kStrFilesNotUploaded) == HVXUi::kIdYes;
  }
  return true;
}

bool CHVXManagerForHVXE::Logoff(bool silent) {
  if (!silent && !ConfirmLogoff()) {
    return false;
  }
  try {
    DropClient(TakeLoginObjects(), true);
    CompleteLogoff([this] {
      m_member.reset();
      m_maxSyncFolders = -1;
    });
  } catch (const std::exception&) {
    // The logged-off state is reached whatever failed on the way.
  }
  return true;
}

void CHVXManagerForHVXE::RequestLogin(bool flag) {
  // Dropped before the login is marked in progress: the mirrors' calls fail at once instead of waiting
  // for the login while their engine waits for them to stop.
  DropClient(TakeLoginObjects(), false);
  {
    std::lock_guard<std::mutex> lock(GetLock());
    SetLoginInProgress();
  }
  PostToMainThread(HVXUi::kShowLogin, flag ? 1 : 0, 0);
}

// --- The state of the login.

bool CHVXManagerForHVXE::IsLogged() {
  std::unique_lock<std::mutex> lock(GetLock());
  return WaitLogin(lock);
}

bool CHVXManagerForHVXE::IsLoggedNoWait() {
  std::lock_guard<std::mutex> lock(GetLock());
  return m_client && GetLoginState() == kLoggedIn;
}

bool CHVXManagerForHVXE::HasApiClient() { return m_client != nullptr; }

void CHVXManagerForHVXE::GetMemberInfo(std::shared_ptr<HVXClient::Records::MemberInformation>& member) {
  std::lock_guard<std::mutex> lock(GetLock());
  member = m_member;
}

int CHVXManagerForHVXE::GetMaxSyncFolders() {
  std::shared_ptr<HVXClient::Client> client;
  std::wstring orgId;
  {
    std::lock_guard<std::mutex> lock(GetLock());
    if (m_maxSyncFolders >= 0 || !m_member || !m_client) {
      return m_maxSyncFolders;
    }
    client = m_client;
    orgId = m_member->orgId;
  }
  try {
    const HVXClient::Records::OrganizationInfo organization =
        HVXClient::CallSync<Api::GetOrganizationImpl>(client.get(), {orgId});
    std::lock_guard<std::mutex> lock(GetLock());
    // A logoff meanwhile has forgotten the member: its organization's limit is not kept.
    if (m_member && m_member->orgId == orgId) {
      m_maxSyncFolders = organization.maxsyncfolders;
    }
    return organization.maxsyncfolders;
  } catch (const std::runtime_error&) {
    return -1;
  }
}

// --- The calls.

std::shared_ptr<HVXClient::Client> CHVXManagerForHVXE::TakeClientForCall() {
  std::unique_lock<std::mutex> lock(GetLock());
  // The login's own calls run on its thread (the engines it creates load their mirrors, which ask the
  // service for their names): waiting for the login to end, they would wait for themselves.
  if (m_loginThread == std::this_thread::get_id()) {
    if (!m_client) {
      throw Common::ExAbort();
    }
    return m_client;
  }
  if (!WaitLogin(lock)) {
    throw Common::ExAbort();
  }
  return m_client;
}

std::shared_ptr<Common::Operation> CHVXManagerForHVXE::CreateJobOperation(const JobOperationFactory& make) {
  std::unique_lock<std::mutex> lock(GetLock());
  if (!WaitLogin(lock) || !m_client) {
    throw Common::ExAbort();
  }
  std::shared_ptr<Common::Operation> operation = HVXClient::WithClientLease(make(*m_client), m_client);
  std::erase_if(m_jobOperations, [](const std::weak_ptr<Common::Operation>& job) { return job.expired(); });
  m_jobOperations.push_back(operation);
  return operation;
}

void CHVXManagerForHVXE::GetOrganization(HVXClient::Records::OrganizationInfo& organization,
                                         const std::wstring& orgId) {
  organization = RunAPIMethod<Api::GetOrganizationImpl>({orgId})->GetResult();
}

void CHVXManagerForHVXE::GetFeatures(std::vector<std::wstring>& features) {
  features = RunAPIMethod<Api::GetFeaturesImpl>({})->GetResult().features;
}

void CHVXManagerForHVXE::InvalidateDirCache() { m_extension->InvalidateDirCache(); }

// --- The rest of the manager interface.

std::shared_ptr<LogManager> CHVXManagerForHVXE::GetLog() { return m_log; }

void CHVXManagerForHVXE::NotifyClients(std::shared_ptr<CHVXRequestBase> notification) {
  InvalidateDirCache();
  CommonHVXManager::NotifyClients(std::move(notification));
}

void CHVXManagerForHVXE::CancelTransfer(int operationId) { m_mainEventHandler->AbortOperation(operationId); }

HVXClient::Settings CHVXManagerForHVXE::GetClientSettings() {
  HVXClient::Settings settings = m_parts.clientSettings();
  std::lock_guard<std::mutex> lock(m_settingsLock);
  m_clientSettings = settings;
  return settings;
}

void CHVXManagerForHVXE::GetProgressInfo(std::vector<Common::Observer::Stat>& transfers) {
  transfers = m_observer->GetStats();
}

void CHVXManagerForHVXE::GetMainEventHandler(std::shared_ptr<CHVXMainEventHandler>& handler) {
  handler = m_mainEventHandler;
}
