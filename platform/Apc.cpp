#include "platform/Apc.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "platform/SystemError.h"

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

// Empties an event descriptor; true when it was signalled.
bool DrainEventFd(int fd) {
  std::uint64_t value = 0;
  for (;;) {
    if (::read(fd, &value, sizeof value) == sizeof value) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

unsigned ToPollEvents(unsigned events) {
  unsigned result = 0;
  if (events & kIoReadable) result |= POLLIN;
  if (events & kIoWritable) result |= POLLOUT;
  return result;
}

unsigned FromEpollEvents(unsigned events) {
  unsigned result = 0;
  if (events & EPOLLIN) result |= kIoReadable;
  if (events & EPOLLOUT) result |= kIoWritable;
  if (events & EPOLLERR) result |= kIoError;
  if (events & (EPOLLHUP | EPOLLRDHUP)) result |= kIoHangup;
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
  int fd;
  bool inReactor;  // a paused watch leaves the set, since errors and hang-ups are reported regardless of interest
  std::function<bool(unsigned)> handler;
};

// The reactor key of the wake-up descriptor; watches count from 1.
constexpr std::uint64_t kWakeKey = 0;

}  // namespace

// One thread's queue of calls and its reactor.
class ThreadContext {
 public:
  ThreadContext() : m_wakeFd(CreateEventFd(0)), m_epollFd(::epoll_create1(EPOLL_CLOEXEC)) {
    if (m_epollFd < 0) {
      int err = errno;
      ::close(m_wakeFd);
      throw std::system_error(err, std::generic_category(), "epoll_create1");
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &ev) != 0) {
      int err = errno;
      ::close(m_wakeFd);
      ::close(m_epollFd);
      throw std::system_error(err, std::generic_category(), "epoll_ctl");
    }
  }

  ~ThreadContext() { CloseDescriptors(); }

  // Any thread.
  bool Queue(std::function<void()>& call) {
    std::lock_guard lock(m_mutex);
    if (m_ended) {
      return false;
    }
    m_calls.push_back(std::move(call));
    if (m_calls.size() == 1) {
      SignalEventFd(m_wakeFd);
    }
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

  int ReactorFd() const { return m_epollFd; }

  // Owner thread: runs the calls queued so far and the handlers of ready descriptors; true when a call ran
  // or a handler reported a completion.
  bool RunPending() {
    bool ran = RunQueuedCalls();
    return RunReadyHandlers() || ran;
  }

  std::uint64_t AddWatch(int fd, unsigned interest, std::function<bool(unsigned)> handler) {
    std::uint64_t key = m_nextWatchKey++;
    auto state = std::make_shared<WatchState>(WatchState{fd, false, std::move(handler)});
    Register(key, *state, interest);
    m_watches.emplace(key, std::move(state));
    return key;
  }

  void ModifyWatch(std::uint64_t key, unsigned interest) {
    auto it = m_watches.find(key);
    if (it != m_watches.end()) {
      Register(key, *it->second, interest);
    }
  }

  void RemoveWatch(std::uint64_t key) {
    auto it = m_watches.find(key);
    if (it == m_watches.end()) {
      return;
    }
    Register(key, *it->second, 0);
    m_watches.erase(it);
  }

 private:
  bool RunQueuedCalls() {
    std::size_t count;
    {
      std::lock_guard lock(m_mutex);
      count = m_calls.size();
      if (count == 0) {
        DrainEventFd(m_wakeFd);
      }
    }
    // Only the calls queued before this point: a call that queues another to this thread cannot keep the
    // wait from returning.
    for (std::size_t i = 0; i < count; ++i) {
      std::function<void()> call;
      {
        std::lock_guard lock(m_mutex);
        call = std::move(m_calls.front());
        m_calls.pop_front();
        if (m_calls.empty()) {
          DrainEventFd(m_wakeFd);
        }
      }
      call();
    }
    return count > 0;
  }

  bool RunReadyHandlers() {
    if (m_watches.empty()) {
      return false;
    }
    std::array<epoll_event, 64> ready;
    int n;
    do {
      n = ::epoll_wait(m_epollFd, ready.data(), static_cast<int>(ready.size()), 0);
    } while (n < 0 && errno == EINTR);
    bool completed = false;
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.u64 == kWakeKey) {
        continue;
      }
      // A handler may have destroyed this watch; holding the state keeps a running handler alive even when
      // it destroys its own watch.
      auto it = m_watches.find(ready[i].data.u64);
      if (it == m_watches.end()) {
        continue;
      }
      std::shared_ptr<WatchState> state = it->second;
      if (state->handler(FromEpollEvents(ready[i].events))) {
        completed = true;
      }
    }
    return completed;
  }

  void Register(std::uint64_t key, WatchState& state, unsigned interest) {
    if (interest == 0) {
      if (state.inReactor) {
        ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, state.fd, nullptr);
        state.inReactor = false;
      }
      return;
    }
    epoll_event ev{};
    ev.events = ToEpollEvents(interest);
    ev.data.u64 = key;
    if (::epoll_ctl(m_epollFd, state.inReactor ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, state.fd, &ev) != 0) {
      ThrowErrno("epoll_ctl");
    }
    state.inReactor = true;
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
  int m_wakeFd;  // signalled while m_calls is not empty
  int m_epollFd;

  std::mutex m_mutex;
  // Guarded by m_mutex.
  std::deque<std::function<void()>> m_calls;
  bool m_ended = false;

  // Owner thread only.
  std::unordered_map<std::uint64_t, std::shared_ptr<WatchState>> m_watches;
  std::uint64_t m_nextWatchKey = kWakeKey + 1;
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

