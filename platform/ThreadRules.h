#pragma once
// Thread and lock rules that check themselves in debug builds.
//
// Headers say which thread may call a method ("on the worker thread only") and which lock guards a member
// ("guarded by m_lock"). A ThreadRole holds the first rule, a CheckedMutex the second: in a debug build a
// broken rule prints what was called from where and ends the process, so a test that breaks one fails at
// the call that broke it; an optimised build (NDEBUG) checks nothing and costs nothing.

#include <atomic>
#include <mutex>
#include <thread>

namespace Platform {

// Ends the process with a line naming the rule, the thread and the place. Never returns.
[[noreturn]] void ThreadRuleBroken(const char* rule, const char* file, int line);

#ifdef NDEBUG
inline constexpr bool kThreadChecks = false;
#else
inline constexpr bool kThreadChecks = true;
#endif

// A part a thread plays while it runs a scope: a worker's loop, a window's message loop. Methods meant for
// that part only check that the calling thread plays it now (HVX_IN_ROLE); methods that must never run
// there (a stop that waits for the worker) check the opposite (HVX_NOT_IN_ROLE). A role held by one thread
// after another (a restarted worker, a sequence of threads) needs nothing more: each takes it in turn.
class ThreadRole {
 public:
  // The calling thread plays `role` until the scope ends. Scopes nest.
  class Scope {
   public:
    explicit Scope(const ThreadRole& role);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class ThreadRole;
    const ThreadRole* const m_role;
    const Scope* const m_outer;
  };

  // Whether the calling thread plays this role now.
  bool IsCurrent() const;
};

// A mutex that knows which thread holds it, for "is held" checks. Use it for the locks whose headers name
// the data they guard; std::lock_guard, std::unique_lock and std::condition_variable_any work with it.
template <class Mutex = std::mutex>
class CheckedMutex {
 public:
  void lock() {
    m_mutex.lock();
    Took();
  }
  bool try_lock() {
    if (!m_mutex.try_lock()) return false;
    Took();
    return true;
  }
  template <class Duration>
  bool try_lock_for(const Duration& duration) {
    if (!m_mutex.try_lock_for(duration)) return false;
    Took();
    return true;
  }
  void unlock() {
    if constexpr (kThreadChecks) {
      if (--m_depth == 0) m_holder.store(std::thread::id());
    }
    m_mutex.unlock();
  }
  // Whether the calling thread holds the lock (always true in an optimised build, where nobody keeps count).
  bool IsHeldHere() const { return !kThreadChecks || m_holder.load() == std::this_thread::get_id(); }

 private:
  void Took() {
    if constexpr (kThreadChecks) {
      m_holder.store(std::this_thread::get_id());
      ++m_depth;  // only the holder changes it
    }
  }

  Mutex m_mutex;
  std::atomic<std::thread::id> m_holder{};
  int m_depth = 0;  // the holder's count of recursive holds
};

}  // namespace Platform

// The calling thread plays the role.
#define HVX_IN_ROLE(role)                                                                     \
  do {                                                                                        \
    if constexpr (::Platform::kThreadChecks) {                                                \
      if (!(role).IsCurrent()) ::Platform::ThreadRuleBroken("in " #role, __FILE__, __LINE__); \
    }                                                                                         \
  } while (false)

// The calling thread does not play the role.
#define HVX_NOT_IN_ROLE(role)                                                                    \
  do {                                                                                           \
    if constexpr (::Platform::kThreadChecks) {                                                   \
      if ((role).IsCurrent()) ::Platform::ThreadRuleBroken("not in " #role, __FILE__, __LINE__); \
    }                                                                                            \
  } while (false)

// The calling thread holds the lock.
#define HVX_LOCK_HELD(lock)                                                                      \
  do {                                                                                           \
    if constexpr (::Platform::kThreadChecks) {                                                   \
      if (!(lock).IsHeldHere()) ::Platform::ThreadRuleBroken(#lock " held", __FILE__, __LINE__); \
    }                                                                                            \
  } while (false)
