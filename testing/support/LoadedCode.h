#pragma once
// What a process holds of loaded code: whether a shared library is mapped, and how many threads run, for
// the tests that a library unloads with none of its threads left.

#include <dlfcn.h>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>

namespace TestSupport {

// Whether the library at `path` is mapped into this process (asked without loading it).
inline bool IsMapped(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  ::dlclose(handle);
  return true;
}

// The threads of this process.
inline std::size_t ThreadCount() {
  namespace fs = std::filesystem;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

}  // namespace TestSupport
