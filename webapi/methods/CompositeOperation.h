#pragma once
// The life an operation made of sub-operations shares with its owner: begun once, its owner's completion
// delivered once and in the mode the end came in, and a destruction that aborts what still runs and waits
// for the end, running the calls queued to the destroying thread meanwhile (a sub-operation may complete
// through such a call). The derived operation runs its sub-operations one at a time and destroys them
// outside its own lock.
//
// Threads: BeginOnce on the owner's thread; Deliver on whichever thread ends the operation. The owner may
// destroy the operation inside its completion; from any other thread a destruction waits until the
// delivery has returned. The derived destructor calls AbortAndWait first, while its own members still
// live; never on a thread whose running is needed for the end (the transport's).

#include <memory>
#include <mutex>
#include <thread>

#include "common/Operation.h"
#include "platform/Apc.h"

namespace HVXClient {

class CompositeOperation : public Common::Operation {
 public:
  CompositeOperation(const CompositeOperation&) = delete;
  CompositeOperation& operator=(const CompositeOperation&) = delete;

 protected:
  CompositeOperation() = default;
  ~CompositeOperation() override = default;

  // Keeps the owner's completion; std::logic_error "Attempt to call Begin() twice" on a second call.
  void BeginOnce(const std::shared_ptr<Common::Completion>& completion);
  // Delivers the owner's completion in `mode`: once, and not once a destruction has begun. Touches nothing of
  // the operation after the completion has returned.
  void Deliver(int mode);
  // When begun and not ended: aborts (Abort) and waits for the delivery, alertably.
  void AbortAndWait() noexcept;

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

}  // namespace HVXClient
