#include "platform/WindowLocator.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <span>
#include <system_error>
#include <thread>

#include "platform/Apc.h"
#include "platform/NamedPipe.h"
#include "platform/SystemError.h"
#include "platform/ThreadName.h"

namespace Platform {
namespace {

constexpr DWORD kErrorTimeout = 1460;
constexpr std::size_t kRecordBytes = 4 + 8 + 8;
// How long Find waits while the owner's queue of waiting connections is full.
constexpr DWORD kBusyMilliseconds = 1000;

using SteadyClock = std::chrono::steady_clock;

// The pipe that stands for the window: its name holds the title, so the pipe layer stores it under a hash.
std::wstring WindowPipeName(const std::wstring& title) { return L"\\\\.\\pipe\\HVXWindow " + title; }

void PutLittleEndian(std::uint64_t value, std::size_t bytes, unsigned char* out) {
  for (std::size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

std::uint64_t GetLittleEndian(const unsigned char* in, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  }
  return value;
}

std::array<unsigned char, kRecordBytes> EncodeMessage(const WindowMessage& message) {
  std::array<unsigned char, kRecordBytes> record{};
  PutLittleEndian(message.message, 4, record.data());
  PutLittleEndian(message.wParam, 8, record.data() + 4);
  PutLittleEndian(static_cast<std::uint64_t>(message.lParam), 8, record.data() + 12);
  return record;
}

WindowMessage DecodeMessage(const std::array<unsigned char, kRecordBytes>& record) {
  return WindowMessage{static_cast<unsigned>(GetLittleEndian(record.data(), 4)), GetLittleEndian(record.data() + 4, 8),
                       static_cast<std::int64_t>(GetLittleEndian(record.data() + 12, 8))};
}

int RemainingMilliseconds(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Moves `size` bytes in one direction of a connection by `deadline`, waking also for `cancel` when given.
// Returns 0, 1460 at the deadline, 995 for the cancel, 109 when the peer went first.
DWORD Transfer(int fd, unsigned char* bytes, std::size_t size, bool reading, SteadyClock::time_point deadline,
               Event* cancel) {
  std::size_t done = 0;
  while (done < size) {
    const unsigned events = reading ? kIoReadable : kIoWritable;
    const FdWait waits[] = {{fd, events}};
    Event* const cancels[] = {cancel};
    const DWORD waited = WaitAny(cancel != nullptr ? std::span<Event* const>(cancels) : std::span<Event* const>(),
                                 waits, static_cast<DWORD>(RemainingMilliseconds(deadline)), false);
    if (waited == kWaitTimeout) {
      return kErrorTimeout;
    }
    if (cancel != nullptr && waited == kWaitObject0) {
      return kErrorOperationAborted;
    }
    if (waited == kWaitFailed) {
      return kErrorBrokenPipe;
    }
    const ssize_t n = reading ? ::recv(fd, bytes + done, size - done, MSG_DONTWAIT)
                              : ::send(fd, bytes + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    if (n <= 0) {
      return kErrorBrokenPipe;
    }
    done += static_cast<std::size_t>(n);
  }
  return kErrorSuccess;
}

class Publication final : public PublishedWindow {
 public:
  Publication(std::unique_ptr<PipeInstance> instance, Handler handler)
      : m_instance(std::move(instance)), m_handler(std::move(handler)) {}

  ~Publication() override {
    m_stop.Set();
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }

  void Start() {
    m_thread = std::thread([this] { Serve(); });
  }

 private:
  void Serve() {
    SetCurrentThreadName("window-locator");
    for (;;) {
      int connection = -1;
      const DWORD error = m_instance->Connect(&m_stop, kInfinite, nullptr, connection);
      if (error == kErrorOperationAborted) {
        return;
      }
      if (error != kErrorSuccess) {
        // A failing accept (no descriptors left, say) is tried again after a pause, without spinning.
        if (m_stop.Wait(100, false) == kWaitObject0) {
          return;
        }
        continue;
      }
      Answer(connection);
      ClosePipe(connection);
    }
  }

  // Handles the one message of a connection. A client that sends nothing holds it for the time-out only.
  void Answer(int connection) {
    std::array<unsigned char, kRecordBytes> record{};
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWindowMessageTimeoutMs);
    if (Transfer(connection, record.data(), record.size(), true, deadline, &m_stop) != kErrorSuccess) {
      return;
    }
    std::int32_t result = 0;
    try {
      result = m_handler(DecodeMessage(record));
    } catch (const std::exception&) {
      // A handler that fails answers 0, as a window procedure that does not handle the message.
    }
    std::array<unsigned char, 4> answer{};
    PutLittleEndian(static_cast<std::uint32_t>(result), 4, answer.data());
    // A poster does not wait for the answer: a write that fails is of no concern.
    Transfer(connection, answer.data(), answer.size(), false,
             SteadyClock::now() + std::chrono::milliseconds(kWindowMessageTimeoutMs), &m_stop);
  }

  const std::unique_ptr<PipeInstance> m_instance;
  const Handler m_handler;
  Event m_stop{false, false};
  std::thread m_thread;
};

class Connection final : public FoundWindow {
 public:
  Connection(int fd, PipePeer peer) : m_fd(fd), m_peer(peer) {}
  ~Connection() override { ClosePipe(m_fd); }

  int GetProcessId() const override { return m_peer.processId; }

  DWORD OpenOwnerProcess(ProcessHandle& process) override {
    ProcessHandle opened;
    if (DWORD error = OpenProcessOfSameUser(m_peer.processId, opened); error != kErrorSuccess) {
      return error;
    }
    // The owner keeps its end open until it has read a message, and it is never closed while it lives:
    // with the end still open after the handle was made, the handle names the owner, not a process that got
    // its id after it ended.
    if (m_used || !IsPeerEndOpen()) {
      return kErrorInvalidParameter;
    }
    process = std::move(opened);
    return kErrorSuccess;
  }

  DWORD Send(const WindowMessage& message, std::int32_t& result, DWORD milliseconds) override {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    if (DWORD error = Deliver(message, deadline); error != kErrorSuccess) {
      return error;
    }
    std::array<unsigned char, 4> answer{};
    if (DWORD error = Transfer(m_fd, answer.data(), answer.size(), true, deadline, nullptr); error != kErrorSuccess) {
      return error;
    }
    result = static_cast<std::int32_t>(GetLittleEndian(answer.data(), 4));
    return kErrorSuccess;
  }

  DWORD Post(const WindowMessage& message) override {
    return Deliver(message, SteadyClock::now() + std::chrono::milliseconds(kWindowMessageTimeoutMs));
  }

 private:
  DWORD Deliver(const WindowMessage& message, SteadyClock::time_point deadline) {
    if (m_used) {
      return kErrorInvalidHandle;
    }
    m_used = true;
    std::array<unsigned char, kRecordBytes> record = EncodeMessage(message);
    return Transfer(m_fd, record.data(), record.size(), false, deadline, nullptr);
  }

  bool IsPeerEndOpen() const {
    pollfd fds{m_fd, POLLRDHUP, 0};
    return ::poll(&fds, 1, 0) == 0;
  }

  const int m_fd;
  const PipePeer m_peer;
  bool m_used = false;
};

}  // namespace

DWORD PublishedWindow::Publish(const std::wstring& title, Handler handler, std::unique_ptr<PublishedWindow>& window) {
  std::unique_ptr<PipeInstance> instance;
  if (DWORD error = CreatePipeInstance(WindowPipeName(title), 0, instance); error != kErrorSuccess) {
    return error;
  }
  auto publication = std::make_unique<Publication>(std::move(instance), std::move(handler));
  try {
    publication->Start();
  } catch (const std::system_error&) {
    return kErrorNotEnoughMemory;
  }
  window = std::move(publication);
  return kErrorSuccess;
}

DWORD FoundWindow::Find(const std::wstring& title, std::unique_ptr<FoundWindow>& window) {
  int fd = -1;
  if (DWORD error = ConnectPipe(WindowPipeName(title), kBusyMilliseconds, fd); error != kErrorSuccess) {
    return error;
  }
  PipePeer peer;
  if (DWORD error = GetPipePeer(fd, peer); error != kErrorSuccess) {
    ClosePipe(fd);
    return error;
  }
  window = std::make_unique<Connection>(fd, peer);
  return kErrorSuccess;
}

DWORD PostCommandToWindow(const std::wstring& title, std::uint16_t command) {
  std::unique_ptr<FoundWindow> window;
  if (DWORD error = FoundWindow::Find(title, window); error != kErrorSuccess) {
    return error;
  }
  return window->Post({kWmCommand, command, 0});
}

}  // namespace Platform
