/*
 * Counts the registrations of each drag id under one lock: Register raises the count, the
 * Registration's destructor lowers it and erases the id at zero, so Contains only looks for the
 * key.
 */
#include "shell/explorer/DragDataRegistry.h"

namespace Explorer {

DragDataRegistry::Registration::~Registration() {
  std::lock_guard lock(m_registry.m_lock);
  if (--m_position->second == 0) {
    m_registry.m_ids.erase(m_position);
  }
}

std::wstring DragDataRegistry::NewId() {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(m_lock);
    id = ++m_counter;
  }
  return std::to_wstring(id);
}

std::unique_ptr<DragDataRegistry::Registration> DragDataRegistry::Register(const std::wstring& id) {
  std::lock_guard lock(m_lock);
  // Map iterators survive changes to other ids, so the registration can keep this one.
  const auto position = m_ids.try_emplace(id, 0).first;
  ++position->second;
  return std::unique_ptr<Registration>(new Registration(*this, position));
}

bool DragDataRegistry::Contains(const std::wstring& id) {
  std::lock_guard lock(m_lock);
  return m_ids.contains(id);
}

}  // namespace Explorer
