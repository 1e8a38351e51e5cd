#include "sync/Mirror.h"

#include <algorithm>
#include <utility>

#include "common/FileUtils.h"
#include "common/JsonFile.h"
#include "common/PathCompare.h"
#include "platform/Heap.h"
#include "sync/LocalRootGuard.h"

namespace HVXSync::Impl2 {
namespace {

using Event = CHVXReqLogEvent::Event;

constexpr const wchar_t* kConfigurationFile = L"mirror_conf";
constexpr const wchar_t* kDisplayFile = L"UI_conf";

bool IsCancellation(const Event& event) { return event.GetException() && Common::IsAbort(*event.GetException()); }

Event ErrorEvent(int code, const std::exception& failure) {
  return Event(code, std::shared_ptr<const Common::Exception>(Common::CloneException(failure)));
}

// The folder's path as every relative path of the mirror is cut from: without a trailing "/" (a client may
// send "/home/u/Docs/"), or "/home/u/Docs/a" would become "a" where the engine expects "/a".
std::wstring WithoutTrailingSeparator(std::wstring folder) {
  while (folder.size() > 1 && folder.back() == L'/') {
    folder.pop_back();
  }
  return folder;
}

}  // namespace

// The worker thread: runs the mirror's worker cycle.
class Mirror::WorkerThread final : public Common::Threadable {
 public:
  explicit WorkerThread(Mirror& mirror) : m_mirror(mirror) {}
  ~WorkerThread() override { JoinThread(); }
  void Join() { JoinThread(); }

 private:
  void Run() override { m_mirror.WorkerCycle(); }

