#pragma once
// One in-process server library loaded into the host, as a shell loads it: RTLD_NOW (every symbol bound at
// load, so a library with a missing dependency fails here and not in the middle of a call) and RTLD_LOCAL
// (its symbols never serve another library: each library keeps its own copies of the foundation).
//
// The library is unloaded only after its DllCanUnloadNow answered S_OK: unloading code while one of its
// objects or threads lives would crash the host. A library without that entry point stays loaded.
//
// Threads: one thread at a time.

#include <memory>
#include <string>

#include "platform/SharedLibrary.h"
#include "shell/com/Exports.h"

namespace Host {

class ServerLibrary {
 public:
  // Loads `path`. Throws std::runtime_error with the loader's text when it cannot be loaded.
  explicit ServerLibrary(const std::string& path);
  // Unloads the library when it allows it (TryUnload), else leaves it loaded for the rest of the process.
  ~ServerLibrary();
  ServerLibrary(const ServerLibrary&) = delete;
  ServerLibrary& operator=(const ServerLibrary&) = delete;

  const std::string& Path() const { return m_path; }

  // The entry points; null for one the library does not export.
  Com::DllGetClassObjectFunction GetClassObject() const { return m_getClassObject; }
  Com::DllCanUnloadNowFunction CanUnloadNow() const { return m_canUnloadNow; }
  Com::DllRegisterServerFunction RegisterServer() const { return m_registerServer; }
  Com::DllUnregisterServerFunction UnregisterServer() const { return m_unregisterServer; }
  Com::DllInstallFunction Install() const { return m_install; }

  // Asks DllCanUnloadNow and unloads the library when it answers S_OK. True when it is unloaded (also
  // when it was before); the entry points are null from then on.
  bool TryUnload();
  bool IsLoaded() const { return m_library != nullptr; }

 private:
  std::string m_path;
  std::unique_ptr<Platform::SharedLibrary> m_library;
  Com::DllGetClassObjectFunction m_getClassObject = nullptr;
  Com::DllCanUnloadNowFunction m_canUnloadNow = nullptr;
  Com::DllRegisterServerFunction m_registerServer = nullptr;
  Com::DllUnregisterServerFunction m_unregisterServer = nullptr;
  Com::DllInstallFunction m_install = nullptr;
};

}  // namespace Host
