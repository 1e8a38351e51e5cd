/*
 * Sets and reads the calling thread's name and id.
 */
#include "platform/ThreadName.h"

#include <pthread.h>
#include <unistd.h>

namespace Platform {
namespace {

// Linux allows 16 bytes including the terminating zero and refuses longer names.
constexpr std::size_t kMaxNameBytes = 15;

}  // namespace

void SetCurrentThreadName(const std::string& name) {
  // "worker-listing" becomes "hvx-worker-listing" and is cut to "hvx-worker-list".
  const std::string named = name.starts_with(kThreadNamePrefix) ? name : kThreadNamePrefix + name;
  ::pthread_setname_np(::pthread_self(), named.substr(0, kMaxNameBytes).c_str());
}

std::string GetCurrentThreadName() {
  char name[kMaxNameBytes + 1] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) {
    return {};
  }
  return name;
}

unsigned GetCurrentThreadId() { return static_cast<unsigned>(::gettid()); }

}  // namespace Platform
