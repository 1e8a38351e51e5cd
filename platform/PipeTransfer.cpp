// Reads and writes of a connection that wait on the connection alone (ReceiveFromPipe, SendToPipe).
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/NamedPipe.h"
#include "platform/SystemError.h"

namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;

// The time a transfer may wait, counted from its first wait: a transfer that need not wait (most do not)
// reads no clock.
class WaitLimit {
 public:
  explicit WaitLimit(DWORD milliseconds) : m_milliseconds(milliseconds) {}

  // The milliseconds left for poll: -1 without a limit.
  int Left() {
    if (m_milliseconds == kInfinite) {
      return -1;
    }
    const Clock::time_point now = Clock::now();
    if (!m_started) {
      m_started = true;
      m_deadline = now + std::chrono::milliseconds(m_milliseconds);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
  }

 private:
  const DWORD m_milliseconds;
  bool m_started = false;
  Clock::time_point m_deadline;
};

// Waits until the connection is ready for `events`, has ended or was shut down. Returns 0, 258 once the
// limit passed, else the error of the wait.
DWORD WaitUntilReady(int connection, short events, WaitLimit& limit) {
  pollfd watched{connection, events, 0};
  for (;;) {
    const int wait = limit.Left();
    const int ready = ::poll(&watched, 1, wait);
    if (ready > 0) {
      return kErrorSuccess;
    }
    if (ready == 0) {
      return kErrorWaitTimeout;
    }
    if (errno != EINTR) {
      return Win32ErrorFromErrno(errno);
    }
  }
}

// Runs `transfer` (one recv or send without waiting, as ::recv and ::send return) until it moves bytes,
// ends or fails, waiting for `readiness` of the connection between tries.
template <class Transfer>
DWORD TransferWaiting(int connection, short readiness, DWORD milliseconds, const Transfer& transfer, DWORD& moved) {
  moved = 0;
  WaitLimit limit(milliseconds);
  for (;;) {
    const ssize_t n = transfer();
    if (n >= 0) {
      moved = static_cast<DWORD>(n);
      return kErrorSuccess;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Win32ErrorFromErrno(errno);
    }
    if (DWORD error = WaitUntilReady(connection, readiness, limit); error != kErrorSuccess) {
      return error;
    }
  }
}

}  // namespace

DWORD ReceiveFromPipe(int connection, void* buffer, DWORD size, DWORD milliseconds, DWORD& received) {
  // Without a limit the socket's own blocking read is the wait: one call for each read of a connection
  // that waits for its client's next request. With a limit, poll keeps the time.
  const int flags = milliseconds == kInfinite ? 0 : MSG_DONTWAIT;
  const DWORD error = TransferWaiting(
      connection, POLLIN, milliseconds, [&] { return ::recv(connection, buffer, size, flags); }, received);
  // No byte: the writer has gone, or the input was ended.
  return error == kErrorSuccess && received == 0 && size > 0 ? kErrorBrokenPipe : error;
}

DWORD SendToPipe(int connection, const void* buffer, DWORD size, DWORD milliseconds, DWORD& sent) {
  // An answer fits the socket's buffer as a rule: the first try sends it.
  return TransferWaiting(
      connection, POLLOUT, milliseconds, [&] { return ::send(connection, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL); },
      sent);
}

}  // namespace Platform