  Mirror& m_mirror;
};

Mirror::Mirror(std::shared_ptr<SyncSet> sync, std::wstring configurationFolder, const std::wstring& localPath,
               std::wstring filespaceId, std::wstring remotePath, const Info& info, int syncMode, bool isAutomaticSync,
               bool batchDeletion)
    : m_sync(std::move(sync)),
      m_folder(std::move(configurationFolder)),
      m_timing(m_sync->GetSettings().timing),
      m_batchDeletion(batchDeletion),
      m_statistics(m_timing.statisticsWindow) {
  m_status.state = kNew;
  m_conf.settings = m_sync->GetSettings();
  m_conf.settings.firstSyncDelay = 0;
  m_conf.localPath = WithoutTrailingSeparator(Common::FileUtils::GetLongPathNameOrSame(localPath));
  m_conf.filespaceId = std::move(filespaceId);
  m_conf.remotePath = std::move(remotePath);
  m_conf.isAutomaticSync = isAutomaticSync;
  m_conf.syncMode = syncMode;
  m_info = info;
  SaveConfiguration();
}

Mirror::Mirror(std::shared_ptr<SyncSet> sync, std::wstring configurationFolder)
    : m_sync(std::move(sync)),
      m_folder(std::move(configurationFolder)),
      m_timing(m_sync->GetSettings().timing),
      m_batchDeletion(true),
      m_statistics(m_timing.statisticsWindow) {
  m_status.state = kLoaded;
  m_conf.settings = m_sync->GetSettings();
}

Mirror::~Mirror() { JoinThreads(); }

// ---- Open, stop and the threads ----

void Mirror::Open(const std::shared_ptr<IMirror>& self, bool registerInSet) {
  const std::lock_guard openLock(m_openLock);
  // Taken before anything else: a Stop from now on (the set's, at a logoff) keeps the mirror stopped,
  // although this opening resets the canceler below.
  const unsigned stopsBefore = m_stops.load();
  // The set is told before the configuration lock is taken, never under it: the set stops its mirrors
  // holding its list lock, a stop waits for the worker, and the worker takes the configuration lock. A set
  // that is stopping opens no mirror again (a restart that a window asked for meanwhile).
  if (!m_openInSet.exchange(true) && !m_sync->MirrorOpened()) {
    m_openInSet = false;
    SetStateQuietly(kStopped);
    return;
  }
  if (registerInSet) {
    const auto mirror = std::dynamic_pointer_cast<Mirror>(self);
    if (mirror.get() != this) throw std::logic_error("Mirror::Open: self is another object");
    m_sync->RegisterMirror(mirror);
  }
  std::unique_lock lock(m_configurationLock);
  // The set's handler hears of each state without the configuration lock: it may ask the set for its
  // mirrors, and the set stops its mirrors holding its list lock while a stop waits for the worker, which
  // takes the configuration lock.
  const auto announce = [this, &lock](int state) {
    lock.unlock();
    SetState(state);
    lock.lock();
  };
  m_canceler->Reset();
  if (m_stops.load() != stopsBefore) m_canceler->Cancel();
  m_preparing = false;
  m_errorCount = 0;
  {
    // An opening starts without the failures of the last one: a row that asks why a folder does not run
    // reads this opening's.
    const std::lock_guard stateLock(m_stateLock);
    m_status.errors.clear();
  }
  m_localFolderLost = false;
  m_refreshOnStart = false;
  m_conf.databasePath = Common::FileUtils::JoinPath(m_folder, L"db.dat", Common::kLocalSeparator);
  m_conf.runningOperationLimit = m_sync->GetRunningOperationLimit();
  if (!registerInSet) m_conf.settings.firstSyncDelay = static_cast<int>(Timing().restartDelay.count());

  if (GetState() == kLoaded) {
    announce(kLoading);
    if (!LoadRecords()) {
      announce(kFailedToOpen);
      return;
    }
    if (registerInSet) {
      // Asked without the configuration lock: the engine's threads and the requests of the windows read
      // the configuration meanwhile.
      lock.unlock();
      const bool remoteThere = RefreshNames();
      lock.lock();
      if (!remoteThere) {
        announce(kFailedToOpen);
        return;
      }
    } else {
      // A restart comes from a window's command: the service is asked on the mirror's own thread.
      m_refreshOnStart = true;
    }
    if (Common::FileUtils::MayBeShortName(m_conf.localPath)) {
      m_conf.localPath = Common::FileUtils::GetLongPathNameOrSame(m_conf.localPath);
    }
    m_conf.localPath = WithoutTrailingSeparator(m_conf.localPath);
  }
  Publish();
  m_statistics.SetRoot(m_conf.localPath);

  if (m_conf.localPath.empty() || m_conf.filespaceId.empty() || m_conf.remotePath.empty()) {
    announce(kFailedToOpen);
    return;
  }
  // A restart (a resume that a person asked for) refuses a folder that is gone, or another folder in its
  // place (a copy put back, an empty mount point), at once and in the words a pass would use, not once the
  // wait before its first synchronization is over. Looked at without the configuration lock, which the
  // windows' requests of the records wait for.
  if (!registerInSet) {
    const std::wstring localPath = m_conf.localPath;
    const std::wstring databasePath = m_conf.databasePath;
    lock.unlock();
    const std::optional<ExLocalFolderLost> lost = LocalRootGuard::CheckAgainstRecords(localPath, databasePath);
    if (lost) {
      // The event puts the mirror into state 5 (OnLogEvent).
      Log(LocalRootGuard::LostEvent(*lost));
      return;
    }
    lock.lock();
  }
  // A Stop while the configuration loaded (it ends a refresh that waits for the service) keeps the
  // mirror stopped.
  if (m_canceler->IsCanceled()) return;
  auto processor =
      m_sync->MakeChangeProcessor(ChangeProcessorContext{m_canceler, *this, *this, m_conf, m_configurationLock,
                                                         m_sync->GetClient(), m_sync->GetObserver(), m_batchDeletion});
  bool syncNowWaiting = false;
  {
    const std::lock_guard processorLock(m_processorLock);
    m_processor = processor;
    m_processorLive = true;
    syncNowWaiting = std::exchange(m_syncNowWaiting, false);
  }
  // Before its threads start: the processor's opening then skips the wait before the first synchronization.
  if (syncNowWaiting) processor->RequestScan();
  StartThreads();
}

void Mirror::StartThreads() {
  // Under the lock, so that whichever thread stops the mirror later sees both thread objects; and a Stop
  // that came before (it cancels before it looks for the threads) finds none and none start after it.
  const std::lock_guard lock(m_threadsLock);
  if (m_canceler->IsCanceled()) return;
  m_preparationThreadExists = true;
  Start("mirror-prepare");
  m_worker = std::make_unique<WorkerThread>(*this);
  m_worker->Start("mirror-worker");
}

void Mirror::JoinThreads() {
  {
    const std::lock_guard lock(m_threadsLock);
    if (!m_preparationThreadExists && !m_worker) return;
  }
  JoinThread();
  std::unique_ptr<WorkerThread> worker;
  {
    const std::lock_guard lock(m_threadsLock);
    m_preparationThreadExists = false;
    worker = std::move(m_worker);
  }
  m_threadsChanged.notify_all();
  if (worker) worker->Join();
}

void Mirror::Stop() {
  HVX_NOT_IN_ROLE(m_ownThreads);
  {
    const std::lock_guard lock(m_stopLock);
    ++m_stops;
    m_stopping = true;
    m_canceler->Cancel();
    {
      // A request from now on waits for the next Open: the processor it would reach ends here.
      const std::lock_guard processorLock(m_processorLock);
      m_processorLive = false;
      m_syncNowWaiting = false;
    }
    SetState(kStopped);
    JoinThreads();
    // The worker may have ended before it saw the stop.
    EndUnfinishedSync();
    m_stopping = false;
  }
  // Told once per Open, however often Stop runs, so the set's count of open mirrors stays right.
  if (m_openInSet.exchange(false)) m_sync->MirrorStopped();
}

void Mirror::Restart(const std::shared_ptr<IMirror>& self) {
  Stop();
  SetStateQuietly(kLoaded);
  Open(self, false);
}

void Mirror::Relocate(const std::shared_ptr<IMirror>& self, const std::wstring& newLocalPath) {
  Stop();
  {
    const std::lock_guard lock(m_configurationLock);
    m_conf.localPath = WithoutTrailingSeparator(Common::FileUtils::GetLongPathNameOrSame(newLocalPath));
    SaveConfiguration();
  }
  SetStateQuietly(kLoaded);
  Open(self, false);
}

void Mirror::Remove(const std::shared_ptr<IMirror>& self) {
  Stop();
  try {
    Common::FileUtils::RemoveTree(m_folder, true);
  } catch (const std::exception& e) {
    Log(ErrorEvent(62, e));
  }
  const std::lock_guard lock(m_configurationLock);
  SetState(kRemoved);
  m_sync->UnregisterMirror(this);
}

void Mirror::Run() {
  const Platform::ThreadRole::Scope ownThread(m_ownThreads);
  const std::shared_ptr<IChangeProcessor> processor = Processor();
  if (m_refreshOnStart.exchange(false) && !RefreshNames()) {
    SetState(kFailedToOpen);
    return;
  }
  if (!processor->Open()) {
    SetState(kFailedToOpen);
    return;
  }
  for (;;) {
    const int processorState = processor->GetState();
    if (processorState == IChangeProcessor::kPrepared) {
      // A stop that came meanwhile keeps its state 8.
      if (!m_canceler->IsCanceled() && GetState() != kOperationFailed && !m_localFolderLost) SetState(kRunning);
      processor->RunAndShutdown();
      return;
    }
    // Before the failure: a processor stopped while it waited to open is left not opened, and the mirror
    // keeps its state 8.
    if (m_canceler->IsCanceled()) {
      processor->Shutdown();
      return;
    }
    if (processorState == IChangeProcessor::kNotOpened) {
      SetState(kFailedToOpen);
      return;
    }
    m_canceler->WaitFor(Timing().preparationPoll);
  }
}

void Mirror::WorkerCycle() {
  const Platform::ThreadRole::Scope ownThread(m_ownThreads);
  const Platform::ThreadRole::Scope worker(m_workerThread);
  std::unique_lock lock(m_threadsLock);
  while (m_preparationThreadExists) {
    m_syncRequested = false;
    lock.unlock();
    const bool pending = WorkerPass();
    lock.lock();
    if (pending) {
      m_threadsChanged.wait_for(lock, Timing().mirrorWorkerCycle, [this] { return !m_preparationThreadExists; });
    } else {
      m_threadsChanged.wait(lock, [this] { return !m_preparationThreadExists || m_syncRequested; });
    }
  }
}

bool Mirror::WorkerPass() {
  HVX_IN_ROLE(m_workerThread);
  const std::lock_guard lock(m_workerLock);
  if (!m_pendingSync) return false;
  // A synchronization cut short (the mirror stopped or restarted, or its folder lost) is over without
  // having completed: it is not reported as complete, and the last synchronization's times stay those of
  // the last one that was. Its detectors stay held: nothing more is done before a restart.
  if (IsCutShort()) {
    EndUnfinishedSync();
    return false;
  }
  if (IsFirstPassPending() || IsSyncing()) return true;
  const std::wstring requestTime = Common::ToWString(*m_pendingSync);
  m_pendingSync.reset();
  m_syncPending = false;
  const bool failed = m_errorCount > 0;
  if (failed) {
    // A side that could not be listed, a change that could not be carried out: the folders are not in
    // step, and the log says so with the last failure instead of calling the synchronization complete.
    Log(UnfinishedSyncEvent(requestTime));
  } else {
    Log(Event(46, Event::Information, std::wstring(), std::wstring(), requestTime));
  }
  const Common::DateTime now = Common::DateTime::UniversalNow();
  {
    const std::lock_guard configurationLock(m_configurationLock);
    if (!failed) m_info.lastSuccessfulSyncTime = now;
    m_info.lastSyncTime = now;
    Publish();
    try {
      Common::ClassSerializator<Info> info(m_info);
      SaveRecord(kDisplayFile, info);
    } catch (const std::exception&) {
      // The times stay in memory; the next save of the records writes them.
    }
  }
  // What the synchronization made and dropped (the changes' copies, operations, transfer buffers) goes
  // back to the system instead of staying with the process until the next one.
  Platform::ReleaseFreeHeap();
  const std::shared_ptr<IChangeProcessor> processor = Processor();
  if (!processor) return false;
  processor->ResumeDetectors();
  const Common::DateTime lastDirChange = processor->GetRemoteLastDirChange();
  const std::lock_guard configurationLock(m_configurationLock);
  // A change that is not known is no change.
  if (!lastDirChange.IsNull() && lastDirChange != m_conf.lastDirChange) {
    m_conf.lastDirChange = lastDirChange;
    SaveConfiguration();
  }
  return false;
}

Event Mirror::UnfinishedSyncEvent(const std::wstring& requestTime) const {
  std::shared_ptr<const Common::Exception> failure;
  {
    const std::lock_guard lock(m_stateLock);
    if (!m_status.errors.empty()) failure = m_status.errors.back();
  }
  // The log gives the failure's own text after the colon. A warning, as for a synchronization that was
  // stopped: the failure itself has its error line already.
  Event event(1, Event::Warning, GetLocalPath(), std::wstring(),
              L"Sync started " + requestTime + (failure ? L" did not complete:" : L" did not complete: it failed."));
  event.m_exception = failure;
  return event;
}

bool Mirror::IsCutShort() const { return m_canceler->IsCanceled() || m_localFolderLost; }

void Mirror::EndUnfinishedSync() {
  const std::lock_guard lock(m_workerLock);
  if (!m_pendingSync) return;
  const std::wstring requestTime = Common::ToWString(*m_pendingSync);
  m_pendingSync.reset();
  m_syncPending = false;
  const std::wstring reason = m_localFolderLost ? L"the synchronized folder is gone" : L"it was stopped";
  Log(Event(1, Event::Warning, GetLocalPath(), std::wstring(),
            L"Sync started " + requestTime + L" did not complete: " + reason + L"."));
}

// ---- The change processor's side ----

bool Mirror::IsActive() {
  if (m_preparing) return true;
  if (const auto processor = Processor(); processor && (processor->IsBusy() || processor->HasWork())) return true;
  // Not under the worker lock: the worker holds it while it reports a synchronization (log and records
  // written), and this question comes from windows too.
  return m_syncPending.load();
}

void Mirror::RequestSync(const Common::DateTime& when) {
  {
    const std::lock_guard lock(m_workerLock);
    if (m_pendingSync) return;
    m_pendingSync = when;
    m_syncPending = true;
    if (const auto processor = Processor()) processor->HoldDetectors();
  }
  {
    const std::lock_guard lock(m_threadsLock);
    m_syncRequested = true;
  }
  m_threadsChanged.notify_all();
}

std::shared_ptr<IChangeProcessor> Mirror::Processor() const {
  const std::lock_guard lock(m_processorLock);
  return m_processor;
}

// ---- State ----

void Mirror::SetState(int state) {
  SetStateQuietly(state);
  m_sync->MirrorStateChanged(this);
}

void Mirror::SetStateQuietly(int state) {
  const std::lock_guard lock(m_stateLock);
  m_status.state = state;
}

int Mirror::GetState() const {
  const std::lock_guard lock(m_stateLock);
  return m_status.state;
}

IMirror::Status Mirror::GetStatus() const {
  const std::lock_guard lock(m_stateLock);
  return m_status;
}

void Mirror::SetPreparationFailure(std::shared_ptr<const Common::Exception> cause) {
  if (!cause) {
    // Prepared: the preparation thread shows the mirror running.
    const std::lock_guard lock(m_stateLock);
    if (m_status.state == kFailedToOpen) m_status.errors.clear();
    return;
  }
  // A stop's end is no failure, and a lost folder keeps its own state.
  if (m_canceler->IsCanceled() || m_localFolderLost) return;
  bool changed = false;
  {
    const std::lock_guard lock(m_stateLock);
    changed = m_status.state != kFailedToOpen;
    m_status.errors.assign(1, std::move(cause));
    m_status.state = kFailedToOpen;
  }
  if (changed) m_sync->MirrorStateChanged(this);
}

// ---- Events ----

void Mirror::OnLogEvent(const Event& event) {
  if (dynamic_cast<const ExLocalFolderLost*>(event.GetException().get()) != nullptr) {
    // Told by the detector and by the processor alike: once is enough. Only a restart ends the state.
    if (m_localFolderLost.exchange(true)) return;
    {
      const std::lock_guard lock(m_stateLock);
      m_status.errors.assign(1, event.GetException());
      m_status.state = kFailedToOpen;
    }
    m_sync->MirrorStateChanged(this);
  }
  switch (event.m_code) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12: RemoveErrorPath(event.m_path); break;
    case 40:
    case 42: m_preparing = true; break;
    case 41: m_preparing = false; break;
    case 43: {
      bool recovered = false;
      // While changes that failed still wait for their next try, the failure is not over.
      const auto processor = Processor();
      const bool failuresWait = processor && processor->HasFailedChanges();
      {
        const std::lock_guard lock(m_stateLock);
        if (m_status.state == kOperationFailed && !m_localFolderLost && !failuresWait) {
          m_status.state = kRunning;
          recovered = true;
        }
      }
      if (recovered) m_sync->MirrorStateChanged(this);
      if (processor) processor->SetFullPassPending();
      if (!failuresWait) {
        m_errorCount = 0;
        ClearErrorPaths();
      }
      m_remoteValid = true;
      m_preparing = false;
      break;
    }
    case 51:
    case 53:
      AddErrorPath(event.m_path);
      MarkFailed(event);
      break;
    case 59:
      m_preparing = false;
      if (event.GetException() && IsRemoteFolderGone(*event.GetException())) m_remoteValid = false;
      // A synchronization that could not list a side failed, whatever it compared after: the mirror is in
      // error, and the synchronization's end is no success, until a listing succeeds again.
      MarkFailed(event);
      break;
    default: break;
  }
  m_statistics.OnEvent(event);
  // A canceled operation ends here; a failed preparation is always told.
  if (event.m_code == 59 || !IsCancellation(event)) m_sync->MirrorEvent(this, event);
}

