#pragma once
// The thread on which the extension asks hvxshlext, so that the file manager's thread never waits for the
// manager: jobs run one after the other, those the file manager waits for (emblems, commands) before
// those asked ahead of need (menus), each kind in the order posted. A job posted under a key that is still
// waiting is dropped (two views asking about one path cost one question).
//
// Threads: Post from any thread, returns at once. The destructor (or Stop) lets the running job end,
// drops those still waiting and joins the thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/ThreadRules.h"

namespace NautilusExt {

class AnswerWorker {
 public:
  AnswerWorker();
  ~AnswerWorker();
  AnswerWorker(const AnswerWorker&) = delete;
  AnswerWorker& operator=(const AnswerWorker&) = delete;

  enum class Priority { kAwaited, kAhead };

  // Queues `job`; with a non-empty `key`, only when no job of that key is waiting. False when dropped
  // (a waiting job of the key, or the worker stopped).
  bool Post(const std::string& key, std::function<void()> job, Priority priority = Priority::kAwaited);
  // Idempotent.
  void Stop();

 private:
  struct Job {
    std::string key;
    std::function<void()> run;
  };
  void Run();

  std::mutex m_lock;
  std::condition_variable m_wake;
  // Guarded by m_lock.
  std::deque<Job> m_awaited;
  std::deque<Job> m_ahead;
  std::set<std::string> m_waitingKeys;
  bool m_stop = false;

  // Played by the worker thread: a Stop from a job there does not join its own thread.
  Platform::ThreadRole m_worker;
  std::thread m_thread;  // last: starts once the members above exist
};

}  // namespace NautilusExt
