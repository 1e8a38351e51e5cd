#include "sync/MirrorChangeProcessor.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "common/CrashCallStack.h"
#include "common/Exception.h"
#include "common/File.h"
#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/SystemHelpers.h"
#include "common/Text.h"
#include "common/VisibleText.h"
#include "platform/Heap.h"
#include "platform/SystemError.h"
#include "platform/ThreadName.h"
#include "sync/ConflictName.h"
#include "sync/ExecutedChange.h"
#include "sync/FileStore.h"
#include "sync/LocalDirScanner.h"
#include "sync/PreparationTurns.h"
#include "sync/RemoteDirScanner.h"

namespace HVXSync::Impl2 {
namespace {

using Event = CHVXReqLogEvent::Event;

// Events of the processor.
enum : int {
  kTraceEvent = 1,
  kPreparationStarted = 36,
  kPreparationFinished = 37,
  kLocalSourceStarting = 40,
  kLocalSourcePrepared = 41,
  kRemoteSourceStarting = 42,
  kSourcesPrepared = 43,
  kFirstChangeQueued = 44,
  kPassQueuedChanges = 45,
  kWorkFolderFailed = 52,
  kSourceFailed = 59,
  kRecordingFailed = 75,
};

// Result codes of the executor whose event carries a path only when there was something to do.
bool IsQuietWithoutPath(int code) {
  switch (code) {
    case 3:
    case 5:
    case 6:
    case 8:
    case 10:
    case 11: return true;
    default: return false;
  }
}

// A local deletion the service refused because the file is locked there.
constexpr int kRemoteDeletionFailed = 65;
// Renames of a local and of a remote item.
constexpr int kLocalRenamed = 7;
constexpr int kRemoteRenamed = 12;

constexpr const wchar_t* kSharedOpenName = L"lock.4d";
constexpr const wchar_t* kThumbnailCache = L"thumbs.db";

std::atomic<bool> g_accessValidationAvailable{false};

Event Information(int code) { return Event(code, Event::Information); }

std::shared_ptr<const Common::Exception> Clone(const std::exception& e) {
  return std::shared_ptr<const Common::Exception>(Common::CloneException(e));
}

std::wstring ChangeLogPath(const std::wstring& folder, const std::wstring& localPath) {
  std::wstring name = localPath;
  std::replace_if(
      name.begin(), name.end(), [](wchar_t c) { return c == L'/' || c == L'\\' || c == L':'; }, L'_');
  return Common::FileUtils::AddTrailingSeparator(folder, Common::kLocalSeparator) + L"changes-" + name + L".log";
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && path.back() == Common::kLocalSeparator) path.pop_back();
  return path;
}

PreparationTurns g_preparationTurns;

// The path of `path` below `folder`, which holds it, in the lists' form: one leading separator and no
// trailing one; empty for the folder itself.
std::wstring PathBelowFolder(const std::wstring& path, const std::wstring& folder) {
  std::size_t begin = folder.size();
  while (begin > 0 && folder[begin - 1] == Common::kLocalSeparator) --begin;
  std::size_t end = path.size();
  while (begin < end && path[begin] == Common::kLocalSeparator) ++begin;
  while (end > begin && path[end - 1] == Common::kLocalSeparator) --end;
  std::wstring below;
  if (begin == end) return below;
  below.reserve(end - begin + 1);
  below.push_back(Common::kLocalSeparator);
  below.append(path, begin, end - begin);
  return below;
}

}  // namespace

void SetAccessValidationAvailable() { g_accessValidationAvailable = true; }
bool IsAccessValidationAvailable() { return g_accessValidationAvailable.load(); }

ChangeProcessorFactory MakeChangeProcessorFactory(ChangeProcessorParts parts) {
  return [parts = std::move(parts)](const ChangeProcessorContext& context) -> std::shared_ptr<IChangeProcessor> {
    return std::make_shared<ChangeProcessor>(context, parts);
  };
}

// ---- The local list's filter ----

bool ChangeProcessor::LocalListConstructor::Accept(const LocalFileInfo& record, const std::wstring& root) {
  if (record.isDirectory) {
    return !Common::PathEqual()(record.path, WithoutTrailingSeparators(root) + kWorkFolderName);
  }
  const std::size_t slash = record.path.rfind(Common::kLocalSeparator);
  const std::wstring name = slash == std::wstring::npos ? record.path : record.path.substr(slash + 1);
  if (Common::PathEqual()(name, kThumbnailCache)) {
    try {
      const Common::FileStatus status(record.path);
      if (status.IsFile() && status.IsHidden()) return false;
    } catch (const std::exception&) {
      // Attributes that cannot be read count as not hidden.
    }
  }
  return !Common::FileUtils::IsLockFile(record.path);
}

// ---- The pass's batch of queued changes ----

// Holds the executor's queue lock for a first pass, so the executor sees its changes together, and logs
// the first queued change and the end of a pass that queued any.
class ChangeProcessor::BatchScope final : public IChangeQueueScope {
 public:
  BatchScope(bool first, IMirrorExecutor& executor, Common::LogReceiver& log) : m_queue(executor, first), m_log(log) {}
  ~BatchScope() {
    m_queue.Unlock();
    if (m_logged) m_log.Receive(Information(kPassQueuedChanges));
  }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;

  void NoticeQueuedChange() override {
    if (m_logged) return;
    m_logged = true;
    m_log.Receive(Information(kFirstChangeQueued));
  }

 private:
  ScopedQueueLock<IMirrorExecutor> m_queue;
  Common::LogReceiver& m_log;
  bool m_logged = false;
};

// ---- Construction ----

