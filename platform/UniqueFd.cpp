/*
 * Moves ownership of a descriptor so that one owner closes it, and reports failures of pipes and
 * writes as Win32 error codes instead of errno.
 */
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"

namespace Platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // Release empties other first, so two owners never hold the same number.
    Reset(other.Release());
  }
  return *this;
}

int UniqueFd::Release() noexcept {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

void UniqueFd::Reset(int fd) noexcept {
  // Taking the number already held must not close it.
  if (m_fd >= 0 && m_fd != fd) {
    // Not retried on EINTR: on Linux the descriptor is closed whatever close returns.
    ::close(m_fd);
  }
  m_fd = fd;
}

DWORD CreatePipe(UniqueFd& readEnd, UniqueFd& writeEnd, bool nonBlocking) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  readEnd.Reset(ends[0]);
  writeEnd.Reset(ends[1]);
  return kErrorSuccess;
}

DWORD WriteAll(int fd, const void* bytes, std::size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, next, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Win32ErrorFromErrno(errno);
    }
    // After 3 of 10 bytes are written, next moves on by 3 and 7 remain.
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return kErrorSuccess;
}

}  // namespace Platform
