#include "platform/Apc.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/SystemError.h"
#include "platform/ThreadState.h"

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

int CreateEventFd(unsigned initial) {
  int fd = ::eventfd(initial, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    ThrowErrno("eventfd");
  }
  return fd;
}

void SignalEventFd(int fd) {
  std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Empties an event descriptor; returns the count it held (0 when it was not signalled).
std::uint64_t DrainEventFd(int fd) {
  std::uint64_t value = 0;
  for (;;) {
    if (::read(fd, &value, sizeof value) == sizeof value) {
      return value;
    }
    if (errno != EINTR) {
      return 0;
    }
  }
}

short ToPollEvents(unsigned events) {
  short result = 0;
  if (events & kIoReadable) result |= POLLIN | POLLRDHUP;
  if (events & kIoWritable) result |= POLLOUT;
  return result;
}

unsigned FromPollEvents(short events) {
  unsigned result = 0;
  if (events & POLLIN) result |= kIoReadable;
  if (events & POLLOUT) result |= kIoWritable;
  if (events & (POLLERR | POLLNVAL)) result |= kIoError;
  if (events & (POLLHUP | POLLRDHUP | POLLNVAL)) result |= kIoHangup;
  return result;
}

unsigned ToEpollEvents(unsigned events) {
  unsigned result = 0;
  if (events & kIoReadable) result |= EPOLLIN | EPOLLRDHUP;
  if (events & kIoWritable) result |= EPOLLOUT;
  return result;
}

thread_local DWORD t_lastWaitError = 0;

DWORD FailWait(DWORD error) {
  t_lastWaitError = error;
  return kWaitFailed;
}

struct WatchState {
  std::uint64_t key;
  int fd;
  unsigned interest;
  bool inEpoll;  // only while the thread's reactor descriptor exists (see AlertableDescriptor)
  std::function<bool(unsigned)> handler;
};

// The key of the wake-up descriptor in the reactor descriptor; watches count from 1.
constexpr std::uint64_t kWakeKey = 0;

// A small array on the stack that moves to the heap when it outgrows it. Waits nest (a queued call may
// wait itself), so each wait has its own.
template <class T, std::size_t N>
class WaitArray {
 public:
  void Push(const T& value) {
    if (m_size < N) {
      m_inline[m_size] = value;
    } else {
      if (m_heap.empty()) m_heap.assign(m_inline.begin(), m_inline.end());
      m_heap.push_back(value);
    }
    ++m_size;
  }
  void Clear() {
    m_size = 0;
    m_heap.clear();
  }
  T* Data() { return m_heap.empty() ? m_inline.data() : m_heap.data(); }
  std::size_t Size() const { return m_size; }
  T& operator[](std::size_t i) { return Data()[i]; }

 private:
  std::array<T, N> m_inline;
  std::vector<T> m_heap;
  std::size_t m_size = 0;
};

}  // namespace

// One thread's queue of calls, its finished completions and its watched descriptors.
//
// A wait polls the watched descriptors itself, together with the wake-up descriptor and the objects it
// waits for: changing what a thread watches costs no system call. The reactor descriptor that foreign
// polls wait on (AlertableDescriptor) is an epoll set made on first request; from then on it mirrors the
// wake-up descriptor and the watches.
class ThreadContext {
 public:
  ThreadContext() : m_wakeFd(CreateEventFd(0)) {}

  ~ThreadContext() { CloseDescriptors(); }

  // Any thread.
  bool Queue(std::function<void()>& call) {
    std::lock_guard lock(m_mutex);
    if (m_ended) {
      return false;
    }
    m_calls.push_back(std::move(call));
    SignalLocked();
    return true;
  }

