#pragma once
// Single-instance mutexes ("Global\NAME"): a program that must run once per user holds one for its whole
// life, and a second start of it finds the mutex already existing.
//
// The mutex is the file "NAME.lock" in the user's socket folder (platform/NamedPipe.h), locked with flock
// for as long as its holder lives. The kernel drops the lock when the holding process ends, however it
// ends, so a crashed program never leaves its mutex behind. The file itself stays.

#include <memory>
#include <string>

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

}  // namespace Platform
