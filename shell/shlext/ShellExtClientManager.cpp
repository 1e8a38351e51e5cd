#include "shell/shlext/ShellExtClientManager.h"

#include <exception>
#include <utility>

#include "common/FileList.h"
#include "common/FileUtils.h"
#include "ipc/DesktopServices.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/MessageTypes.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "platform/Clock.h"
#include "platform/ThreadName.h"
#include "shell/com/ChangeNotify.h"
#include "shell/com/ManagerStart.h"
#include "shell/com/ModuleLock.h"
#include "shell/com/ShellSite.h"
#include "shell/com/TickAge.h"

namespace {

constexpr DWORD kDirectoryAttribute = 0x10;
constexpr DWORD kLinkAttribute = 0x400;

// Everything before the last "/" ("" when there is none). A "\" is part of a name.
std::wstring ParentOf(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// `path` lies below `root` (not `root` itself), by exact text.
bool IsBelow(const std::wstring& path, const std::wstring& root) {
  if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0) {
    return false;
  }
  return root.back() == L'/' || path[root.size()] == L'/';
}

}  // namespace

CHVXShellExtClientManager::CHVXShellExtClientManager() : CHVXShellExtClientManager(Options{}) {}

CHVXShellExtClientManager::CHVXShellExtClientManager(Options options)
    : CHVXPipeClientManager(options.pipeName.empty() ? GetManagerPipeName() : options.pipeName, false),
      CHVXPipeClientNotifications(GetPipeName(), options.reconnectPause),
      m_options(std::move(options)),
      m_updater(std::make_unique<CSHChangeNotifyUpdater>(m_options.flushInterval)) {
  Start();
}

CHVXShellExtClientManager::~CHVXShellExtClientManager() {
  // Nobody waits for an answer any more: a worker that waits for the manager ends now.
  CancelRequests();
  Stop();
  WaitForEnd();
  std::list<Worker> workers;
  {
    std::lock_guard lock(m_workersLock);
    m_stopping = true;
    workers.swap(m_workers);
  }
  m_stopRequested.notify_all();
  for (Worker& worker : workers) {
    worker.thread.join();
  }
}

namespace {

// The process's client, made on first use.
struct ProcessClient {
  std::mutex lock;
  std::shared_ptr<CHVXShellExtClientManager> instance;  // guarded by lock
};

ProcessClient& TheProcessClient() {
  // The site and the table of message classes are made first so that they outlive the client: a library's
  // statics go in the reverse order of their making, and the client's threads raise notices on the site,
  // and read notifications with the table, until the client has stopped them.
  Com::Site();
  MessageClassTable();
  static ProcessClient client;
  return client;
}

}  // namespace

std::shared_ptr<CHVXShellExtClientManager> CHVXShellExtClientManager::Instance() {
  ProcessClient& client = TheProcessClient();
  std::lock_guard guard(client.lock);
  if (!client.instance) {
    client.instance = std::make_shared<CHVXShellExtClientManager>();
  }
  return client.instance;
}

void CHVXShellExtClientManager::CancelProcessRequests() {
  std::shared_ptr<CHVXShellExtClientManager> existing;
  {
    ProcessClient& client = TheProcessClient();
    std::lock_guard guard(client.lock);
    existing = client.instance;
  }
  if (existing) {
    existing->CancelRequests();
  }
}

// ---- path states ----

