#pragma once
// State of each thread, made on its first use and destroyed when the thread ends, kept under a key of the
// thread library instead of in a thread_local object with a destructor. The C++ runtime pins the code of a
// thread_local's destructor in memory until the thread ends: a shell library whose code ran on a thread
// of its host (a pipe request on the shell's own thread) could then never be unloaded, and its static
// destructors, which stop its threads, would never run.
//
// Keep one ThreadState as a constinit object at namespace scope of the code that uses it: made before any
// of that code runs and destroyed after the objects made at run time (singletons whose destructors join
// their threads, which end with their state freed). When that code ends (the program exits or the library
// is unloaded) the key goes with the calling thread's state; threads still running by then keep theirs
// without a destructor (the library cannot leave code behind for them).
//
// Threads: any thread; each reaches only its own state.

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <system_error>

namespace Platform {

template <class T>
class ThreadState {
 public:
  constexpr ThreadState() = default;
  ~ThreadState() {
    if (!m_keyMade.load(std::memory_order_acquire)) {
      return;
    }
    Destroy(::pthread_getspecific(m_key));
    ::pthread_setspecific(m_key, nullptr);
    ::pthread_key_delete(m_key);
  }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  // The calling thread's state, made when it has none yet. Throws std::system_error when the thread
  // library has no key or no room left, or the key went (a thread still running while the code ends),
  // as the callers already take a failure to make their other resources.
  T& Get() {
    if (T* state = Find()) {
      return *state;
    }
    std::call_once(m_keyOnce, [this] {
      if (const int error = ::pthread_key_create(&m_key, &Destroy); error != 0) {
        throw std::system_error(error, std::generic_category(), "no key for the state of threads is left");
      }
      m_keyMade.store(true, std::memory_order_release);
    });
    T* state = new T();
    if (const int error = ::pthread_setspecific(m_key, state); error != 0) {
      delete state;
      throw std::system_error(error, std::generic_category(), "the state of a thread cannot be kept");
    }
    return *state;
  }
  // The calling thread's state, or null when it has none.
  T* Find() const {
    return m_keyMade.load(std::memory_order_acquire) ? static_cast<T*>(::pthread_getspecific(m_key)) : nullptr;
  }

 private:
  static void Destroy(void* state) { delete static_cast<T*>(state); }

  std::once_flag m_keyOnce;
  std::atomic<bool> m_keyMade{false};
  pthread_key_t m_key{};
};

}  // namespace Platform
