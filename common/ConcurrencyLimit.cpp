/*
 * Waiting calls sit in a list whose entries and Waiter handles point at each other, so either side
 * can end the wait: a handle erases its entry through the stored iterator, and popping or clearing
 * resets the handle's flag.
 */
#include "common/ConcurrencyLimit.h"

namespace Common {

void ConcurrencyLimit::Waiter::Release() {
  if (m_waiting) {
    m_limit->m_waiting.erase(m_position);
    m_waiting = false;
  }
}

std::unique_ptr<ConcurrencyLimit::Token> ConcurrencyLimit::TryAcquire() {
  if (!HasFreeSlot()) {
    return nullptr;
  }
  return std::make_unique<Token>(*this);
}

std::unique_ptr<ConcurrencyLimit::Waiter> ConcurrencyLimit::Append(std::shared_ptr<Call> call) {
  std::unique_ptr<Waiter> waiter(new Waiter(*this));
  m_waiting.push_back(WaitingCall{std::move(call), waiter.get()});
  waiter->m_position = std::prev(m_waiting.end());
  waiter->m_waiting = true;
  return waiter;
}

bool ConcurrencyLimit::PopAndRun() {
  if (m_waiting.empty()) {
    return false;
  }
  WaitingCall first = std::move(m_waiting.front());
  m_waiting.pop_front();
  // Entry and flag are settled before the call runs, so the call may append, pop or destroy its
  // own waiter without using a dead iterator.
  first.waiter->m_waiting = false;
  first.call->Execute();
  return true;
}

void ConcurrencyLimit::Clear() {
  for (WaitingCall& waiting : m_waiting) waiting.waiter->m_waiting = false;
  m_waiting.clear();
}

}  // namespace Common
