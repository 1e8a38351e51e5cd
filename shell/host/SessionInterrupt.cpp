/*
 * Passes an interrupt to the current listener, or remembers it as one flag, however many were
 * raised, until somebody listens.
 */
#include "shell/host/SessionInterrupt.h"

namespace Host {

void SessionInterrupt::Raise() {
  std::lock_guard lock(m_lock);
  if (!m_listener) {
    m_unheard = true;
    return;
  }
  m_listener();
}

void SessionInterrupt::Listen(Listener listener) {
  std::lock_guard lock(m_lock);
  m_listener = std::move(listener);
  if (m_listener && m_unheard) {
    m_unheard = false;
    m_listener();
  }
}

}  // namespace Host
