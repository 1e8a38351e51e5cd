#pragma once
// Worker threads. Every object of the system that owns a thread derives from Threadable: its thread first
// installs the crash handler (a fault writes the call stack and ends the process with code 3), then runs
// the object's Run.
//
// Threads are never killed: an owner stops its thread cooperatively (its own stop flag, an event) and
// then joins it, in its own destructor at the latest: by the time the Threadable part is destroyed the
// owner's members are gone, and a thread still in Run would go on with freed memory. Debug builds check
// this when a Threadable is destroyed.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Common {

class IThreadable {
 public:
  // The thread body.
  virtual void Run() = 0;
  virtual ~IThreadable() = default;
};

class Threadable : public IThreadable {
 public:
  Threadable() = default;
  // Joins a thread that was not joined, whose Run must have returned (asserted in debug builds). On the
  // thread itself (an owner destroyed by its own thread) the thread is detached instead.
  ~Threadable() override;
  Threadable(const Threadable&) = delete;
  Threadable& operator=(const Threadable&) = delete;

  // Starts a new thread, named `threadName` (the first 15 bytes), which installs the crash handler and
  // calls Run. A thread of an earlier Start that was not joined is detached. A thread that cannot be
  // created throws ExInternalError (reason 0) with the system error. Owner's thread.
  void Start(const std::string& threadName = "hvx-worker");

 protected:
  // Whether a thread was started and not yet joined (the running flag of owners that poll it).
  bool HasThread() const { return m_thread.joinable(); }
  // Waits until the thread of the last Start has ended. Does nothing without such a thread. Called on
  // that thread itself (an owner destroyed by its own thread), it detaches the thread instead, which ends
  // without touching the object again.
  void JoinThread();
  // Waits at most `timeout` for the thread to end; true when it has ended (it is joined then) or there is
  // none. False on the thread itself.
  bool JoinThreadFor(std::chrono::milliseconds timeout);

 private:
  // Shared by the owner and its thread, so that the thread never touches the owner after Run returned.
  struct RunState {
    std::mutex mutex;
    std::condition_variable changed;
    bool published = false;  // the owner holds the thread object: Run may begin
    bool ended = false;      // Run has returned
  };

  friend class thread_adapter;

  // Whether Run of the last Start has returned; needs a thread.
  bool RunHasEnded() const;

  std::thread m_thread;
  std::shared_ptr<RunState> m_state;
};

// The callable that a new thread of a Threadable runs.
class thread_adapter {
 public:
  thread_adapter(IThreadable* target, std::shared_ptr<Threadable::RunState> state, std::string threadName)
      : m_target(target), m_state(std::move(state)), m_threadName(std::move(threadName)) {}

  void operator()();

 private:
  IThreadable* m_target;
  std::shared_ptr<Threadable::RunState> m_state;
  std::string m_threadName;
};

}  // namespace Common
