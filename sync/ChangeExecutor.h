#pragma once
// The change executor of one mirror: it queues the changes the sync lists find, in six lists by kind, and
// carries them out on its own worker thread, kind by kind (file deletions, folder deletions, folder
// creations, folder renames, file renames, file transfers: no change of a later kind starts while one of
// an earlier kind is queued). Each pass runs the batch steps of a kind (when a mirror has them), then
// turns every other pending change into one change operation (ChangeOperations.h), finishes the completed
// operations and reports every finished change with its result events to the notify handler.
//
// An executor with nothing queued and nothing running sleeps until a change is queued or it stops. A pass
// that did something (started an operation, took an outcome, reported a finished change) is followed by the
// next one at once; one that found nothing to do (every change waiting for its operation, for a free slot
// or for the network) by a pause of EngineTiming::executorPause, which a completed operation or a newly
// queued change ends early.
//
// Limits: no new work while the computer is offline or while the process-wide limit of running transfers
// is reached; the sync lists stop adding once 5000 changes are queued (CanAccept). A change that is to be
// tried again (made pending) is taken by the next pass, and by every pass after it until it finishes.
//
// Stop: once the canceler is set (or the executor is destroyed) the pass ends, pending changes are
// cancelled without a report, running operations are aborted, and the thread ends once every operation
// has completed.
//
// Threads and locks: the change processor calls LockQueue, Work, UnlockQueue, CanAccept, CancelAll and the
// queries; other threads ask for a path's transfer state and whether changes are queued. The worker holds the queue
// lock (recursive) for a whole pass. Lock order: the queue lock, then a sync list's lock (EntryAccess), then an
// operation's lock, then the running-operation limit's lock. The garbage lock is taken alone. Debug builds check both
// rules: the worker's own methods end the process when another thread calls them, and so do the methods for the
// operations when called without the queue lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/LogText.h"
#include "common/Observer.h"
#include "common/Operation.h"
#include "common/Threadable.h"
#include "platform/ThreadRules.h"
#include "sync/Canceler.h"
#include "sync/ChangeInterfaces.h"
#include "sync/ChangeOperations.h"
#include "sync/ChangePriorityList.h"
#include "sync/DatabaseHolder.h"
#include "sync/ExecutorRules.h"
#include "sync/PermissionsSetAside.h"
#include "sync/RenameBatchTracker.h"
#include "sync/RunningOperationLimit.h"
#include "sync/ServiceCalls.h"
#include "sync/SyncSettings.h"

namespace HVXSync::Impl2 {

class ChangeExecutor;

// Where batch calls plug in: at the start of a list's turn in a pass, before its changes are run one by
// one, the steps may take pending changes of the list into batch calls (giving them a running state and
// starting operations through the executor).
class IBatchSteps {
 public:
  virtual void Start(int kind, ChangePriorityList& list) = 0;
  virtual ~IBatchSteps() = default;
};
using BatchStepsFactory = std::function<std::unique_ptr<IBatchSteps>(ChangeExecutor& executor)>;

// The executor's own batch steps, with the executor as their host: folder creations, deletions and file
// renames in batch calls (BatchOperations.h), and small-file sets for the file transfers
// (SmallFileSets.h).
std::unique_ptr<IBatchSteps> MakeBatchSteps(ChangeExecutor& executor);

// What an executor is made from.
struct ChangeExecutorSetup {
  // Shared with the change processor: the executor stops once it is set.
  std::shared_ptr<const ICanceler> canceler;
  IChangeExecutor::INotifyHandler* handler = nullptr;  // not owned
  IServiceCalls* client = nullptr;                     // not owned
  // Transfers run under it; null: unobserved.
  std::shared_ptr<Common::Observer> observer;
  std::wstring localRoot;  // full path, without a trailing "/"
  std::wstring filespaceId;
  std::wstring remoteRoot;  // "/" or "/Docs"
  std::wstring workFolder;  // full path, ending in "/": temporary files of downloads
  // Null: the process-wide limit.
  std::shared_ptr<RunningOperationLimit> limit;
  std::shared_ptr<DatabaseHolder> database;     // for the batch renames' journal; may be null
  std::shared_ptr<Common::ILogText> changeLog;  // may be null
  bool batchedDeletesEnabled = false;
  EngineTiming timing;
  // Whether the service has answered an access check: verifications ask "validateaccess" instead of
  // listing. Null: never.
  std::function<bool()> accessValidationAvailable;
  EntryAccess entryAccess;
  // Told of each remote rename batch; may be null.
  std::shared_ptr<RenameBatchTracker> renameBatches;
  // The permission bits of files set aside for downloads, shared with the sync list's first run; null:
  // the executor keeps its own.
  std::shared_ptr<PermissionsSetAside> permissionsSetAside;
  BatchStepsFactory batchSteps = &MakeBatchSteps;  // null: every change is run on its own
};

class ChangeExecutor final : public IChangeExecutor, public IRuleHost, public Cancelable, public Common::Threadable {
 public:
  // Starts the worker.
  explicit ChangeExecutor(ChangeExecutorSetup setup);
  // Stops the worker (as the canceler does) and waits for it.
  ~ChangeExecutor() override;
  ChangeExecutor(const ChangeExecutor&) = delete;
  ChangeExecutor& operator=(const ChangeExecutor&) = delete;

