#include "sync/Canceler.h"

#include <thread>

namespace HVXSync {

void SimpleCanceler::Cancel() {
  {
    const std::lock_guard lock(m_mutex);
    m_canceled = true;
  }
  m_changed.notify_all();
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
  while (!completion.TimedWait(static_cast<DWORD>(wait.count()))) {
    if (!abortAsked && canceler.IsCanceled()) {
      operation.Abort();
      abortAsked = true;
    }
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace HVXSync
