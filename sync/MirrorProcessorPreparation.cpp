#include "sync/MirrorChangeProcessor.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/CrashCallStack.h"
#include "common/Exception.h"
#include "common/FileUtils.h"
#include "common/VisibleText.h"
#include "platform/Heap.h"
#include "platform/ThreadName.h"
#include "sync/MirrorProcessorEvents.h"
#include "sync/PreparationTurns.h"

namespace HVXSync::Impl2 {

// The preparation: the lists rebuilt from the stored records and fresh scans, then the executor and the
// detectors made, one mirror at a time.

using namespace ProcessorEvents;

namespace {

constexpr const wchar_t* kSharedOpenName = L"lock.4d";

std::shared_ptr<const Common::Exception> Clone(const std::exception& e) {
  return std::shared_ptr<const Common::Exception>(Common::CloneException(e));
}

PreparationTurns g_preparationTurns;

}  // namespace

void ChangeProcessor::StartPreparation(bool automatic) {
  if (m_state != kOpened) return;
  SetAutomaticFlag(automatic);
  const std::lock_guard lock(m_threadLock);
  if (m_shutDown) return;
  // A preparation that failed waits for its next try: asked for now, it tries now, on its own thread.
  if (m_preparationWaits) {
    m_preparationWake->Ring();
    return;
  }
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
  for (;;) {
    const std::shared_ptr<const Common::Exception> failure = PrepareOnce();
    if (!failure) {
      if (m_state == kPrepared) m_monitor.SetPreparationFailure(nullptr);
      return;
    }
    const bool triedAgain = m_state == kOpened;
    std::chrono::milliseconds pause;
    {
      const std::lock_guard lock(m_preparationLock);
      if (m_preparationRetry.Failed(*failure)) TellPreparationFailed(failure, triedAgain);
      pause = m_preparationRetry.Pause();
    }
    m_monitor.SetPreparationFailure(failure);
    if (!triedAgain || !WaitForNextPreparation(pause)) return;
  }
}

void ChangeProcessor::TellPreparationFailed(const std::shared_ptr<const Common::Exception>& failure, bool triedAgain) {
  const long long seconds = std::max<long long>(
      std::chrono::duration_cast<std::chrono::seconds>(m_settings.timing.retryPauseLimit).count(), 1);
  const auto counted = [](long long count, const wchar_t* unit) {
    return std::to_wstring(count) + L" " + unit + (count == 1 ? L"" : L"s");
  };
  const std::wstring most = seconds % 60 == 0 ? counted(seconds / 60, L"minute") : counted(seconds, L"second");
  const std::wstring path = LocalPath();
  std::wstring text = L"The synchronization of \"" + Common::VisibleText(path) + L"\" could not be prepared";
  text += triedAgain ? L"; it is tried again, after pauses that grow to " + most + L"." : L".";
  Event failed(kTraceEvent, Event::Error, path, std::wstring(), text);
  failed.SetException(failure);
  m_log.Receive(failed);
}

bool ChangeProcessor::WaitForNextPreparation(std::chrono::milliseconds pause) {
  if (!m_canceler->IsCanceled()) m_preparationWake->WaitUntil(std::chrono::steady_clock::now() + pause);
  const std::lock_guard lock(m_threadLock);
  m_preparationWaits = false;
  return !m_canceler->IsCanceled() && !m_shutDown;
}

std::shared_ptr<const Common::Exception> ChangeProcessor::PrepareOnce() {
  try {
    const std::lock_guard lock(m_preparationLock);
    if (m_state != kOpened) return nullptr;
    bool timerRunning;
    {
      const std::lock_guard timer(m_timerLock);
      timerRunning = m_firstSyncLeft.count() > 0;
    }
    if (IsAutomatic() && timerRunning) {
      if (!WaitFirstSync()) return nullptr;
      // Switched off while waiting: a later request prepares.
      if (!IsAutomatic() && !m_scanRequested) return nullptr;
    }
    // Another folder in the mirror's place is not scanned: its contents are no change of the mirror's.
    if (IsLocalFolderLost()) return nullptr;
    if (!g_preparationTurns.Take(*m_canceler)) return nullptr;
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
    m_preparationRetry.Succeeded();
    return nullptr;
  } catch (const std::exception& e) {
    // A stop ends the preparation quietly. Threads the try started end only with the canceler: no other try
    // may make their parts again, and the processor stays not opened until the mirror restarts.
    if (dynamic_cast<const Common::ExAbort*>(&e) != nullptr || m_canceler->IsCanceled()) {
      m_state = kNotOpened;
      return nullptr;
    }
    if (m_detectorsStarted) {
      m_state = kNotOpened;
    } else {
      // What the try made is made again by the next one, which others must not read meanwhile.
      if (m_valid) {
        const ProcessorGate::Exclusive gate(m_gate);
        m_valid = false;
      }
      // Waiting for the next try from now on: a request to prepare rings this thread rather than start
      // another preparation beside it.
      const std::lock_guard threads(m_threadLock);
      m_preparationWaits = true;
      m_state = kOpened;
    }
    return Clone(e);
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
    Common::FileUtils::CreateDirectoryBelow(LocalPath(), WorkFolder());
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
  m_executor = m_parts.makeExecutor(MirrorExecutorContext{m_canceler, this, m_client, m_observer, settings, m_database,
                                                          m_changeLog, m_batchDeletion, m_settings.timing, entryAccess,
                                                          m_renameBatches, m_permissionsSetAside});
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
  auto remote = m_parts.makeRemoteDetector(
      RemoteDetectorContext{*m_remoteList, m_canceler, m_log, static_cast<unsigned>(m_settings.syncInterval),
                            *m_remoteScanner, RemotePath(), m_renameBatches, m_serviceLooks});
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
  m_detectorsStarted = true;
  if (IsLocalActive()) m_localDetector->Start();
  if (IsRemoteActive()) m_remoteDetector->Start();
}

}  // namespace HVXSync::Impl2
