#include "platform/Module.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/TextCodec.h"

namespace Platform {

namespace {

std::string ReadLinkFully(const char* link) {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink(link, buffer.data(), buffer.size());
    if (n < 0) {
      return {};
    }
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(n));
    }
    buffer.resize(buffer.size() * 2);  // a longer target than PATH_MAX: no cut, try again
  }
}

std::string AbsolutePath(const char* path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path, nullptr), &::free);
  return resolved ? std::string(resolved.get()) : std::string(path);
}

// The address of this function lies in the module that linked the platform library.
void ModuleAnchor() {}

}  // namespace

std::wstring GetModuleFileName() {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(reinterpret_cast<void*>(&ModuleAnchor), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    return FileNameFromBytes(AbsolutePath(map->l_name));
  }
  // The main program has an empty name in the loader's list; the kernel knows its file.
  return FileNameFromBytes(ReadLinkFully("/proc/self/exe"));
}

bool IsRegularFile(const std::wstring& path) {
  if (path.empty()) {
    return false;
  }
  std::string bytes = FileNameToBytes(path);
  if (bytes.find('\0') != std::string::npos) {
    return false;
  }
  struct stat st {};
  int rc;
  do {
    rc = ::stat(bytes.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 && S_ISREG(st.st_mode);
}

}  // namespace Platform