ChangeProcessor::ChangeProcessor(const ChangeProcessorContext& context, ChangeProcessorParts parts)
    : ChangeDetector(context.canceler,
                     static_cast<unsigned>(context.configuration.settings.timing.passInterval.count()),
                     context.logReceiver),
      m_canceler(context.canceler),
      m_log(context.logReceiver),
      m_monitor(context.syncMonitor),
      m_configuration(context.configuration),
      m_configurationLock(context.configurationLock),
      m_client(context.client),
      m_observer(context.observer),
      m_batchDeletion(context.batchDeletion),
      m_parts(std::move(parts)),
      m_settings([&] {
        const std::lock_guard lock(context.configurationLock);
        return context.configuration.settings;
      }()),
      m_rootGuard(LocalPath()),
      m_firstSyncLeft(m_settings.firstSyncDelay) {
  if (!m_settings.changeLogFolder.empty()) {
    m_changeLog = std::make_shared<Common::LogText>(ChangeLogPath(m_settings.changeLogFolder, LocalPath()), 0, 0);
  }
  m_leftOutWarnings.SetCheck([this](const LocalFolderReader::Left& left) { return CheckLeftOut(left); });
}

ChangeProcessor::~ChangeProcessor() {
  Shutdown();
  Join();
}

// ---- The configuration ----

std::wstring ChangeProcessor::LocalPath() const {
  const std::lock_guard lock(m_configurationLock);
  return m_configuration.localPath;
}

std::wstring ChangeProcessor::RemotePath() const {
  const std::lock_guard lock(m_configurationLock);
  return m_configuration.remotePath;
}

std::wstring ChangeProcessor::WorkFolder() const { return WithoutTrailingSeparators(LocalPath()) + kWorkFolderName; }

bool ChangeProcessor::IsLocalActive() const {
  const std::lock_guard lock(m_configurationLock);
  return m_configuration.syncMode == IMirror::kTwoWay || m_configuration.syncMode == IMirror::kFromLocalOnly;
}

bool ChangeProcessor::IsRemoteActive() const {
  const std::lock_guard lock(m_configurationLock);
  return m_configuration.syncMode == IMirror::kTwoWay || m_configuration.syncMode == IMirror::kFromServiceOnly;
}

bool ChangeProcessor::IsAutomatic() const {
  const std::lock_guard lock(m_configurationLock);
  return m_configuration.isAutomaticSync;
}

void ChangeProcessor::SetAutomaticFlag(bool on) {
  const std::lock_guard lock(m_configurationLock);
  m_configuration.isAutomaticSync = on;
}

// ---- Opening ----

bool ChangeProcessor::Open() {
  m_state = kNotOpened;
  if (!IsLocalFolderThere()) return false;
  if (!WaitFirstSync()) return true;
  if (!IsLocalFolderThere()) return false;
  try {
    {
      const ProcessorGate::Shared gate(m_gate);
      std::wstring databasePath;
      std::wstring filespaceId;
      std::wstring remotePath;
      Common::DateTime lastDirChange;
      {
        const std::lock_guard lock(m_configurationLock);
        databasePath = m_configuration.databasePath;
        filespaceId = m_configuration.filespaceId;
        remotePath = m_configuration.remotePath;
        lastDirChange = m_configuration.lastDirChange;
      }
      auto connection = std::make_shared<SQLite::Connection>(databasePath);
      m_database->Replace(connection);
      if (m_parts.replayRenameJournal) m_parts.replayRenameJournal(*connection);
      const std::wstring localPath = LocalPath();
      m_localList = std::make_unique<LocalSyncList>(m_database, m_changeLog, m_settings.staleTouchWindow, localPath,
                                                    m_parts.universalNow);
      m_remoteList = std::make_unique<RemoteSyncList>(m_database, m_changeLog, 0, std::wstring(), m_parts.universalNow);
      if (!HasCurrentVersion(*connection)) {
        connection.reset();
        m_database->Replace(nullptr);
        m_database->Replace(CreateNewDatabase(databasePath));
      }
      KeepRootIdentity(*m_database->Get(), localPath);
      m_localList->SetScanner(
          std::make_unique<LocalDirScanner>(m_canceler, &m_localFilter, localPath, &m_log, &m_leftOutWarnings));
      if (m_client == nullptr) throw ExInternalError(0, std::string("The change processor has no service client"));
      auto remoteScanner = std::make_unique<RemoteDirScanner>(m_canceler, nullptr, *m_client, filespaceId, remotePath,
                                                              lastDirChange, m_settings.timing, &m_log);
      remoteScanner->SetRefusedSink([this](const std::vector<RefusedEntry>& refused) { OnRefused(refused); });
      m_remoteScanner = remoteScanner.get();
      m_remoteList->SetScanner(std::move(remoteScanner));
      m_state = kOpened;
    }
    if (IsAutomatic() || m_scanRequested) PrepareProcessing();
    return true;
  } catch (const Common::ExAbort&) {
    m_state = kNotOpened;
    return true;
  } catch (const std::exception& e) {
    m_state = kNotOpened;
    // The mirror cannot start: the log says why.
    Event failed(1, Event::Error, LocalPath(), std::wstring(),
                 L"The synchronization of \"" + LocalPath() + L"\" cannot start.");
    failed.SetException(std::shared_ptr<const Common::Exception>(Common::CloneException(e)));
    m_log.Receive(failed);
    return false;
  }
}

bool ChangeProcessor::IsLocalFolderThere() {
  if (Common::FileUtils::Exists(LocalPath(), true)) return true;
  // Reported once, as a folder lost later is: the mirror then shows why it does not start.
  if (!m_localFolderLost.exchange(true)) {
    m_log.Receive(LocalRootGuard::LostEvent(ExLocalFolderLost(ExLocalFolderLost::Missing, LocalPath())));
  }
  return false;
}

void ChangeProcessor::KeepRootIdentity(SQLite::Connection& database, const std::wstring& localPath) {
  const std::optional<LocalRootIdentity> stored = ReadLocalRootIdentity(database);
  if (stored && stored->path == localPath) {
    m_rootGuard.Expect(stored->id);
    return;
  }
  // New records, records made before the identity was kept, or a mirror relocated to another folder: the
  // folder in place now is the mirror's.
  const Common::NtfsId current = Common::NtfsId::FromFile(localPath);
  m_rootGuard.Expect(current);
  WriteLocalRootIdentity(database, {current, localPath});
}

