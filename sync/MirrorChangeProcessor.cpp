#include "sync/MirrorChangeProcessor.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/File.h"
#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/SystemHelpers.h"
#include "platform/NoLinksBelow.h"
#include "sync/LocalDirScanner.h"
#include "sync/MirrorProcessorEvents.h"
#include "sync/RemoteDirScanner.h"

namespace HVXSync::Impl2 {

// The processor itself: made, opened, asked and shut down. Its preparation, its detection cycle, the
// executor's results, the names one side cannot take and the path states are in files of their own
// (MirrorProcessor*.cpp).

using namespace ProcessorEvents;

namespace {

constexpr const wchar_t* kThumbnailCache = L"thumbs.db";

std::atomic<bool> g_accessValidationAvailable{false};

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
      m_preparationRetry(RetryPolicy{m_settings.timing.retryFirstPause, m_settings.timing.retryPauseLimit,
                                     m_settings.timing.unreachableRetryPauseLimit}),
      m_firstSyncLeft(m_settings.firstSyncDelay) {
  RingOnCancel(m_preparationWake);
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
      if (m_parts.replayRenameJournal) {
        // The journal's moves were written down before the mirror stopped: a folder on their way may have
        // become a link since, and this thread moves below the mirror's folder as the executor's worker does.
        const Platform::ScopedNoLinksBelow noLinks(LocalPath());
        m_parts.replayRenameJournal(*connection);
      }
      const std::wstring localPath = LocalPath();
      m_localList = std::make_unique<LocalSyncList>(m_database, m_changeLog, m_settings.staleTouchWindow, localPath,
                                                    m_parts.universalNow);
      m_remoteList = std::make_unique<RemoteSyncList>(m_database, m_changeLog, 0, std::wstring(), m_parts.universalNow);
      m_localList->SetPermissionsSetAside(m_permissionsSetAside);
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

// ---- Requests ----

void ChangeProcessor::RequestScan() {
  // Marked before the preparation is asked for: a request that comes while Open is making the processor
  // either finds it opened and starts the preparation, or is found by Open's own look at the mark.
  m_scanRequested = true;
  StartPreparation(IsAutomatic());
  Wake();
}

bool ChangeProcessor::IsBusy() const { return m_scanRequested || m_fullPassPending || m_state == kPreparing; }

bool ChangeProcessor::HasWork() {
  if (m_state == kOpened) return false;
  // Asked for what windows show too: it never waits, not even behind a shutdown that waits for the gate
  // (a processor being shut down has no work).
  const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
  if (!gate.Entered() || !IsValid()) return false;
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
  const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
  return gate.Entered() && IsValid() ? m_executor->GetTotalBytes() : 0;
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

// ---- Progress and the next synchronization ----

IMirror::ProgressInfo ChangeProcessor::GetProgress() {
  IMirror::ProgressInfo progress;
  // Shown in windows: read without waiting for a shutdown, as HasWork is.
  const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
  if (!gate.Entered() || !IsValid()) return progress;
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
  {
    const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
    if (gate.Entered() && IsValid()) return m_remoteDetector->GetCountdown();
  }
  const std::lock_guard lock(m_timerLock);
  return m_firstSyncLeft;
}

}  // namespace HVXSync::Impl2
