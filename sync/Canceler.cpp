/*
 * Lets one thread stop or wake others that are waiting. WakeSignal keeps a ring as a flag under
 * its mutex, so one that comes before the wait is not lost. SimpleCanceler holds its signals
 * weakly, copies the list under its lock and rings after releasing it. RunCancelable polls a
 * canceler between timed waits on an operation.
 */
#include "sync/Canceler.h"

#include <algorithm>
#include <thread>

namespace HVXSync {

void WakeSignal::Ring() {
  {
    const std::lock_guard lock(m_mutex);
    m_ringing = true;
  }
  m_rung.notify_all();
}

bool WakeSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  const auto rung = [this] { return m_ringing; };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    m_rung.wait(lock, rung);
  } else if (!m_rung.wait_until(lock, deadline, rung)) {
    return false;
  }
  m_ringing = false;
  return true;
}

void SimpleCanceler::Cancel() {
  std::vector<std::weak_ptr<WakeSignal>> signals;
  {
    const std::lock_guard lock(m_mutex);
    m_canceled = true;
    signals = m_signals;
  }
  m_changed.notify_all();
  // Rung outside the lock: a woken worker looks at the canceler at once.
  for (const auto& weak : signals) {
    if (const auto signal = weak.lock()) signal->Ring();
  }
}

void SimpleCanceler::RingOnCancel(const std::shared_ptr<WakeSignal>& signal) const {
  bool canceled;
  {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_signals, [](const std::weak_ptr<WakeSignal>& weak) { return weak.expired(); });
    m_signals.push_back(signal);
    // Read under the same lock as the insertion: an earlier Cancel is seen here, a later one finds
    // the signal in its copy, so none slips between.
    canceled = m_canceled;
  }
  if (canceled) signal->Ring();
}

void SimpleCanceler::Reset() {
  const std::lock_guard lock(m_mutex);
  m_canceled = false;
}

bool SimpleCanceler::IsCanceled() const {
  const std::lock_guard lock(m_mutex);
  return m_canceled;
}

bool SimpleCanceler::WaitFor(std::chrono::milliseconds duration) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, duration, [this] { return m_canceled; });
}

void RunCancelable(Common::Operation& operation, const ICanceler& canceler, std::chrono::milliseconds wait,
                   std::chrono::milliseconds pause) {
  Common::SyncCompletion completion(operation);
  bool abortAsked = false;
  // Waiting goes on after Abort until the operation has ended. With a wait of 100 ms and a pause
  // of 50, a cancellation is noticed after about 150 ms at most.
  while (!completion.TimedWait(static_cast<DWORD>(wait.count()))) {
    if (!abortAsked && canceler.IsCanceled()) {
      operation.Abort();
      abortAsked = true;
    }
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace HVXSync
