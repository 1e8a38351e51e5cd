#include "webapi/transport/LoginOnce.h"

#include <utility>

namespace HVXClient {

LoginOnce::LoginOnce(Client& client, LoginCredentials credentials, std::shared_ptr<ILoginCalls> calls)
    : m_client(client),
      m_credentials(std::move(credentials)),
      m_calls(std::move(calls)),
      m_self(this, [](Common::Completion*) {}) {}

LoginOnce::~LoginOnce() {
  std::shared_ptr<Common::Operation> call;
  std::vector<std::shared_ptr<Common::Operation>> ended;
  {
    std::unique_lock lock(m_mutex);
    if (m_waiterCount > 0 && m_loginCall) m_loginCall->Abort();
    m_noWaiters.wait(lock, [this] { return m_waiterCount == 0; });
    call = std::move(m_loginCall);
    ended = std::move(m_endedCalls);
  }
  // Destroying a call that still runs aborts it and waits for its end, without its completion.
  call.reset();
  ended.clear();
}

std::shared_ptr<LoginOnce::Sync> LoginOnce::JoinLocked(std::unique_lock<std::mutex>& lock) {
  std::shared_ptr<Common::Operation> started;
  if (m_state != kRunning) {
    if (m_loginCall) m_endedCalls.push_back(std::move(m_loginCall));
    m_loginCall = m_calls->Create(m_client, m_credentials);
    m_state = kRunning;
    started = m_loginCall;
  }
  ++m_waiterCount;
  auto waiter = std::shared_ptr<Sync>(new Sync(*this));
  lock.unlock();
  if (started) {
    try {
      started->Begin(m_self);
    } catch (const Common::Exception& e) {
      // The call did not start: its failure is the login's.
      std::shared_ptr<Common::Exception> failure = e.Clone();
      std::unique_lock relock(m_mutex);
      if (m_loginCall == started && m_state == kRunning) {
        m_state = kEnded;
        m_lastError = failure;
        m_ticket.clear();
        std::list<Sync*> waiters;
        waiters.swap(m_waiters);
        relock.unlock();
        for (Sync* each : waiters) each->Deliver(failure, std::wstring(), 2);
      }
    }
  }
  return waiter;
}

std::shared_ptr<LoginOnce::Sync> LoginOnce::Join() {
  std::unique_lock lock(m_mutex);
  return JoinLocked(lock);
}

std::shared_ptr<LoginOnce::Sync> LoginOnce::GetTicketOrJoin(std::wstring& ticket) {
  std::unique_lock lock(m_mutex);
  if (m_state == kEnded && !m_lastError) {
    ticket = m_ticket;
    return nullptr;
  }
  return JoinLocked(lock);
}

std::shared_ptr<LoginOnce::Sync> LoginOnce::RenewTicket(const std::wstring& sentTicket, std::wstring& ticket) {
  std::unique_lock lock(m_mutex);
  if (m_state == kEnded && !m_lastError && m_ticket != sentTicket) {
    ticket = m_ticket;
    return nullptr;
  }
  return JoinLocked(lock);
}

std::wstring LoginOnce::GetTicket() {
  std::wstring ticket;
  const std::shared_ptr<Sync> waiter = GetTicketOrJoin(ticket);
  if (!waiter) return ticket;
  Common::RunSync(*waiter);
  return waiter->GetTicket();
}

void LoginOnce::OnComplete(Common::Operation* operation, int /*mode*/) {
  std::shared_ptr<Common::Exception> failure;
  std::wstring ticket;
  try {
    operation->End();
    ticket = m_calls->GetTicket(*operation);
  } catch (const Common::Exception& e) {
    failure = e.Clone();
    ticket.clear();
  }
  std::list<Sync*> waiters;
  {
    std::lock_guard lock(m_mutex);
    if (operation != m_loginCall.get()) return;  // a call that failed to begin was already accounted for
    m_state = kEnded;
    m_lastError = failure;
    m_ticket = ticket;
    waiters.swap(m_waiters);
  }
  for (Sync* each : waiters) each->Deliver(failure, ticket, 2);
}

void LoginOnce::Detach(Sync& waiter) {
  std::lock_guard lock(m_mutex);
  if (!waiter.m_attached) return;
  waiter.m_attached = false;
  // Under the lock: the destructor may go as soon as it sees the count at 0.
  if (--m_waiterCount == 0) m_noWaiters.notify_all();
}

LoginOnce::Sync::Sync(LoginOnce& owner) : m_owner(owner) {}

LoginOnce::Sync::~Sync() { m_owner.Detach(*this); }

bool LoginOnce::Sync::Begin(const std::shared_ptr<Common::Completion>& completion) {
  m_beginGuard.Begin();
  std::unique_lock lock(m_owner.m_mutex);
  if (m_owner.m_state == kEnded || m_aborted.load()) {
    m_error = m_owner.m_lastError;
    m_ticket = m_owner.m_ticket;
    lock.unlock();
    completion->OnComplete(this, 0);
    m_owner.Detach(*this);
    m_beginGuard.Completed();
    return true;
  }
  m_completion = completion;
  m_owner.m_waiters.push_back(this);
  return false;
}

void LoginOnce::Sync::Deliver(std::shared_ptr<Common::Exception> error, std::wstring ticket, int mode) {
  // The completion may let go of the last other hold of this waiter (the call that waits on it ends and is
  // dropped on its own thread meanwhile): it lives on until the delivery is done. Destroyed inside, it would
  // wait here for the end of this very delivery. Empty when the waiter's destruction already began: that
  // destruction waits for the delivery.
  const std::shared_ptr<Sync> self = weak_from_this().lock();
  m_error = std::move(error);
  m_ticket = std::move(ticket);
  std::shared_ptr<Common::Completion> completion = std::move(m_completion);
  completion->OnComplete(this, mode);
  completion.reset();
  m_owner.Detach(*this);
  m_beginGuard.Completed();
}

void LoginOnce::Sync::End() {
  if (m_aborted.load()) throw Common::ExAbort();
  if (m_error) m_error->Rethrow();
}

void LoginOnce::Sync::Abort() noexcept {
  m_aborted.store(true);
  std::shared_ptr<Common::Operation> call;
  {
    std::lock_guard lock(m_owner.m_mutex);
    if (!m_attached || !m_completion) return;
    for (Sync* each : m_owner.m_waiters) {
      if (!each->m_aborted.load()) return;
    }
    call = m_owner.m_loginCall;
  }
  if (call) call->Abort();
}

Common::Progress LoginOnce::Sync::GetProgress() const {
  std::shared_ptr<Common::Operation> call;
  {
    std::lock_guard lock(m_owner.m_mutex);
    if (m_attached) call = m_owner.m_loginCall;
  }
  return call ? call->GetProgress() : Common::Progress();
}

}  // namespace HVXClient
