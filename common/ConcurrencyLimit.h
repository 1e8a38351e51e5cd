#pragma once
// Caps how many actions run at once. An action holds a Token while it runs; when no slot is free it
// waits in the limit's waiting list, and whoever gives a token back runs the first waiting call.
//
// Not locked: the limit, its tokens, its waiting list and their handles belong to one thread (the owner
// of the actions, which asks for tokens and gives them back on its own call queue). Tokens and handles
// must not outlive the limit.

#include <list>
#include <memory>

#include "common/CallQueue.h"

namespace Common {

class ConcurrencyLimit {
 public:
  class Waiter;

 private:
  struct WaitingCall {
    std::shared_ptr<Call> call;
    Waiter* waiter;
  };

 public:
  // Holds one slot until destroyed.
  class Token {
   public:
    explicit Token(ConcurrencyLimit& limit) : m_limit(&limit) { ++m_limit->m_count; }
    ~Token() { --m_limit->m_count; }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

   private:
    ConcurrencyLimit* m_limit;
  };

  // A place in the waiting list. Destroying (or releasing) it while the call still waits removes the call.
  class Waiter {
   public:
    ~Waiter() { Release(); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Removes the call from the list, if it still waits there.
    void Release();
    bool IsWaiting() const { return m_waiting; }

   private:
    friend class ConcurrencyLimit;
    explicit Waiter(ConcurrencyLimit& limit) : m_limit(&limit) {}

    ConcurrencyLimit* m_limit;
    std::list<WaitingCall>::iterator m_position;
    bool m_waiting = false;
  };

  explicit ConcurrencyLimit(int limit) : m_limit(limit) {}
  ConcurrencyLimit(const ConcurrencyLimit&) = delete;
  ConcurrencyLimit& operator=(const ConcurrencyLimit&) = delete;

  bool HasFreeSlot() const { return m_count < m_limit; }
  // A token when a slot is free, else empty.
  std::unique_ptr<Token> TryAcquire();

  // Appends `call` to the waiting list (first come, first served).
  std::unique_ptr<Waiter> Append(std::shared_ptr<Call> call);
  // Takes the first waiting call out of the list and runs it; false when none waits.
  bool PopAndRun();
  // Drops every waiting call without running it; their waiters no longer wait.
  void Clear();

 private:
  int m_limit;
  int m_count = 0;
  std::list<WaitingCall> m_waiting;
};

}  // namespace Common
