#include "platform/OverlappedIo.h"

#include <array>
#include <atomic>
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
#include "platform/ThreadState.h"

namespace Platform {
namespace {

enum class Direction { kRead, kWrite };

// How a descriptor's requests are carried out.
enum class Kind {
  kSocket,      // watched; send/recv without blocking, no SIGPIPE
  kPipe,        // watched; read/write on a non-blocking descriptor
  kPositioned,  // pread/pwrite in a completion of the issuing thread
};

struct Result {
  DWORD error;
  DWORD bytes;
};

Result Failure(int err) { return Result{Win32ErrorFromErrno(err), 0}; }

// Descriptors declared to be connected sockets (RegisterSocketDescriptor), with what their last read found.
// Process-wide and lock-free; descriptors beyond the table are simply asked each time.
enum : unsigned char {
  kDeclaredSocket = 1,
  kReadsWait = 2,     // the last read took all there was: the next one most likely has to wait
  kDeclaredFile = 4,  // a regular file (RegisterFileDescriptor)
};
constexpr int kDeclaredDescriptors = 1 << 16;
std::array<std::atomic<unsigned char>, kDeclaredDescriptors> g_declared{};

unsigned char DeclaredFlags(int fd) {
  return fd >= 0 && fd < kDeclaredDescriptors ? g_declared[static_cast<std::size_t>(fd)].load(std::memory_order_relaxed)
                                              : 0;
}

void NoteReadOutcome(int fd, DWORD asked, const Result& result) {
  if ((DeclaredFlags(fd) & kDeclaredSocket) == 0) {
    return;
  }
  const bool drained = result.error != kErrorSuccess || result.bytes < asked;
  g_declared[static_cast<std::size_t>(fd)].store(kDeclaredSocket | (drained ? kReadsWait : 0),
                                                 std::memory_order_relaxed);
}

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

// One transfer on a socket or pipe without blocking, or nothing when it would block.
std::optional<Result> TryWatchedTransfer(Kind kind, int fd, Direction direction, unsigned char* buffer, DWORD size) {
  for (;;) {
    ssize_t n;
    if (direction == Direction::kRead) {
      n = kind == Kind::kSocket ? ::recv(fd, buffer, size, MSG_DONTWAIT) : ::read(fd, buffer, size);
      if (n == 0) {
        return Result{kErrorBrokenPipe, 0};  // the writer has gone
      }
    } else {
      n = kind == Kind::kSocket ? ::send(fd, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                : WriteWithoutSigpipe(fd, buffer, size);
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

// A request on a regular file (or anything else that cannot be watched).
struct PositionedRequest {
  int fd;
  Direction direction;
  unsigned char* buffer;
  DWORD size;
  std::int64_t offset;
  IoCompletionRoutine routine;
  bool cancelled = false;  // CancelIo came before its completion ran
};

// The transfer of a positioned request. Descriptors without positions (character devices) transfer at
// their current position instead.
Result PositionedTransfer(const PositionedRequest& request) {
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

// A request on a socket or pipe that waits for its descriptor.
struct WatchedRequest {
  unsigned char* buffer;
  DWORD size;
  IoCompletionRoutine routine;
};

class Channel;

// The calling thread's requests: watched descriptors by number, and positioned requests whose completion
// is queued. Touched only by the owning thread.
struct ThreadRequests {
  std::unordered_map<int, std::unique_ptr<Channel>> channels;
  std::list<std::shared_ptr<PositionedRequest>> positioned;
};
ThreadRequests& Requests();

// Most idle channels a thread keeps (see Channel).
constexpr std::size_t kKeptChannels = 32;

// The requests of one thread on one watched descriptor that wait for it, with the watch that drives them.
// Once the last routine is due the watch is paused, so the descriptor leaves the reactor; the channel
// itself is kept for the descriptor's next wait, which then allocates nothing (a connection read in
// turns waits once per message). It holds only the number: a descriptor closed and its number reused
// meets a paused watch, which asks the system nothing until it is given an interest again.
class Channel {
 public:
  Channel(int fd, Kind kind) : m_fd(fd), m_kind(kind) {}

  void SetKind(Kind kind) { m_kind = kind; }

  bool HasWaiting(Direction direction) const { return !Queue(direction).empty(); }

  // Throws std::system_error or std::bad_alloc when the request cannot be kept.
  void Add(Direction direction, WatchedRequest request) {
    if (!m_watch) {
      m_watch = WatchPollableIo(m_fd, 0, [this](unsigned ready) { return OnReady(ready); });
    }
    Queue(direction).push_back(std::move(request));
    m_watch->SetInterest(Interest());
  }

  // Takes every request out; the channel is empty afterwards.
  std::deque<WatchedRequest> TakeAll() {
    std::deque<WatchedRequest> all = std::move(m_reads);
    for (auto& request : m_writes) {
      all.push_back(std::move(request));
    }
    m_reads.clear();
    m_writes.clear();
    return all;
  }

  bool IsEmpty() const { return m_reads.empty() && m_writes.empty(); }

  // After a change of the queues: a new interest, or a paused watch once the channel is empty (which
  // destroys this object when the thread keeps too many).
  void Settle() {
    if (IsEmpty()) {
      if (Requests().channels.size() > kKeptChannels) {
        Requests().channels.erase(m_fd);
      } else {
        m_watch->SetInterest(0);
      }
      return;
    }
    m_watch->SetInterest(Interest());
  }

 private:
  std::deque<WatchedRequest>& Queue(Direction direction) { return direction == Direction::kRead ? m_reads : m_writes; }
  const std::deque<WatchedRequest>& Queue(Direction direction) const {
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
      WatchedRequest& request = queue.front();
      std::optional<Result> result = TryWatchedTransfer(m_kind, m_fd, direction, request.buffer, request.size);
      if (!result) {
        continue;
      }
      if (direction == Direction::kRead) {
        NoteReadOutcome(m_fd, request.size, *result);
      }
      IoCompletionRoutine routine = std::move(request.routine);
      queue.pop_front();
      Settle();  // may destroy this channel: nothing of it is touched below
      routine(result->error, result->bytes);
      return true;
    }
    return false;
  }

  const int m_fd;
  Kind m_kind;
  std::deque<WatchedRequest> m_reads;
  std::deque<WatchedRequest> m_writes;
  std::unique_ptr<IoWatch> m_watch;
};

// Not thread_locals: their destructors would keep a shell library that used a pipe on its host's thread
// from ever being unloaded (ThreadState.h).
constinit ThreadState<ThreadRequests> g_requests;

ThreadRequests& Requests() { return g_requests.Get(); }

void RunPositioned(const std::shared_ptr<PositionedRequest>& request) {
  Requests().positioned.remove(request);
  const Result result = request->cancelled ? Result{kErrorOperationAborted, 0} : PositionedTransfer(*request);
  IoCompletionRoutine routine = std::move(request->routine);
  routine(result.error, result.bytes);
}

// What a descriptor is, from the system; 0 or the error of asking. A read of a regular file at or past its
// end fails here, at issue.
DWORD Classify(int fd, Direction direction, DWORD size, std::int64_t offset, Kind& kind) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  kind = Kind::kPositioned;
  if (S_ISSOCK(status.st_mode)) {
    kind = Kind::kSocket;
  } else if (S_ISFIFO(status.st_mode)) {
    kind = Kind::kPipe;
  }
  if (direction == Direction::kRead && S_ISREG(status.st_mode) && size != 0 && offset >= status.st_size) {
    return kErrorHandleEof;
  }
  return kErrorSuccess;
}

DWORD Issue(int fd, Direction direction, unsigned char* buffer, DWORD size, std::int64_t offset,
            IoCompletionRoutine routine) {
  if (offset < 0) {
    return kErrorInvalidParameter;
  }
  const unsigned char declared = DeclaredFlags(fd);
  Kind kind = Kind::kSocket;
  if ((declared & kDeclaredFile) != 0 && direction == Direction::kWrite) {
    // A write needs only the kind; a read of a file still looks at its size, to fail at issue at its end.
    kind = Kind::kPositioned;
  } else if ((declared & kDeclaredSocket) == 0) {
    if (DWORD error = Classify(fd, direction, size, offset, kind); error != kErrorSuccess) {
      return error;
    }
  }
  try {
    // A request of nothing completes in the next alertable wait without touching the descriptor.
    if (kind == Kind::kPositioned || size == 0) {
      auto request = std::make_shared<PositionedRequest>(
          PositionedRequest{fd, direction, buffer, size, offset, std::move(routine)});
      Requests().positioned.push_back(request);
      try {
        QueueCompletion([request] { RunPositioned(request); });
      } catch (...) {
        Requests().positioned.remove(request);
        throw;
      }
      return kErrorSuccess;
    }
    if (kind == Kind::kPipe) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
        return Win32ErrorFromErrno(errno);
      }
    }
    CurrentThread();  // the thread's context exists before anything is transferred

    auto slot = Requests().channels.find(fd);
    Channel* channel = slot != Requests().channels.end() ? slot->second.get() : nullptr;
    // A transfer that is ready is made now and completes in the next alertable wait without waiting for
    // the descriptor, unless earlier requests of this direction wait for it. A read of a declared socket
    // whose last read took everything goes straight to the wait: trying it first would only fail.
    const bool readsWait = direction == Direction::kRead && (declared & kReadsWait) != 0;
    if ((channel == nullptr || !channel->HasWaiting(direction)) && !readsWait) {
      if (std::optional<Result> result = TryWatchedTransfer(kind, fd, direction, buffer, size)) {
        if (direction == Direction::kRead) {
          NoteReadOutcome(fd, size, *result);
        }
        QueueCompletion([routine = std::move(routine), done = *result] { routine(done.error, done.bytes); });
        return kErrorSuccess;
      }
      if (direction == Direction::kRead) {
        NoteReadOutcome(fd, size, Result{kErrorSuccess, 0});
      }
    }
    if (channel == nullptr) {
      channel = Requests().channels.emplace(fd, std::make_unique<Channel>(fd, kind)).first->second.get();
    }
    channel->SetKind(kind);
    try {
      channel->Add(direction, WatchedRequest{buffer, size, std::move(routine)});
    } catch (...) {
      if (channel->IsEmpty()) {
        Requests().channels.erase(fd);
      }
      throw;
    }
  } catch (const std::system_error& e) {
    return Win32ErrorFromErrno(e.code().value());
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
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
  for (auto& request : Requests().positioned) {
    if (request->fd == fd) {
      request->cancelled = true;
    }
  }
  auto it = Requests().channels.find(fd);
  if (it == Requests().channels.end()) {
    return;
  }
  std::deque<WatchedRequest> cancelled = it->second->TakeAll();
  Requests().channels.erase(it);
  for (auto& request : cancelled) {
    QueueCompletion([routine = std::move(request.routine)] { routine(kErrorOperationAborted, 0); });
  }
}

void RegisterSocketDescriptor(int fd) {
  if (fd >= 0 && fd < kDeclaredDescriptors) {
    // Nothing has been read yet: the first read waits for its data.
    g_declared[static_cast<std::size_t>(fd)].store(kDeclaredSocket | kReadsWait, std::memory_order_relaxed);
  }
}

void UnregisterSocketDescriptor(int fd) {
  if (fd >= 0 && fd < kDeclaredDescriptors) {
    g_declared[static_cast<std::size_t>(fd)].store(0, std::memory_order_relaxed);
  }
}

void RegisterFileDescriptor(int fd) {
  if (fd >= 0 && fd < kDeclaredDescriptors) {
    g_declared[static_cast<std::size_t>(fd)].store(kDeclaredFile, std::memory_order_relaxed);
  }
}

void UnregisterFileDescriptor(int fd) { UnregisterSocketDescriptor(fd); }

}  // namespace Platform
