#pragma once
// Single-instance mutexes ("Global\NAME"): a program that must run once per user holds one for its whole
// life, and a second start of it finds the mutex already existing.
//
// The mutex is the file "NAME.lock" in the user's socket folder (platform/NamedPipe.h), locked with flock
// for as long as its holder lives. The kernel drops the lock when the holding process ends, however it
// ends, so a crashed program never leaves its mutex behind. The file itself stays.

#include <memory>
#include <string>
#include <vector>

#include "platform/Account.h"
#include "platform/Types.h"

namespace Platform {

class SingleInstanceMutex {
 public:
  // Creates the mutex `name` ("Global\" or "Local\" in front is dropped; the rest names the file) and takes
  // it. Returns 0 and sets `mutex` when this holder took it, 183 (already exists) when another holder has
  // it (another process, or another holder in this one), 123 for a name that cannot be a file name (empty,
  // "/", NUL, "." or ".."), 5 when the socket folder or the file is refused (a link, another user's), else
  // the error of opening the file. Any thread.
  static DWORD Create(const std::wstring& name, std::unique_ptr<SingleInstanceMutex>& mutex);

  // Releases the mutex.
  ~SingleInstanceMutex();
  SingleInstanceMutex(const SingleInstanceMutex&) = delete;
  SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;

 private:
  explicit SingleInstanceMutex(int fd) : m_fd(fd) {}
  const int m_fd;
};

// A program's mark that one of its processes runs, from the process's first moment on, before it serves
// anything or holds its single-instance mutex (a second start that hands over to the running one, a start
// that shows a box before it can serve): a tool that must end every process of the program finds each of
// them by it.
//
// The mark is a shared flock on the file "NAME.run" in the user's socket folder, held for the life of the
// process (the kernel drops it however the process ends). The kernel lists the holders of flocks with their
// process ids (/proc/locks); FindPresentProcesses believes such an id only for a process of this user that,
// once its handle is open, holds the file open, so an id the system gave to another process meanwhile is
// never taken.
class ProgramPresence {
 public:
  // Marks this process present as `name` (named as a SingleInstanceMutex is). Returns 0 and sets `presence`,
  // 123 for a name that cannot be a file name, 5 when the socket folder or the file is refused (a link,
  // another user's), else the error of opening or locking the file. Any thread.
  static DWORD Announce(const std::wstring& name, std::unique_ptr<ProgramPresence>& presence);

  // Takes the mark away.
  ~ProgramPresence();
  ProgramPresence(const ProgramPresence&) = delete;
  ProgramPresence& operator=(const ProgramPresence&) = delete;

 private:
  explicit ProgramPresence(int fd) : m_fd(fd) {}
  const int m_fd;
};

// The processes of this user, other than the calling one, that are present as `name`, each opened
// (OpenProcessOfSameUser). Returns 0 (no file yet: none present), 123 for a name that cannot be a file name,
// 5 when the socket folder or the file is refused, else the error of reading the kernel's list of locks.
// Any thread.
DWORD FindPresentProcesses(const std::wstring& name, std::vector<ProcessHandle>& processes);

}  // namespace Platform
