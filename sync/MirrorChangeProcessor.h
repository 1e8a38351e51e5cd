#pragma once
// The change processor of a mirror: it opens the mirror database, builds the local and remote sync lists
// with their scanners, prepares both sources, makes the change executor and the two change detectors,
// and then runs the detection cycle: every pass interval both lists compare their entries and queue the
// differences into the executor, once the local side has been quiet for a while. It records every change
// the executor finishes, and answers path states, progress and the time to the next synchronization.
//
// The executor and the detectors come from factories (ChangeProcessorParts), so the engine's own and the
// tests' scripted ones plug in alike.
//
// Threads: the mirror's preparation thread runs Open and then the detection cycle (RunAndShutdown); a
// preparation asked for while the processor waits (SyncNow, automatic synchronization switched on) runs
// on a thread of its own; the detectors have their threads, the executor its own, and the mirror's
// threads ask their questions. The gate (ProcessorGate.h) lets all of them use the lists and the
// executor while Shutdown waits for them and then destroys those parts. Shutdown cancels and joins the
// preparation thread before it takes the gate, so that thread never waits on the gate behind it.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/DateTime.h"
#include "common/LogText.h"
#include "sync/ChangeDetector.h"
#include "sync/ChangeInterfaces.h"
#include "sync/ChangeProcessor.h"
#include "sync/DatabaseHolder.h"
#include "sync/DirScanner.h"
#include "sync/LocalBatchFileRenamer.h"
#include "sync/LocalFolderReader.h"
#include "sync/LocalRootGuard.h"
#include "sync/MirrorExecutor.h"
#include "sync/ProcessorGate.h"
#include "sync/RemoteDirScanner.h"
#include "sync/SyncList.h"

namespace HVXSync::Impl2 {

// What the local change detector is made from; the references outlive it.
struct LocalDetectorContext {
  LocalSyncList& list;
  // The local list's filter, and the local folder it watches.
  IListConstructor<LocalFileInfo>* filter;
  std::wstring root;
  std::shared_ptr<const ICanceler> canceler;
  std::shared_ptr<Common::ILogText> changeLog;  // may be null
  IMirror::Conf& configuration;
  std::recursive_mutex& configurationLock;
  unsigned interval;  // ms
  Common::LogReceiver& log;
  // How often a tree the watcher cannot cover (it is scanned at every pass instead) tries a new watcher:
  // the mirror's sync interval.
  std::chrono::milliseconds watchRetryInterval;
  // The mirror's warnings of names left out, which its preparation's scan shares.
  LeftOutWarnings& leftOutWarnings;
};

// What the remote change detector is made from; the references outlive it.
struct RemoteDetectorContext {
  RemoteSyncList& list;
  std::shared_ptr<const ICanceler> canceler;
  Common::LogReceiver& log;
  unsigned interval;  // ms
  RemoteDirScanner& scanner;
  std::wstring remoteRoot;  // the folder the scanner lists
  // The executor's remote rename batches, which a look must not overlap.
  std::shared_ptr<const RenameBatchTracker> renameBatches;
};

struct ChangeProcessorParts {
  MirrorExecutorFactory makeExecutor;
  std::function<std::unique_ptr<ChangeDetector>(const LocalDetectorContext&)> makeLocalDetector;
  std::function<std::unique_ptr<ChangeDetector>(const RemoteDetectorContext&)> makeRemoteDetector;
  // Plays back the rename journal of the database just opened (by default the local renamer's); none:
  // nothing to play back.
  std::function<void(SQLite::Connection&)> replayRenameJournal = &ReplayRenameJournal;
  // The current time (UTC) that the local quiet time is measured against.
  std::function<Common::DateTime()> universalNow = &Common::DateTime::UniversalNow;
};

// A factory for the mirror (the sync set's EngineParts) that makes processors from these parts.
ChangeProcessorFactory MakeChangeProcessorFactory(ChangeProcessorParts parts);

// The work folder inside the local folder, left out of the local list.
inline constexpr const wchar_t* kWorkFolderName = L"/.hvxe helper directory";

// Set once the service answered an access check: uploads may verify their target with one.
void SetAccessValidationAvailable();
bool IsAccessValidationAvailable();

class ChangeProcessor final : public IChangeProcessor, public ChangeDetector, public IChangeExecutor::INotifyHandler {
 public:
  // Which local entries enter the local list: not the work folder, not a hidden "thumbs.db", not an
  // editor's lock file.
  class LocalListConstructor final : public IListConstructor<LocalFileInfo> {
   public:
    bool Accept(const LocalFileInfo& record, const std::wstring& root) override;
  };