bool ChangeProcessor::WaitFirstSync() {
  for (;;) {
    std::chrono::milliseconds step;
    {
      const std::lock_guard lock(m_timerLock);
      step = std::min(m_settings.timing.firstSyncStep, m_firstSyncLeft);
    }
    if (m_canceler->IsCanceled()) return false;
    if (m_scanRequested || step.count() <= 0) return true;
    m_canceler->WaitFor(step);
    const std::lock_guard lock(m_timerLock);
    m_firstSyncLeft = std::max(m_firstSyncLeft - step, std::chrono::milliseconds(0));
  }
}

// ---- Preparation ----

void ChangeProcessor::StartPreparation(bool automatic) {
  if (m_state != kOpened) return;
  SetAutomaticFlag(automatic);
  const std::lock_guard lock(m_threadLock);
  if (m_shutDown) return;
  if (m_preparationThread.joinable()) {
    if (!m_preparationThreadEnded) return;
    m_preparationThread.join();
  }
  m_preparationThreadEnded = false;
  m_preparationThread = std::thread([this] {
    Platform::SetCurrentThreadName("prepare");
    Common::InstallCrashHandler();
    PrepareProcessing();
    const std::lock_guard ended(m_threadLock);
    m_preparationThreadEnded = true;
  });
}

void ChangeProcessor::PrepareProcessing() {
  try {
    const std::lock_guard lock(m_preparationLock);
    if (m_state != kOpened) return;
    bool timerRunning;
    {
      const std::lock_guard timer(m_timerLock);
      timerRunning = m_firstSyncLeft.count() > 0;
    }
    if (IsAutomatic() && timerRunning) {
      if (!WaitFirstSync()) return;
      // Switched off while waiting: a later request prepares.
      if (!IsAutomatic() && !m_scanRequested) return;
    }
    // Another folder in the mirror's place is not scanned: its contents are no change of the mirror's.
    if (IsLocalFolderLost()) return;
    if (!g_preparationTurns.Take(*m_canceler)) return;
    struct TurnEnd {
      ~TurnEnd() { g_preparationTurns.Give(); }
    } turnEnd;
    m_state = kPreparing;
    m_firstPassPending = true;
    m_log.Receive(Information(kPreparationStarted));
    {
      const ProcessorGate::Shared gate(m_gate);
      std::unique_ptr<ChangeDetector> local = MakeLocalDetector();
      PrepareSources();
      CreateExecutor();
      CreateDetectors(std::move(local));
    }
    // The scans' lists, many times the size of what the sync lists keep of them, are gone: their memory
    // goes back to the system rather than stay with the process, and so do the pages the database cached
    // while it stored them.
    ReleaseDatabaseCache();
    Platform::ReleaseFreeHeap();
    m_log.Receive(Information(kPreparationFinished));
    m_state = kPrepared;
  } catch (const std::exception&) {
    m_state = kNotOpened;
  }
}

void ChangeProcessor::ReleaseDatabaseCache() {
  try {
    if (const auto connection = m_database->Get()) connection->Exec(L"PRAGMA shrink_memory;");
  } catch (const std::exception&) {
    // Only memory is at stake: the cache stays.
  }
}

void ChangeProcessor::DeleteWorkFolder() { Common::FileUtils::TryRemoveTree(WorkFolder(), true); }

void ChangeProcessor::PrepareSources() {
  std::wstring filespaceId;
  std::wstring remotePath;
  {
    const std::lock_guard lock(m_configurationLock);
    filespaceId = m_configuration.filespaceId;
    remotePath = m_configuration.remotePath;
  }
  // A scan cut short by the canceler lists part of a side: the rest would look deleted.
  const auto stopIfCanceled = [this] {
    if (m_canceler->IsCanceled()) throw Common::ExAbort();
  };
  try {
    DeleteWorkFolder();
    try {
      const auto call = m_client->ValidateAccess(filespaceId, remotePath, L"VIEWER");
      RunCancelable(*call, *m_canceler, m_settings.timing.cancelableWait, m_settings.timing.cancelPoll);
      SetAccessValidationAvailable();
    } catch (const Common::Exception& e) {
      // Only an answer that names an error says the member has no access.
      if (!ServiceFailure::Of(e).Is(ServiceFailureKind::kAnswerWithoutId)) throw;
    }
    m_monitor.RequestSync(Common::DateTime::LocalNow());

    m_log.Receive(Information(kLocalSourceStarting));
    std::vector<LocalFileInfo> localStored;
    std::vector<LocalFileInfo> localScanned;
    m_localList->PrepareSource(IsLocalActive(), localStored, localScanned);
    stopIfCanceled();
    DropRenamedAway(localStored);
    m_log.Receive(Information(kLocalSourcePrepared));
    m_log.Receive(Information(kRemoteSourceStarting));

    Trace(L"Before preparation of remote source");
    std::vector<RemoteFileInfo> remoteStored;
    std::vector<RemoteFileInfo> remoteScanned;
    m_remoteList->PrepareSource(IsRemoteActive(), remoteStored, remoteScanned);
    stopIfCanceled();

    DropRefused(localStored, remoteStored);

    // Taken before either side links anything.
    const RemoteSyncList::OtherIdSet localKnown = LocalSyncList::IdsOf(localStored);
    const LocalSyncList::OtherIdSet remoteKnown = RemoteSyncList::IdsOf(remoteStored);
    m_localList->LinkArrivedFiles(remoteKnown, remoteScanned, localStored, localScanned);
    m_remoteList->LinkArrivedFiles(localKnown, localScanned, remoteStored, remoteScanned);
    if (localStored.empty()) {
      Trace(L"Before construction of local initial database");
      m_localList->BuildInitialDatabase(remoteScanned, localStored, localScanned);
    }
    if (remoteStored.empty()) {
      Trace(L"Before construction of remote initial database");
      m_remoteList->BuildInitialDatabase(localScanned, remoteStored, remoteScanned);
    }
    Trace(L"Before finishing of preparation local source");
    m_localList->FinishPreparation(localStored, localScanned);
    Trace(L"Before finishing of preparation remote source");
    m_remoteList->FinishPreparation(remoteStored, remoteScanned);
    m_log.Receive(Information(kSourcesPrepared));
  } catch (const Common::ExAbort&) {
    m_log.Receive(Information(kLocalSourcePrepared));
    m_log.Receive(Information(kSourcesPrepared));
  } catch (const std::exception& e) {
    m_log.Receive(Event(kSourceFailed, remotePath, Clone(e)));
  }
}

