#include "sync/ProcessorGate.h"

#include <algorithm>

namespace HVXSync::Impl2 {

std::vector<ProcessorGate::Depth>::iterator ProcessorGate::FindDepth() {
  return std::find_if(m_depth.begin(), m_depth.end(),
                      [self = std::this_thread::get_id()](const Depth& depth) { return depth.thread == self; });
}

void ProcessorGate::AddUser() {
  ++m_users;
  if (const auto held = FindDepth(); held != m_depth.end()) {
    ++held->count;
  } else {
    m_depth.push_back(Depth{std::this_thread::get_id(), 1});
  }
}

void ProcessorGate::EnterShared() {
  {
    const std::lock_guard lock(m_mutex);
    if (const auto held = FindDepth(); held != m_depth.end()) {
      ++held->count;
      ++m_users;
      return;
    }
    // No exclusive user has come: nothing to queue behind (the common case, one lock).
    if (!m_exclusiveHeld) {
      AddUser();
      return;
    }
  }
  const std::lock_guard exclusive(m_exclusive);
  const std::lock_guard lock(m_mutex);
  AddUser();
}

bool ProcessorGate::EnterUnlessClosed() {
  const std::lock_guard lock(m_mutex);
  if (m_closed) return false;
  AddUser();
  return true;
}

void ProcessorGate::LeaveShared() {
  const std::lock_guard lock(m_mutex);
  const auto held = FindDepth();
  if (held != m_depth.end() && --held->count == 0) {
    // The last entry takes its place: the order means nothing, and the storage stays for the next user.
    *held = m_depth.back();
    m_depth.pop_back();
  }
  if (--m_users == 0) m_idle.notify_all();
}

void ProcessorGate::EnterExclusive() {
  m_exclusive.lock();
  std::unique_lock lock(m_mutex);
  m_exclusiveHeld = true;
  m_idle.wait(lock, [this] { return m_users == 0; });
  m_closed = true;
}

void ProcessorGate::LeaveExclusive() {
  {
    const std::lock_guard lock(m_mutex);
    m_closed = false;
    m_exclusiveHeld = false;
  }
  m_exclusive.unlock();
}

}  // namespace HVXSync::Impl2
