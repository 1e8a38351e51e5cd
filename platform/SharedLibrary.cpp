/*
 * Wraps a dlopen handle in an object that closes it on destruction, so a library stays loaded as
 * long as its owner lives. LoadSharedLibrary makes that owner, and KeepLoadedForGood takes it over
 * when the close must not happen.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

namespace Platform {
namespace {

class DlopenLibrary final : public SharedLibrary {
 public:
  explicit DlopenLibrary(void* handle) : m_handle(handle) {}
  ~DlopenLibrary() override { ::dlclose(m_handle); }
  DlopenLibrary(const DlopenLibrary&) = delete;
  DlopenLibrary& operator=(const DlopenLibrary&) = delete;

  void* Symbol(const char* name) const override { return ::dlsym(m_handle, name); }

 private:
  void* const m_handle;
};

}  // namespace

std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path, std::string& error) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror hands out its text once and then clears it, so it is read a single time and kept
    // before the null test.
    const char* text = ::dlerror();
    error = text != nullptr ? text : "cannot load " + path;
    return nullptr;
  }
  return std::make_unique<DlopenLibrary>(handle);
}

void KeepLoadedForGood(std::unique_ptr<SharedLibrary> library) {
  static std::mutex lock;
  // Never destroyed: the libraries stay loaded through the program's exit, after static destructors too.
  static auto* const kept = new std::vector<std::unique_ptr<SharedLibrary>>();
  std::lock_guard guard(lock);
  kept->push_back(std::move(library));
}

void* ProgramSymbol(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }

}  // namespace Platform
