/*
 * Callers put path events into a map under the lock; the updater's own thread wakes after each
 * interval, swaps the map out and raises the notices with the lock released.
 */
#include "shell/shlext/ChangeNotifyUpdater.h"

#include "platform/ThreadName.h"

CSHChangeNotifyUpdater::CSHChangeNotifyUpdater(std::chrono::milliseconds interval)
    : m_interval(interval), m_thread([this] {
        Platform::SetCurrentThreadName("notice-update");
        Run();
      }) {}

CSHChangeNotifyUpdater::~CSHChangeNotifyUpdater() {
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
  }
  m_stopRequested.notify_all();
  m_thread.join();
}

void CSHChangeNotifyUpdater::Queue(Com::LONG event, const std::wstring& path) {
  std::lock_guard lock(m_lock);
  m_pending[path] = event;
}

void CSHChangeNotifyUpdater::Flush() {
  std::map<std::wstring, Com::LONG> due;
  {
    std::lock_guard lock(m_lock);
    due.swap(m_pending);
  }
  for (const auto& [path, event] : due) {
    Com::RaiseChangeNotice({event, Com::ChangeItem::Path(path), {}}, Com::SHCNF_PATHW | Com::SHCNF_FLUSHNOWAIT);
  }
}

void CSHChangeNotifyUpdater::Run() {
  for (;;) {
    {
      std::unique_lock lock(m_lock);
      // The predicate rechecks m_stop, so a spurious wakeup does not end the pause, and a stop
      // requested before the wait begins returns at once.
      if (m_stopRequested.wait_for(lock, m_interval, [this] { return m_stop; })) {
        return;
      }
    }
    Flush();
  }
}