  // Owner thread, when it ends: later queueing fails, and what is queued is dropped.
  void End() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(m_mutex);
      m_ended = true;
      dropped.swap(m_calls);
    }
    dropped.clear();
    m_watches.clear();
    CloseDescriptors();
  }

  int WakeFd() const { return m_wakeFd; }

  // Owner thread from here on.

  // A call of the thread itself: it needs no wake-up, since the thread is not waiting. The reactor
  // descriptor owes a signal for it, made only when the thread is about to wait on that descriptor with the
  // call still queued (SignalOwed); most such calls run in an alertable wait before that.
  void QueueCompletion(std::function<void()>& call) {
    std::lock_guard lock(m_mutex);
    if (m_ended) {
      return;  // the thread is ending: the call is destroyed without running, as QueueApc's would be
    }
    m_calls.push_back(std::move(call));
    m_signalOwed = m_epollFd >= 0;
  }

  // Before a wait on the reactor descriptor: makes it readable for the thread's own calls still queued.
  void SignalOwed() {
    if (!m_signalOwed) {
      return;
    }
    std::lock_guard lock(m_mutex);
    m_signalOwed = false;
    if (!m_calls.empty()) {
      SignalLocked();
    }
  }

  bool HasQueuedCalls() {
    std::lock_guard lock(m_mutex);
    return !m_calls.empty();
  }

  int ReactorFd() {
    if (m_epollFd < 0) {
      CreateReactor();
    }
    SignalOwed();
    return m_epollFd;
  }

  // Adds the watches that have an interest to `polled`, with their keys in `keys`.
  template <class Polled, class Keys>
  void AppendWatches(Polled& polled, Keys& keys) const {
    for (const auto& watch : m_watches) {
      if (watch->interest != 0) {
        polled.Push(pollfd{watch->fd, ToPollEvents(watch->interest), 0});
        keys.Push(watch->key);
      }
    }
  }

  // Runs the calls queued so far, then the handlers of the watches found ready (`keys[i]` with
  // `ready[i]`); true when a call ran or a handler reported a completion.
  bool RunPending(const std::uint64_t* keys, const pollfd* ready, std::size_t count) {
    bool ran = RunQueuedCalls();
    for (std::size_t i = 0; i < count; ++i) {
      if (ready[i].revents == 0) {
        continue;
      }
      // A handler may have destroyed or paused this watch; holding the state keeps a running handler alive
      // even when it destroys its own watch.
      std::shared_ptr<WatchState> state = Find(keys[i]);
      if (!state || state->interest == 0) {
        continue;
      }
      if (state->handler(FromPollEvents(ready[i].revents))) {
        ran = true;
      }
    }
    SettleWake();
    return ran;
  }

  std::uint64_t AddWatch(int fd, unsigned interest, std::function<bool(unsigned)> handler) {
    const std::uint64_t key = m_nextWatchKey++;
    auto state = std::make_shared<WatchState>(WatchState{key, fd, 0, false, std::move(handler)});
    SetInterest(*state, interest);
    m_watches.push_back(std::move(state));
    return key;
  }

  void ModifyWatch(std::uint64_t key, unsigned interest) {
    if (std::shared_ptr<WatchState> state = Find(key)) {
      SetInterest(*state, interest);
    }
  }

  void RemoveWatch(std::uint64_t key) {
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
      if ((*it)->key == key) {
        SetInterest(**it, 0);
        m_watches.erase(it);
        return;
      }
    }
  }

 private:
  std::shared_ptr<WatchState> Find(std::uint64_t key) const {
    for (const auto& watch : m_watches) {
      if (watch->key == key) return watch;
    }
    return nullptr;
  }

  void SignalLocked() {
    if (!m_wakeSignalled) {
      SignalEventFd(m_wakeFd);
      m_wakeSignalled = true;
    }
  }

  // The wake-up descriptor stays signalled while queued calls wait.
  void SettleWake() {
    std::lock_guard lock(m_mutex);
    if (m_wakeSignalled && m_calls.empty()) {
      DrainEventFd(m_wakeFd);
      m_wakeSignalled = false;
    }
  }

  bool RunQueuedCalls() {
    std::size_t count;
    {
      std::lock_guard lock(m_mutex);
      count = m_calls.size();
    }
    // Only the calls queued before this point: a call that queues another to this thread cannot keep the
    // wait from returning.
    for (std::size_t i = 0; i < count; ++i) {
      std::function<void()> call;
      {
        std::lock_guard lock(m_mutex);
        call = std::move(m_calls.front());
        m_calls.pop_front();
      }
      call();
    }
    return count > 0;
  }

  void SetInterest(WatchState& state, unsigned interest) {
    if (m_epollFd >= 0) {
      Mirror(state, interest);
    }
    state.interest = interest;
  }

  // A paused watch leaves the epoll set, since errors and hang-ups are reported there regardless of interest.
  void Mirror(WatchState& state, unsigned interest) {
    if (interest == 0) {
      if (state.inEpoll) {
        ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, state.fd, nullptr);
        state.inEpoll = false;
      }
      return;
    }
    epoll_event ev{};
    ev.events = ToEpollEvents(interest);
    ev.data.u64 = state.key;
    if (::epoll_ctl(m_epollFd, state.inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, state.fd, &ev) != 0) {
      ThrowErrno("epoll_ctl");
    }
    state.inEpoll = true;
  }

  void CreateReactor() {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
      ThrowErrno("epoll_create1");
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (::epoll_ctl(fd, EPOLL_CTL_ADD, m_wakeFd, &ev) != 0) {
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "epoll_ctl");
    }
    m_epollFd = fd;
    for (const auto& watch : m_watches) {
      Mirror(*watch, watch->interest);
    }
    std::lock_guard lock(m_mutex);
    if (!m_calls.empty()) {
      SignalLocked();
    }
  }

  void CloseDescriptors() {
    if (m_wakeFd >= 0) {
      ::close(m_wakeFd);
      m_wakeFd = -1;
    }
    if (m_epollFd >= 0) {
      ::close(m_epollFd);
      m_epollFd = -1;
    }
  }

  // Constant while the thread lives; closed when it ends.
  int m_wakeFd;

  std::mutex m_mutex;
  // Guarded by m_mutex.
  std::deque<std::function<void()>> m_calls;
  bool m_wakeSignalled = false;  // the wake-up descriptor is signalled
  bool m_ended = false;
  // Owner thread only (also written under m_mutex): calls of the thread itself were queued without
  // signalling the reactor descriptor.
  bool m_signalOwed = false;

  // Owner thread only.
  std::vector<std::shared_ptr<WatchState>> m_watches;
  std::uint64_t m_nextWatchKey = kWakeKey + 1;
  int m_epollFd = -1;
};

