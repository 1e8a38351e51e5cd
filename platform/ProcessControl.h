#pragma once
// Waiting for a process and ending it (WaitForSingleObject on a process, TerminateProcess), through a
// handle of platform/Account.h: the handle is a pidfd, so a process id that the system has given to
// another process meanwhile is never waited for or signalled. Handles are only ever opened for processes
// of this user.

#include "platform/Account.h"
#include "platform/Types.h"

namespace Platform {

// Waits at most `milliseconds` (kInfinite: no limit) for the process to end. Returns kWaitObject0 (0) when
// it has ended, kWaitTimeout (258) when it still runs, kWaitFailed with no usable handle (null, or this
// process's own).
DWORD WaitForProcess(const ProcessHandle& process, DWORD milliseconds);

// Asks the process to end as a user's stop request does (SIGTERM): it may finish its work first. Returns 0,
// 6 (invalid handle) for a null handle or this process's own, 87 when it has ended already, else the
// error of sending.
DWORD AskProcessToEnd(const ProcessHandle& process);

// Ends the process at once (SIGKILL). Results as AskProcessToEnd.
DWORD TerminateProcess(const ProcessHandle& process);

}  // namespace Platform