std::optional<CHVXResIsPathInMirror> CHVXShellExtClientManager::AskPathState(const std::wstring& path,
                                                                             Com::HRESULT* failure) {
  Com::HRESULT ignored = Com::S_OK;
  Com::HRESULT& why = failure != nullptr ? *failure : ignored;
  why = Com::E_FAIL;
  const DWORD now = Platform::GetTickCount();
  std::lock_guard lock(m_cacheLock);
  std::erase_if(m_cache, [now](const auto& entry) { return Com::TickExpired(entry.second.tick, now, kStateLifetime); });
  if (const auto found = m_cache.find(path); found != m_cache.end()) {
    return found->second.answer;
  }
  if (m_unresponsiveUntil && std::chrono::steady_clock::now() < *m_unresponsiveUntil) {
    why = Com::E_TIMEOUT;
    return std::nullopt;
  }
  try {
    const std::shared_ptr<CHVXRequestBase> answer =
        Send(CHVXReqIsPathInMirror(Common::FileUtils::GetLongPathNameOrSame(path)), false, m_options.questionLimit);
    if (const auto* state = dynamic_cast<const CHVXResIsPathInMirror*>(answer.get())) {
      m_cache[path] = CachedState{Platform::GetTickCount(), *state};
      return *state;
    }
  } catch (const ExPipe& failure) {
    if (failure.GetReason() == ExPipe::kOpen) {
      return CHVXResIsPathInMirror();  // no manager runs: no overlay, and the next question asks again
    }
    if (failure.GetReason() == ExPipe::kTimeout) {
      m_unresponsiveUntil = std::chrono::steady_clock::now() + kUnresponsivePause;
      why = Com::E_TIMEOUT;
    }
  } catch (const std::exception&) {
    // A broken connection, an error answer: no answer, and the next question asks again.
  }
  return std::nullopt;
}

CHVXResIsPathInMirror CHVXShellExtClientManager::QueryPathState(const std::wstring& path) {
  return AskPathState(path).value_or(CHVXResIsPathInMirror());
}

void CHVXShellExtClientManager::ForgetPathState(const std::wstring& path) {
  std::lock_guard lock(m_cacheLock);
  m_cache.erase(path);
}

bool CHVXShellExtClientManager::IsInState(const CHVXResIsPathInMirror& answer, int state) {
  return answer.m_automaticSync && !answer.m_isRoot && answer.m_state == state;
}

bool CHVXShellExtClientManager::IsPathInState(const std::wstring& path, int state) {
  return IsInState(QueryPathState(path), state);
}

bool CHVXShellExtClientManager::IsPathSynced(const std::wstring& path) { return IsSynced(QueryPathState(path)); }
bool CHVXShellExtClientManager::IsPathSyncing(const std::wstring& path) { return IsSyncing(QueryPathState(path)); }
bool CHVXShellExtClientManager::IsPathError(const std::wstring& path) { return IsError(QueryPathState(path)); }
bool CHVXShellExtClientManager::IsPathWarning(const std::wstring& path) { return IsWarning(QueryPathState(path)); }
bool CHVXShellExtClientManager::IsPathCheckedOut(const std::wstring& path) {
  return IsCheckedOut(QueryPathState(path));
}
bool CHVXShellExtClientManager::IsPathSyncRoot(const std::wstring& path) { return IsSyncRoot(QueryPathState(path)); }

bool CHVXShellExtClientManager::IsFolderSynced(const std::wstring& path) {
  const int state = QueryPathState(path).m_state;
  return state < 0 || state > kUnknownPath;
}

// ---- questions of the context menu ----

template <class Question>
bool CHVXShellExtClientManager::AskFlag(bool onFailure) {
  try {
    const auto answer = Send(CHVXReqNoParams<Question>(), false, m_options.questionLimit);
    if (const auto* flag = dynamic_cast<const CHVXResBool<Question>*>(answer.get())) {
      return flag->m_value;
    }
  } catch (const std::exception&) {
  }
  return onFailure;
}

std::optional<CHVXResCanSync> CHVXShellExtClientManager::CanSync(const std::wstring& folder) {
  try {
    const auto answer = Send(CHVXReqCanSync(folder), false, m_options.questionLimit);
    if (const auto* canSync = dynamic_cast<const CHVXResCanSync*>(answer.get())) {
      return *canSync;
    }
  } catch (const ExPipe& failure) {
    if (failure.GetReason() != ExPipe::kOpen) {
      throw;  // a manager that did not answer: its caller says so
    }
  } catch (const ExErrorResponse&) {
    // The manager refused the question: no menu.
  }
  return std::nullopt;
}

bool CHVXShellExtClientManager::IsQuillonApplication() { return AskFlag<PipeTag::CheckIsQuillonApplication>(false); }

