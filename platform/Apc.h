#pragma once
// Asynchronous procedure calls, alertable waits and the per-thread I/O reactor.
//
// Every thread owns a context, created on its first use: a queue of calls, a wake-up descriptor and a set
// of watched descriptors. Calls queued to a thread (QueueApc) and the handlers of the descriptors it watches
// (WatchIo) run on that thread and only inside its alertable waits: WaitAny, SleepEx or Event::Wait with
// alertable true. A non-alertable wait never runs them. This is how the end of an asynchronous operation
// reaches the thread that began it, and why a thread that begins such operations spends its idle time in
// alertable waits.
//
// A waiting thread sleeps in the kernel (one poll over the waited descriptors, the thread's wake-up
// descriptor and the descriptors it watches); nothing here polls in a loop. Work that finished as it
// was begun (QueueCompletion) ends the next alertable wait without a system call. Every descriptor is
// close-on-exec. Interrupted system calls are retried.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/Types.h"

namespace Platform {

// Wait time-out that never passes.
inline constexpr DWORD kInfinite = 0xFFFFFFFF;

// Results of the waits.
inline constexpr DWORD kWaitObject0 = 0;          // plus the index of the event or descriptor that ended the wait
inline constexpr DWORD kWaitIoCompletion = 192;   // queued calls or I/O handlers ran (alertable waits only)
inline constexpr DWORD kWaitTimeout = 258;        // the time-out passed
inline constexpr DWORD kWaitFailed = 0xFFFFFFFF;  // see LastWaitError

// Most events and descriptors one wait accepts.
inline constexpr std::size_t kMaximumWaitObjects = 64;

class ThreadContext;

// Names one thread as a target of queued calls. Copyable and comparable; any thread may hold and use it.
// It stays a valid name after its thread has ended, but calls can no longer be queued to it.
class ThreadHandle {
 public:
  // Names no thread: QueueApc to it fails.
  ThreadHandle() = default;

  bool IsValid() const { return m_context != nullptr; }
  // True when the handle names the calling thread.
  bool IsCurrent() const;

  friend bool operator==(const ThreadHandle&, const ThreadHandle&) = default;

 private:
  friend ThreadHandle CurrentThread();
  friend bool QueueApc(const ThreadHandle&, std::function<void()>);
  explicit ThreadHandle(std::shared_ptr<ThreadContext> context) : m_context(std::move(context)) {}

  std::shared_ptr<ThreadContext> m_context;
};

// The calling thread. Creates its context on first use; throws std::system_error when the system has no
// descriptors left for it.
ThreadHandle CurrentThread();

// Queues `call` to the thread named by `thread`; callable from any thread, also from inside a queued call.
// The call runs once, on that thread, inside one of its next alertable waits; calls queued to one thread run
// in the order they were queued. Returns false when the handle names no thread or its thread has ended; the
// call is then destroyed without running. Calls still queued when their thread ends are destroyed without
// running. An exception thrown by a call passes out of the wait that ran it; the calls after it stay queued.
bool QueueApc(const ThreadHandle& thread, std::function<void()> call);

// QueueApc to the calling thread, for the completion of work that has already finished: the call is
// queued in order with the others, and the thread's next alertable wait runs it without sleeping and,
// unless that wait also watches descriptors of its own or an event that has been set, without a system
// call. Throws std::system_error as CurrentThread does.
void QueueCompletion(std::function<void()> call);

// Readiness conditions of a descriptor.
enum IoEvents : unsigned {
  kIoReadable = 1,
  kIoWritable = 2,
  kIoError = 4,   // always reported, never needs asking for
  kIoHangup = 8,  // always reported, never needs asking for
};

// A descriptor to wait for, with the conditions (IoEvents) that end the wait.
struct FdWait {
  int fd;
  unsigned events;
};

// An event object: signalled or not, waited for with WaitAny or Wait. A manual-reset event stays signalled
// until Reset; an auto-reset event is reset by the one wait that it ends. Set and Reset may be called from
// any thread. Set touches nothing of the object after the event has become signalled, so a thread whose
// wait on it returned may destroy the event at once even while the setting thread is still inside Set.
class Event {
 public:
  // Throws std::system_error when the system has no descriptors left.
  Event(bool autoReset, bool initiallySignalled);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // WaitAny on this event alone: kWaitObject0, kWaitTimeout, kWaitIoCompletion (alertable only) or kWaitFailed.
  DWORD Wait(DWORD milliseconds, bool alertable);