void ChangeProcessor::CreateExecutor() {
  MirrorExecutorSettings settings;
  {
    const std::lock_guard lock(m_configurationLock);
    settings.localPath = m_configuration.localPath;
    settings.filespaceId = m_configuration.filespaceId;
    settings.remotePath = m_configuration.remotePath;
    settings.runningOperationLimit = m_configuration.runningOperationLimit;
  }
  settings.workFolder = WorkFolder() + Common::kLocalSeparator;
  // The work folder's name begins with ".": it is hidden as it is.
  DeleteWorkFolder();
  try {
    Common::FileUtils::CreateDirectory(WorkFolder());
  } catch (const Common::Exception& e) {
    m_log.Receive(Event(kWorkFolderFailed, Clone(e)));
  }
  // The changes carried out on the local disk were found on the service: they are the remote list's entries.
  LocalSyncList* const localList = m_localList.get();
  RemoteSyncList* const remoteList = m_remoteList.get();
  const EntryAccess entryAccess = [localList, remoteList](int side, const std::function<void()>& action) {
    if (side == kLocalSide) {
      remoteList->RunLocked(action);
    } else {
      localList->RunLocked(action);
    }
  };
  m_executor =
      m_parts.makeExecutor(MirrorExecutorContext{m_canceler, this, m_client, m_observer, settings, m_database,
                                                 m_changeLog, m_batchDeletion, m_settings.timing, entryAccess});
  m_executor->AddSharedOpenName(kSharedOpenName);
  m_localList->AddExcludedPrefix(kWorkFolderName);
}

std::unique_ptr<ChangeDetector> ChangeProcessor::MakeLocalDetector() {
  return m_parts.makeLocalDetector(
      LocalDetectorContext{*m_localList, &m_localFilter, LocalPath(), m_canceler, m_changeLog, m_configuration,
                           m_configurationLock, static_cast<unsigned>(m_settings.localScanInterval), m_log,
                           std::chrono::milliseconds(m_settings.syncInterval), m_leftOutWarnings});
}

void ChangeProcessor::CreateDetectors(std::unique_ptr<ChangeDetector> local) {
  m_localDetector = local.get();
  m_localList->SetChangeDetector(std::move(local));
  auto remote = m_parts.makeRemoteDetector(RemoteDetectorContext{*m_remoteList, m_canceler, m_log,
                                                                 static_cast<unsigned>(m_settings.syncInterval),
                                                                 *m_remoteScanner, RemotePath()});
  m_remoteDetector = remote.get();
  m_remoteList->SetChangeDetector(std::move(remote));
  // What the detectors feed into the lists is compared at the next pass, which comes at once when the
  // cycle sleeps.
  m_localList->SetChangeListener([this] { Wake(); });
  m_remoteList->SetChangeListener([this] { Wake(); });
  const EngineTiming& timing = m_settings.timing;
  const RetryPolicy retries{timing.retryFirstPause, timing.retryPauseLimit, timing.unreachableRetryPauseLimit};
  m_localList->SetRetryPolicy(retries);
  m_remoteList->SetRetryPolicy(retries);
  const std::wstring localRoot = LocalPath();
  m_localList->SetQuietLimit(timing.localQuietLimit, [this, localRoot](const std::wstring& path) {
    const auto seconds = [](std::chrono::milliseconds time) { return std::to_wstring((time.count() + 999) / 1000); };
    const std::wstring full = FullLocalPath(localRoot, path);
    m_log.Receive(Event(kTraceEvent, Event::Information, full, std::wstring(),
                        L"\"" + Common::VisibleText(full) + L"\" has kept changing for " +
                            seconds(m_settings.timing.localQuietLimit) + L" seconds without " +
                            seconds(m_settings.timing.localQuiet) +
                            L" quiet seconds: it is synchronized as it is now."));
  });
  m_valid = true;
  // Switches the detectors on or off; with automatic synchronization off they stay idle until it is on.
  SetAutomatic(IsAutomatic());
  if (IsLocalActive()) m_localDetector->Start();
  if (IsRemoteActive()) m_remoteDetector->Start();
}

// ---- Requests ----

void ChangeProcessor::RequestScan() {
  StartPreparation(IsAutomatic());
  m_scanRequested = true;
  Wake();
}

bool ChangeProcessor::IsBusy() const { return m_scanRequested || m_fullPassPending || m_state == kPreparing; }

bool ChangeProcessor::HasWork() {
  if (m_state == kOpened) return false;
  const ProcessorGate::Shared gate(m_gate);
  if (!IsValid()) return false;
  if (m_executor->HasQueuedChanges()) return true;
  // Changes not handed over yet (an item not quiet yet) are work too: the mirror is not in step while they
  // wait. A failed change waiting for its next try is not: the synchronization is over, with that failure.
  return (IsLocalActive() && m_localList->HasChanges()) || (IsRemoteActive() && m_remoteList->HasChanges());
}

bool ChangeProcessor::HasFailedChanges() {
  if (m_state == kOpened) return false;
  const ProcessorGate::Shared gate(m_gate);
  return IsValid() && (m_localList->HasFailedChanges() || m_remoteList->HasFailedChanges());
}

std::int64_t ChangeProcessor::GetTransferTotalBytes() {
  const ProcessorGate::Shared gate(m_gate);
  return IsValid() ? m_executor->GetTotalBytes() : 0;
}

void ChangeProcessor::HoldDetectors() {
  const ProcessorGate::Shared gate(m_gate);
  if (!IsValid()) return;
  if (IsLocalActive()) m_localDetector->Hold();
  if (IsRemoteActive()) m_remoteDetector->Hold();
}

void ChangeProcessor::ResumeDetectors() {
  const ProcessorGate::Shared gate(m_gate);
  if (!IsValid()) return;
  if (IsLocalActive()) m_localDetector->Resume();
  if (IsRemoteActive()) m_remoteDetector->Resume();
}