thread_local ContextHolder t_holder;

ThreadContext& CurrentContext() {
  if (!t_holder.context) {
    t_holder.context = std::make_shared<ThreadContext>();
  }
  return *t_holder.context;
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

bool ThreadHandle::IsCurrent() const { return m_context != nullptr && m_context == t_holder.context; }

ThreadHandle CurrentThread() {
  CurrentContext();
  return ThreadHandle(t_holder.context);
}

bool QueueApc(const ThreadHandle& thread, std::function<void()> call) {
  if (!thread.m_context) {
    return false;
  }
  return thread.m_context->Queue(call);
}

Event::Event(bool autoReset, bool initiallySignalled)
    : m_fd(CreateEventFd(initiallySignalled ? 1 : 0)), m_autoReset(autoReset) {}

Event::~Event() { ::close(m_fd); }

void Event::Set() { SignalEventFd(m_fd); }

void Event::Reset() { DrainEventFd(m_fd); }

bool Event::TryConsume() { return !m_autoReset || DrainEventFd(m_fd); }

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
  }

  std::array<pollfd, kMaximumWaitObjects + 1> polled;
  std::size_t count = 0;
  for (Event* event : events) {
    polled[count++] = pollfd{event->m_fd, POLLIN, 0};
  }
  for (const FdWait& wait : fds) {
    polled[count++] = pollfd{wait.fd, static_cast<short>(ToPollEvents(wait.events)), 0};
  }
  if (context) {
    polled[count++] = pollfd{context->ReactorFd(), POLLIN, 0};
  }

  std::optional<Clock::time_point> deadline;
  if (milliseconds != kInfinite) {
    deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  }

  for (;;) {
    timespec limit{};
    timespec* limitPtr = nullptr;
    bool lastLook = false;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        left = std::chrono::nanoseconds(0);
        lastLook = true;
      }
      limit.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      limit.tv_nsec = static_cast<long>(left.count() % 1000000000);
      limitPtr = &limit;
    }
    int n = ::ppoll(polled.data(), count, limitPtr, nullptr);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return FailWait(Win32ErrorFromErrno(errno));
    }
    for (std::size_t i = 0; i < count; ++i) {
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
    if (context && polled[count - 1].revents != 0 && context->RunPending()) {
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
  ThreadContext& context = CurrentContext();
  std::uint64_t key = context.AddWatch(fd, interest, std::move(handler));
  return std::make_unique<ReactorWatch>(t_holder.context, key);
}

int AlertableDescriptor() { return CurrentContext().ReactorFd(); }

}  // namespace Platform
