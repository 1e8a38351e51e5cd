#pragma once
// What the machine runs on, the stand-in for GetVersionEx and GetSystemInfo as far as the system report
// shows them: the kernel's release, the machine's architecture and the processors online.

#include <string>

#include "platform/Types.h"

namespace Platform {

struct KernelVersion {
  std::string release;  // "6.1.0-18-amd64"
  std::string machine;  // "x86_64"
};

// Returns 0 and sets `version`, or the Win32 error of the failed query (LastErrno its errno) and leaves it as
// it was. Any thread.
DWORD GetKernelVersion(KernelVersion& version);

// The processors online now; -1 when the system does not tell. Any thread.
long GetOnlineProcessorCount();

}  // namespace Platform
