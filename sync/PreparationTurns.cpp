/*
 * Passes a single turn around: Take sleeps on its own signal until Give or a cancel rings it, then
 * looks again.
 */
#include "sync/PreparationTurns.h"

namespace HVXSync::Impl2 {

bool PreparationTurns::Take(const ICanceler& canceler) {
  const auto signal = std::make_shared<WakeSignal>();
  canceler.RingOnCancel(signal);
  for (;;) {
    {
      const std::lock_guard lock(m_mutex);
      if (!m_taken) {
        m_taken = true;
        return true;
      }
      // Queued under the lock that saw the turn taken, so the next Give is sure to ring this
      // waiter.
      m_waiting.push_back(signal);
    }
    if (canceler.IsCanceled()) return false;
    signal->WaitUntil();
  }
}

void PreparationTurns::Give() {
  std::vector<std::weak_ptr<WakeSignal>> waiting;
  {
    const std::lock_guard lock(m_mutex);
    m_taken = false;
    waiting.swap(m_waiting);
  }
  for (const auto& weak : waiting) {
    if (const auto signal = weak.lock()) signal->Ring();
  }
}

}  // namespace HVXSync::Impl2
