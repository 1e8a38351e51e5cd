#include "sync/ProcessorGate.h"

namespace HVXSync::Impl2 {

void ProcessorGate::AddUser() {
  ++m_users;
  ++m_depth[std::this_thread::get_id()];
}

void ProcessorGate::EnterShared() {
  {
    const std::lock_guard lock(m_mutex);
    if (const auto held = m_depth.find(std::this_thread::get_id()); held != m_depth.end()) {
      ++held->second;
      ++m_users;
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
  const auto held = m_depth.find(std::this_thread::get_id());
  if (held != m_depth.end() && --held->second == 0) m_depth.erase(held);
  if (--m_users == 0) m_idle.notify_all();
}

void ProcessorGate::EnterExclusive() {
  m_exclusive.lock();
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return m_users == 0; });
  m_closed = true;
}

void ProcessorGate::LeaveExclusive() {
  {
    const std::lock_guard lock(m_mutex);
    m_closed = false;
  }
  m_exclusive.unlock();
}

}  // namespace HVXSync::Impl2