void Mirror::MarkFailed(const Event& event) {
  // A cancellation is no failure; a lost local folder keeps its own error state.
  if (IsCancellation(event) || m_localFolderLost) return;
  {
    const std::lock_guard lock(m_stateLock);
    m_status.errors.clear();
    if (event.GetException()) m_status.errors.push_back(event.GetException());
    m_status.state = kOperationFailed;
  }
  m_sync->MirrorStateChanged(this);
  ++m_errorCount;
}

// ---- Error paths and path states ----

std::wstring Mirror::ErrorPathOf(const std::wstring& path) const { return ErrorPathOf(path, GetLocalPath()); }

std::wstring Mirror::ErrorPathOf(const std::wstring& path, const std::wstring& localPath) {
  std::wstring relative = Common::FileUtils::MakeRelativePath(path, localPath, Common::kLocalSeparator);
  relative.erase(0, relative.find_first_not_of(Common::kLocalSeparator));
  Common::ToLower(relative);
  return relative;
}

void Mirror::AddErrorPath(const std::wstring& path) {
  std::wstring relative = ErrorPathOf(path);
  if (relative.empty()) return;
  const std::lock_guard lock(m_errorPathsLock);
  m_errorPaths.insert(std::move(relative));
  m_hasErrorPaths.store(true, std::memory_order_release);
}

