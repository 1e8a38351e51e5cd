/*
 * Runs login, logoff, folder and transfer requests by passing them to a separate service, and
 * keeps locally only the login state, the member record and the folder set. A login takes the
 * service's acceptance, then its member record, then the folder set, and publishes each result
 * under the manager lock before completing. A logoff asks the user if needed, drops the folders
 * and clears the member. Meanwhile a polling thread fetches the service's log events and
 * dispatches them until Stop ends it. The display's handler points back at the manager without
 * owning it, so it is removed before anything else is torn down.
 */
#include "manager/core/HVXManagerForQuillon.h"

#include <climits>
#include <list>
#include <utility>

#include "common/FileUtils.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/Display.h"
#include "ipc/Folders.h"
#include "ipc/messages/ManagerMessages.h"
#include "manager/core/CHVXManager.h"
#include "manager/core/ClientSettings.h"
#include "manager/core/QuillonSvcLog.h"
#include "manager/core/ServerSideSync.h"
#include "webapi/transport/ClientExceptions.h"

namespace {

constexpr unsigned kStrOperationsInProgress = 1044;
constexpr unsigned kStrServiceName = 1241;

// Gives null while the process has no manager, so whoever uses the locator has to check the
// result.
std::shared_ptr<IManagerEvents> ProcessManager() {
  const std::shared_ptr<CHVXManager> manager = CHVXManager::Instance();
  return manager ? manager->GetEdition() : nullptr;
}

// Fills only the parts left empty. The service comes first because the default starter builds its
// pipe probe on it.
CHVXManagerForQuillon::Parts Resolve(CHVXManagerForQuillon::Parts parts) {
  if (!parts.service) {
    parts.service = CQuillonSvcClientManager::Instance();
  }
  if (!parts.starter) {
    parts.starter = std::make_shared<QuillonServiceStarter>(
        std::make_shared<SystemdServiceController>(), LoadAppString(kStrServiceName),
        QuillonServiceStarter::PipeProbe(parts.service), QuillonServiceStarter::Timing{});
  }
  if (!parts.locator) {
    parts.locator = ProcessManager;
  }
  return parts;
}

}  // namespace

// The folder chooser's operations and the login, on the service.
class CHVXManagerForQuillon::QuillonExtensionImpl final : public IQuillonExtension {
 public:
  // Keeps a plain reference to the manager although the extension itself is handed out as a shared
  // pointer: Login must not be called through a copy that outlives the manager. The other calls
  // need only the service, which is co-owned.
  QuillonExtensionImpl(CHVXManagerForQuillon& manager, std::shared_ptr<CQuillonSvcClientManager> service)
      : m_manager(manager), m_service(std::move(service)) {}

  void Login() override { m_manager.LoginThroughService(); }
  void GetFileSpaces(std::vector<HVXClient::Records::Filespace>& filespaces, bool flag) override {
    m_service->GetFileSpaces(filespaces, flag);
  }
  void Dir(std::vector<HVXClient::Records::DirEntry>& entries, const std::wstring& filespaceId,
           const std::wstring& path) override {
    m_service->Dir(entries, filespaceId, path);
  }
  void MkDir(const std::wstring& filespaceId, const std::wstring& path) override {
    m_service->MkDir(filespaceId, path);
  }
  void Ren(const std::wstring& filespaceId, const std::wstring& oldPath, const std::wstring& newPath) override {
    m_service->Ren(filespaceId, oldPath, newPath);
  }
  void HvxManagerRunning() override { m_service->HvxManagerRunning(); }

 private:
  CHVXManagerForQuillon& m_manager;
  const std::shared_ptr<CQuillonSvcClientManager> m_service;
};

CHVXManagerForQuillon::CHVXManagerForQuillon(std::shared_ptr<HVXUi::IUserInterface> ui)
    : CHVXManagerForQuillon(std::move(ui), Timing{}, Parts{}) {}

// Resolving happens before the delegation because the target's base initializer already needs the
// starter. The extra 0 selects the private constructor, whose other parameters are the same.
CHVXManagerForQuillon::CHVXManagerForQuillon(std::shared_ptr<HVXUi::IUserInterface> ui, Timing timing, Parts parts)
    : CHVXManagerForQuillon(std::move(ui), timing, Resolve(std::move(parts)), 0) {}

