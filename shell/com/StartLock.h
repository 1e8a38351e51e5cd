#pragma once
// The lock that lets one caller at a time start the manager, across the threads and processes of the
// user: whoever takes it starts the manager and waits for it, every other caller finds it taken and waits
// its turn. Held for the life of the object.
//
// It is a per-user lock file held with flock (platform/SingleInstance.h): the kernel drops the lock when
// the holding process ends, however it ends, so a starter that crashed never blocks the next one. (A
// marker file created with O_EXCL would stay behind after a crash and block every later start.)

#include <memory>
#include <string>

#include "platform/SingleInstance.h"
#include "platform/Types.h"

namespace Com {

class StartLock {
 public:
  // The lock's name for a product: the product name followed directly by "hvxnsext_run".
  static std::wstring NameFor(const std::wstring& productName);

  // Takes the start lock of `productName` without waiting. Returns 0 and sets `lock` when this caller holds
  // it now; 183 (already exists) while another holder has it, in this process or another; else the error of
  // the lock file (5 for a link or another user's file at its place, 123 for a name that cannot be a file
  // name). Any thread.
  static DWORD TryTake(const std::wstring& productName, std::unique_ptr<StartLock>& lock);

  // Releases the lock.
  ~StartLock() = default;
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;

 private:
  explicit StartLock(std::unique_ptr<Platform::SingleInstanceMutex> held) : m_held(std::move(held)) {}
  const std::unique_ptr<Platform::SingleInstanceMutex> m_held;
};

}  // namespace Com
