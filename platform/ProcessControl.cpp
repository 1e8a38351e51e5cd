/*
 * Waits on a process's pidfd with poll and signals it through the same descriptor, so both act on
 * the process the handle was opened for even if its id has been reused.
 */
#include "platform/ProcessControl.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/Apc.h"
#include "platform/SystemError.h"

namespace Platform {
namespace {

DWORD SendSignal(const ProcessHandle& process, int signalNumber) {
  if (process.GetDescriptor() < 0) {
    return kErrorInvalidHandle;
  }
  if (::syscall(SYS_pidfd_send_signal, process.GetDescriptor(), signalNumber, nullptr, 0u) != 0) {
    // ESRCH means the process is already gone; it gets its own result, 87, ahead of the general
    // errno mapping.
    return errno == ESRCH ? kErrorInvalidParameter : Win32ErrorFromErrno(errno);
  }
  return kErrorSuccess;
}

}  // namespace

DWORD WaitForProcess(const ProcessHandle& process, DWORD milliseconds) {
  if (process.GetDescriptor() < 0) {
    return kWaitFailed;
  }
  // A pidfd becomes readable when its process ends.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int timeout = -1;
    if (milliseconds != kInfinite) {
      // Rounded up: with 0.4 ms left poll gets 1, not 0, so the wait never times out before its
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      timeout = left < 0 ? 0 : static_cast<int>(left);
    }
    pollfd fds{process.GetDescriptor(), POLLIN, 0};
    const int ready = ::poll(&fds, 1, timeout);
    if (ready > 0) {
      return kWaitObject0;
    }
    if (ready == 0) {
      return kWaitTimeout;
    }
    // A signal handler only interrupts the wait; the next pass polls for what is left until the
    // fixed end, so interruptions don't lengthen it.
    if (errno != EINTR) {
      return kWaitFailed;
    }
  }
}

DWORD AskProcessToEnd(const ProcessHandle& process) { return SendSignal(process, SIGTERM); }

DWORD TerminateProcess(const ProcessHandle& process) { return SendSignal(process, SIGKILL); }

}  // namespace Platform
