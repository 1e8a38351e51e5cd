#pragma once
// An owned descriptor (a HANDLE closed by CloseHandle when its owner goes), and the pipe that the stand-ins
// and their callers wake threads and read programs with.

#include <cstddef>

#include "platform/Types.h"

namespace Platform {

// Owns one descriptor and closes it when it goes or is given another. Move-only; -1 is none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const noexcept { return m_fd; }
  bool IsValid() const noexcept { return m_fd >= 0; }
  // Hands the descriptor over to the caller, who closes it from then on.
  int Release() noexcept;
  // Closes the descriptor held (a failure of close is of no use to anyone: the descriptor is gone
  // either way) and takes `fd`.
  void Reset(int fd = -1) noexcept;

 private:
  int m_fd = -1;
};

// A pipe whose ends are close-on-exec (so no program started meanwhile holds it open), and non-blocking
// when asked. Returns 0, or the error why it cannot be made (4 when no descriptors are left).
DWORD CreatePipe(UniqueFd& readEnd, UniqueFd& writeEnd, bool nonBlocking = false);

// Writes all of `bytes` to `fd`, going on after interruptions and short writes. Returns 0, or the error of
// the write that failed (a non-blocking descriptor that is full fails too).
DWORD WriteAll(int fd, const void* bytes, std::size_t size);

}  // namespace Platform
