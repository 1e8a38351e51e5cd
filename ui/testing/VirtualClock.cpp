/*
 * Moves the time of window timers by hand and tells when the threads behind them have settled.
 * Watch collects the queues as weak pointers, and MoveTo stores a new time and wakes them. Advance
 * alternates between waiting for idle and moving to the earliest due time, while Jump makes a
 * single move without waiting.
 */
#include "ui/testing/VirtualClock.h"

#include <algorithm>
#include <stdexcept>

#include "ui/kit/MessageQueue.h"

namespace UiKitTesting {

bool WaitUntilAllIdle(const std::vector<std::shared_ptr<UiKit::MessageQueue>>& queues,
                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A queue handling its work may give work to one found idle before, so idle counts only when one pass
  // finds every queue idle.
  for (;;) {
    bool allIdle = true;
    for (const auto& queue : queues) {
      if (!queue->IsIdle()) {
        allIdle = false;
        // One deadline covers all the waits: with a timeout of 100 ms and 70 ms spent on earlier
        // queues, this queue gets 30 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !queue->WaitUntilIdle(left)) {
          return false;
        }
      }
    }
    if (allIdle) {
      return true;
    }
  }
}

void VirtualClock::Watch(const std::shared_ptr<UiKit::MessageQueue>& queue) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::erase_if(m_queues, [](const auto& watched) { return watched.expired(); });
  const bool known =
      std::any_of(m_queues.begin(), m_queues.end(), [&queue](const auto& watched) { return watched.lock() == queue; });
  if (!known) {
    m_queues.push_back(queue);
  }
}

std::vector<std::shared_ptr<UiKit::MessageQueue>> VirtualClock::Queues() const {
  std::vector<std::shared_ptr<UiKit::MessageQueue>> queues;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& watched : m_queues) {
    // The owning pointers keep the queues alive while the caller waits on them or wakes them after
    // m_lock is released.
    if (auto queue = watched.lock()) {
      queues.push_back(std::move(queue));
    }
  }
  return queues;
}

bool VirtualClock::WaitUntilIdle(std::chrono::milliseconds timeout) const {
  return WaitUntilAllIdle(Queues(), timeout);
}

void VirtualClock::MoveTo(std::uint64_t now) {
  // The time is stored before the wake, so that a woken thread reads the new time when it looks at
  // its timers.
  m_now.store(now);
  for (const auto& queue : Queues()) {
    queue->Wake();
  }
}

void VirtualClock::Jump(std::chrono::milliseconds duration) {
  MoveTo(m_now.load() + static_cast<std::uint64_t>(duration.count()));
}

void VirtualClock::Advance(std::chrono::milliseconds duration, std::chrono::milliseconds idleTimeout) {
  const std::uint64_t end = m_now.load() + static_cast<std::uint64_t>(duration.count());
  for (;;) {
    if (!WaitUntilIdle(idleTimeout)) {
      throw std::runtime_error("a window thread did not go idle while the virtual clock moved");
    }
    std::optional<std::uint64_t> next;
    for (const auto& queue : Queues()) {
      const std::optional<std::uint64_t> due = queue->NextTimerDue(*this);
      if (due && (!next || *due < *next)) {
        next = due;
      }
    }
    // With a 100 ms repeating timer set at 1000000, Advance(250) stops at 1000100 and 1000200; the
    // next due time, 1000300, lies past the end, so the last move goes to 1000250.
    if (!next || *next > end) {
      break;
    }
    if (*next <= m_now.load()) {
      // Due and not taken by an idle thread: it waits for the answer of a message it sent.
      throw std::runtime_error("a window thread waits for an answer while its timer is due");
    }
    MoveTo(*next);
  }
  MoveTo(end);
  if (!WaitUntilIdle(idleTimeout)) {
    throw std::runtime_error("a window thread did not go idle while the virtual clock moved");
  }
}

}  // namespace UiKitTesting
