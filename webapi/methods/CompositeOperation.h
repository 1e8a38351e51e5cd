#pragma once
// The life an operation shares with its owner, written once (OperationLifecycle) for every operation of the
// web client that runs sub-operations or requests of its own (CompositeOperation, the API calls of
// ApiMethod.h): begun once, its owner's completion delivered once and in the mode the end came in, and a
// destruction that aborts what still runs and waits for the end, running the calls queued to the destroying
// thread meanwhile (a sub-operation may complete through such a call). A composite operation runs its
// sub-operations one at a time and destroys them outside its own lock.
//
// Threads: BeginOnce on the owner's thread; Deliver on whichever thread ends the operation. The owner may
// destroy the operation inside its completion; from any other thread a destruction waits until the
// delivery has returned. The most derived destructor calls AbortAndWait first, while its own members still
// live; never on a thread whose running is needed for the end (the transport's).

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Operation.h"
#include "platform/Apc.h"

namespace HVXClient {

// The sub-operations of a composite operation that have ended. One that just ended may still be inside
// its own completion, so it is parked, and destroyed at a later step, outside the operation's lock: Park
// and TakeAll give back the ones that may go now, for the caller to drop once it has let go of its lock.
// The last one parked stays until the next step (its result may still be read). Not locked itself: the
// operation guards it with its own lock.
class EndedSubOperations {
 public:
  using Operations = std::vector<std::shared_ptr<Common::Operation>>;

  // Parks `ended` (null: nothing ended) and gives back the ones parked before, unless the end came inside
  // a Begin (mode Common::kCompletedInBegin), whose caller may still be inside the Begin of one of them.
  [[nodiscard]] Operations Park(std::shared_ptr<Common::Operation> ended, int mode);
  // Gives back every parked one: only where no completion of theirs can still run.
  [[nodiscard]] Operations TakeAll();
  // The one parked last; null when none is.
  Common::Operation* Last() const { return m_parked.empty() ? nullptr : m_parked.back().get(); }

 private:
  Operations m_parked;
};

// The lifecycle itself, a member of the operation it serves. Every call but IsBegun takes the operation,
// which it aborts or hands to the owner's completion.
class OperationLifecycle {
 public:
  // Keeps the owner's completion; std::logic_error "Attempt to call Begin() twice" on a second call.
  void BeginOnce(const std::shared_ptr<Common::Completion>& completion);
  // Delivers the owner's completion for `operation` in `mode`, not once a destruction has begun; false, doing
  // nothing, when the operation was delivered or ended before. Touches nothing of the operation (nor of this
  // member) after the completion has returned.
  bool Deliver(Common::Operation& operation, int mode);
  // The operation ended without a delivery (its Begin failed): a destruction no longer waits.
  void EndUndelivered();
  // Whether BeginOnce has been called.
  bool IsBegun() const;
  // When begun and not ended: aborts `operation` (its Abort) and waits for the delivery, alertably.
  void AbortAndWait(Common::Operation& operation) noexcept;

 private:
  // Outlives the operation while a delivery runs: the owner may destroy the operation inside it.
  struct State {
    std::mutex mutex;
    // Guarded by mutex.
    bool begun = false;
    bool delivered = false;
    bool ended = false;
    bool destroying = false;
    std::thread::id deliveringThread;
    std::shared_ptr<Common::Completion> completion;
    std::unique_ptr<Platform::Event> endedEvent;  // made by a destruction that has to wait
  };

  const std::shared_ptr<State> m_state = std::make_shared<State>();
};

class CompositeOperation : public Common::Operation {
 public:
  CompositeOperation(const CompositeOperation&) = delete;
  CompositeOperation& operator=(const CompositeOperation&) = delete;

 protected:
  CompositeOperation() = default;
  ~CompositeOperation() override = default;

  // The lifecycle's steps for this operation (OperationLifecycle).
  void BeginOnce(const std::shared_ptr<Common::Completion>& completion) { m_lifecycle.BeginOnce(completion); }
  void Deliver(int mode) { m_lifecycle.Deliver(*this, mode); }
  void AbortAndWait() noexcept { m_lifecycle.AbortAndWait(*this); }

 private:
  OperationLifecycle m_lifecycle;
};

}  // namespace HVXClient
