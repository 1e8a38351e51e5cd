#include "sync/simplesync/Queue.h"

#include <algorithm>
#include <utility>

#include "platform/Clock.h"

namespace SimpleSync {

Queue::Queue() = default;
Queue::~Queue() = default;

void Queue::Post(std::shared_ptr<Common::Call> call) {
  {
    const std::lock_guard lock(m_mutex);
    if (!m_closed) {
      m_calls.push_back(std::move(call));
      m_signal.Set();
      return;
    }
  }
  call.reset();
}

void Queue::Wake() {
  const std::lock_guard lock(m_mutex);
  m_wake = true;
  m_signal.Set();
}

void Queue::Wait(std::optional<std::uint64_t> milliseconds) {
  HVX_IN_ROLE(m_worker);
  const std::uint64_t start = Platform::GetTickCount64();
  for (;;) {
    {
      const std::lock_guard lock(m_mutex);
      if (!m_calls.empty() || m_wake) {
        m_wake = false;
        return;
      }
    }
    DWORD timeout = Platform::kInfinite;
    if (milliseconds) {
      const std::uint64_t elapsed = Platform::GetTickCount64() - start;
      if (elapsed >= *milliseconds) break;
      // A wait ends within the 32-bit range: a longer one simply waits again.
      timeout = static_cast<DWORD>(std::min<std::uint64_t>(*milliseconds - elapsed, Platform::kInfinite - 1));
    }
    // A signal, a time-out and calls run by the alertable wait all lead back to the flags.
    m_signal.Wait(timeout, true);
  }
  const std::lock_guard lock(m_mutex);
  m_wake = false;
}

std::deque<std::shared_ptr<Common::Call>> Queue::TakeAll() {
  HVX_IN_ROLE(m_worker);
  const std::lock_guard lock(m_mutex);
  return std::exchange(m_calls, {});
}

void Queue::Close() {
  HVX_IN_ROLE(m_worker);
  std::deque<std::shared_ptr<Common::Call>> dropped;
  {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_calls);
  }
  // Destroyed here, outside the lock: a request's call fails its request as it goes.
}

void Queue::AddLiveAction() {
  const std::lock_guard lock(m_mutex);
  ++m_liveActions;
}

void Queue::ReleaseLiveAction() {
  const std::lock_guard lock(m_mutex);
  if (--m_liveActions == 0) {
    m_wake = true;
    m_signal.Set();
  }
}

int Queue::CountLiveActions() const {
  const std::lock_guard lock(m_mutex);
  return m_liveActions;
}

}  // namespace SimpleSync
