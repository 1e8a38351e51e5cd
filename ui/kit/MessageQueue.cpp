/*
 * Carries work to one thread and runs the loops in which that thread handles it. Posts,
 * cross-thread sends and wakes change state under m_lock and notify m_changed. The owner sleeps in
 * Take, which picks one piece of work, and Handle runs it with the lock released, so a handler may
 * post, send or start a nested loop. A send to another thread puts a SentMessage in the target's
 * queue, and the sender then serves its own sent messages until that one is done. A queue must be
 * bound to its thread before its loops run.
 */
#include "ui/kit/MessageQueue.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/ThreadName.h"
#include "ui/kit/UiClock.h"

namespace UiKit {

// A message sent across threads. Completed exactly once: by the loop that took it, or by End of the
// target's queue for one never taken.
struct MessageQueue::SentMessage {
  // Weak, so that a queued message does not keep its window alive; Handle answers 0 when it has
  // gone.
  std::weak_ptr<MessageTarget> target;
  Message message;
  std::shared_ptr<MessageQueue> sender;
  std::intptr_t result = 0;  // written before done
  std::atomic<bool> done{false};

  // The order matters: the release store publishes result to the sender's acquire load, and the
  // wake comes last. A wake before the store could be used up while done is still false, and the
  // sender would sleep on.
  void Complete(std::intptr_t value) {
    result = value;
    done.store(true, std::memory_order_release);
    sender->Wake();
  }
};

namespace {

// The calling thread's queue; it ends with the thread.
struct ThreadQueue {
  std::shared_ptr<MessageQueue> queue;
  ~ThreadQueue() {
    if (queue) {
      queue->End();
    }
  }
};
thread_local ThreadQueue t_queue;

// Completes a sent message with 0 when its handler throws, so that the sender is never left waiting.
class SentCompletion {
 public:
  explicit SentCompletion(std::function<void(std::intptr_t)> complete) : m_complete(std::move(complete)) {}
  ~SentCompletion() {
    if (!m_completed) {
      m_complete(0);
    }
  }
  void Complete(std::intptr_t result) {
    // Set before the call, so that the destructor does not complete the message a second time.
    m_completed = true;
    m_complete(result);
  }

 private:
  std::function<void(std::intptr_t)> m_complete;
  bool m_completed = false;
};

}  // namespace

// The constructor is private, which rules out make_shared; shared ownership is required because
// shared_from_this is used later.
std::shared_ptr<MessageQueue> MessageQueue::Create() { return std::shared_ptr<MessageQueue>(new MessageQueue()); }

std::shared_ptr<MessageQueue> MessageQueue::ForCurrentThread() {
  if (!t_queue.queue) {
    Create()->BindToCurrentThread();
  }
  return t_queue.queue;
}

std::shared_ptr<MessageQueue> MessageQueue::Current() { return t_queue.queue; }

MessageQueue::~MessageQueue() = default;

void MessageQueue::BindToCurrentThread() {
  if (t_queue.queue) {
    throw std::logic_error("the thread " + Platform::GetCurrentThreadName() + " owns a message queue already");
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bound) {
      throw std::logic_error("the message queue of thread " + m_threadName + " has its thread already");
    }
    m_bound = true;
    m_threadName = Platform::GetCurrentThreadName();
  }
  // Set only after both checks have passed, so a throw leaves the thread without a queue. This
  // reference keeps the queue alive until the thread ends.
  t_queue.queue = shared_from_this();
}

bool MessageQueue::IsCurrent() const { return t_queue.queue.get() == this; }

std::string MessageQueue::ThreadName() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_threadName;
}

// Call it before taking m_lock: the error text reads ThreadName, which locks the same
// non-recursive mutex.
void MessageQueue::CheckOwner(const char* operation) const {
  if (!IsCurrent()) {
    throw std::logic_error(std::string(operation) + ": the message queue of thread " + ThreadName() +
                           " used from thread " + Platform::GetCurrentThreadName());
  }
}

bool MessageQueue::PostThreadMessage(const Message& message) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ended) {
      return false;
    }
    m_posted.push_back({{}, false, message});
  }
  m_changed.notify_all();
  return true;
}

bool MessageQueue::Post(const std::shared_ptr<MessageTarget>& target, const Message& message) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ended) {
      return false;
    }
    // The flag true tells a message for a window that has since gone, which is dropped, from one
    // meant for the thread's handler.
    m_posted.push_back({target, true, message});
  }
  m_changed.notify_all();
  return true;
}

void MessageQueue::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Stays set until Take consumes it, so a wake that comes while the owner is busy is not lost;
    // several wakes before that merge into one.
    m_woken = true;
  }
  m_changed.notify_all();
}

bool MessageQueue::HasEnded() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_ended;
}

