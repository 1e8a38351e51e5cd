/*
 * Loads a server library, looks up its entry points once, and drops the library only with its
 * consent. The constructor either ends with a loaded library or throws, and both the destructor
 * and outside callers go through TryUnload to let it go.
 */
#include "shell/host/ServerLibrary.h"

#include <stdexcept>

namespace Host {

namespace {

template <class Function>
Function Lookup(const Platform::SharedLibrary& library, const char* name) {
  return Platform::SymbolAs<Function>(library.Symbol(name));
}

}  // namespace

ServerLibrary::ServerLibrary(const std::string& path) : m_path(path) {
  std::string error;
  m_library = Platform::LoadSharedLibrary(path, error);
  if (m_library == nullptr) {
    throw std::runtime_error(error);
  }
  m_getClassObject = Lookup<Com::DllGetClassObjectFunction>(*m_library, Com::kDllGetClassObject);
  m_canUnloadNow = Lookup<Com::DllCanUnloadNowFunction>(*m_library, Com::kDllCanUnloadNow);
  m_registerServer = Lookup<Com::DllRegisterServerFunction>(*m_library, Com::kDllRegisterServer);
  m_unregisterServer = Lookup<Com::DllUnregisterServerFunction>(*m_library, Com::kDllUnregisterServer);
  m_install = Lookup<Com::DllInstallFunction>(*m_library, Com::kDllInstall);
}

ServerLibrary::~ServerLibrary() {
  if (!TryUnload()) {
    // Destroying m_library here would unmap code still in use, so ownership is handed over
    // instead.
    Platform::KeepLoadedForGood(std::move(m_library));
  }
}

bool ServerLibrary::TryUnload() {
  if (m_library == nullptr) {
    return true;
  }
  if (m_canUnloadNow == nullptr || m_canUnloadNow() != Com::S_OK) {
    return false;
  }
  m_library.reset();
  // These pointers led into the unloaded code; null makes a later use detectable.
  m_getClassObject = nullptr;
  m_canUnloadNow = nullptr;
  m_registerServer = nullptr;
  m_unregisterServer = nullptr;
  m_install = nullptr;
  return true;
}

}  // namespace Host