namespace {

struct ContextHolder {
  std::shared_ptr<ThreadContext> context;
  ~ContextHolder() {
    if (context) {
      context->End();
    }
  }
};

// Not a thread_local: its destructor would keep a shell library that waited on its host's thread from
// ever being unloaded (ThreadState.h).
constinit ThreadState<ContextHolder> g_holders;

// The calling thread's context, null before its first alertable wait or watch.
std::shared_ptr<ThreadContext> HeldContext() {
  const ContextHolder* holder = g_holders.Find();
  return holder != nullptr ? holder->context : nullptr;
}

ThreadContext& CurrentContext() {
  ContextHolder& holder = g_holders.Get();
  if (!holder.context) {
    holder.context = std::make_shared<ThreadContext>();
  }
  return *holder.context;
}

class ReactorWatch final : public IoWatch {
 public:
  ReactorWatch(std::shared_ptr<ThreadContext> context, std::uint64_t key) : m_context(std::move(context)), m_key(key) {}
  ~ReactorWatch() override { m_context->RemoveWatch(m_key); }

  void SetInterest(unsigned events) override { m_context->ModifyWatch(m_key, events); }

 private:
  std::shared_ptr<ThreadContext> m_context;
  std::uint64_t m_key;
};

}  // namespace

bool ThreadHandle::IsCurrent() const { return m_context != nullptr && m_context == HeldContext(); }

ThreadHandle CurrentThread() {
  CurrentContext();
  return ThreadHandle(HeldContext());
}

bool QueueApc(const ThreadHandle& thread, std::function<void()> call) {
  if (!thread.m_context) {
    return false;
  }
  return thread.m_context->Queue(call);
}

void QueueCompletion(std::function<void()> call) { CurrentContext().QueueCompletion(call); }

Event::Event(bool autoReset, bool initiallySignalled)
    : m_fd(CreateEventFd(initiallySignalled ? 1 : 0)), m_autoReset(autoReset), m_sets(initiallySignalled ? 1 : 0) {}

Event::~Event() {
  // Taking what is left orders the setters' writes before the close for the thread sanitizer, to which
  // a wait through poll orders nothing.
  DrainEventFd(m_fd);
  ::close(m_fd);
}

void Event::Set() {
  // Counted before the descriptor is signalled, and the descriptor read before it is counted: from the
  // signal on the object may be gone.
  const int fd = m_fd;
  m_sets.fetch_add(1);
  SignalEventFd(fd);
}

void Event::Reset() { m_sets.fetch_sub(DrainEventFd(m_fd)); }

bool Event::TryConsume() {
  if (!m_autoReset) {
    // The wait saw the signal through poll, which orders nothing for the thread sanitizer (nor states it
    // in the language): reading the count that Set raised makes what the setting thread did before Set
    // visible to this one.
    static_cast<void>(m_sets.load(std::memory_order_acquire));
    return true;
  }
  const std::uint64_t taken = DrainEventFd(m_fd);
  m_sets.fetch_sub(taken);
  return taken > 0;
}

bool Event::MayBeSignalled() const { return m_sets.load() > 0; }

DWORD Event::Wait(DWORD milliseconds, bool alertable) {
  Event* self = this;
  return WaitAny(std::span<Event* const>(&self, 1), {}, milliseconds, alertable);
}

