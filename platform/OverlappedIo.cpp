#include "platform/OverlappedIo.h"

#include <cerrno>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/Apc.h"
#include "platform/SystemError.h"

namespace Platform {
namespace {

enum class Direction { kRead, kWrite };

// How a descriptor's requests are carried out.
enum class Kind {
  kSocket,      // watched; send/recv without blocking, no SIGPIPE
  kPipe,        // watched; read/write on a non-blocking descriptor
  kPositioned,  // pread/pwrite in a call queued to the issuing thread
};

struct Request {
  int fd;
  Direction direction;
  unsigned char* buffer;
  DWORD size;
  std::int64_t offset;
  IoCompletionRoutine routine;
  bool cancelled = false;  // positioned requests only: CancelIo came while their call was queued
};

struct Result {
  DWORD error;
  DWORD bytes;
};

Result Failure(int err) { return Result{Win32ErrorFromErrno(err), 0}; }

// write(2) on a pipe whose reader has gone raises SIGPIPE, which would end the process: block it around
// the call and take back the signal this call raised.
ssize_t WriteWithoutSigpipe(int fd, const void* buffer, std::size_t size) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t oldMask;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
  ssize_t written;
  do {
    written = ::write(fd, buffer, size);
  } while (written < 0 && errno == EINTR);
  const int err = errno;
  if (written < 0 && err == EPIPE && !alreadyPending) {
    const timespec noWait{};
    while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  errno = err;
  return written;
}

// One transfer of a watched descriptor that is ready, or nothing when it would block after all.
std::optional<Result> TryWatchedTransfer(Kind kind, Request& request) {
  for (;;) {
    ssize_t n;
    if (request.direction == Direction::kRead) {
      n = kind == Kind::kSocket ? ::recv(request.fd, request.buffer, request.size, MSG_DONTWAIT)
                                : ::read(request.fd, request.buffer, request.size);
      if (n == 0) {
        return Result{kErrorBrokenPipe, 0};  // the writer has gone
      }
    } else {
      n = kind == Kind::kSocket ? ::send(request.fd, request.buffer, request.size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                : WriteWithoutSigpipe(request.fd, request.buffer, request.size);
    }
    if (n >= 0) {
      return Result{kErrorSuccess, static_cast<DWORD>(n)};
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return std::nullopt;
    }
    return Failure(errno);
  }
}

// The transfer of a positioned request. Descriptors without positions (character devices) transfer at
// their current position instead.
Result PositionedTransfer(const Request& request) {
  if (request.size == 0) {
    return Result{kErrorSuccess, 0};
  }
  bool positioned = true;
  for (;;) {
    ssize_t n;
    if (request.direction == Direction::kRead) {
      n = positioned ? ::pread(request.fd, request.buffer, request.size, request.offset)
                     : ::read(request.fd, request.buffer, request.size);
      if (n == 0) {
        return Result{kErrorHandleEof, 0};
      }
    } else {
      n = positioned ? ::pwrite(request.fd, request.buffer, request.size, request.offset)
                     : ::write(request.fd, request.buffer, request.size);
    }
    if (n >= 0) {
      return Result{kErrorSuccess, static_cast<DWORD>(n)};
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == ESPIPE && positioned) {
      positioned = false;
      continue;
    }
    return Failure(errno);
  }
}

class Channel;

// The calling thread's requests: watched descriptors by number, and positioned requests whose call is
// queued. Touched only by the owning thread.
thread_local std::unordered_map<int, std::unique_ptr<Channel>> t_channels;
thread_local std::list<std::shared_ptr<Request>> t_positioned;

// The requests of one thread on one watched descriptor, with the watch that drives them. Exists while it
// holds requests, so the descriptor leaves the reactor once the last routine is due.
class Channel {
 public:
  Channel(int fd, Kind kind) : m_fd(fd), m_kind(kind) {}

  Kind GetKind() const { return m_kind; }

  // Throws std::system_error when the descriptor cannot be watched.
  void Add(std::shared_ptr<Request> request) {
    if (!m_watch) {
      m_watch = WatchIo(m_fd, 0, [this](unsigned ready) { return OnReady(ready); });
    }
    Queue(request->direction).push_back(std::move(request));
    m_watch->SetInterest(Interest());
  }

  // Takes every request out; the channel is empty afterwards.
  std::deque<std::shared_ptr<Request>> TakeAll() {
    std::deque<std::shared_ptr<Request>> all = std::move(m_reads);
    for (auto& request : m_writes) {
      all.push_back(std::move(request));
    }
    m_reads.clear();
    m_writes.clear();
    return all;
  }

  bool IsEmpty() const { return m_reads.empty() && m_writes.empty(); }

  // After a change of the queues: a new interest, or the end of the channel (which destroys this object).
  void Settle() {
    if (IsEmpty()) {
      t_channels.erase(m_fd);
      return;
    }
    m_watch->SetInterest(Interest());
  }

 private:
  std::deque<std::shared_ptr<Request>>& Queue(Direction direction) {
    return direction == Direction::kRead ? m_reads : m_writes;
  }

  unsigned Interest() const {
    return (m_reads.empty() ? 0u : unsigned{kIoReadable}) | (m_writes.empty() ? 0u : unsigned{kIoWritable});
  }

  // Completes at most one request per call: its routine may change anything, this channel included.
  bool OnReady(unsigned ready) {
    for (Direction direction : {Direction::kRead, Direction::kWrite}) {
      auto& queue = Queue(direction);
      const unsigned wanted = direction == Direction::kRead ? kIoReadable : kIoWritable;
      if (queue.empty() || (ready & (wanted | kIoError | kIoHangup)) == 0) {
        continue;
      }
      std::optional<Result> result = TryWatchedTransfer(m_kind, *queue.front());
      if (!result) {
        continue;
      }
      IoCompletionRoutine routine = std::move(queue.front()->routine);
      queue.pop_front();
      Settle();  // may destroy this channel: nothing of it is touched below
      routine(result->error, result->bytes);
      return true;
    }
    return false;
  }

  const int m_fd;
  const Kind m_kind;
  std::deque<std::shared_ptr<Request>> m_reads;
  std::deque<std::shared_ptr<Request>> m_writes;
  std::unique_ptr<IoWatch> m_watch;
};

void RunPositioned(const std::shared_ptr<Request>& request) {
  t_positioned.remove(request);
  const Result result = request->cancelled ? Result{kErrorOperationAborted, 0} : PositionedTransfer(*request);
  IoCompletionRoutine routine = std::move(request->routine);
  routine(result.error, result.bytes);
}

DWORD Issue(int fd, Direction direction, unsigned char* buffer, DWORD size, std::int64_t offset,
            IoCompletionRoutine routine) {
  if (offset < 0) {
    return kErrorInvalidParameter;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  Kind kind = Kind::kPositioned;
  if (S_ISSOCK(status.st_mode)) {
    kind = Kind::kSocket;
  } else if (S_ISFIFO(status.st_mode)) {
    kind = Kind::kPipe;
  }
  if (direction == Direction::kRead && S_ISREG(status.st_mode) && size != 0 && offset >= status.st_size) {
    return kErrorHandleEof;
  }

  auto request = std::make_shared<Request>(Request{fd, direction, buffer, size, offset, std::move(routine)});
  try {
    // A request of nothing completes in the next alertable wait without touching the descriptor.
    if (kind == Kind::kPositioned || size == 0) {
      t_positioned.push_back(request);
      if (!QueueApc(CurrentThread(), [request] { RunPositioned(request); })) {
        t_positioned.remove(request);
        return kErrorInvalidFunction;
      }
      return kErrorSuccess;
    }
    if (kind == Kind::kPipe) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
        return Win32ErrorFromErrno(errno);
      }
    }
    auto& slot = t_channels[fd];
    if (!slot) {
      slot = std::make_unique<Channel>(fd, kind);
    }
    try {
      slot->Add(std::move(request));
    } catch (...) {
      if (slot->IsEmpty()) {
        t_channels.erase(fd);
      }
      throw;
    }
  } catch (const std::system_error& e) {
    return Win32ErrorFromErrno(e.code().value());
  }
  return kErrorSuccess;
}

}  // namespace

DWORD ReadFileEx(int fd, void* buffer, DWORD size, std::int64_t offset, IoCompletionRoutine routine) {
  return Issue(fd, Direction::kRead, static_cast<unsigned char*>(buffer), size, offset, std::move(routine));
}

DWORD WriteFileEx(int fd, const void* buffer, DWORD size, std::int64_t offset, IoCompletionRoutine routine) {
  // The buffer is only read from; one request record serves both directions.
  return Issue(fd, Direction::kWrite, static_cast<unsigned char*>(const_cast<void*>(buffer)), size, offset,
               std::move(routine));
}

void CancelIo(int fd) {
  for (auto& request : t_positioned) {
    if (request->fd == fd) {
      request->cancelled = true;
    }
  }
  auto it = t_channels.find(fd);
  if (it == t_channels.end()) {
    return;
  }
  std::deque<std::shared_ptr<Request>> cancelled = it->second->TakeAll();
  t_channels.erase(it);
  const ThreadHandle self = CurrentThread();
  for (auto& request : cancelled) {
    QueueApc(self, [routine = std::move(request->routine)] { routine(kErrorOperationAborted, 0); });
  }
}

}  // namespace Platform
