#pragma once
// A hook for the local change detector's watcher that holds the watcher's thread after a batch while it is
// armed, so the system's queue fills (or records wait) meanwhile. The thread that made the gate is never
// held.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "sync/LocalChangeDetector.h"
#include "sync/MirrorEngine.h"

namespace HVXSync::Testing {

// Holds the watcher's thread after a batch, so the system's queue fills (or records wait) meanwhile.
class WatcherGate {
 public:
  std::function<void()> Hook() {
    return [this] {
      std::unique_lock lock(m_mutex);
      if (!m_armed || std::this_thread::get_id() == m_owner) return;
      m_holding = true;
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return !m_armed; });
      m_holding = false;
    };
  }
  void Arm() {
    const std::lock_guard lock(m_mutex);
    m_armed = true;
  }
  bool WaitUntilHolding() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_holding; });
  }
  void Release() {
    const std::lock_guard lock(m_mutex);
    m_armed = false;
    m_changed.notify_all();
  }

 private:
  const std::thread::id m_owner = std::this_thread::get_id();
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_armed = false;
  bool m_holding = false;
};

// The engine's own parts, with each local detector's watcher held by the gate. The detector is otherwise the
// engine's own: with its own warnings, for one, names a download frees would reach another detector.
inline Impl2::ChangeProcessorParts GatedProcessorParts(WatcherGate& gate) {
  Impl2::ChangeProcessorParts parts = Impl2::EngineProcessorParts();
  parts.makeLocalDetector = [&gate](const Impl2::LocalDetectorContext& context) -> std::unique_ptr<ChangeDetector> {
    LocalChangeDetector::Options options = Impl2::EngineLocalDetectorOptions(context);
    options.onWatcherNotified = gate.Hook();
    return std::make_unique<LocalChangeDetector>(context.list, context.filter, context.root, context.canceler,
                                                 context.changeLog, context.interval, context.log, std::move(options));
  };
  return parts;
}

}  // namespace HVXSync::Testing