DWORD WaitAny(std::span<Event* const> events, std::span<const FdWait> fds, DWORD milliseconds, bool alertable) {
  if (events.size() + fds.size() > kMaximumWaitObjects) {
    return FailWait(kErrorInvalidParameter);
  }
  ThreadContext* context = nullptr;
  if (alertable) {
    try {
      context = &CurrentContext();
    } catch (const std::system_error& e) {
      return FailWait(Win32ErrorFromErrno(e.code().value()));
    }
  } else if (const std::shared_ptr<ThreadContext> own = fds.empty() ? nullptr : HeldContext()) {
    // The descriptors may include the thread's own reactor descriptor.
    own->SignalOwed();
  }

  // Set when the wait first sleeps with a limit: a wait that ends without sleeping reads no clock.
  std::optional<Clock::time_point> deadline;

  WaitArray<pollfd, kMaximumWaitObjects + 8> polled;
  WaitArray<std::uint64_t, 8> watchKeys;
  for (;;) {
    // Calls already queued (work of this thread that finished as it began, most often) end the wait at
    // once: the poll only looks whether a waited object is ready, since that would win. An event that was
    // never set needs no look at all.
    const bool callsQueued = context != nullptr && context->HasQueuedCalls();
    if (callsQueued && fds.empty()) {
      bool anyEventSet = false;
      for (Event* event : events) {
        anyEventSet = anyEventSet || event->MayBeSignalled();
      }
      if (!anyEventSet) {
        context->RunPending(nullptr, nullptr, 0);
        return kWaitIoCompletion;
      }
    }

    polled.Clear();
    watchKeys.Clear();
    for (Event* event : events) {
      polled.Push(pollfd{event->m_fd, POLLIN, 0});
    }
    for (const FdWait& wait : fds) {
      polled.Push(pollfd{wait.fd, ToPollEvents(wait.events), 0});
    }
    const std::size_t objects = polled.Size();
    if (context) {
      polled.Push(pollfd{context->WakeFd(), POLLIN, 0});
      context->AppendWatches(polled, watchKeys);
    }

    timespec limit{};
    timespec* limitPtr = nullptr;
    bool lastLook = false;
    if (callsQueued) {
      limitPtr = &limit;
    } else if (milliseconds != kInfinite) {
      std::chrono::nanoseconds left = std::chrono::milliseconds(milliseconds);
      if (deadline) {
        left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
      } else {
        deadline = Clock::now() + left;
      }
      if (left.count() <= 0) {
        left = std::chrono::nanoseconds(0);
        lastLook = true;
      }
      limit.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      limit.tv_nsec = static_cast<long>(left.count() % 1000000000);
      limitPtr = &limit;
    }
    const int n = ::ppoll(polled.Data(), polled.Size(), limitPtr, nullptr);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return FailWait(Win32ErrorFromErrno(errno));
    }
    for (std::size_t i = 0; i < objects; ++i) {
      if (polled[i].revents & POLLNVAL) {
        return FailWait(kErrorInvalidHandle);
      }
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
      // Another waiter may take an auto-reset event first; then this wait goes on.
      if ((polled[i].revents & POLLIN) && events[i]->TryConsume()) {
        return kWaitObject0 + static_cast<DWORD>(i);
      }
    }
    for (std::size_t j = 0; j < fds.size(); ++j) {
      if (polled[events.size() + j].revents != 0) {
        return kWaitObject0 + static_cast<DWORD>(events.size() + j);
      }
    }
    if (context && (n > 0 || callsQueued) &&
        context->RunPending(watchKeys.Data(), polled.Data() + objects + 1, watchKeys.Size())) {
      return kWaitIoCompletion;
    }
    if (n == 0 || lastLook) {
      return kWaitTimeout;
    }
  }
}

DWORD SleepEx(DWORD milliseconds, bool alertable) {
  DWORD result = WaitAny({}, {}, milliseconds, alertable);
  return result == kWaitTimeout ? 0 : result;
}

DWORD LastWaitError() { return t_lastWaitError; }

std::unique_ptr<IoWatch> WatchIo(int fd, unsigned interest, std::function<bool(unsigned ready)> handler) {
  // What the system's own poll sets refuse: a closed descriptor, and a regular file, which is always ready.
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ThrowErrno("fstat");
  }
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
    throw std::system_error(EPERM, std::generic_category(), "WatchIo");
  }
  return WatchPollableIo(fd, interest, std::move(handler));
}

std::unique_ptr<IoWatch> WatchPollableIo(int fd, unsigned interest, std::function<bool(unsigned ready)> handler) {
  ThreadContext& context = CurrentContext();
  std::uint64_t key = context.AddWatch(fd, interest, std::move(handler));
  return std::make_unique<ReactorWatch>(HeldContext(), key);
}

int AlertableDescriptor() { return CurrentContext().ReactorFd(); }

}  // namespace Platform