void Mirror::RemoveErrorPath(const std::wstring& path) {
  const std::wstring relative = ErrorPathOf(path);
  const std::lock_guard lock(m_errorPathsLock);
  m_errorPaths.erase(relative);
  m_hasErrorPaths.store(!m_errorPaths.empty(), std::memory_order_release);
}

void Mirror::ClearErrorPaths() {
  const std::lock_guard lock(m_errorPathsLock);
  m_errorPaths.clear();
  m_hasErrorPaths.store(false, std::memory_order_release);
}

bool Mirror::HasErrorPaths() const { return m_hasErrorPaths.load(std::memory_order_acquire); }

bool Mirror::IsInError(const std::wstring& relative) const {
  const std::lock_guard lock(m_errorPathsLock);
  if (m_errorPaths.contains(relative)) return true;
  // The paths below the folder sort right after its name and the separator.
  const std::wstring folder = relative + Common::kLocalSeparator;
  const auto below = m_errorPaths.lower_bound(folder);
  return below != m_errorPaths.end() && below->starts_with(folder);
}

int Mirror::GetPathState(const std::wstring& path) { return AnswerPath(path).state; }

IMirror::PathAnswer Mirror::AnswerPath(const std::wstring& path) {
  // Asked for every file a file manager shows, by several clients at once: what the answer needs of the
  // configuration is read under one lock (never held while calling out), the folder's path is compared where it is
  // kept, and a path below it is made only while some path is in error.
  PathAnswer answer;
  bool inMirror = false;
  std::wstring errorPath;
  {
    const std::lock_guard lock(m_shownLock);
    const std::wstring& localPath = m_shown.localPath;
    inMirror = Common::FileUtils::IsSameOrSubPath(localPath, path, Common::kLocalSeparator);
    if (inMirror) {
      answer.isFolder = Common::PathEqual()(localPath, path);
      answer.isAutomaticSync = m_shown.isAutomaticSync;
      if (path.size() > localPath.size() && HasErrorPaths()) errorPath = ErrorPathOf(path, localPath);
    }
  }
  if (!m_remoteValid && inMirror) {
    answer.state = kPathNeedsAttention;
  } else if (!errorPath.empty() && IsInError(errorPath)) {
    answer.state = kPathNeedsAttention;
  } else {
    const auto processor = Processor();
    answer.state = processor ? processor->GetPathState(path) : kPathUnknown;
  }
  if (answer.state == kPathUnknown) return PathAnswer{};
  if (!inMirror) answer.isAutomaticSync = IsAutomaticSync();  // a processor that knows a path outside the folder
  return answer;
}

