/*
 * Keeps the end of an operation to one delivery and lets a destruction wait for it. The state
 * moves one way, from begun to delivered to ended, under the mutex of a block held by shared
 * pointer. The completion itself runs with that mutex free, so it may destroy the operation or
 * call back into the lifecycle.
 */
#include "webapi/methods/CompositeOperation.h"

#include <stdexcept>
#include <utility>

namespace HVXClient {

// The swap comes before the push, so the operation that just ended is never handed back. With A
// parked and B ending in another mode, A is returned and B stays; with kCompletedInBegin both
// stay.
EndedSubOperations::Operations EndedSubOperations::Park(std::shared_ptr<Common::Operation> ended, int mode) {
  Operations free;
  if (mode != Common::kCompletedInBegin) free.swap(m_parked);
  if (ended) m_parked.push_back(std::move(ended));
  return free;
}

EndedSubOperations::Operations EndedSubOperations::TakeAll() {
  Operations free;
  free.swap(m_parked);
  return free;
}

void OperationLifecycle::BeginOnce(const std::shared_ptr<Common::Completion>& completion) {
  const std::lock_guard lock(m_state->mutex);
  if (m_state->begun) throw std::logic_error("Attempt to call Begin() twice");
  m_state->begun = true;
  m_state->completion = completion;
}

bool OperationLifecycle::Deliver(Common::Operation& operation, int mode) {
  // A copy of its own, because the completion may destroy the operation and m_state with it.
  const std::shared_ptr<State> state = m_state;
  std::shared_ptr<Common::Completion> completion;
  {
    const std::lock_guard lock(state->mutex);
    if (state->delivered) return false;
    state->delivered = true;
    completion = std::move(state->completion);
    if (state->destroying) completion.reset();
    state->deliveringThread = std::this_thread::get_id();
  }
  if (completion) completion->OnComplete(&operation, mode);
  const std::lock_guard lock(state->mutex);
  state->ended = true;
  if (state->endedEvent) state->endedEvent->Set();
  return true;
}

void OperationLifecycle::EndUndelivered() {
  const std::lock_guard lock(m_state->mutex);
  m_state->delivered = true;
  m_state->ended = true;
  m_state->completion.reset();
  if (m_state->endedEvent) m_state->endedEvent->Set();
}

bool OperationLifecycle::IsBegun() const {
  const std::lock_guard lock(m_state->mutex);
  return m_state->begun;
}

void OperationLifecycle::AbortAndWait(Common::Operation& operation) noexcept {
  Platform::Event* ended = nullptr;
  {
    const std::lock_guard lock(m_state->mutex);
    m_state->destroying = true;
    if (!m_state->begun || m_state->ended) return;
    // Destroyed by the owner inside its completion: the delivery is this very thread.
    if (m_state->delivered && m_state->deliveringThread == std::this_thread::get_id()) return;
    // Made under the mutex that also guards ended, so the end cannot slip in unnoticed between the
    // check above and the wait.
    if (!m_state->endedEvent) m_state->endedEvent = std::make_unique<Platform::Event>(true, false);
    ended = m_state->endedEvent.get();
  }
  operation.Abort();
  // An alertable wait also returns after running a queued call, hence the loop.
  while (ended->Wait(Platform::kInfinite, true) != Platform::kWaitObject0) {
  }
}

}  // namespace HVXClient