// Must list the same kinds of work as Take, or IsIdle would call a thread idle that is about to
// take something.
bool MessageQueue::HasWorkLocked(bool sentOnly) const {
  if (!m_sent.empty() || m_woken) {
    return true;
  }
  return !sentOnly && (m_quit || !m_posted.empty() || DueTimerLocked().has_value());
}

bool MessageQueue::IsIdle() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // m_waiting alone is not enough: it stays true between a notification and the moment the owner
  // really runs again.
  return m_ended || (m_waiting && !HasWorkLocked(m_sentOnly));
}

bool MessageQueue::WaitUntilIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_idleChanged.wait_for(lock, timeout, [this] { return m_ended || (m_waiting && !HasWorkLocked(m_sentOnly)); });
}

std::optional<std::uint64_t> MessageQueue::NextTimerDue(const UiClock& clock) const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::optional<std::uint64_t> next;
  for (const Timer& timer : m_timers) {
    if (timer.clock == &clock && (!next || timer.due < *next)) {
      next = timer.due;
    }
  }
  return next;
}

std::optional<std::size_t> MessageQueue::DueTimerLocked() const {
  // The earliest due timer; of timers due at the same time, the one set first.
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < m_timers.size(); ++i) {
    const Timer& timer = m_timers[i];
    // The strict comparison keeps the earlier entry on a tie. The clock is read under m_lock, so
    // NowMilliseconds must not call back into this queue's locking methods.
    if (timer.due <= timer.clock->NowMilliseconds() && (!found || timer.due < m_timers[*found].due)) {
      found = i;
    }
  }
  return found;
}

std::optional<std::chrono::steady_clock::time_point> MessageQueue::WakeTimeLocked() const {
  std::optional<std::chrono::steady_clock::time_point> wake;
  const auto now = std::chrono::steady_clock::now();
  for (const Timer& timer : m_timers) {
    // Such a clock gives no real time to sleep until; a thread with only these timers needs a
    // notification to look again.
    if (!timer.clock->PassesByItself()) {
      continue;
    }
    const std::uint64_t clockNow = timer.clock->NowMilliseconds();
    // With due 5000 and the clock at 4970 the wake is 30 ms from now; an overdue timer gives now
    // itself, as the unsigned difference would wrap.
    const auto at = now + std::chrono::milliseconds(timer.due > clockNow ? timer.due - clockNow : 0);
    if (!wake || at < *wake) {
      wake = at;
    }
  }
  return wake;
}

MessageQueue::Work MessageQueue::Take(bool sentOnly) {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    Work work;
    if (!m_sent.empty()) {
      work.kind = Work::kSent;
      work.sent = std::move(m_sent.front());
      m_sent.pop_front();
      return work;
    }
    // Taken before the quit, so that RunLoop tests its condition once more and an answer that has
    // already come still counts.
    if (m_woken) {
      m_woken = false;
      return work;
    }
    if (!sentOnly) {
      if (m_quit) {
        work.kind = Work::kQuit;
        return work;
      }
      if (!m_posted.empty()) {
        work.kind = Work::kPosted;
        work.posted = std::move(m_posted.front());
        m_posted.pop_front();
        // The quit takes its turn among the posted messages: those posted earlier are handled
        // first, those posted later are no longer taken.
        if (!work.posted.toWindow && work.posted.message.message == kQuitMessage) {
          m_quit = true;
          work.kind = Work::kQuit;
        }
        return work;
      }
      if (const std::optional<std::size_t> due = DueTimerLocked()) {
        Timer& timer = m_timers[*due];
        work.kind = Work::kTimer;
        work.posted = {timer.window, true, {kTimerMessage, timer.id, 0}};
        // A thread kept busy past several periods gets one timer message, not a burst of them.
        const std::uint64_t now = timer.clock->NowMilliseconds();
        // With period 100 and due 1000, a take at 1050 sets 1100 and keeps the rhythm; a take at
        // 1350 finds 1100 already past and sets 1450.
        timer.due += timer.period;
        if (timer.due <= now) {
          timer.due = now + timer.period;
        }
        return work;
      }
    }
    m_waiting = true;
    m_sentOnly = sentOnly;
    m_idleChanged.notify_all();
    // A waiting sender takes no timers, so waking for one would be pointless.
    const std::optional<std::chrono::steady_clock::time_point> wake = sentOnly ? std::nullopt : WakeTimeLocked();
    if (wake) {
      m_changed.wait_until(lock, *wake);
    } else {
      m_changed.wait(lock);
    }
    m_waiting = false;
  }
}

