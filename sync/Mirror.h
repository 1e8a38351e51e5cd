#pragma once
// The desktop edition's mirror: one synchronized folder. It keeps the configuration and display records
// (in "mirror_conf" and "UI_conf" of its configuration folder), owns its change processor, two threads
// (the preparation thread, which becomes the processor's detection thread, and a worker that reports
// finished synchronizations), its state, its errors, the paths in error and its transfer statistics. It
// turns the events of its engine into state, path states and statistics and passes them on to the set.
//
// States: a new mirror goes 1 -> 3, a loaded one 0 -> 2 -> 3, or 5 when its configuration, its
// processor or its preparation fails, or when its local folder is found gone or replaced while it runs; 3 <-> 4 on
// operation errors and completed preparations; Stop gives 8; Restart and Relocate go 8 -> 0 -> Open again; Remove gives
// 8 -> 7. Every state change is told to the set after the state lock is released.
//
// Locks, in the order they may be taken: the open lock (one Open at a time), the worker lock (the pending
// synchronization request), the configuration lock (the records and their files, the sync times, Remove,
// Relocate; held while Open and Remove notify the set, never while the service is asked), then the shown
// lock, the state lock, the error paths' lock and the processor pointer's lock, which are never held while
// calling out. Stop must not be called from the mirror's own threads (it waits for them): debug builds
// check it.
//
// What windows, tips and menus ask of the configuration (paths, names, mode, the automatic flag, the sync
// times) is a copy kept under the shown lock: the configuration lock is held while records are written,
// and the user interface thread must not wait for the disk or the engine.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/Threadable.h"
#include "platform/ThreadRules.h"
#include "sync/Canceler.h"
#include "sync/ChangeProcessor.h"
#include "sync/IMirror.h"
#include "sync/LogReceiver.h"
#include "sync/MirrorSet.h"
#include "sync/MirrorStatistics.h"

namespace HVXSync::Impl2 {

class Mirror final : public IMirror, public Common::LogReceiver, public ISyncMonitor, public Common::Threadable {
 public:
  using SyncSet = IMirrorSet<Mirror>;

  // A new mirror: state 1; saves its records, which creates the configuration folder.
  Mirror(std::shared_ptr<SyncSet> sync, std::wstring configurationFolder, const std::wstring& localPath,
         std::wstring filespaceId, std::wstring remotePath, const Info& info, int syncMode, bool isAutomaticSync,
         bool batchDeletion);
  // A mirror of an existing configuration folder: state 0; Open loads it.
  Mirror(std::shared_ptr<SyncSet> sync, std::wstring configurationFolder);
  // Waits for both threads.
  ~Mirror() override;

  // Starts the mirror: loads the configuration of a state-0 mirror, makes the change processor and starts
  // the threads. `registerInSet` puts it into the set's list and asks the service for the names before it
  // returns; otherwise (a restart, which a window's command asks for) the names are asked on the
  // preparation thread and the first preparation waits the restart delay, but a folder that is gone, or
  // another folder in its place, puts the mirror into state 5 at once, with no thread started. A set that
  // has begun to stop opens nothing: the mirror stays stopped. `self` is this mirror.
  void Open(const std::shared_ptr<IMirror>& self, bool registerInSet);
  // Saves both records; false when a required field is empty or a save failed (event 61).
  bool SaveConfiguration();
  const std::wstring& GetConfigurationFolder() const { return m_folder; }

  // IMirror
  std::wstring GetLogIssuerName() const override { return L"Mirror"; }
  std::wstring GetLogIssuerInstance() const override;
  Status GetStatus() const override;
  std::wstring GetLocalPath() const override;
  std::wstring GetFilespaceId() const override;
  std::wstring GetRemotePath() const override;
  int GetSyncMode() const override;
  Common::DateTime GetLastSyncTime() override;
  Common::DateTime GetLastSuccessfulSyncTime() override;
  bool IsSyncing() override;
  Info GetInfo() const override;
  void SyncNow() override;
  void CancelSync() override;
  void Restart(const std::shared_ptr<IMirror>& self) override;
  void Remove(const std::shared_ptr<IMirror>& self) override;
  void Stop() override;
  void Relocate(const std::shared_ptr<IMirror>& self, const std::wstring& newLocalPath) override;
  void OnLogEvent(const CHVXReqLogEvent::Event& event) override;
  int GetPathState(const std::wstring& path) override;
  bool IsAutomaticSync() const override;
  PathAnswer AnswerPath(const std::wstring& path) override;
  void SetAutomaticSync(bool on) override;
  ProgressInfo GetProgressInfo() override;
  std::chrono::milliseconds GetTimeToNextSync() override;
  TransferStatistic GetTransferStatistic(bool reset) override;
  PeriodicTransferStatistic GetPeriodicTransferStatistic() override;
  bool HasCanceledOperations() const override;
  bool IsFirstPassPending() override;
  void SaveRecord(const std::wstring& name, Common::ClassSerializatorBase& serializer) override;
  bool LoadRecord(const std::wstring& name, Common::ClassSerializatorBase& serializer) override;

  // Common::LogReceiver
  void Receive(const CHVXReqLogEvent::Event& event) override { OnLogEvent(event); }

  // ISyncMonitor
  bool IsActive() override;
  void RequestSync(const Common::DateTime& when) override;
  // A failed preparation shows the mirror not opened, with the cause, until a try succeeds.
  void SetPreparationFailure(std::shared_ptr<const Common::Exception> cause) override;

 private:
  class WorkerThread;