// The front end gets a lambda instead of the extension because the base is built before
// m_quillonExtension exists. The field is read at each call, so the lambda may run only once the
// body below has set it.
CHVXManagerForQuillon::CHVXManagerForQuillon(std::shared_ptr<HVXUi::IUserInterface> ui, Timing timing, Parts parts, int)
    : CommonHVXManager(std::make_shared<QuillonFrontEnd>(
                           std::move(ui), [this] { return m_quillonExtension; }, parts.starter, timing.frontEnd),
                       timing.common),
      m_timing(timing),
      m_service(parts.service),
      m_starter(parts.starter) {
  m_mainEventHandler = std::make_shared<CHVXMainEventHandler>(parts.locator);
  m_mirrorNotifyHandler = std::make_shared<CHVXSynMirrorNotifyHandler>(parts.locator);
  // Not through the singleton: the display calls its handler under its own lock, and the process's
  // manager is made under the singleton's. The handler goes before the manager does.
  m_displayNotifyHandler = std::make_shared<CHVXDisplayNotifyHandler>([this]() -> std::shared_ptr<IManagerEvents> {
    // An aliasing pointer with an empty owner: it is not null, yet it counts no reference and does
    // not keep the manager alive.
    return {std::shared_ptr<void>(), this};
  });
  m_quillonExtension = std::make_shared<QuillonExtensionImpl>(*this, m_service);
  // The log's callback captures this copy, not the manager, so it stays valid as long as the log
  // holds it.
  const std::shared_ptr<QuillonServiceStarter> starter = m_starter;
  m_log = std::make_shared<QuillonSvcLog>(
      GetDataDirectory() + L"/sync.log", m_service, [starter] { starter->EnsureRunning(); }, m_timing.logRefresh);
  HVXDisplay::instance()->SetNotifyHandler(m_displayNotifyHandler);
  // An exception leaving this constructor means the destructor never runs, so the handler is
  // removed and a thread already started is ended here.
  try {
    StartMainThread(*this);
    Common::Threadable::Start("quillon-poll");
  } catch (...) {
    HVXDisplay::instance()->SetNotifyHandler(nullptr);
    Stop();
    throw;
  }
}

// Stop joins the polling thread while the fields it uses still exist; the folder set is dropped
// afterwards, under the lock SetSync needs.
CHVXManagerForQuillon::~CHVXManagerForQuillon() {
  HVXDisplay::instance()->SetNotifyHandler(nullptr);
  Stop();
  ReleaseLoginWaiters();
  std::lock_guard<std::mutex> lock(GetLock());
  ReleaseSync();
}

void CHVXManagerForQuillon::Stop() {
  CommonHVXManager::Stop();
  {
    // Changed under the poll lock so that it cannot slip in between Run's check of the flag and
    // its wait; the wake-up would then be lost and the stop would take up to a whole poll interval
    // longer.
    std::lock_guard<std::mutex> lock(m_pollLock);
    m_running = false;
  }
  m_pollCondition.notify_all();
  JoinThread();
}

void CHVXManagerForQuillon::Run() {
  std::unique_lock<std::mutex> lock(m_pollLock);
  while (m_running) {
    // The lock is open during the service call and the dispatch, so Stop can clear the flag at
    // once; the join still waits for the current round to end.
    lock.unlock();
    std::list<LogEventData> events;
    m_service->GetServiceLogEvents(events);
    for (const LogEventData& entry : events) {
      DispatchLogEvent(entry.m_event, entry.m_mirrorPath);
    }
    lock.lock();
    // The interval counts from the end of a round: with a poll of 1000 ms and a round of 200 ms,
    // fetches start 1200 ms apart.
    m_pollCondition.wait_for(lock, m_timing.poll, [this] { return !m_running; });
  }
}

void CHVXManagerForQuillon::GetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension>& extension) {
  extension.reset();
}

void CHVXManagerForQuillon::GetQuillonExtension(std::shared_ptr<IQuillonExtension>& extension) {
  extension = m_quillonExtension;
}

// --- Login.

void CHVXManagerForQuillon::Login(const std::wstring&, const std::wstring&, const std::wstring&, bool) {
  LoginThroughService();
}

void CHVXManagerForQuillon::LoginThroughService() {
  {
    std::lock_guard<std::mutex> lock(GetLock());
    // A login request drops the folders and keeps the state: such a login is done again.
    if (GetLoginState() == kLoggedIn && GetSync()) {
      return;
    }
    SetLoginInProgress();
  }
  bool loggedIn = false;
  try {
    ReportLoginStep(kPrepareLogin);
    HVXClient::LoginError error;
    // A refusal is turned into an exception with the service's text and code, so it takes the same
    // way out as a failure in a later step.
    if (!m_service->Login(error)) {
      throw HVXClient::ExLoginFailed(error.GetMessage(), {}, {}, error.GetCode());
    }
    // From here a failure must also undo the service's login. If GetMember throws, the handler
    // logs off; if the login itself was refused, it does not.
    loggedIn = true;

    ReportLoginStep(kLoggedInRequestAccount);
    auto member = std::make_shared<HVXClient::Records::MemberInformation>(m_service->GetMember());
    {
      std::lock_guard<std::mutex> lock(GetLock());
      m_member = member;
    }

    ReportLoginStep(kCreatingSyncObjects);
    // The folder set gets a plain pointer to the handler, which the manager owns, so the set must
    // be released before that field goes.
    std::shared_ptr<HVXSync::ISync> sync = CreateServerSideSync(m_mirrorNotifyHandler.get(), m_service);
    {
      std::lock_guard<std::mutex> lock(GetLock());
      SetSync(std::move(sync));
    }
    CompleteLogin(member->orgId);
  } catch (const std::exception&) {
    if (loggedIn) {
      try {
        m_service->Logoff();
      } catch (const std::exception&) {
        // The service's own login is its business; the manager's is not in effect.
      }
    }
    // Taken only after the service's logoff, so that this call does not hold up other users of the
    // lock.
    std::lock_guard<std::mutex> lock(GetLock());
    ReleaseSync();
    throw;
  }
}

