#pragma once
// What a mirror asks of the set that owns it. The set (SyncImpl, SyncSet.h) implements it and hands itself
// to each mirror it makes, so a mirror names only this interface and the set alone knows both.
//
// Every call may come from any of the mirror's threads or from the set's caller. The calls that tell the
// manager something (the state changes, the events, the removal) go out after the set's list lock is
// released, except while the set's stop sequence runs (see SyncSet.h).

#include <memory>

#include "ipc/messages/LogEvent.h"
#include "sync/ChangeProcessor.h"
#include "sync/RunningOperationLimit.h"
#include "sync/ServiceCalls.h"
#include "sync/SyncSettings.h"

namespace Common {
class Observer;
}

namespace HVXSync {

template <class MirrorType>
class IMirrorSet {
 public:
  virtual ~IMirrorSet() = default;

  // Puts the mirror into the set's list and tells the manager.
  virtual void RegisterMirror(const std::shared_ptr<MirrorType>& mirror) = 0;
  // Removes the mirror from the list (nothing when it is not listed) and tells the manager in any case.
  virtual void UnregisterMirror(MirrorType* mirror) = 0;
  virtual void MirrorStateChanged(MirrorType* mirror) = 0;
  virtual void MirrorEvent(MirrorType* mirror, const CHVXReqLogEvent::Event& event) = 0;
  // Counted by the set's stop sequence, which waits until every opened mirror has stopped. False, and not
  // counted, once that sequence has begun: the mirror stays stopped.
  virtual bool MirrorOpened() = 0;
  virtual void MirrorStopped() = 0;

  // Constant for the set's life.
  virtual IServiceCalls* GetClient() const = 0;
  virtual const std::shared_ptr<Common::Observer>& GetObserver() const = 0;
  virtual const SyncSettings& GetSettings() const = 0;
  virtual const std::shared_ptr<RunningOperationLimit>& GetRunningOperationLimit() const = 0;
  virtual std::shared_ptr<Impl2::IChangeProcessor> MakeChangeProcessor(
      const Impl2::ChangeProcessorContext& context) const = 0;

 protected:
  IMirrorSet() = default;
  IMirrorSet(const IMirrorSet&) = default;
  IMirrorSet& operator=(const IMirrorSet&) = default;
};

}  // namespace HVXSync