// ---- Records and their files ----

std::wstring Mirror::GetLogIssuerInstance() const {
  const std::lock_guard lock(m_shownLock);
  return m_shown.issuerInstance;
}

std::wstring Mirror::GetLocalPath() const {
  const std::lock_guard lock(m_shownLock);
  return m_shown.localPath;
}

std::wstring Mirror::GetFilespaceId() const {
  const std::lock_guard lock(m_shownLock);
  return m_shown.filespaceId;
}

std::wstring Mirror::GetRemotePath() const {
  const std::lock_guard lock(m_shownLock);
  return m_shown.remotePath;
}

int Mirror::GetSyncMode() const {
  const std::lock_guard lock(m_shownLock);
  return m_shown.syncMode;
}

bool Mirror::IsAutomaticSync() const {
  const std::lock_guard lock(m_shownLock);
  return m_shown.isAutomaticSync;
}

IMirror::Info Mirror::GetInfo() const {
  const std::lock_guard lock(m_shownLock);
  return m_shown.info;
}

void Mirror::Publish() {
  Shown shown{m_conf.localPath,
              m_conf.filespaceId,
              m_conf.remotePath,
              m_conf.localPath + L" => " + m_info.nameOrg + L"." + m_info.nameFilespace + m_conf.remotePath,
              m_conf.syncMode,
              m_conf.isAutomaticSync,
              m_info};
  const std::lock_guard lock(m_shownLock);
  m_shown = std::move(shown);
}

