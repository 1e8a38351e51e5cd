#pragma once
// The message queue of one thread, and the loops that empty it.
//
// Every thread that owns windows or sends to one has a queue, made on its first use (ForCurrentThread); a
// UiThread makes its queue before its thread runs, so that messages can be posted to it at once. The queue
// holds, in the order they are taken:
// - messages sent to its windows by other threads (Send), which the sender waits for;
// - posted messages, to a window of the thread or to the thread itself, in the order posted;
// - timers of its windows, which make a timer message when due and nothing else is waiting.
//
// Only the owning thread runs the loops (RunLoop). A loop hands thread messages to the thread's handler,
// window messages to their windows, and ends when its condition holds or the quit message is taken: the
// quit then stays in force, so that every loop around it ends as well, down to the thread's own. A thread
// that waits for the answer of a message it sent serves only the messages sent to it meanwhile, which is
// why two threads may send to each other without a deadlock.
//
// When the thread ends (End), posts fail, queued messages are dropped, and senders still waiting get 0.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Message.h"

namespace UiKit {

class MessageQueue;
class UiClock;

// What a queue hands its messages to: a window (Window.h), as the queue sees it.
class MessageTarget {
 public:
  // The queue of the thread that owns the target. Constant once the target is made.
  virtual const std::shared_ptr<MessageQueue>& GetOwnerQueue() const = 0;

 protected:
  ~MessageTarget() = default;

 private:
  friend class MessageQueue;
  // Handles `message` on the owning thread: the handler's value.
  virtual std::intptr_t Dispatch(const Message& message) = 0;
};

class MessageQueue final : public std::enable_shared_from_this<MessageQueue> {
 public:
  // A queue that no thread owns yet; BindToCurrentThread gives it its thread.
  static std::shared_ptr<MessageQueue> Create();
  // The calling thread's queue, made and bound on first use. The queue ends with the thread.
  static std::shared_ptr<MessageQueue> ForCurrentThread();
  // The calling thread's queue, or null when it has none.
  static std::shared_ptr<MessageQueue> Current();

  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
  ~MessageQueue();

  // Makes the calling thread the owner. Throws std::logic_error when the queue has an owner already or the
  // thread owns another queue.
  void BindToCurrentThread();
  // Whether the calling thread owns the queue.
  bool IsCurrent() const;
  // The owning thread's name when it was bound ("" before).
  std::string ThreadName() const;

  // --- Any thread ---

  // Queues a message for the thread's handler (kQuitMessage: the quit). False once the thread has ended.
  bool PostThreadMessage(const Message& message);
  // Queues a message for `target`, one of this thread's windows. False once the thread has ended.
  bool Post(const std::shared_ptr<MessageTarget>& target, const Message& message);
  // Makes the running loop test its condition again.
  void Wake();
  bool HasEnded() const;
  // Whether the thread waits in a loop with nothing to do now: no message to take, no timer due (on the
  // timer's own clock), not woken. A queue whose thread has ended counts as idle.
  bool IsIdle() const;
  // Waits at most `timeout` until IsIdle holds; false when it did not.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) const;
  // The earliest due time of the queue's timers on `clock`.
  std::optional<std::uint64_t> NextTimerDue(const UiClock& clock) const;

  // --- The owning thread only (std::logic_error otherwise) ---

  // Handles messages until `done` holds (true) or the quit is taken, now or before (false). `done` is tested
  // before each message and whenever the queue is woken; a null `done` never holds.
  bool RunLoop(const std::function<bool()>& done);
  // Whether the quit has been taken: every loop returns false at once.
  bool IsQuitting() const;
  // Receives the messages posted to the thread (not kQuitMessage). Without one they are dropped.
  void SetThreadMessageHandler(std::function<void(const Message&)> handler);
  // The thread ends: posts fail from now on, queued messages and timers are dropped, waiting senders get 0.
  void End();

  // Runs `target`'s timer `id` every `period` on `clock`, replacing a timer of the same window and id; the
  // first is due one period from now. A period of 0 counts as 1 ms.
  void SetTimer(const std::shared_ptr<MessageTarget>& target, std::uintptr_t id, std::chrono::milliseconds period,
                UiClock& clock);
  // False when the window had no such timer.
  bool KillTimer(const MessageTarget& target, std::uintptr_t id);
  void KillTimers(const MessageTarget& target);

  // Sends `message` to `target` and returns its handler's value: directly on the window's own thread;
  // otherwise the calling thread queues it to the window's thread and serves the messages sent to its
  // own windows until the answer comes. 0 when the window is gone or its thread has ended. Any thread.
  static std::intptr_t Send(const std::shared_ptr<MessageTarget>& target, const Message& message);

 private:
  struct Posted {
    std::weak_ptr<MessageTarget> window;  // expired or null for a thread message
    bool toWindow = false;
    Message message;
  };
  struct SentMessage;
  struct Timer {
    std::weak_ptr<MessageTarget> window;
    const MessageTarget* key = nullptr;
    std::uintptr_t id = 0;
    std::uint64_t period = 1;
    std::uint64_t due = 0;
    UiClock* clock = nullptr;
  };
  // What the loop takes next.
  struct Work {
    enum Kind { kWoken, kQuit, kSent, kPosted, kTimer } kind = kWoken;
    std::shared_ptr<SentMessage> sent;
    Posted posted;
  };

  MessageQueue() = default;
  void CheckOwner(const char* operation) const;
  // Blocks until there is work; with `sentOnly`, only sent messages and wakes count (a sender waiting).
  Work Take(bool sentOnly);
  bool HasWorkLocked(bool sentOnly) const;
  std::optional<std::size_t> DueTimerLocked() const;
  std::optional<std::chrono::steady_clock::time_point> WakeTimeLocked() const;
  void Handle(Work& work);
  // The sender's side of Send across threads.
  std::intptr_t SendAcross(const std::shared_ptr<MessageTarget>& target, const Message& message);

  // Owning thread only.
  std::function<void(const Message&)> m_threadHandler;

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;      // wakes the owning thread
  mutable std::condition_variable m_idleChanged;  // wakes WaitUntilIdle
  // Guarded by m_lock.
  bool m_bound = false;
  std::string m_threadName;  // set once bound
  std::deque<std::shared_ptr<SentMessage>> m_sent;
  std::deque<Posted> m_posted;
  std::vector<Timer> m_timers;
  bool m_quit = false;   // the quit was taken
  bool m_ended = false;  // End ran: posts fail
  bool m_woken = false;
  bool m_waiting = false;   // the owner sleeps in Take
  bool m_sentOnly = false;  // ... as a sender waiting for its answer
};

}  // namespace UiKit
