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

// The end of a wait of `milliseconds`, read from the clock only when there is a limit.
Clock::time_point DeadlineOf(DWORD milliseconds) {
  return milliseconds == kInfinite ? Clock::time_point() : Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits until the connection is ready for `events`, has ended or was shut down. Returns 0, 258 once
// `deadline` passed (never with kInfinite), else the error of the wait.
DWORD WaitUntilReady(int connection, short events, DWORD milliseconds, Clock::time_point deadline) {
  pollfd watched{connection, events, 0};
  for (;;) {
    int wait = -1;
    if (milliseconds != kInfinite) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    }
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

}  // namespace

DWORD ReceiveFromPipe(int connection, void* buffer, DWORD size, DWORD milliseconds, DWORD& received) {
  received = 0;
  const Clock::time_point deadline = DeadlineOf(milliseconds);
  // Without a limit the socket's own blocking read is the wait: one call for each read of a connection
  // that waits for its client's next request. With a limit, poll keeps the time.
  const int flags = milliseconds == kInfinite ? 0 : MSG_DONTWAIT;
  for (;;) {
    const ssize_t n = ::recv(connection, buffer, size, flags);
    if (n > 0) {
      received = static_cast<DWORD>(n);
      return kErrorSuccess;
    }
    if (n == 0) {
      return size == 0 ? kErrorSuccess : kErrorBrokenPipe;  // the writer has gone, or the input was ended
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Win32ErrorFromErrno(errno);
    }
    if (DWORD error = WaitUntilReady(connection, POLLIN, milliseconds, deadline); error != kErrorSuccess) {
      return error;
    }
  }
}

DWORD SendToPipe(int connection, const void* buffer, DWORD size, DWORD milliseconds, DWORD& sent) {
  sent = 0;
  const Clock::time_point deadline = DeadlineOf(milliseconds);
  for (;;) {
    // An answer fits the socket's buffer as a rule: the first try sends it.
    const ssize_t n = ::send(connection, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent = static_cast<DWORD>(n);
      return kErrorSuccess;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Win32ErrorFromErrno(errno);
    }
    if (DWORD error = WaitUntilReady(connection, POLLOUT, milliseconds, deadline); error != kErrorSuccess) {
      return error;
    }
  }
}

}  // namespace Platform