bool CHVXShellExtClientManager::IsCurrentOrganizationReadOnly() {
  return AskFlag<PipeTag::CheckIsCurrentOrganizationReadOnly>(true);
}

// ---- login and manager start ----

bool CHVXShellExtClientManager::Login() {
  const auto answer = Send(CHVXReqNoParams<PipeTag::LoginMethod>(), false, m_options.userLimit);
  const auto* logged = dynamic_cast<const CHVXResIsLogged*>(answer.get());
  return logged != nullptr && logged->m_logged;
}

bool CHVXShellExtClientManager::EnsureLoggedIn() {
  try {
    return Login();
  } catch (const ExPipe& failure) {
    if (failure.GetReason() != ExPipe::kOpen) {
      throw;  // a manager runs but did not answer: another one would not either
    }
    // No manager runs: start it below.
  }
  const bool started = m_options.startManager ? m_options.startManager() : Com::StartManager();
  if (!started) {
    return false;
  }
  for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
    if (!PauseBeforeLogin(kLoginPause)) {
      return false;
    }
    try {
      return Login();
    } catch (const ExPipe& failure) {
      if (failure.GetReason() != ExPipe::kOpen) {
        throw;
      }
      // Not serving its pipe yet.
    }
  }
  return false;
}

bool CHVXShellExtClientManager::IsManagerLoggedIn() { return Com::IsManagerLoggedIn(*this, m_options.questionLimit); }

bool CHVXShellExtClientManager::PauseBeforeLogin(std::chrono::milliseconds pause) {
  if (m_options.pauseBeforeLogin) {
    return m_options.pauseBeforeLogin(pause);
  }
  std::unique_lock lock(m_workersLock);
  return !m_stopRequested.wait_for(lock, pause, [this] { return m_stopping; });
}

// ---- workers ----

void CHVXShellExtClientManager::StartAddMirror(const std::wstring& path, int mode) {
  StartWorker([this, folder = Common::FileUtils::GetLongPathNameOrSame(path), mode] {
    if (PrepareWorker()) {
      Send(CHVXReqAddMirror(folder, mode), false, m_options.userLimit);
    }
  });
}

void CHVXShellExtClientManager::StartRemoveMirror(const std::wstring& path) {
  StartWorker([this, folder = Common::FileUtils::GetLongPathNameOrSame(path)] {
    if (!PrepareWorker()) {
      return;
    }
    const auto answer = Send(CHVXReqRemoveMirror(folder), false, m_options.userLimit);
    if (dynamic_cast<const CHVXResNoResult<PipeTag::RemoveMirror>*>(answer.get()) != nullptr) {
      RefreshTree(folder);
    }
  });
}

bool CHVXShellExtClientManager::PrepareWorker() { return IsManagerLoggedIn() || EnsureLoggedIn(); }

void CHVXShellExtClientManager::StartWorker(std::function<void()> body) {
  std::lock_guard lock(m_workersLock);
  if (m_stopping) {
    return;
  }
  JoinEndedWorkers();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The library stays loaded while the worker runs; the count drops as the worker's last step, and the
  // destructor (which runs before the library goes) joins the thread.
  Com::LockModule();
  try {
    std::thread thread([body = std::move(body), ended] {
      Platform::SetCurrentThreadName("shlext-worker");
      try {
        body();
      } catch (...) {
        // A failed add or remove ends without a trace; the manager's notifications tell the rest.
      }
      ended->store(true);
      Com::UnlockModule();
    });
    m_workers.push_back(Worker{std::move(thread), std::move(ended)});
  } catch (const std::exception&) {
    Com::UnlockModule();  // no thread: the command is lost, as a failed request would be
  }
}

void CHVXShellExtClientManager::JoinEndedWorkers() {
  for (auto worker = m_workers.begin(); worker != m_workers.end();) {
    if (worker->ended->load()) {
      worker->thread.join();
      worker = m_workers.erase(worker);
    } else {
      ++worker;
    }
  }
}

