/*
 * Takes window snapshots on a thread of its own and keeps them for tests to inspect. A change
 * enters through OnWindowChanged, which marks the window pending and queues it; Run empties the
 * queue, takes each snapshot outside the lock, stores it and sleeps for a frame. The readers and
 * waiters work on that stored history. One mutex guards this state, and one condition variable
 * wakes both Run and the waiters, so notifications go to all of them.
 */
#include "ui/testing/RecordingPresenter.h"

#include <thread>

#include "ui/kit/Window.h"

namespace UiKitTesting {

RecordingPresenter::RecordingPresenter(std::chrono::milliseconds frame) : m_frame(frame) { Start("ui-presenter"); }

// The flag is set under the lock so that Run cannot miss it between its test and its wait. The
// thread is joined before the members it uses are destroyed; windows still queued at the next wait
// get no snapshot.
RecordingPresenter::~RecordingPresenter() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
  JoinThread();
}

void RecordingPresenter::OnWindowChanged(const std::shared_ptr<UiKit::Window>& window) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // A window seen for the first time gets a false entry here. Two wake-ups before Run clears the
    // flag count as one extra, and both are queued.
    bool& pending = m_pending[window->GetId()];
    if (pending) {
      ++m_extraWakeUps;
    }
    pending = true;
    m_woken.push_back(window);
  }
  m_changed.notify_all();
}

void RecordingPresenter::Run() {
  for (;;) {
    std::vector<std::weak_ptr<UiKit::Window>> woken;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_changed.wait(lock, [this] { return m_stopping || !m_woken.empty(); });
      if (m_stopping) {
        return;
      }
      woken.swap(m_woken);
    }
    for (const auto& weak : woken) {
      const std::shared_ptr<UiKit::Window> window = weak.lock();
      if (!window) {
        continue;
      }
      {
        // Cleared before the snapshot, as the kit clears its own flag there.
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending[window->GetId()] = false;
        // Set under the same lock that clears the pending flag, so WaitForCurrent finds one or the
        // other until the snapshot is stored.
        m_taking = window->GetId();
      }
      std::shared_ptr<const UiKit::WindowSnapshot> snapshot = window->TakeSnapshot();
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_snapshots[snapshot->id].push_back(std::move(snapshot));
        m_taking.reset();
        ++m_count;
      }
      m_changed.notify_all();
    }
    // The next frame: what changes meanwhile is drawn then, once.
    std::this_thread::sleep_for(m_frame);
  }
}

std::vector<std::shared_ptr<const UiKit::WindowSnapshot>> RecordingPresenter::Snapshots(UiKit::WindowId id) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = m_snapshots.find(id);
  return found == m_snapshots.end() ? std::vector<std::shared_ptr<const UiKit::WindowSnapshot>>() : found->second;
}

std::shared_ptr<const UiKit::WindowSnapshot> RecordingPresenter::Latest(UiKit::WindowId id) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = m_snapshots.find(id);
  return found == m_snapshots.end() || found->second.empty() ? nullptr : found->second.back();
}

std::size_t RecordingPresenter::SnapshotCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_count;
}

std::size_t RecordingPresenter::ExtraWakeUps() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_extraWakeUps;
}

bool RecordingPresenter::WaitForLatest(UiKit::WindowId id,
                                       const std::function<bool(const UiKit::WindowSnapshot&)>& condition,
                                       std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_lock);
  // The condition runs with m_lock held, so it must not call this presenter's locking methods:
  // std::mutex is not recursive.
  return m_changed.wait_for(lock, timeout, [&] {
    const auto found = m_snapshots.find(id);
    return found != m_snapshots.end() && !found->second.empty() && condition(*found->second.back());
  });
}

bool RecordingPresenter::WaitForCurrent(UiKit::WindowId id,
                                        const std::function<bool(const UiKit::WindowSnapshot&)>& condition,
                                        std::chrono::milliseconds timeout) const {
  // The latest snapshot tells the window's state only once no change of it waits for its snapshot: a
  // window disabled a moment ago still shows enabled in the one before.
  return WaitForLatest(
      id,
      [&](const UiKit::WindowSnapshot& shown) {
        // Reads m_pending and m_taking without locking, since WaitForLatest calls this with m_lock
        // held. An empty m_taking compares unequal to any id.
        const auto pending = m_pending.find(id);
        return !(pending != m_pending.end() && pending->second) && m_taking != id && condition(shown);
      },
      timeout);
}

}  // namespace UiKitTesting
