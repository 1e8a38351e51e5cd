#pragma once
// The seam between a mirror and its change processor: what the mirror calls of the processor, what the
// processor calls of the mirror (ISyncMonitor, and Common::LogReceiver for every event), and what a
// processor is made from. The mirror makes its processor through a ChangeProcessorFactory that the sync
// set was given, so the engine's processor and the tests' doubles come in the same way.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/DateTime.h"
#include "sync/Canceler.h"
#include "sync/IMirror.h"
#include "sync/LogReceiver.h"
#include "sync/ServiceCalls.h"

namespace Common {
class Observer;
}

namespace HVXSync::Impl2 {

// What the change processor asks of its mirror.
class ISyncMonitor {
 public:
  virtual ~ISyncMonitor() = default;
  // Preparing, busy, syncing or a synchronization requested.
  virtual bool IsActive() = 0;
  // A pass queued the changes of a full comparison at `when` (local time): the mirror reports the
  // synchronization once the executor has finished them. A request already pending is kept.
  virtual void RequestSync(const Common::DateTime& when) = 0;
  // The preparation failed with `cause` (it is tried again after a pause, or, when no try can follow, the
  // processor is left not opened); none: a preparation succeeded. Told after every try that failed and
  // once after the one that succeeded; the log hears of a cause from the processor itself.
  virtual void SetPreparationFailure(std::shared_ptr<const Common::Exception> cause) { static_cast<void>(cause); }
};

// Scans, compares and drives the change executor of one mirror. Every operation may be called from any
// thread of the mirror, except as noted.
class IChangeProcessor {
 public:
  enum State : int {
    kNotOpened = 0,  // not opened, or failed
    kOpened = 2,     // waiting to prepare
    kPreparing = 3,
    kPrepared = 4,  // the detection cycle may run
  };

  virtual ~IChangeProcessor() = default;

  // Opens the database and the lists; runs on the mirror's preparation thread. False when the local
  // folder is missing or the database cannot be opened.
  virtual bool Open() = 0;
  // Runs the detection cycle on the calling thread (the preparation thread) until the canceler is set,
  // then shuts down. Only shuts down when the canceler is set already.
  virtual void RunAndShutdown() = 0;
  virtual void Shutdown() = 0;
  virtual int GetState() const = 0;

  virtual void RequestScan() = 0;
  virtual void RequestCancel() = 0;
  virtual bool IsCancelRequested() const = 0;
  virtual void ClearCancelRequest() = 0;
  virtual void SetFullPassPending() = 0;
  // A scan is requested, a full pass is pending, or a preparation runs.
  virtual bool IsBusy() const = 0;
  virtual bool IsFirstPassPending() const = 0;
  // The change executor has queued changes.
  virtual bool HasWork() = 0;
  // Changes that failed wait for their next try: the mirror is not in step, though nothing is to be done
  // before that try.
  virtual bool HasFailedChanges() { return false; }
  // The executor's total of bytes to transfer; 0 without an executor.
  virtual std::int64_t GetTransferTotalBytes() = 0;
  virtual void HoldDetectors() = 0;
  virtual void ResumeDetectors() = 0;
  // The remote root's last change as the remote scanner saw it; not set when not known.
  virtual Common::DateTime GetRemoteLastDirChange() = 0;
  // Switches automatic synchronization; sets the configuration's flag.
  virtual void SetAutomatic(bool on) = 0;
  // For a full local path below the mirror's root: 2 synchronized (the root itself too), 3, 5 or 6 work
  // pending, 8 not linked to the service, 0 not known.
  virtual int GetPathState(const std::wstring& path) = 0;
  // Done and total bytes and the rate; the mirror sets the phase.
  virtual IMirror::ProgressInfo GetProgress() = 0;
  virtual std::chrono::milliseconds GetTimeToNextSync() = 0;
};

// What a change processor is made from. The references stay valid while the processor lives (the mirror
// owns it).
struct ChangeProcessorContext {
  std::shared_ptr<SimpleCanceler> canceler;
  Common::LogReceiver& logReceiver;
  ISyncMonitor& syncMonitor;
  // The mirror's configuration record, read and written in place under configurationLock; its settings
  // hold the timing and the first-sync delay.
  IMirror::Conf& configuration;
  std::recursive_mutex& configurationLock;
  IServiceCalls* client;
  std::shared_ptr<Common::Observer> observer;
  bool batchDeletion;
};

using ChangeProcessorFactory = std::function<std::shared_ptr<IChangeProcessor>(const ChangeProcessorContext&)>;

}  // namespace HVXSync::Impl2