  void LockQueue() override;
  // Changes enter only through a side executor.
  bool Work(int, IChange*) override { return false; }
  void UnlockQueue() override;
  int GetTransfers(std::vector<Common::Observer::Stat>& out) override;
  bool CanAccept(int kind) override;

  // Queues a change to be carried out on `side` (ChangeSide); false when it or its path is queued already.
  // Under the queue lock.
  bool Work(int side, int flags, IChange* change);
  // The executors the sync lists hand their changes to: the local list's changes go to the remote side.
  std::shared_ptr<IChangeExecutor> GetLocalSide() const { return m_localSide; }
  std::shared_ptr<IChangeExecutor> GetRemoteSide() const { return m_remoteSide; }

  // Whether any change is queued; never waits for the queue lock, so any thread may ask.
  bool HasQueuedChanges() const;
  // The state of the transfer queued for the relative path (ChangePriorityList::PathState); 0 when the
  // queue cannot be had in time.
  int GetTransferState(const std::wstring& relativePath);
  std::int64_t GetTotalBytes() const;
  std::int64_t GetDoneBytes() const;
  std::chrono::milliseconds GetElapsed() const;
  // A file name that others keep open while it is synchronized (uploads share it, a download may copy
  // over it).
  void AddSharedOpenName(const std::wstring& fileName);
  // Cancels every pending change and asks every running operation to abort.
  void CancelAll();

  // --- for the operations (IOperationHost), their outcome's rules (IRuleHost) and the batch steps: on the
  // worker thread, under the queue lock

  const ChangeExecutorSetup& GetSetup() const { return m_setup; }
  // The canceler was set or the executor is being destroyed.
  bool IsStopping() const { return IsCanceled() || m_stopRequested.load(); }
  // Runs a synchronous operation (a service call) to its end, aborting it once the executor stops; raises
  // its failure.
  void RunStoppable(Common::Operation& operation) override;
  // Turns the change into its operation and starts it.
  void ExecuteChange(ChangeData& change);
  // Finishes the completed operations and reports the list's finished changes.
  void CollectFinished(ChangePriorityList& list);
  IServiceCalls& GetClient() const override { return *m_setup.client; }
  const std::wstring& GetFilespaceId() const override { return m_setup.filespaceId; }
  RenameBatchTracker* GetRenameBatches() const override { return m_setup.renameBatches.get(); }
  IChangeExecutor::INotifyHandler& GetHandler() const { return *m_notifyHandler; }
  bool HasFreeSlot() const override { return m_setup.limit->HasFreeSlot(); }
  bool IsAccessValidationAvailable() const override;
  // Full paths of a change's relative path, and back.
  std::wstring LocalPath(const std::wstring& relativePath) const override;
  std::wstring RemotePath(const std::wstring& relativePath) const override;
  std::wstring LocalRelative(const std::wstring& localPath) const override;
  std::wstring RemoteRelative(const std::wstring& remotePath) const override;
  std::wstring NewTemporaryPath() override;
  bool IsSharedOpenName(const std::wstring& path) const;
  unsigned GetUploadShareFlags(const std::wstring& path) const override;

  void AddRunning(const std::shared_ptr<ChangeExecOperation>& operation) override;
  bool Reserve(const std::shared_ptr<ChangeExecOperation>& operation) override;
  void Unregister(const ChangeExecOperation& operation) override;
  // Sends the start event and begins the operation (or runs it, when it is synchronous).
  void StartOperation(const std::shared_ptr<ChangeExecOperation>& operation);
  void SendEvent(const CHVXReqLogEvent::Event& event);
  void Park(std::shared_ptr<Common::Operation> operation) override;