 private:
  friend DWORD WaitAny(std::span<Event* const>, std::span<const FdWait>, DWORD, bool);
  // Takes the signal of an auto-reset event; false when another waiter took it first.
  bool TryConsume();
  // False only when the event is surely not signalled; tells it without a system call.
  bool MayBeSignalled() const;

  const int m_fd;
  const bool m_autoReset;
  // Sets not yet taken back by a reset or a consuming wait: counted before the descriptor is signalled
  // and after it is emptied, so it is never below the descriptor's own count.
  std::atomic<std::uint64_t> m_sets;
};

// Waits until one of `events` is signalled or one of `fds` is ready, or, when `alertable`, until queued
// calls or I/O handlers of the calling thread have run, or until `milliseconds` have passed (kInfinite:
// never; 0: only looks). Returns:
// - kWaitObject0 + i when events[i] is signalled (an auto-reset event is reset by this);
// - kWaitObject0 + events.size() + j when fds[j] is ready for what it asks, has failed or was hung up;
//   objects that are ready win over queued calls, and among them the lowest index wins;
// - kWaitIoCompletion when alertable and at least one queued call or I/O handler that reported a
//   completion ran; all calls queued before the wait began are run;
// - kWaitTimeout when the time passed;
// - kWaitFailed with LastWaitError set: 87 (more than kMaximumWaitObjects objects), 6 (a descriptor is not
//   open), or the error of the system's wait.
DWORD WaitAny(std::span<Event* const> events, std::span<const FdWait> fds, DWORD milliseconds, bool alertable);

// Waits without objects: returns 0 when the time has passed, kWaitIoCompletion when alertable and queued
// calls or I/O handlers ran. SleepEx(0, true) runs what is queued now and returns.
DWORD SleepEx(DWORD milliseconds, bool alertable);

// The Win32 error of the calling thread's last wait that returned kWaitFailed.
DWORD LastWaitError();

// A descriptor watched by the calling thread's reactor (see WatchIo). Its interest may be changed and it may
// be destroyed only on the thread that created it, also from inside any handler of that thread. Destroy the
// watch before closing its descriptor: the number may be reused at once.
class IoWatch {
 public:
  virtual ~IoWatch() = default;
  // The conditions (IoEvents) the handler is to run for; 0 pauses the watch.
  virtual void SetInterest(unsigned events) = 0;
};

// Watches `fd` (a socket, pipe or other pollable descriptor, not owned) in the calling thread's reactor:
// while the thread waits alertably and the descriptor is ready for one of `interest`, `handler` runs on this
// thread with the conditions that hold. The watch is level-triggered: the handler runs again in later waits
// while the condition holds, so it either consumes it or lowers the interest. The handler returns true when
// it delivered a completion (the wait then returns kWaitIoCompletion), false when it only made progress (the
// wait goes on). Regular files are always ready and cannot be watched: do their I/O in a call queued to the
// current thread. Throws std::system_error (EPERM for a regular file, EBADF for a closed descriptor).
std::unique_ptr<IoWatch> WatchIo(int fd, unsigned interest, std::function<bool(unsigned ready)> handler);

// WatchIo for a descriptor that the caller knows to be an open socket or pipe: nothing is checked, and
// no system call is made.
std::unique_ptr<IoWatch> WatchPollableIo(int fd, unsigned interest, std::function<bool(unsigned ready)> handler);

// A descriptor of the calling thread that is readable while queued calls, completions or ready I/O wait
// for its next alertable wait. For waits that another library performs (a transfer engine's own poll): call
// this right before each such wait and add the descriptor to it, and once it is readable run the work with
// SleepEx(0, true). The completions the thread queues itself (QueueCompletion) make it readable only from
// that call on (or from a wait of this thread on it through WaitAny), so that those which run before
// the thread waits cost no system call. The descriptor is made on the first call; from then on every change
// of the thread's watches costs a system call.
int AlertableDescriptor();

}  // namespace Platform
