#pragma once
// A file system that stops the process on the final move of a parked file: the parking and the other
// renames of the batch are done, the parked file is not yet in place. It tells the waiting test by
// writing one byte to `signalFd`, then waits to be killed.

#include <unistd.h>

#include <string>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/testing/FaultInjectionFileSystem.h"

namespace HVXSync::Testing {

class StopBeforeMoving final : public Platform::Testing::FaultInjectionFileSystem {
 public:
  StopBeforeMoving(std::wstring parked, int signalFd)
      : FaultInjectionFileSystem(Platform::CurrentFileSystem()), m_parked(std::move(parked)), m_signalFd(signalFd) {}

  DWORD MoveFileEx(const std::wstring& from, const std::wstring& to, DWORD flags) override {
    if (from == m_parked) {
      const char stopped = 's';
      if (::write(m_signalFd, &stopped, 1) != 1) ::_exit(3);
      for (;;) ::pause();
    }
    return FaultInjectionFileSystem::MoveFileEx(from, to, flags);
  }

 private:
  const std::wstring m_parked;
  const int m_signalFd;
};

}  // namespace HVXSync::Testing
