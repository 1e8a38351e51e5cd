#include "sync/MirrorChangeProcessor.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "common/PathCompare.h"
#include "common/SystemHelpers.h"
#include "sync/FileInfo.h"
#include "sync/MirrorProcessorEvents.h"

namespace HVXSync::Impl2 {

// The detection cycle: a pass compares both lists and queues their changes into the executor, and the
// cycle sleeps once nothing is left to compare or carry out.

using namespace ProcessorEvents;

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
  if (IsLocalFolderLost()) {
    // A folder that is gone or replaced is neither listed nor compared until a restart: a request for a
    // synchronization ends here, and the mirror is not busy with one.
    m_scanRequested = false;
    m_fullPassPending = false;
    SleepUntilWoken();
    return true;
  }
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
    if (localActive) FollowItemsMovedAside();
    if (localActive && m_freedNamesWaiting.exchange(false)) m_localDetector->DetectNow();
    if (remoteActive && m_listServiceFirst.exchange(false)) m_remoteDetector->DetectNow();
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

void ChangeProcessor::OnLocalItemMovedAside(const std::wstring& movedTo) {
  {
    const std::lock_guard lock(m_movedAsideLock);
    m_movedAside.emplace_back(movedTo, std::chrono::steady_clock::now());
  }
  Wake();
}

bool ChangeProcessor::WaitsForServiceListing(const std::wstring& entryId, const std::wstring& path) {
  return WaitsForListing(m_editWaits, entryId, entryId, path);
}

bool ChangeProcessor::WaitsForListing(ListingWaits& waitsOf, const std::wstring& waiter, const std::wstring& entryId,
                                      const std::wstring& path) {
  // Read before the list: a look counted as taken here is in what the list shows below.
  const std::uint64_t looksBegun = m_serviceLooks->Begun();
  std::optional<std::wstring> listedAt;
  {
    // Never waits for the gate: the executor asks under its queue lock (as CommitChange).
    const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
    if (!gate.Entered() || !IsValid() || !IsRemoteActive()) return false;
    listedAt = m_remoteList->CurrentPathOf(entryId);
  }
  // Listed as gone: a deletion, and the edit goes up as a file of its own.
  if (!listedAt) return false;
  const bool listedHere = Common::PathEqual()(*listedAt, path);
  const auto now = std::chrono::steady_clock::now();
  {
    const std::lock_guard lock(m_waitsLock);
    ListingWait& wait = waitsOf[waiter];
    if (wait.path != path) wait = ListingWait{path, looksBegun, now};
    // Still listed here after a look that began once the change waited: the service's answers disagree, and
    // the change goes on. Only a look taken in tells: a busy machine may offer the change again before the
    // look it asked for has even begun, and a look that failed, or that the list dropped, told nothing. A
    // change whose entry the service has not shown elsewhere, or whose move listed there has not been
    // carried out here, within the limit goes on too.
    if ((listedHere && m_serviceLooks->TakenSince(wait.looksBegun)) ||
        now - wait.since >= m_settings.timing.listingWaitLimit) {
      waitsOf.erase(waiter);
      return false;
    }
  }
  if (listedHere) m_listServiceFirst = true;
  Wake();
  return true;
}

bool ChangeProcessor::WaitsForMovedFolder(const std::wstring& path) {
  std::wstring folderId, folderPath;
  {
    // Never waits for the gate: the executor asks under its queue lock.
    const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
    if (!gate.Entered() || !IsValid() || !IsRemoteActive()) return false;
    for (std::size_t slash = path.rfind(L'/'); slash != std::wstring::npos && slash > 0;
         slash = path.rfind(L'/', slash - 1)) {
      const std::wstring above = path.substr(0, slash);
      // A folder above that a move made here brings to this name, the move not carried out yet (it failed
      // and waits for its next try): made now, the folder would stand in the move's way on the service, and
      // its listing would link ours to it, the move dropped with the items still listed at the old name.
      if (IsLocalActive() && m_localList->IsFolderMovedTo(above)) return true;
      const auto entry = m_remoteList->LookUpByPath(above);
      if (entry == nullptr) continue;
      const RemoteFileInfo& synchronized = entry->Previous();
      if (synchronized.IsValid() && synchronized.isDirectory && Common::PathEqual()(synchronized.path, above)) {
        folderId = synchronized.remoteId;
        folderPath = above;
        break;
      }
    }
  }
  if (folderId.empty()) return false;
  // Counted for each change on its own: the changes below one folder all meet its absence at once, and the
  // first one's wait is no look the others waited for.
  return WaitsForListing(m_folderWaits, path, folderId, folderPath);
}

bool ChangeProcessor::LeavesByOwnRename(const std::wstring& entryId, const std::wstring& path) {
  // Never waits for the gate: the executor asks under its queue lock.
  const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
  if (!gate.Entered() || !IsValid() || !IsLocalActive()) return false;
  return m_localList->IsRenamedAwayFrom(path, entryId);
}

bool ChangeProcessor::OwnRenameUnderWay(const std::wstring& entryId, const std::wstring& path) {
  // Never waits for the gate, as above.
  const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
  if (!gate.Entered() || !IsValid() || !IsLocalActive()) return false;
  bool queued = false;
  return m_localList->IsRenamedAwayFrom(path, entryId, &queued) && queued;
}

void ChangeProcessor::FollowItemsMovedAside() {
  std::vector<std::pair<std::wstring, std::chrono::steady_clock::time_point>> moved;
  {
    const std::lock_guard lock(m_movedAsideLock);
    moved.swap(m_movedAside);
  }
  if (moved.empty()) return;
  m_localDetector->DetectNow();
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<std::wstring, std::chrono::steady_clock::time_point>> waiting;
  for (auto& item : moved) {
    // Moved on or gone since: what the detector sees of it is all there is to follow. One the watcher has
    // not told of within the quiet limit (a name the list leaves out) is left to the detector's passes.
    const std::optional<LocalFileInfo> standing = LocalFileInfo::TryFromPath(item.first);
    if (!standing || standing->localId.IsNull() || now - item.second > m_settings.timing.localQuietLimit) continue;
    const std::optional<std::wstring> listed = m_localList->CurrentPathOf(standing->localId);
    if (listed && FullLocalPath(LocalPath(), *listed) == item.first) {
      // Seen moved: an item below a folder that lost its records before that (a deletion of the other side
      // reached its old path and found nothing there) is new where it stands now, and one changed before the
      // move (its record reached the old path too) is read where it stands now.
      if (standing->isDirectory) {
        const bool lead = !listed->empty() && listed->front() == Common::kLocalSeparator;
        m_localDetector->ReadAgainBelow(listed->substr(lead ? 1 : 0));
      }
      continue;
    }
    waiting.push_back(std::move(item));
  }
  if (waiting.empty()) return;
  const std::lock_guard lock(m_movedAsideLock);
  m_movedAside.insert(m_movedAside.end(), std::make_move_iterator(waiting.begin()),
                      std::make_move_iterator(waiting.end()));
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
  // Nothing is listed any more until a restart: a listing of the service every interval would be a
  // synchronization in the log and on the folder's row, of a folder that cannot synchronize.
  HoldDetectors();
  return true;
}

}  // namespace HVXSync::Impl2
