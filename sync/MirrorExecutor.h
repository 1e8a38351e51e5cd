#pragma once
// The change executor as its change processor drives it: the processor hands the sync lists the two side
// executors, queues each pass under the queue lock, and asks for the queued work, the transfer state of a
// path and the transfer totals. The processor makes its executor through a MirrorExecutorFactory, so the
// engine's executor and the tests' scripted one come in the same way.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/LogText.h"
#include "common/Observer.h"
#include "sync/Canceler.h"
#include "sync/ChangeInterfaces.h"
#include "sync/ChangePriorityList.h"
#include "sync/DatabaseHolder.h"
#include "sync/PermissionsSetAside.h"
#include "sync/RenameBatchTracker.h"
#include "sync/ServiceCalls.h"
#include "sync/SyncSettings.h"

namespace HVXSync {
class RunningOperationLimit;
}

namespace HVXSync::Impl2 {

class IMirrorExecutor {
 public:
  virtual ~IMirrorExecutor() = default;

  // Where the local list queues its changes (carried out on the service) and where the remote list
  // queues its own (carried out on the local disk).
  virtual IChangeExecutor& GetLocalSide() = 0;
  virtual IChangeExecutor& GetRemoteSide() = 0;
  // The queue lock (recursive): a pass queues its changes under it so the executor sees them together.
  virtual void LockQueue() = 0;
  // Recomputes the transfer totals and releases the queue lock.
  virtual void UnlockQueue() = 0;
  // Any change is queued, in any state.
  virtual bool HasQueuedChanges() = 0;
  // Cancels every pending change and asks every running operation to abort; the executor goes on.
  virtual void CancelAll() = 0;
  // The state of the transfer queued for a path relative to the local folder (beginning with "/"): 0 none
  // (or not known in time), 1, 2 or 3 as the executor keeps them.
  virtual int GetTransferState(const std::wstring& relativePath) = 0;
  virtual std::int64_t GetTotalBytes() = 0;
  virtual std::int64_t GetDoneBytes() = 0;
  // Since the first transfer began (its bytes count from then on); zero before it.
  virtual std::chrono::milliseconds GetElapsed() = 0;
  // Appends the running transfers of this mirror; returns how many `out` holds.
  virtual int GetTransfers(std::vector<Common::Observer::Stat>& out) = 0;
  // A file name that applications keep open while others write it: a download may copy over it.
  virtual void AddSharedOpenName(const std::wstring& fileName) = 0;
};

// What the executor's settings record holds.
struct MirrorExecutorSettings {
  std::wstring localPath;
  std::wstring filespaceId;
  std::wstring remotePath;
  // The work folder for downloads, with a trailing separator.
  std::wstring workFolder;
  std::shared_ptr<RunningOperationLimit> runningOperationLimit;
};

// What an executor is made from. The handler and the client outlive the executor.
struct MirrorExecutorContext {
  std::shared_ptr<const ICanceler> canceler;
  IChangeExecutor::INotifyHandler* notifyHandler;
  IServiceCalls* client;
  std::shared_ptr<Common::Observer> observer;
  MirrorExecutorSettings settings;
  std::shared_ptr<DatabaseHolder> database;
  std::shared_ptr<Common::ILogText> changeLog;  // may be null
  bool batchDeletion;
  EngineTiming timing;
  // Runs an action under the lock of the sync list that owns the entries of a side's changes.
  EntryAccess entryAccess;
  // Told of each remote rename batch, for the remote detector.
  std::shared_ptr<RenameBatchTracker> renameBatches;
  // The permission bits of files set aside for downloads (the preparation's first run sets files aside too).
  std::shared_ptr<PermissionsSetAside> permissionsSetAside;
};

using MirrorExecutorFactory = std::function<std::unique_ptr<IMirrorExecutor>(const MirrorExecutorContext&)>;

}  // namespace HVXSync::Impl2