  ChangeProcessor(const ChangeProcessorContext& context, ChangeProcessorParts parts);
  // Shuts down and joins every thread of its own.
  ~ChangeProcessor() override;

  // IChangeProcessor
  bool Open() override;
  void RunAndShutdown() override;
  void Shutdown() override;
  int GetState() const override { return m_state; }
  void RequestScan() override;
  void RequestCancel() override {
    m_cancelRequested = true;
    Wake();
  }
  bool IsCancelRequested() const override { return m_cancelRequested; }
  void ClearCancelRequest() override { m_cancelRequested = false; }
  void SetFullPassPending() override {
    m_fullPassPending = true;
    // The service answered: what failed for want of it is tried again now.
    m_retryUnreachableNow = true;
    Wake();
  }
  bool IsBusy() const override;
  bool IsFirstPassPending() const override { return m_firstPassPending; }
  bool HasWork() override;
  bool HasFailedChanges() override;
  std::int64_t GetTransferTotalBytes() override;
  void HoldDetectors() override;
  void ResumeDetectors() override;
  Common::DateTime GetRemoteLastDirChange() override;
  void SetAutomatic(bool on) override;
  int GetPathState(const std::wstring& path) override;
  // The state of the item at `path` (below the folder) as the stored records give it: synchronized when its
  // record carries a service entry, in need of attention when it has none, unknown without a record.
  int StoredPathState(const std::wstring& path);
  IMirror::ProgressInfo GetProgress() override;
  std::chrono::milliseconds GetTimeToNextSync() override;

  // IChangeExecutor::INotifyHandler
  void BeginResults() override;
  void OnChangeDone(IChangeExecutor::IChange* change, const CHVXReqLogEvent::Event& event,
                    const LocalFileInfo* madeHere) override;
  void EndResults() override;
  void OnEvent(const CHVXReqLogEvent::Event& event) override { m_log.Receive(event); }
  bool IsCompletionDelayed() override { return m_settings.slowMode != 0; }
  void OnLocalItemMovedAside(const std::wstring& movedTo) override;
  // Waits while the service's listing has not shown the entry gone from `path`, the first time (the next
  // pass lists the service first), and while its move is not carried out here, a few times at most: a
  // move that keeps failing holds the edit back no longer.
  bool WaitsForServiceListing(const std::wstring& entryId, const std::wstring& path) override;
  // The same for the nearest folder above `path` that the service's records hold as synchronized: a folder
  // listed elsewhere was moved, one listed as gone was deleted. Always while a folder above is one moved here
  // whose move is not carried out yet: the move makes it.
  bool WaitsForMovedFolder(const std::wstring& path) override;
  // Asks the local list, from memory: whether the item synchronized at `path` is linked to `entryId` and
  // stands elsewhere now.
  bool LeavesByOwnRename(const std::wstring& entryId, const std::wstring& path) override;
  // The same, and whether the item's change is queued in the executor.
  bool OwnRenameUnderWay(const std::wstring& entryId, const std::wstring& path) override;
  // From the local list's memory and the contents kept beside the records.
  bool FindSynchronizedLocalFile(const std::wstring& path, const std::wstring& entryId, LocalFileInfo& synchronized,
                                 std::optional<Common::ContentDigest::Value>& digest) override;
  std::optional<Common::ContentDigest::Value> FindSynchronizedDigest(const LocalFileInfo& record) override;
  void OnContentsRead(const LocalFileInfo& record, const Common::ContentDigest::Value& digest) override;

 protected:
  // The detection cycle.
  void Prepare() override;
  bool DetectOnce() override;
  void Finish() override {}

 private:
  class BatchScope;

