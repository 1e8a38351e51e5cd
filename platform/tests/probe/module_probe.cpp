// A shared library that reports its own module path, for the module-path tests, and that does I/O on its
// caller's thread, for the tests that it can still be unloaded afterwards.
#include <cstring>
#include <string>

#include "platform/Apc.h"
#include "platform/Module.h"
#include "platform/OverlappedIo.h"

extern "C" __attribute__((visibility("default"))) size_t HvxProbeModulePath(wchar_t* buffer, size_t size) {
  std::wstring path = Platform::GetModuleFileName();
  if (path.size() < size) {
    std::wmemcpy(buffer, path.c_str(), path.size() + 1);
  }
  return path.size();
}

// Writes `size` bytes to `fd` with an overlapped write on the calling thread and waits for its completion
// there; the bytes written, or -1.
extern "C" __attribute__((visibility("default"))) long HvxProbeWriteOnThisThread(int fd, const void* data, DWORD size) {
  bool done = false;
  DWORD written = 0;
  if (Platform::WriteFileEx(fd, data, size, 0, [&](DWORD error, DWORD bytes) {
        done = true;
        written = error == 0 ? bytes : 0;
      }) != 0) {
    return -1;
  }
  while (!done) {
    Platform::SleepEx(1000, true);
  }
  return static_cast<long>(written);
}
