#pragma once
// Process accounts and process handles.
//
// A process runs under an account named by user and domain. Here the user is the name of the process's
// effective uid in the user database and the domain is the machine's short host name (up to the first
// "."), so processes of one user on one machine compute the same names. Privileges do not exist on this
// platform: nothing here ever raises one.
//
// A process handle is a pidfd: it keeps naming the same process even after its id is reused. Handles are
// only opened for processes of the calling process's own user.

#include <string>

#include "platform/Types.h"

namespace Platform {

class ProcessHandle {
 public:
  // A null handle.
  ProcessHandle() = default;
  // The calling process (like GetCurrentProcess: needs no descriptor and cannot be null).
  static ProcessHandle Current();

  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  bool IsNull() const { return m_pid == 0; }
  int GetProcessId() const { return m_pid; }
  bool IsCurrent() const { return m_current; }
  // The pidfd; -1 for the current process and for a null handle.
  int GetDescriptor() const { return m_fd; }

 private:
  friend DWORD OpenProcessOfSameUser(int processId, ProcessHandle& process);
  ProcessHandle(int fd, int pid, bool current) : m_fd(fd), m_pid(pid), m_current(current) {}

  int m_fd = -1;
  int m_pid = 0;
  bool m_current = false;
};

// Opens a handle to the running process `processId`. Returns 0 and sets `process`, or a Win32 error and
// leaves it null: 87 (invalid parameter) when no such process runs, 5 (access denied) when it runs under
// another effective user. The descriptor is close-on-exec. Any thread.
DWORD OpenProcessOfSameUser(int processId, ProcessHandle& process);

// The account of the process: `user` is the name of its effective uid, `domain` the short host name.
// Returns 0, or a Win32 error: 6 (invalid handle) for a null handle, 87 when the process has ended,
// 1332 (ERROR_NONE_MAPPED) when the uid has no name in the user database, or the error of the failed
// system call. Any thread.
DWORD GetProcessAccountNames(const ProcessHandle& process, std::wstring& domain, std::wstring& user);

// The machine's short host name (the host name up to its first "."). Empty when it cannot be read.
std::wstring GetShortHostName();

}  // namespace Platform