  // The lists, the executor and both detectors exist. Read under the gate.
  bool IsValid() const { return m_valid.load(); }
  bool IsLocalActive() const;
  bool IsRemoteActive() const;
  bool IsAutomatic() const;
  void SetAutomaticFlag(bool on);
  std::wstring LocalPath() const;
  std::wstring RemotePath() const;
  std::wstring WorkFolder() const;

  // Counts the first-sync delay down; false when the canceler was set.
  bool WaitFirstSync();
  void StartPreparation(bool automatic);
  // The preparation (Open runs it inline, StartPreparation on its own thread).
  void PrepareProcessing();
  void PrepareSources();
  void CreateExecutor();
  // The local detector watches the folder from when it is made: it is made before the local scan, so a
  // change made while the sources are prepared reaches the list through it.
  std::unique_ptr<ChangeDetector> MakeLocalDetector();
  void CreateDetectors(std::unique_ptr<ChangeDetector> local);
  void DeleteWorkFolder();
  // Frees the pages the mirror database holds in its cache.
  void ReleaseDatabaseCache();
  // 0 not ready, offline or the local folder lost, 1 nothing changed, 2 changes queued, 3 queued but
  // incomplete.
  int Pass(bool first);
  // Whether the cycle may sleep until woken after a step: nothing was left to compare (`compared`: the step
  // compared the lists, with `result`) and nothing waits to be carried out. New changes in the lists and
  // the requests wake it.
  bool IsSettled(bool compared, int result);
  // The guard learns which folder the records were made in (the current one for new or older records,
  // which keep it from now on).
  void KeepRootIdentity(SQLite::Connection& database, const std::wstring& localPath);
  // The local folder is gone or replaced: the first time, cancels what the executor holds and reports it.
  bool IsLocalFolderLost();
  // Looks at the local side while items moved aside wait to be seen at their new paths (under the gate).
  void FollowItemsMovedAside();
  // Whether the local folder exists before the processor opens; the first time it does not, reports it
  // missing.
  bool IsLocalFolderThere();
  // Records a change the executor carried out with this result code (a moved folder's children move
  // along); a failure to record is logged as event 75.
  void CommitChange(IChangeExecutor::IChange* change, const CHVXReqLogEvent::Event& event,
                    const LocalFileInfo* madeHere);
  void Trace(const std::wstring& text) { m_log.Receive(CHVXReqLogEvent::Event(text)); }

  // What a listing of the service left out for its name (the remote scanner's sink). An item this mirror
  // synchronized is no deletion: the service's entry leaves the records, and the local item stays, no
  // longer linked to it (so it goes up as a new item), with one warning naming both names. During the
  // preparation the entries wait for DropRefused.
  void OnRefused(const std::vector<RefusedEntry>& refused);
  // The same on the stored records of a preparation, before they are paired.
  void DropRefused(std::vector<LocalFileInfo>& localStored, std::vector<RemoteFileInfo>& remoteStored);
  // An item left out here for a name the service cannot hold: when the mirror synchronized it under its
  // old name, its records go (the service keeps its copy) and the warning names both names. During the
  // preparation the items wait for DropRenamedAway.
  LeftOutWarnings::Synchronized CheckLeftOut(const LocalFolderReader::Left& left);
  void DropRenamedAway(std::vector<LocalFileInfo>& localStored);
  // One warning per name refused, once in the processor's life: naming the local item kept for an item that
  // was synchronized (`before`: its path on the service, `local`: its local path, both by entry id).
  void WarnRefused(const std::vector<RefusedEntry>& refused, const std::map<std::wstring, std::wstring>& before,
                   const std::map<std::wstring, std::wstring>& local);

  // Constant after construction.
  const std::shared_ptr<SimpleCanceler> m_canceler;
  Common::LogReceiver& m_log;
  ISyncMonitor& m_monitor;
  IMirror::Conf& m_configuration;  // guarded by m_configurationLock
  std::recursive_mutex& m_configurationLock;
  IServiceCalls* const m_client;
  const std::shared_ptr<Common::Observer> m_observer;
  const bool m_batchDeletion;
  const ChangeProcessorParts m_parts;
  const SyncSettings m_settings;
  const std::shared_ptr<DatabaseHolder> m_database = std::make_shared<DatabaseHolder>();
  // Shared by the executor, which marks its remote rename batches, and the remote detector.
  const std::shared_ptr<RenameBatchTracker> m_renameBatches = std::make_shared<RenameBatchTracker>();
  std::shared_ptr<Common::ILogText> m_changeLog;
  LocalListConstructor m_localFilter;
  // Each name left out of the local list is warned of once, by the scans and the local detector alike.
  LeftOutWarnings m_leftOutWarnings{m_log};
  // The local folder as the mirror opened it.
  LocalRootGuard m_rootGuard;