  bool MayBeOwnUpload(ChangeData& download) override;
  // The change becomes pending again, to be taken after a wait that doubles each time.
  void MakePending(ChangeData& change) override;
  void RefreshChange(ChangeData& change) override;
  void AddDoneBytes(std::int64_t bytes) override;
  void FollowRename(const ChangeData& renamed) override;
  // Moves the item aside and tells the notify handler, so that the local side is looked at again.
  std::wstring MoveAside(const LocalItemLook& seen) override;
  bool WaitsForServiceListing(const std::wstring& entryId, const std::wstring& path) override {
    return m_notifyHandler->WaitsForServiceListing(entryId, path);
  }
  bool WaitsForMovedFolder(const std::wstring& path) override { return m_notifyHandler->WaitsForMovedFolder(path); }
  bool LeavesByOwnRename(const std::wstring& entryId, const std::wstring& path) override {
    return m_notifyHandler->LeavesByOwnRename(entryId, path);
  }
  bool OwnRenameUnderWay(const std::wstring& entryId, const std::wstring& path) override {
    return m_notifyHandler->OwnRenameUnderWay(entryId, path);
  }
  bool FindSynchronizedLocalFile(const std::wstring& path, const std::wstring& entryId, LocalFileInfo& synchronized,
                                 std::optional<Common::ContentDigest::Value>& digest) override {
    return m_notifyHandler->FindSynchronizedLocalFile(path, entryId, synchronized, digest);
  }
  std::optional<Common::ContentDigest::Value> FindSynchronizedDigest(const LocalFileInfo& record) override {
    return m_notifyHandler->FindSynchronizedDigest(record);
  }
  std::chrono::milliseconds LocalQuiet() const override { return m_setup.timing.localQuiet; }
  // A local file that is not the last synchronized one (nor holds the downloaded contents) moves to a
  // conflict name first (Common::ExFileUtils when it cannot); so does one saved between that look and the
  // move. A local file that is not the last synchronized one and changed within the local quiet time is
  // left alone: ExLocalFileBusy, and the download waits. The file keeps the permission bits of the one it
  // replaces (or of the user's file set aside for it); a new one gets those of any program's new file.
  PlacedDownload FinishDownload(const std::wstring& localPath, const std::wstring& temporaryPath,
                                const Common::DateTime& modifyTime, const std::wstring& remoteId,
                                const DownloadCheck& check) override;

  // Applies the outcome's rule (ExecutorRules.h) under the queue lock.
  void OnFinished(ChangeOperation& operation, const Common::Exception* failure) override;

  std::chrono::milliseconds CompletionDelay() override;
  void OnCompleted() override { m_wake->Ring(); }

 protected:
  void Run() override;

 private:
  class SideExecutor;

  // What a pass came to: nothing queued and nothing running; something done; or nothing it could do.
  enum class PassOutcome { kIdle, kWorked, kNothingToDo };

  ChangePriorityList& ListOf(int kind) { return *m_lists[kind - 1]; }
  PassOutcome Pass();
  // Runs one list's turn; true when the list still holds changes (later kinds wait).
  bool ProcessList(ChangePriorityList& list);
  // Whether the pending file rename of this side waits for the download to the path the file leaves; it is
  // then offered again by a later pass.
  bool WaitsForDownloadToOldPath(ChangeData& rename);
  void FinishCompleted(bool ignoreDelay);
  void SendStartEvent(const ChangePriorityList& list);
  void SendEndEvent(const ChangePriorityList& list);
  void CollectGarbage();
  void Shutdown();
  // An exception that escaped a pass, as an error event.
  void ReportEscaped(const std::exception& failure);
  // The transfers' clock starts now unless it runs already.
  void StartTransferClock();
  // Waits `duration`, or until the stop, a completed operation or a queued change; true when stopping.
  bool Pause(std::chrono::milliseconds duration);
  // Nothing is queued and no operation runs.
  bool IsIdle();
  bool IsIdleLocked() const;  // under m_queueLock
  // The permission bits of a download that takes the name `localPath`: those of the file there when
  // `replacing`, else those the user's file set aside from the name had, else a new file's.
  DWORD PermissionsAtName(const std::wstring& localPath, bool replacing);

  const ChangeExecutorSetup m_setup;
  std::atomic<bool> m_stopRequested{false};
  // Rung by new changes, the canceler and the destructor.
  const std::shared_ptr<WakeSignal> m_wake = std::make_shared<WakeSignal>();
  std::shared_ptr<IChangeExecutor> m_localSide;
  std::shared_ptr<IChangeExecutor> m_remoteSide;

  Platform::CheckedMutex<std::recursive_timed_mutex> m_queueLock;
  Platform::ThreadRole m_worker;  // played by the worker thread in Run
  // Guarded by m_queueLock.
  std::set<IChange*> m_queued;
  std::vector<std::unique_ptr<ChangePriorityList>> m_lists;  // kinds 1 to 6
  std::set<int> m_startedLists;
  std::vector<std::shared_ptr<ChangeExecOperation>> m_running;
  std::unique_ptr<IBatchSteps> m_batchSteps;
  // Counts what the passes did: operations started and finished, finished changes reported.
  std::uint64_t m_steps = 0;

  mutable std::mutex m_totalsLock;
  // Guarded by m_totalsLock.
  std::int64_t m_doneBytes = 0;
  std::int64_t m_totalBytes = 0;
  bool m_transferStarted = false;  // since the transfers' totals were last reset to nothing
  std::chrono::steady_clock::time_point m_startTime;

  mutable std::mutex m_namesLock;
  std::vector<std::wstring> m_sharedOpenNames;  // guarded by m_namesLock

  std::mutex m_garbageLock;
  Common::OperationGarbage m_garbage;  // guarded by m_garbageLock
};

// The executor of a mirror, as the change processor makes it.
std::shared_ptr<ChangeExecutor> MakeChangeExecutor(ChangeExecutorSetup setup);

}  // namespace HVXSync::Impl2
