/*
 * Keeps one atomic counter; fetch_add and fetch_sub return the old value, so the step is applied
 * again to report the new one.
 */
#include "shell/com/ModuleLock.h"

#include <atomic>

namespace Com {

namespace {

std::atomic<long>& Count() {
  static std::atomic<long> count{0};
  return count;
}

}  // namespace

long LockModule() { return Count().fetch_add(1, std::memory_order_acq_rel) + 1; }
long UnlockModule() { return Count().fetch_sub(1, std::memory_order_acq_rel) - 1; }
long ModuleLockCount() { return Count().load(std::memory_order_acquire); }

}  // namespace Com
