/*
 * Reads and raises the soft RLIMIT_NOFILE limit, the one the kernel enforces.
 */
#include "platform/DescriptorLimit.h"

#include <sys/resource.h>

#include <limits>

namespace Platform {

namespace {

std::size_t AsCount(rlim_t value) {
  return value == RLIM_INFINITY ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(value);
}

}  // namespace

std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 1024;
  }
  if (limit.rlim_cur != limit.rlim_max) {
    // Only the soft limit moves, which needs no privilege: soft 1024 with hard 4096 returns 4096,
    // or 1024 when setrlimit fails.
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  return AsCount(limit.rlim_cur);
}

std::size_t GetDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 1024;
  }
  return AsCount(limit.rlim_cur);
}

}  // namespace Platform