Common::DateTime ChangeProcessor::GetRemoteLastDirChange() {
  const ProcessorGate::Shared gate(m_gate);
  if (!IsValid()) return Common::DateTime();
  // Kept only once what the listing found is carried out and recorded: a start after a crash lists the
  // service again, and finds what was not recorded (and the files that arrived unrecorded) once more.
  if (m_executor->HasQueuedChanges() || m_localList->HasChanges() || m_remoteList->HasChanges() ||
      m_localList->HasFailedChanges() || m_remoteList->HasFailedChanges()) {
    return Common::DateTime();
  }
  return m_remoteScanner->GetLastDirChange();
}

void ChangeProcessor::SetAutomatic(bool on) {
  {
    const ProcessorGate::Shared gate(m_gate);
    if (!IsValid() && on && !IsAutomatic()) {
      const std::lock_guard lock(m_timerLock);
      m_firstSyncLeft = std::chrono::milliseconds(m_settings.syncInterval);
    }
  }
  StartPreparation(on);
  {
    const ProcessorGate::Shared gate(m_gate);
    if (IsValid()) {
      m_localDetector->SetEnabled(on);
      m_remoteDetector->SetEnabled(on);
    }
  }
  SetAutomaticFlag(on);
  Wake();
}

// ---- The detection cycle ----

void ChangeProcessor::RunAndShutdown() {
  if (!m_canceler->IsCanceled()) ChangeDetector::Run();
  Shutdown();
}

void ChangeProcessor::Prepare() {
  if (!IsAutomatic()) return;
  // The first pass compares what the preparation found: the remote side was listed just now.
  m_remoteChangesAllowed = false;
  RequestScan();
  DetectOnce();
  m_remoteChangesAllowed = true;
}

bool ChangeProcessor::DetectOnce() {
  const std::lock_guard detection(DetectionLock());
  const Common::DateTime now = Common::DateTime::LocalNow();
  if (m_cancelRequested) {
    if (HasWork()) {
      const ProcessorGate::Shared gate(m_gate);
      if (!IsValid()) return false;
      m_executor->CancelAll();
    } else {
      m_cancelRequested = false;
    }
  }
  bool forcePass = false;
  {
    const ProcessorGate::Shared gate(m_gate);
    if (!IsValid()) return false;
    if (m_scanRequested) {
      m_scanRequested = false;
      m_fullPassPending = true;
      forcePass = true;
      if (IsLocalActive()) m_localDetector->DetectNow();
      if (IsRemoteActive() && m_remoteChangesAllowed) m_remoteDetector->DetectNow();
    } else if (IsAutomatic() || m_fullPassPending) {
      forcePass = true;
    } else {
      // Recomputes the executor's transfer totals.
      const ScopedQueueLock queue(*m_executor);
    }
  }
  const bool fullPass = m_fullPassPending;
  int result = 0;
  if (forcePass) {
    result = Pass(true);
    if (result != 0) {
      if (fullPass) m_monitor.RequestSync(now);
      m_firstPassPending = false;
      while (result == 3 && !m_cancelRequested && Wait()) result = Pass(false);
    }
  }
  if (IsSettled(forcePass, result)) SleepUntilWoken();
  return true;
}

bool ChangeProcessor::IsSettled(bool compared, int result) {
  // A pass that could not compare (offline, the local side not quiet yet, the folder lost) comes again
  // after the interval; so does one while work waits in the lists or the executor.
  if (m_scanRequested || m_cancelRequested || m_fullPassPending) return false;
  if (compared && result != 1) return false;
  const ProcessorGate::Shared gate(m_gate);
  if (!IsValid() || m_executor->HasQueuedChanges()) return false;
  return !compared || (!m_localList->HasChanges() && !m_remoteList->HasChanges() && !m_localList->HasFailedChanges() &&
                       !m_remoteList->HasFailedChanges());
}

int ChangeProcessor::Pass(bool first) {
  if (!Common::IsInternetConnected()) return 0;
  // Whatever either side shows of a folder that went or was replaced is no change to carry out.
  if (IsLocalFolderLost()) return 0;
  const bool localActive = IsLocalActive();
  const bool remoteActive = IsRemoteActive();
  // Each local item waits on its own until it has been quiet (an automatic mirror's): one busy file holds
  // back no other.
  const std::chrono::milliseconds quiet =
      localActive && IsAutomatic() ? m_settings.timing.localQuiet : std::chrono::milliseconds(0);
  bool changed = false;
  bool incomplete = false;
  {
    const ProcessorGate::Shared gate(m_gate);
    if (!IsValid()) return 0;
    if (m_retryUnreachableNow.exchange(false)) {
      m_localList->RetryUnreachableNow();
      m_remoteList->RetryUnreachableNow();
    }
    const bool checkAll = m_fullPassPending;
    const BatchScope scope(first, *m_executor, m_log);
    if (localActive) {
      changed = m_localList->DetectChanges(checkAll, true, incomplete, m_executor->GetLocalSide(),
                                           const_cast<BatchScope*>(&scope), quiet) ||
                changed;
    }
    if (remoteActive) {
      changed = m_remoteList->DetectChanges(checkAll, true, incomplete, m_executor->GetRemoteSide(),
                                            const_cast<BatchScope*>(&scope)) ||
                changed;
    }
  }
  m_fullPassPending = false;
  if (!changed) return 1;
  return incomplete ? 3 : 2;
}

bool ChangeProcessor::IsLocalFolderLost() {
  if (m_localFolderLost) return true;
  const std::optional<ExLocalFolderLost> lost = m_rootGuard.Check();
  if (!lost || m_localFolderLost.exchange(true)) return lost.has_value();
  {
    // Deletions marked while the folder was being deleted may be queued already.
    const ProcessorGate::Shared gate(m_gate);
    if (IsValid()) m_executor->CancelAll();
  }
  m_log.Receive(LocalRootGuard::LostEvent(*lost));
  return true;
}

// ---- Names the local side cannot take ----