  ProcessorGate m_gate;
  // Made by Open and the preparation under the gate (shared), by one thread at a time; destroyed by
  // Shutdown under the gate (exclusive). Others read them under the gate once m_valid is set.
  std::unique_ptr<LocalSyncList> m_localList;
  std::unique_ptr<RemoteSyncList> m_remoteList;
  std::unique_ptr<IMirrorExecutor> m_executor;
  ChangeDetector* m_localDetector = nullptr;    // owned by the local list
  ChangeDetector* m_remoteDetector = nullptr;   // owned by the remote list
  RemoteDirScanner* m_remoteScanner = nullptr;  // owned by the remote list
  std::atomic<bool> m_valid{false};

  std::atomic<int> m_state{kNotOpened};
  std::atomic<bool> m_remoteChangesAllowed{true};
  std::atomic<bool> m_scanRequested{false};
  std::atomic<bool> m_cancelRequested{false};
  std::atomic<bool> m_fullPassPending{false};
  std::atomic<bool> m_firstPassPending{false};
  std::atomic<bool> m_localFolderLost{false};
  std::atomic<bool> m_retryUnreachableNow{false};
  // The items the executor moved aside (full paths now) that the local list does not show there yet, and
  // since when each is waited for. Each pass looks at the local side first until the list shows them,
  // even while the detectors are held for a synchronization: the change that moved one would otherwise
  // be offered again at its old path, pass after pass, and the synchronization never end. The watcher's
  // record of a move may come after the pass that follows it.
  std::mutex m_movedAsideLock;
  std::vector<std::pair<std::wstring, std::chrono::steady_clock::time_point>> m_movedAside;  // by m_movedAsideLock
  // The service's listing is looked at before the next pass: an edit waits to learn where its entry went.
  std::atomic<bool> m_listServiceFirst{false};
  // Other names of a file a download replaced wait to be read: the local side is looked at before the next
  // pass.
  std::atomic<bool> m_freedNamesWaiting{false};
  // Where a change waited for the service's listing to show an entry, and how often, by the change: the path
  // the entry was listed at and the count. A change leaves once it goes on.
  using ListingWaits = std::map<std::wstring, std::pair<std::wstring, int>>;
  std::mutex m_waitsLock;
  ListingWaits m_editWaits;    // by the edit's entry id; by m_waitsLock
  ListingWaits m_folderWaits;  // by the path of the change below the folder; by m_waitsLock
  // Whether the change `waiter` waits (WaitsForServiceListing), counted in `waitsOf`.
  bool WaitsForListing(ListingWaits& waitsOf, const std::wstring& waiter, const std::wstring& entryId,
                       const std::wstring& path);

  // Serializes the preparations.
  std::mutex m_preparationLock;

  std::mutex m_threadLock;
  // Guarded by m_threadLock.
  std::thread m_preparationThread;
  bool m_preparationThreadEnded = false;
  bool m_shutDown = false;  // Shutdown ran: no preparation thread starts any more

  // Serializes Shutdown; the first one does the work.
  std::mutex m_shutdownLock;

  std::mutex m_refusedLock;
  // Guarded by m_refusedLock.
  std::vector<RefusedEntry> m_refusedInPreparation;
  std::vector<LocalFolderReader::Left> m_leftAtPreparation;
  std::set<std::wstring> m_refusedWarned;

  mutable std::mutex m_timerLock;
  std::chrono::milliseconds m_firstSyncLeft;  // guarded by m_timerLock

  // The stored records as the path states read them while the lists are not prepared (after a start,
  // before the first synchronization). Opened on the first such question.
  std::mutex m_storedLock;
  std::unique_ptr<SQLite::Connection> m_storedRecords;  // guarded by m_storedLock
};

}  // namespace HVXSync::Impl2