void MessageQueue::Handle(Work& work) {
  switch (work.kind) {
    case Work::kSent: {
      const std::shared_ptr<SentMessage> sent = work.sent;
      SentCompletion completion([sent](std::intptr_t result) { sent->Complete(result); });
      const std::shared_ptr<MessageTarget> target = sent->target.lock();
      // Dispatch runs before Complete is entered; if it throws, the destructor of completion
      // answers 0 while the exception goes on up this thread's loop.
      completion.Complete(target ? target->Dispatch(sent->message) : 0);
      break;
    }
    case Work::kPosted:
    case Work::kTimer:
      if (work.posted.toWindow) {
        if (const std::shared_ptr<MessageTarget> target = work.posted.window.lock()) {
          target->Dispatch(work.posted.message);
        }
      } else if (m_threadHandler) {
        m_threadHandler(work.posted.message);
      }
      break;
    case Work::kWoken:
    case Work::kQuit: break;
  }
}

bool MessageQueue::RunLoop(const std::function<bool()>& done) {
  CheckOwner("RunLoop");
  for (;;) {
    // Tested before Take, so a loop whose condition holds returns true even after the quit. This
    // also covers a wake used up by a send nested in a handler.
    if (done && done()) {
      return true;
    }
    Work work = Take(false);
    if (work.kind == Work::kQuit) {
      return false;
    }
    Handle(work);
  }
}

bool MessageQueue::IsQuitting() const {
  CheckOwner("IsQuitting");
  std::lock_guard<std::mutex> lock(m_lock);
  return m_quit;
}

void MessageQueue::SetThreadMessageHandler(std::function<void(const Message&)> handler) {
  CheckOwner("SetThreadMessageHandler");
  m_threadHandler = std::move(handler);
}

void MessageQueue::End() {
  std::deque<std::shared_ptr<SentMessage>> waiting;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ended) {
      return;
    }
    m_ended = true;
    waiting.swap(m_sent);
    m_posted.clear();
    m_timers.clear();
  }
  m_idleChanged.notify_all();
  // Completed after m_lock is released, since Complete locks the sender's queue; holding both
  // locks could deadlock two threads that end together.
  for (const std::shared_ptr<SentMessage>& sent : waiting) {
    sent->Complete(0);
  }
}

void MessageQueue::SetTimer(const std::shared_ptr<MessageTarget>& target, std::uintptr_t id,
                            std::chrono::milliseconds period, UiClock& clock) {
  CheckOwner("SetTimer");
  // Clamped while still signed: a period of -5 becomes 1 instead of a huge unsigned number.
  const std::uint64_t milliseconds = std::max<std::int64_t>(period.count(), 1);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ended) {
      return;
    }
    const auto same = std::find_if(m_timers.begin(), m_timers.end(),
                                   [&](const Timer& timer) { return timer.key == target.get() && timer.id == id; });
    Timer timer{target, target.get(), id, milliseconds, clock.NowMilliseconds() + milliseconds, &clock};
    if (same != m_timers.end()) {
      *same = timer;
    } else {
      m_timers.push_back(timer);
    }
  }
  // Called with m_lock released, so the clock may call this queue's locking methods from Watch.
  clock.Watch(shared_from_this());
}

bool MessageQueue::KillTimer(const MessageTarget& target, std::uintptr_t id) {
  CheckOwner("KillTimer");
  std::lock_guard<std::mutex> lock(m_lock);
  const auto same = std::find_if(m_timers.begin(), m_timers.end(),
                                 [&](const Timer& timer) { return timer.key == &target && timer.id == id; });
  if (same == m_timers.end()) {
    return false;
  }
  // Timer messages are made only in Take and never queued, so none is left over after this.
  m_timers.erase(same);
  return true;
}

void MessageQueue::KillTimers(const MessageTarget& target) {
  CheckOwner("KillTimers");
  std::lock_guard<std::mutex> lock(m_lock);
  std::erase_if(m_timers, [&](const Timer& timer) { return timer.key == &target; });
}

std::intptr_t MessageQueue::Send(const std::shared_ptr<MessageTarget>& target, const Message& message) {
  if (!target) {
    return 0;
  }
  // The copy keeps the target's queue alive while SendAcross waits.
  const std::shared_ptr<MessageQueue> owner = target->GetOwnerQueue();
  if (owner->IsCurrent()) {
    return target->Dispatch(message);
  }
  return owner->SendAcross(target, message);
}

// Runs on the target's queue: m_lock and m_sent here are the receiver's, while the waiting is done
// on sender.
std::intptr_t MessageQueue::SendAcross(const std::shared_ptr<MessageTarget>& target, const Message& message) {
  const std::shared_ptr<MessageQueue> sender = ForCurrentThread();
  const auto sent = std::make_shared<SentMessage>();
  sent->target = target;
  sent->message = message;
  sent->sender = sender;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ended) {
      return 0;
    }
    m_sent.push_back(sent);
  }
  m_changed.notify_all();
  // Serve what other threads send to this one meanwhile: they may be waiting for us in turn.
  while (!sent->done.load(std::memory_order_acquire)) {
    // Posted messages, timers and a quit posted to this thread stay put until the answer comes.
    Work work = sender->Take(true);
    sender->Handle(work);
  }
  return sent->result;
}

}  // namespace UiKit