void ChangeProcessor::OnRefused(const std::vector<RefusedEntry>& refused) {
  if (!IsValid()) {
    // A preparation's listing: its stored records are not in the lists yet.
    const std::lock_guard lock(m_refusedLock);
    m_refusedInPreparation = refused;
    return;
  }
  if (refused.empty()) return;
  std::map<std::wstring, std::wstring> before;
  std::map<std::wstring, std::wstring> local;
  {
    const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
    if (!gate.Entered() || !IsValid()) return;
    std::vector<std::wstring> ids;
    ids.reserve(refused.size());
    for (const RefusedEntry& entry : refused) ids.push_back(entry.id);
    std::set<std::wstring> linked;
    try {
      for (const RemoteFileInfo& forgotten : m_remoteList->Forget(ids)) {
        before[forgotten.remoteId] = forgotten.path;
        linked.insert(forgotten.remoteId);
      }
      local = m_localList->Unlink(linked);
    } catch (const std::exception& e) {
      m_log.Receive(Event(kRecordingFailed, Event::Error, refused.front().path, std::wstring(),
                          L"Names the service holds and this folder cannot: " + Common::FromUtf8(e.what())));
    }
  }
  WarnRefused(refused, before, local);
}

void ChangeProcessor::DropRefused(std::vector<LocalFileInfo>& localStored, std::vector<RemoteFileInfo>& remoteStored) {
  std::vector<RefusedEntry> refused;
  {
    const std::lock_guard lock(m_refusedLock);
    refused.swap(m_refusedInPreparation);
  }
  if (refused.empty()) return;
  std::set<std::wstring> ids;
  for (const RefusedEntry& entry : refused) ids.insert(entry.id);
  std::map<std::wstring, std::wstring> before;
  const auto connection = m_database->Get();
  std::erase_if(remoteStored, [&](const RemoteFileInfo& record) {
    if (ids.count(record.remoteId) == 0) return false;
    before[record.remoteId] = record.path;
    RemoteFileStore(*connection).DeleteFileRow(record);
    return true;
  });
  std::map<std::wstring, std::wstring> local;
  std::erase_if(localStored, [&](const LocalFileInfo& record) {
    if (record.remoteId.empty() || before.count(record.remoteId) == 0) return false;
    local[record.remoteId] = record.path;
    LocalFileStore(*connection).DeleteFileRow(record);
    return true;
  });
  WarnRefused(refused, before, local);
}

LeftOutWarnings::Synchronized ChangeProcessor::CheckLeftOut(const LocalFolderReader::Left& left) {
  using Synchronized = LeftOutWarnings::Synchronized;
  if (!IsValid()) {
    // A preparation's scan: its stored records are not in the list yet.
    const std::lock_guard lock(m_refusedLock);
    m_leftAtPreparation.push_back(left);
    return {Synchronized::kLater, {}};
  }
  const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
  if (!gate.Entered() || !IsValid()) return {};
  LocalFileInfo record;
  record.localId = left.id;
  try {
    const std::optional<std::wstring> synced = m_localList->ForgetSynchronized(record);
    if (!synced) return {};
    return {Synchronized::kUnderOldName, FullLocalPath(LocalPath(), *synced)};
  } catch (const std::exception&) {
    // Not let go of: it is told of as any name left out.
    return {};
  }
}

void ChangeProcessor::DropRenamedAway(std::vector<LocalFileInfo>& localStored) {
  std::vector<LocalFolderReader::Left> left;
  {
    const std::lock_guard lock(m_refusedLock);
    left.swap(m_leftAtPreparation);
  }
  const std::wstring root = LocalPath();
  const auto connection = m_database->Get();
  for (const LocalFolderReader::Left& one : left) {
    const auto stored = std::find_if(localStored.begin(), localStored.end(),
                                     [&](const LocalFileInfo& record) { return record.localId == one.id; });
    if (stored == localStored.end()) {
      m_leftOutWarnings.Warn(one, true);
      continue;
    }
    // The records of the item (and of what its folder holds) go: nothing of it is deleted on the service.
    const std::wstring path = stored->path;
    const bool folder = stored->isDirectory;
    std::erase_if(localStored, [&](const LocalFileInfo& record) {
      const bool drop = record.path == path ||
                        (folder && Common::FileUtils::IsSameOrSubPath(path, record.path, Common::kLocalSeparator));
      if (drop) LocalFileStore(*connection).DeleteFileRow(record);
      return drop;
    });
    m_leftOutWarnings.WarnRenamedAway(one, FullLocalPath(root, path));
  }
}

void ChangeProcessor::WarnRefused(const std::vector<RefusedEntry>& refused,
                                  const std::map<std::wstring, std::wstring>& before,
                                  const std::map<std::wstring, std::wstring>& local) {
  const std::wstring localRoot = LocalPath();
  const std::wstring remoteRoot = RemotePath();
  for (const RefusedEntry& entry : refused) {
    // An item below a refused folder is told of with the folder.
    if (!entry.top) continue;
    const auto kept = local.find(entry.id);
    {
      const std::lock_guard lock(m_refusedLock);
      if (!m_refusedWarned.insert(entry.path).second) continue;
    }
    if (kept == local.end()) {
      m_log.Receive(Event(kTraceEvent, Event::Warning, entry.path, std::wstring(),
                          L"\"" + Common::VisibleText(entry.path) + L"\" on the service is not synchronized: " +
                              NameFaultText(entry.fault) + L"."));
      continue;
    }
    const auto was = before.find(entry.id);
    const std::wstring oldName = remoteRoot + (was == before.end() ? std::wstring() : was->second);
    const std::wstring localItem = FullLocalPath(localRoot, kept->second);
    m_log.Receive(Event(kTraceEvent, Event::Warning, localItem, entry.path,
                        L"\"" + Common::VisibleText(oldName) + L"\" became \"" + Common::VisibleText(entry.path) +
                            L"\" on the service, a name this folder cannot take (" + NameFaultText(entry.fault) +
                            L"): \"" + Common::VisibleText(localItem) +
                            L"\" is kept here, no longer linked to it, and goes to the "
                            L"service as a new item."));
  }
}

// ---- Shutdown ----

