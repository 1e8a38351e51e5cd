#pragma once
// A clock for the windows' timers that moves only when the test says so.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/kit/UiClock.h"

namespace UiKitTesting {

class VirtualClock final : public UiKit::UiClock {
 public:
  explicit VirtualClock(std::uint64_t start = 1'000'000) : m_now(start) {}

  std::uint64_t NowMilliseconds() const override { return m_now.load(); }
  bool PassesByItself() const override { return false; }
  void Watch(const std::shared_ptr<UiKit::MessageQueue>& queue) override;

  // Lets `duration` pass as it would in real time: the clock stops at every due time of a timer on it in
  // turn, and moves on once every queue with such a timer has handled what is due (and gone idle). A timer
  // due at the end fires. Throws std::runtime_error when a queue does not go idle within `idleTimeout`.
  void Advance(std::chrono::milliseconds duration, std::chrono::milliseconds idleTimeout = std::chrono::seconds(20));
  // Moves the time at once, past any number of due times, as it passes for a thread kept busy; waits
  // for nothing.
  void Jump(std::chrono::milliseconds duration);
  // Waits until every queue with timers on this clock is idle at once; false after `timeout`.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

 private:
  std::vector<std::shared_ptr<UiKit::MessageQueue>> Queues() const;
  void MoveTo(std::uint64_t now);

  std::atomic<std::uint64_t> m_now;
  mutable std::mutex m_lock;
  std::vector<std::weak_ptr<UiKit::MessageQueue>> m_queues;  // guarded by m_lock
};

// Waits until all `queues` are idle at once; false after `timeout`.
bool WaitUntilAllIdle(const std::vector<std::shared_ptr<UiKit::MessageQueue>>& queues,
                      std::chrono::milliseconds timeout);

}  // namespace UiKitTesting
