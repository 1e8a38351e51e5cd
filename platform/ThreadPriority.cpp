#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

bool RaiseCurrentThreadPriority() {
  // On Linux the nice value belongs to the thread (its task id), not to the whole process.
  const id_t thread = static_cast<id_t>(::gettid());
  errno = 0;
  int current = ::getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) {
    return false;
  }
  return ::setpriority(PRIO_PROCESS, thread, current - 2) == 0;
}

}  // namespace Platform