void ChangeProcessor::Shutdown() {
  // Read before the shutdown lock: the mirror may hold its configuration lock while it drops a processor
  // (Open of a restart), so the configuration lock is never taken under the shutdown lock.
  const std::wstring workFolder = WorkFolder();
  const std::lock_guard lock(m_shutdownLock);
  if (m_shutDown) return;
  // A preparation on its own thread may hold the gate and enter it again: it must end before the gate
  // is taken exclusively. The canceler ends its waits and its service calls.
  std::thread preparation;
  {
    const std::lock_guard threads(m_threadLock);
    m_shutDown = true;
    if (m_preparationThread.joinable() && !m_preparationThreadEnded) m_canceler->Cancel();
    preparation = std::move(m_preparationThread);
  }
  if (preparation.joinable()) preparation.join();
  // The executor's and the detectors' threads end on the canceler. A processor that made none leaves the
  // canceler alone: the mirror may have reset it for the next processor.
  if (m_executor || m_localDetector != nullptr || m_remoteDetector != nullptr) m_canceler->Cancel();
  if (m_localDetector != nullptr) m_localDetector->Join();
  if (m_remoteDetector != nullptr) m_remoteDetector->Join();
  const ProcessorGate::Exclusive gate(m_gate);
  m_valid = false;
  m_executor.reset();
  m_localDetector = nullptr;
  m_remoteDetector = nullptr;
  m_remoteScanner = nullptr;
  m_localList.reset();
  m_remoteList.reset();
  if (m_database->Get()) {
    EndResults();
    m_database->Replace(nullptr);
  }
  Common::FileUtils::TryRemoveTree(workFolder, true);
}

// ---- Results of the executor ----

void ChangeProcessor::BeginResults() {
  const auto database = m_database->Get();
  if (!database) return;
  try {
    const auto lock = database->Lock();
    if (!database->IsInTransaction()) database->BeginTransaction();
  } catch (const std::exception&) {
    Trace(L"failed to begin transaction");
  }
}

void ChangeProcessor::EndResults() {
  const auto database = m_database->Get();
  if (!database) return;
  try {
    const auto lock = database->Lock();
    if (database->IsInTransaction()) database->CommitTransaction();
  } catch (const std::exception&) {
    Trace(L"failed to commit transaction");
  }
}

void ChangeProcessor::CommitChange(IChangeExecutor::IChange* change, int code) {
  std::optional<Event> failure;
  {
    // Never waits: the processor's thread may hold the gate while it waits for the executor's queue
    // lock, which the executor holds while it reports.
    const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
    if (!gate.Entered() || !IsValid()) return;
    try {
      if (auto* local = dynamic_cast<ListLinkEntry<LocalFileInfo>*>(change)) {
        CommitExecutedChange(*local, *m_localList, *m_remoteList);
      } else if (auto* remote = dynamic_cast<ListLinkEntry<RemoteFileInfo>*>(change)) {
        CommitExecutedChange(*remote, *m_localList, *m_remoteList);
      }
      if ((code == kLocalRenamed || code == kRemoteRenamed) && change->IsDirectory()) {
        m_localList->RenameChildren(change->GetPath(), change->GetOldPath());
        m_remoteList->RenameChildren(change->GetPath(), change->GetOldPath());
      }
    } catch (const std::exception& e) {
      // Named by the item's path, as the executor's events name it: relative, without the leading "/".
      std::wstring path = change->GetPath().empty() ? change->GetOldPath() : change->GetPath();
      if (!path.empty() && path.front() == Common::kLocalSeparator) path.erase(0, 1);
      failure = Event(kRecordingFailed, Event::Error, path, std::wstring(),
                      Common::FromUtf8(e.what()) + L", source file '.\\impl2\\change_processor' (line 794)");
    }
  }
  if (failure) m_log.Receive(*failure);
}

namespace {

// Why an item of the service cannot be stored in the local folder as it is, whatever is tried: its name is
// too long for the file system, or it has no date of its last change. Empty for any other failure.
std::wstring UnstorableHere(const Common::Exception& failure) {
  for (const Common::Exception* cause = &failure; cause != nullptr; cause = cause->GetNested()) {
    const auto* system = dynamic_cast<const Common::ExSystemError*>(cause);
    if (system == nullptr) continue;
    if (system->GetError() == Platform::kErrorFilenameExcedRange) {
      return L"its name is too long for the file system of the folder";
    }
    const auto* file = dynamic_cast<const Common::ExFile*>(cause);
    if (file != nullptr && file->GetOperation() == Common::ExFile::SetTime &&
        file->GetError() == Platform::kErrorInvalidParameter) {
      return L"the service gives no date of its last change";
    }
  }
  return std::wstring();
}

}  // namespace

void ChangeProcessor::OnChangeDone(IChangeExecutor::IChange* change, const CHVXReqLogEvent::Event& event) {
  bool log = !IsQuietWithoutPath(event.m_code) || !event.GetPath().empty();
  std::optional<Event> leftAlone;
  if (event.m_level != Event::Error) {
    CommitChange(change, event.m_code);
  } else {
    const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
    if (gate.Entered() && IsValid()) {
      // A failure for want of the service is tried again soon after the service answers again.
      const auto& cause = event.GetException();
      const bool unreachable = cause && (ServiceFailure::Of(*cause).Is(ServiceFailureKind::kTransient) ||
                                         ServiceFailure::Of(*cause).Is(ServiceFailureKind::kUnreachable));
      if (auto* local = dynamic_cast<ListLinkEntry<LocalFileInfo>*>(change)) {
        m_localList->TakeBack(*local, local->GetChangeTime(), unreachable);
        // The service keeps a file that is locked there; the local file is gone all the same, so the
        // deletion is recorded as done rather than tried again and again.
        const auto& failure = event.GetException();
        if (local->GetChangeFlags() == kChangeDeleted && event.m_code == kRemoteDeletionFailed && failure &&
            ServiceFailure::Of(*failure).Is(ServiceFailureKind::kLocked)) {
          try {
            CommitExecutedChange(*local, *m_localList, *m_remoteList);
          } catch (const std::exception&) {
            // Taken back: tried again at the next pass.
          }
        }
      } else if (auto* remote = dynamic_cast<ListLinkEntry<RemoteFileInfo>*>(change)) {
        const std::wstring why = cause ? UnstorableHere(*cause) : std::wstring();
        if (why.empty()) {
          m_remoteList->TakeBack(*remote, remote->GetChangeTime(), unreachable);
        } else {
          // Tried again it would fail again: told once, as a warning, and left alone until it changes.
          log = false;
          if (m_remoteList->LeaveAlone(*remote)) {
            const std::wstring path = FullLocalPath(LocalPath(), remote->GetPath());
            leftAlone = Event(kTraceEvent, Event::Warning, path, std::wstring(),
                              L"\"" + Common::VisibleText(path) + L"\" cannot be stored here: " + why +
                                  L". The service's item is left as it is until it changes there.");
          }
        }
      }
    }
  }
  if (leftAlone) m_log.Receive(*leftAlone);
  if (log) m_log.Receive(event);
}

