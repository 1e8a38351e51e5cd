// A shared library that reports its own module path, for the module-path tests.
#include <cstring>
#include <string>

#include "platform/Module.h"

extern "C" __attribute__((visibility("default"))) size_t HvxProbeModulePath(wchar_t* buffer, size_t size) {
  std::wstring path = Platform::GetModuleFileName();
  if (path.size() < size) {
    std::wmemcpy(buffer, path.c_str(), path.size() + 1);
  }
  return path.size();
}