// --- Logoff.

bool CHVXManagerForQuillon::Logoff(bool silent) {
  // Decided by the manager's own state, not by asking the service; a logoff without a login counts
  // as done.
  if (!IsLoggedNoWait()) {
    return true;
  }
  try {
    // Keeps the user from being asked twice. Busy and answered Yes: the transfer question is
    // skipped. Idle with two transfers running: only that question is asked. A refusal returns
    // before anything has changed.
    bool confirmed = false;
    if (!silent && !m_mainEventHandler->IsIdle()) {
      if (RunDialog(HVXUi::kTransferExistsDialog, {}) != HVXUi::kIdYes) {
        return false;
      }
      confirmed = true;
    }
    std::vector<Common::Observer::Stat> transfers;
    GetProgressInfo(transfers);
    if (!silent && !confirmed && !transfers.empty() && AskYesNo(kStrOperationsInProgress) != HVXUi::kIdYes) {
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(GetLock());
      // Caught separately so that the folders are released even when the service's logoff fails.
      try {
        m_service->Logoff();
      } catch (const std::exception&) {
        // Logged off here whatever the service answered.
      }
      ReleaseSync();
    }
    CompleteLogoff([this] { m_member.reset(); });
  } catch (const std::exception&) {
    // The logged-off state is reached whatever failed on the way.
  }
  return true;
}

void CHVXManagerForQuillon::RequestLogin(bool flag) {
  {
    std::lock_guard<std::mutex> lock(GetLock());
    // With no folder set, the early return in LoginThroughService cannot apply, so the login
    // requested here is really carried out.
    ReleaseSync();
    SetLoginInProgress();
  }
  PostToMainThread(HVXUi::kShowLogin, flag ? 1 : 0, 0);
}

// --- The state of the login.

bool CHVXManagerForQuillon::IsLogged() { return m_service->IsLogged(); }

// Reads the manager's own state, which can differ from IsLogged: during LoginThroughService the
// service may already be logged in while the manager has not completed its login.
bool CHVXManagerForQuillon::IsLoggedNoWait() {
  std::lock_guard<std::mutex> lock(GetLock());
  return GetLoginState() == kLoggedIn;
}

bool CHVXManagerForQuillon::HasApiClient() { return m_service->IsLogged(); }

// Null until a login has fetched the record. A logoff resets only the field, so a record already
// handed out stays valid for its holder.
void CHVXManagerForQuillon::GetMemberInfo(std::shared_ptr<HVXClient::Records::MemberInformation>& member) {
  std::lock_guard<std::mutex> lock(GetLock());
  member = m_member;
}

// A number no real folder count exceeds, unlike the desktop edition's -1, which stands for a limit
// not yet known.
int CHVXManagerForQuillon::GetMaxSyncFolders() { return INT_MAX; }

// --- The service's answers.

void CHVXManagerForQuillon::GetOrganization(HVXClient::Records::OrganizationInfo& organization,
                                            const std::wstring& orgId) {
  organization = m_service->GetOrganization(orgId);
}

void CHVXManagerForQuillon::GetFeatures(std::vector<std::wstring>& features) { features = m_service->GetFeatures(); }

std::shared_ptr<LogManager> CHVXManagerForQuillon::GetLog() { return m_log; }

void CHVXManagerForQuillon::CancelTransfer(int operationId) {
  // The conversion wraps a negative id: -1 would reach the service as 4294967295.
  m_service->AbortOperation(static_cast<std::uint32_t>(operationId));
}

HVXClient::Settings CHVXManagerForQuillon::GetClientSettings() {
  HVXClient::Settings settings = BuildClientSettings(false);
  // Guards only the stored copy; the settings are built anew at each call and returned from the
  // local variable.
  std::lock_guard<std::mutex> lock(m_settingsLock);
  m_clientSettings = settings;
  return settings;
}

void CHVXManagerForQuillon::GetProgressInfo(std::vector<Common::Observer::Stat>& transfers) {
  // Emptied first, so entries the caller left in the vector are not taken for running transfers.
  transfers.clear();
  m_service->GetObserverStats(transfers);
}

void CHVXManagerForQuillon::GetMainEventHandler(std::shared_ptr<CHVXMainEventHandler>& handler) {
  handler = m_mainEventHandler;
}
