#pragma once
// The client's one login, shared by every call that needs its ticket. At most one "login" call runs at a
// time; every request that needs the ticket while it runs waits for that same call through a waiter
// (LoginOnce::Sync). A successful login serves all its waiters with one ticket; a failed one gives all of
// them its failure, and the next request that asks for a ticket starts a new login.
//
// The login call itself comes from the method catalogue through ILoginCalls, so that the transport does
// not depend on it.
//
// Secrets: the password is kept for every new login; nothing here logs or describes it.
//
// Threads: every operation from any thread. The login call completes on the transport thread (or inside
// its Begin); waiters are told after the lock has been released, always in mode 2 unless they were
// served inside their own Begin (mode 0). Lock order: a waiter's begin guard, then the login's lock.

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "common/Operation.h"

namespace HVXClient {

class Client;

// What a login needs to log in again.
struct LoginCredentials {
  std::wstring userName;
  std::wstring organization;
  std::wstring password;
  std::wstring applicationKey;
  bool force = false;  // the member confirmed a login beyond the session limit
};

// Makes the "login" calls of a LoginOnce and reads their ticket.
class ILoginCalls {
 public:
  virtual ~ILoginCalls() = default;
  // A new login call, not begun, without a retry policy.
  virtual std::shared_ptr<Common::Operation> Create(Client& client, const LoginCredentials& credentials) = 0;
  // The ticket of a call whose End returned.
  virtual std::wstring GetTicket(const Common::Operation& call) = 0;
};

class LoginOnce final : public Common::Completion {
 public:
  class Sync;

  LoginOnce(Client& client, LoginCredentials credentials, std::shared_ptr<ILoginCalls> calls);
  // Aborts a running login and waits until every waiter has been detached.
  ~LoginOnce() override;
  LoginOnce(const LoginOnce&) = delete;
  LoginOnce& operator=(const LoginOnce&) = delete;

  // A new waiter, not begun; starts a login call unless one runs.
  std::shared_ptr<Sync> Join();
  // The ticket of the last successful login (empty result), or a waiter when a login runs or must run
  // (none yet, or the last one failed).
  std::shared_ptr<Sync> GetTicketOrJoin(std::wstring& ticket);
  // After a request sent with `sentTicket` was refused as not authenticated: when a later login has
  // already given another ticket, that ticket (empty result); otherwise a waiter of a new (or the
  // running) login.
  std::shared_ptr<Sync> RenewTicket(const std::wstring& sentTicket, std::wstring& ticket);
  // The ticket, waiting for a login when needed; raises the login's failure.
  std::wstring GetTicket();

  void OnComplete(Common::Operation* operation, int mode) override;

 private:
  enum State { kNoLogin = 0, kRunning = 1, kEnded = 2 };
  // With m_mutex held through `lock` (released on return): starts a login unless one runs, and returns
  // a new waiter.
  std::shared_ptr<Sync> JoinLocked(std::unique_lock<std::mutex>& lock);
  // Detaches the waiter once (later calls do nothing).
  void Detach(Sync& waiter);

  Client& m_client;
  const LoginCredentials m_credentials;
  const std::shared_ptr<ILoginCalls> m_calls;
  // The login calls complete to this object without owning it.
  const std::shared_ptr<Common::Completion> m_self;

  std::mutex m_mutex;
  std::condition_variable m_noWaiters;
  // Guarded by m_mutex.
  State m_state = kNoLogin;
  std::shared_ptr<Common::Exception> m_lastError;
  std::wstring m_ticket;
  int m_waiterCount = 0;
  std::list<Sync*> m_waiters;
  std::shared_ptr<Common::Operation> m_loginCall;
  std::vector<std::shared_ptr<Common::Operation>> m_endedCalls;  // kept until the login object goes
};

// A wait for the login that runs (or the ticket it gave). End raises the login's failure, or
// Common::ExAbort when the waiter was aborted. Aborting one waiter leaves the login running for the
// others (that waiter then still ends with the login); the login is aborted when every waiter is.
class LoginOnce::Sync final : public Common::Operation, public std::enable_shared_from_this<LoginOnce::Sync> {
 public:
  explicit Sync(LoginOnce& owner);
  ~Sync() override;
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override;
  void End() override;
  void Abort() noexcept override;
  std::uint32_t GetId() const override { return m_id; }
  Common::Progress GetProgress() const override;
  std::wstring GetDescription() const override { return std::wstring(); }

  // The ticket the login gave (after End returned).
  const std::wstring& GetTicket() const { return m_ticket; }

 private:
  friend class LoginOnce;
  // Called without the owner's lock: takes the outcome, tells the completion, detaches.
  void Deliver(std::shared_ptr<Common::Exception> error, std::wstring ticket, int mode);

  const std::uint32_t m_id = Common::NewOperationId();
  LoginOnce& m_owner;      // outlives every waiter (its destructor waits for their detachment)
  bool m_attached = true;  // guarded by the owner's lock
  std::shared_ptr<Common::Completion> m_completion;
  std::shared_ptr<Common::Exception> m_error;
  std::wstring m_ticket;
  std::atomic<bool> m_aborted{false};
  Common::BeginGuard m_beginGuard;
};

}  // namespace HVXClient