  // The preparation thread: opens the change processor, waits until it is prepared, then runs its
  // detection cycle.
  void Run() override;
  // Reports a requested synchronization once it has finished; sleeps while none is requested.
  void WorkerCycle();
  // True while a requested synchronization waits to be reported.
  bool WorkerPass();
  // The mirror was stopped or lost its folder: a synchronization in progress will not complete.
  bool IsCutShort() const;
  // Drops the pending synchronization request, if any, and logs that it did not complete.
  void EndUnfinishedSync();
  // The log's line for a synchronization that ended with a failure: it did not complete, and why.
  CHVXReqLogEvent::Event UnfinishedSyncEvent(const std::wstring& requestTime) const;
  void StartThreads();
  void JoinThreads();

  void SetState(int state);
  // Without telling the set (Restart and Relocate before they open again).
  void SetStateQuietly(int state);
  int GetState() const;
  void Log(CHVXReqLogEvent::Event event) { OnLogEvent(event); }
  // Loads both records; false (event 60) when "mirror_conf" cannot be read. Under the configuration lock.
  bool LoadRecords();
  // Refreshes the display names from the service; false when the service says the remote folder is gone.
  // Called without the configuration lock: it takes it only to keep the answer.
  bool RefreshNames();
  // Copies what is shown of the configuration; under the configuration lock.
  void Publish();
  std::shared_ptr<IChangeProcessor> Processor() const;
  const EngineTiming& Timing() const { return m_timing; }

  // An event's path as the error paths keep it: relative to the local path, without a leading "/",
  // folded to lower case.
  std::wstring ErrorPathOf(const std::wstring& path) const;
  static std::wstring ErrorPathOf(const std::wstring& path, const std::wstring& localPath);
  // An operation or a listing failed (events 51, 53, 59): state 4 with its failure, one error more.
  void MarkFailed(const CHVXReqLogEvent::Event& event);
  void AddErrorPath(const std::wstring& path);
  void RemoveErrorPath(const std::wstring& path);
  void ClearErrorPaths();
  // `relative` (an ErrorPathOf form) is an error path or a folder that holds one.
  bool IsInError(const std::wstring& relative) const;
  bool HasErrorPaths() const;

  // Constant after construction.
  const std::shared_ptr<SyncSet> m_sync;
  const std::wstring m_folder;
  const EngineTiming m_timing;
  const bool m_batchDeletion;
  const std::shared_ptr<SimpleCanceler> m_canceler = std::make_shared<SimpleCanceler>();

  // Own synchronization.
  MirrorStatistics m_statistics;
  std::atomic<bool> m_remoteValid{true};
  std::atomic<bool> m_preparing{false};
  std::atomic<bool> m_cancelLatch{false};
  std::atomic<int> m_errorCount{0};
  // The local folder was found gone or replaced since Open: the mirror stays in state 5.
  std::atomic<bool> m_localFolderLost{false};
  // The set was told that this mirror opened and not yet that it stopped.
  std::atomic<bool> m_openInSet{false};
  // Counts the Stops, so that an Open tells one that came while it ran; and whether a Stop waits for the
  // threads now.
  std::atomic<unsigned> m_stops{0};
  std::atomic<bool> m_stopping{false};

  // Serializes Open: a restart's Open waits for one that a stop has cut short.
  std::mutex m_openLock;
  // Set by a restart's Open: the preparation thread asks the service for the names before it prepares, so
  // that the caller (a window's command) does not wait for the service.
  std::atomic<bool> m_refreshOnStart{false};

  mutable std::recursive_mutex m_configurationLock;
  // Guarded by m_configurationLock.
  Conf m_conf;
  Info m_info;

  // A copy of what is shown of m_conf and m_info, written by Publish.
  struct Shown {
    std::wstring localPath;
    std::wstring filespaceId;
    std::wstring remotePath;
    std::wstring issuerInstance;
    int syncMode = kTwoWay;
    bool isAutomaticSync = true;
    Info info;
  };
  mutable std::mutex m_shownLock;
  // Guarded by m_shownLock.
  Shown m_shown;

  std::recursive_mutex m_workerLock;
  // Guarded by m_workerLock.
  std::optional<Common::DateTime> m_pendingSync;
  std::atomic<bool> m_syncPending{false};  // m_pendingSync.has_value(), for IsActive without the lock

  mutable std::mutex m_stateLock;
  // Guarded by m_stateLock.
  Status m_status;

  mutable std::mutex m_errorPathsLock;
  // Guarded by m_errorPathsLock.
  std::set<std::wstring> m_errorPaths;
  // Whether m_errorPaths holds any, written under m_errorPathsLock: path-state questions, which come for
  // every file a file manager shows, take the lock only while some path is in error.
  std::atomic<bool> m_hasErrorPaths{false};

  mutable std::mutex m_processorLock;
  // Guarded by m_processorLock; made by Open, kept until the next Open or the mirror's end.
  std::shared_ptr<IChangeProcessor> m_processor;
  // m_processor is the one the last Open made and no Stop has ended it since.
  bool m_processorLive = false;
  // A SyncNow that came while no processor was live (the mirror joined the set, or restarts, and its
  // processor is not made yet): the next processor gets it before it starts.
  bool m_syncNowWaiting = false;

  // Serializes Stop.
  std::mutex m_stopLock;
  std::mutex m_threadsLock;
  std::condition_variable m_threadsChanged;
  // Guarded by m_threadsLock.
  bool m_preparationThreadExists = false;
  bool m_syncRequested = false;  // since the worker's last pass
  std::unique_ptr<WorkerThread> m_worker;

  // Played by the preparation thread (and the processor's detection cycle it runs) and by the worker.
  Platform::ThreadRole m_ownThreads;
  Platform::ThreadRole m_workerThread;
};

}  // namespace HVXSync::Impl2
