#pragma once
// The call queue of the open-file cache's worker: requests of callers, completions of the cache's web
// calls and its own stop step arrive here as calls, and the worker runs them in posting order.
//
// It also keeps the count of the cache's live action objects, because that count is the worker's condition
// for ending after a stop: an action may end on another thread, and the count it lowers and the wake it
// sends must reach the worker under one lock, so the worker never misses the last action's end and never
// ends while an action still touches the queue.
//
// Post, Wake and the count may be used from any thread; Wait, TakeAll and Close belong to the thread that
// plays Worker() (checked in debug builds).

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "common/CallQueue.h"
#include "platform/Apc.h"
#include "platform/ThreadRules.h"

namespace SimpleSync {

class Queue final : public Common::CallQueue {
 public:
  Queue();
  ~Queue() override;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Appends the call and wakes the worker. After Close the call is destroyed at once instead, on the
  // calling thread and outside the lock (a request's call then fails its request).
  void Post(std::shared_ptr<Common::Call> call) override;
  // Sets the wake flag: the worker's next wait returns at once.
  void Wake();

  // Waits until calls are queued or the wake flag is set, or until `milliseconds` have passed (none:
  // without limit); the wake flag is cleared when the wait ends. The wait is alertable: calls queued to the
  // worker thread itself (Platform::QueueApc) run meanwhile.
  void Wait(std::optional<std::uint64_t> milliseconds);
  // Takes every queued call, oldest first.
  std::deque<std::shared_ptr<Common::Call>> TakeAll();
  // Refuses every later call and destroys the calls still queued.
  void Close();

  // One more live action.
  void AddLiveAction();
  // One live action fewer; the last one wakes the worker.
  void ReleaseLiveAction();
  int CountLiveActions() const;

  // The worker's part: its loop plays it while it runs.
  const Platform::ThreadRole& Worker() const { return m_worker; }

 private:
  const Platform::ThreadRole m_worker{};
  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  std::deque<std::shared_ptr<Common::Call>> m_calls;
  bool m_wake = false;
  bool m_closed = false;
  int m_liveActions = 0;
  // Signalled whenever the worker has something to look at; the flags above say what.
  Platform::Event m_signal{true, false};
};

}  // namespace SimpleSync
