/*
 * Asks the system for the kernel release, machine architecture and online processor count.
 */
#include "platform/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"

namespace Platform {

DWORD GetKernelVersion(KernelVersion& version) {
  utsname system{};
  if (::uname(&system) != 0) {
    // Saved first, because the calls below may change errno.
    const int err = errno;
    SetLastErrno(err);
    return Win32ErrorFromErrno(err);
  }
  version.release = system.release;
  version.machine = system.machine;
  return kErrorSuccess;
}

long GetOnlineProcessorCount() { return ::sysconf(_SC_NPROCESSORS_ONLN); }

}  // namespace Platform