// ---- Questions ----

int ChangeProcessor::GetPathState(const std::wstring& path) {
  // Asked for every file a file manager shows: the folder's path is compared where it is kept, and the
  // path below it is the only text made.
  std::wstring relative;
  {
    const std::lock_guard lock(m_configurationLock);
    if (!Common::FileUtils::IsSameOrSubPath(m_configuration.localPath, path, Common::kLocalSeparator)) {
      return IMirror::kPathUnknown;
    }
    relative = PathBelowFolder(path, m_configuration.localPath);
  }
  if (relative.empty()) return IMirror::kPathSynchronized;  // the folder itself
  static const std::wstring workFolder = kWorkFolderName;
  if (Common::PathEqual()(relative, workFolder)) return IMirror::kPathUnknown;
  // A copy the engine moved aside for a conflict waits for the user, synchronized or not.
  if (IsConflictName(Common::FileUtils::GetFileName(relative, Common::kLocalSeparator))) {
    return IMirror::kPathNeedsAttention;
  }
  {
    const ProcessorGate::Shared gate(m_gate);
    if (m_state != kOpened && IsValid()) {
      switch (m_executor->GetTransferState(relative)) {
        case ChangeData::kPending: return PathStates::kTransferWaiting;
        case ChangeData::kUploading: return PathStates::kUploading;
        case ChangeData::kDownloading: return PathStates::kDownloading;
        default: break;
      }
      // What the mirror knows of the path answers at once; the disk is asked only about a path it does not
      // know (an item not scanned yet, or one known by another name).
      if (const std::optional<bool> linked = m_localList->IsLinkedAtPath(relative)) {
        return *linked ? IMirror::kPathSynchronized : IMirror::kPathNeedsAttention;
      }
      try {
        LocalFileInfo record = LocalFileInfo::FromPath(path);
        if (!m_localList->LookUpRemoteId(record)) return IMirror::kPathUnknown;
        return record.remoteId.empty() ? IMirror::kPathNeedsAttention : IMirror::kPathSynchronized;
      } catch (const std::exception&) {
        return IMirror::kPathUnknown;
      }
    }
  }
  // Not prepared yet (the first synchronization after a start waits): the records of the last one know the
  // items, so the shell marks them from the start, as they were then.
  return StoredPathState(path);
}

int ChangeProcessor::StoredPathState(const std::wstring& path) {
  try {
    std::wstring databasePath;
    {
      const std::lock_guard lock(m_configurationLock);
      databasePath = m_configuration.databasePath;
    }
    const std::optional<LocalFileInfo> item = LocalFileInfo::TryFromPath(path);
    if (!item || databasePath.empty()) return IMirror::kPathUnknown;
    const std::lock_guard lock(m_storedLock);
    if (!m_storedRecords) {
      // Never made here: a mirror that has no records yet knows no item.
      if (!Common::FileUtils::Exists(databasePath, false)) return IMirror::kPathUnknown;
      m_storedRecords = std::make_unique<SQLite::Connection>(databasePath);
    }
    std::vector<LocalFileInfo> stored;
    LocalFileStore(*m_storedRecords).LoadFileRowsWithId(*item, stored);
    if (stored.empty()) return IMirror::kPathUnknown;
    return stored.front().remoteId.empty() ? IMirror::kPathNeedsAttention : IMirror::kPathSynchronized;
  } catch (const std::exception&) {
    return IMirror::kPathUnknown;
  }
}

IMirror::ProgressInfo ChangeProcessor::GetProgress() {
  IMirror::ProgressInfo progress;
  const ProcessorGate::Shared gate(m_gate);
  if (!IsValid()) return progress;
  const std::int64_t total =
      m_localList->GetPendingBytes() + m_remoteList->GetPendingBytes() + m_executor->GetTotalBytes();
  std::vector<Common::Observer::Stat> transfers;
  m_executor->GetTransfers(transfers);
  std::int64_t running = 0;
  for (const Common::Observer::Stat& transfer : transfers) running += std::max<std::int64_t>(transfer.progress.done, 0);
  const std::int64_t doneBytes = m_executor->GetDoneBytes();
  progress.done = std::min(doneBytes + running, total);
  progress.total = total;
  if (IsCompletionDelayed()) std::this_thread::sleep_for(m_settings.timing.slowProgressPause);
  const long long elapsed = m_executor->GetElapsed().count();
  // Bytes per millisecond, scaled before the division so that a slow transfer does not show as 0.
  progress.rate = elapsed > 0 ? (doneBytes + running) * 1000 / elapsed : 0;
  if (!Common::IsInternetConnected() && progress.done == 0 && transfers.empty()) progress.total = -1;
  return progress;
}

std::chrono::milliseconds ChangeProcessor::GetTimeToNextSync() {
  if (!IsAutomatic()) return std::chrono::milliseconds(0);
  if (m_monitor.IsActive()) return std::chrono::milliseconds(m_settings.syncInterval);
  const ProcessorGate::Shared gate(m_gate);
  if (IsValid()) return m_remoteDetector->GetCountdown();
  const std::lock_guard lock(m_timerLock);
  return m_firstSyncLeft;
}

}  // namespace HVXSync::Impl2