void Mirror::SaveRecord(const std::wstring& name, Common::ClassSerializatorBase& serializer) {
  const std::lock_guard lock(m_configurationLock);
  Common::FileUtils::CreateDirectory(m_folder);
  Common::SaveToJsonFile(Common::FileUtils::JoinPath(m_folder, name, Common::kLocalSeparator), serializer);
}

bool Mirror::LoadRecord(const std::wstring& name, Common::ClassSerializatorBase& serializer) {
  const std::lock_guard lock(m_configurationLock);
  return Common::LoadFromJsonFile(Common::FileUtils::JoinPath(m_folder, name, Common::kLocalSeparator), serializer);
}

bool Mirror::SaveConfiguration() {
  const std::lock_guard lock(m_configurationLock);
  Publish();
  if (m_conf.localPath.empty() || m_conf.filespaceId.empty() || m_conf.remotePath.empty()) return false;
  try {
    Common::ClassSerializator<Conf> conf(m_conf);
    SaveRecord(kConfigurationFile, conf);
    Common::ClassSerializator<Info> info(m_info);
    SaveRecord(kDisplayFile, info);
  } catch (const std::exception& e) {
    Log(ErrorEvent(61, e));
    return false;
  }
  return true;
}

bool Mirror::LoadRecords() {
  const std::lock_guard lock(m_configurationLock);
  m_conf.isAutomaticSync = true;
  m_conf.syncMode = kTwoWay;
  try {
    // A missing file leaves the record empty; Open then finds its required fields missing.
    Common::ClassSerializator<Conf> conf(m_conf);
    LoadRecord(kConfigurationFile, conf);
  } catch (const std::exception& e) {
    Log(ErrorEvent(60, e));
    return false;
  }
  try {
    Common::ClassSerializator<Info> info(m_info);
    LoadRecord(kDisplayFile, info);
  } catch (const std::exception&) {
    // The names come from the service next, and the times are only shown.
  }
  Publish();
  return true;
}

