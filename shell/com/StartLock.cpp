/*
 * Turns a product name into a lock name and wraps the mutex created under it in a StartLock.
 */
#include "shell/com/StartLock.h"

#include "platform/SystemError.h"

namespace Com {

std::wstring StartLock::NameFor(const std::wstring& productName) { return productName + L"hvxnsext_run"; }

DWORD StartLock::TryTake(const std::wstring& productName, std::unique_ptr<StartLock>& lock) {
  std::unique_ptr<Platform::SingleInstanceMutex> held;
  const DWORD error = Platform::SingleInstanceMutex::Create(NameFor(productName), held);
  if (error != Platform::kErrorSuccess) {
    // `lock` is left as it was, so an older lock in it stays held.
    return error;
  }
  lock.reset(new StartLock(std::move(held)));
  return Platform::kErrorSuccess;
}

}  // namespace Com