std::size_t CHVXShellExtClientManager::RunningWorkers() {
  std::lock_guard lock(m_workersLock);
  std::size_t running = 0;
  for (const Worker& worker : m_workers) {
    running += worker.ended->load() ? 0 : 1;
  }
  return running;
}

// ---- shell change notices ----

void CHVXShellExtClientManager::RefreshTree(const std::wstring& path) {
  Com::RaiseChangeNotice({Com::SHCNE_UPDATEITEM, Com::ChangeItem::Path(path), {}}, Com::SHCNF_PATHW | Com::SHCNF_FLUSH);
  try {
    for (Common::FileList list(path); !list.IsEnd(); list.Next()) {
      const DWORD attributes = list.GetAttributesWithoutHiddenBits();
      if ((attributes & kDirectoryAttribute) != 0 && (attributes & kLinkAttribute) == 0) {
        RefreshTree(Common::FileUtils::JoinPath(path, list.GetName(), L'/'));
      }
    }
  } catch (const std::exception&) {
    // This folder cannot be listed (any more): what was notified stays notified.
  }
}

int CHVXShellExtClientManager::RequeryPathState(const std::wstring& path) {
  const auto remembered = m_rememberedStates.find(path);
  const int state = QueryPathState(path).m_state;
  if (remembered != m_rememberedStates.end() && remembered->second == state) {
    return state;
  }
  QueueShellNotify(Com::SHCNE_UPDATEITEM, path);
  if (remembered != m_rememberedStates.end()) {
    remembered->second = state;
  } else {
    if (m_rememberedStates.size() >= kMaxRememberedStates) {
      m_rememberedStates.clear();
    }
    m_rememberedStates.emplace(path, state);
  }
  return state;
}

void CHVXShellExtClientManager::QueueShellNotify(Com::LONG event, const std::wstring& path) {
  m_updater->Queue(event, path);
}

void CHVXShellExtClientManager::FlushQueuedNotices() { m_updater->Flush(); }

void CHVXShellExtClientManager::OnNotification(const CHVXRequestBase& notification) {
  const Com::ChangeNotice associationsChanged{Com::SHCNE_ASSOCCHANGED, {}, {}};
  if (dynamic_cast<const CHVXReqNotifyLogin*>(&notification) != nullptr) {
    Com::RaiseChangeNotice(associationsChanged, Com::SHCNF_IDLIST);
  } else if (const auto* mirror = dynamic_cast<const CHVXReqNotifyAddRemoveMirrorOK*>(&notification)) {
    QueueShellNotify(Com::SHCNE_UPDATEDIR, mirror->m_path);
    Com::RaiseChangeNotice(associationsChanged, Com::SHCNF_IDLIST);
  } else if (const auto* change = dynamic_cast<const CHVXReqNotifySyncFolderChanged*>(&notification)) {
    OnSyncFolderChanged(*change);
  } else if (dynamic_cast<const CHVXReqNotifyAllowSetForegroundWindow*>(&notification) != nullptr) {
    AllowManagerForeground();
  }
}

void CHVXShellExtClientManager::OnSyncFolderChanged(const CHVXReqNotifySyncFolderChanged& change) {
  const std::wstring& root = change.m_path;
  const std::wstring& changed = change.m_path2;
  if (root.empty()) {
    return;  // no folder to ask about
  }
  if (change.m_flag) {
    RefreshTree(root);
    return;
  }
  // The folders between the changed one and the root may have changed state with it; the walk never
  // leaves the synchronized folder.
  if (IsBelow(changed, root)) {
    for (std::wstring folder = ParentOf(changed); IsBelow(folder, root); folder = ParentOf(folder)) {
      RequeryPathState(folder);
    }
  }
  RequeryPathState(root);
  QueueShellNotify(Com::SHCNE_UPDATEDIR, changed);
}

void CHVXShellExtClientManager::AllowManagerForeground() {
  // The handshake of a request connection tells the manager's process id; the connection is not kept.
  const std::shared_ptr<CHVXPipeClient> connection =
      GetPool().Acquire(CHVXPipeClient::Clock::now() + m_options.questionLimit);
  GetDesktopServices()->AllowForeground(connection->GetServerProcessId());
}