bool Mirror::RefreshNames() {
  IServiceCalls* const client = m_sync->GetClient();
  if (client == nullptr) return true;
  std::wstring filespaceId;
  {
    const std::lock_guard lock(m_configurationLock);
    filespaceId = m_conf.filespaceId;
  }
  try {
    const auto call = client->GetFileSpace(filespaceId);
    RunCancelable(*call, *m_canceler, Timing().cancelableWait, Timing().cancelPoll);
    const HVXClient::Records::Filespace& filespace = call->GetResult();
    const std::lock_guard lock(m_configurationLock);
    m_info.nameOrg = filespace.orgDisplayName;
    m_info.nameFilespace = filespace.shortname;
    m_info.titleFilespace = filespace.title;
    Publish();
    Common::ClassSerializator<Info> info(m_info);
    SaveRecord(kDisplayFile, info);
  } catch (const std::exception& e) {
    const std::shared_ptr<const Common::Exception> failure = Common::CloneException(e);
    if (IsRemoteFolderGone(*failure)) {
      m_remoteValid = false;
      Log(Event(60, failure));
      return false;
    }
    // Offline, a time-out, a server in trouble: the stored names stay and the mirror opens; a later
    // load asks again. A stop during the call is no failure at all.
    if (!Common::IsAbort(*failure)) {
      Event warning(60, Event::Warning);
      warning.m_exception = failure;
      Log(warning);
    }
  }
  return true;
}

// ---- Sync times ----

Common::DateTime Mirror::GetLastSyncTime() {
  const std::lock_guard lock(m_shownLock);
  return m_shown.info.lastSyncTime;
}

Common::DateTime Mirror::GetLastSuccessfulSyncTime() {
  const std::lock_guard lock(m_shownLock);
  return m_shown.info.lastSuccessfulSyncTime;
}

// ---- Requests to the change processor ----

bool Mirror::IsSyncing() {
  const auto processor = Processor();
  return processor && processor->HasWork();
}

void Mirror::SyncNow() {
  std::shared_ptr<IChangeProcessor> processor;
  {
    const std::lock_guard lock(m_processorLock);
    if (!m_processorLive) {
      m_syncNowWaiting = true;
      return;
    }
    processor = m_processor;
  }
  processor->RequestScan();
}

void Mirror::CancelSync() {
  if (const auto processor = Processor()) processor->RequestCancel();
}

void Mirror::SetAutomaticSync(bool on) {
  const auto processor = Processor();
  if (!processor) return;
  processor->SetAutomatic(on);
  SaveConfiguration();
}

IMirror::ProgressInfo Mirror::GetProgressInfo() {
  ProgressInfo progress;
  const auto processor = Processor();
  if (!processor) return progress;
  // Nothing runs for a folder that is gone or replaced, nor for a mirror that could not open, whatever
  // its processor said last; nothing more than the stop itself while a stop waits for the threads (a
  // transfer being aborted), and nothing once it is over.
  if (m_localFolderLost || GetState() == kFailedToOpen) return progress;
  if (m_canceler->IsCanceled()) {
    if (m_stopping) progress.phase = ProgressInfo::kCanceling;
    return progress;
  }
  progress = processor->GetProgress();
  if (!IsActive()) {
    progress.phase = ProgressInfo::kIdle;
    m_cancelLatch = false;
    processor->ClearCancelRequest();
  } else if (!processor->IsCancelRequested() && !m_cancelLatch) {
    progress.phase = processor->GetTransferTotalBytes() > 0 ? ProgressInfo::kTransferring : ProgressInfo::kComparing;
  } else {
    // Stays until the mirror is idle, even when the request was handled meanwhile.
    progress.phase = ProgressInfo::kCanceling;
    m_cancelLatch = true;
  }
  return progress;
}

std::chrono::milliseconds Mirror::GetTimeToNextSync() {
  const auto processor = Processor();
  return processor ? processor->GetTimeToNextSync() : std::chrono::milliseconds(0);
}

bool Mirror::IsFirstPassPending() {
  const auto processor = Processor();
  return processor && processor->IsFirstPassPending();
}

TransferStatistic Mirror::GetTransferStatistic(bool reset) {
  return m_statistics.GetTransferStatistic(reset, IsActive());
}

PeriodicTransferStatistic Mirror::GetPeriodicTransferStatistic() { return m_statistics.GetPeriodicTransferStatistic(); }

bool Mirror::HasCanceledOperations() const { return m_statistics.HasCanceledOperations(); }

}  // namespace HVXSync::Impl2
