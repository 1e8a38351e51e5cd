#include "shell/host/ServerLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace Host {

namespace {

template <class Function>
Function Lookup(void* handle, const char* name) {
  return reinterpret_cast<Function>(::dlsym(handle, name));
}

}  // namespace

ServerLibrary::ServerLibrary(const std::string& path) : m_path(path) {
  m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    const char* error = ::dlerror();
    throw std::runtime_error(error != nullptr ? error : "cannot load " + path);
  }
  m_getClassObject = Lookup<Com::DllGetClassObjectFunction>(m_handle, Com::kDllGetClassObject);
  m_canUnloadNow = Lookup<Com::DllCanUnloadNowFunction>(m_handle, Com::kDllCanUnloadNow);
  m_registerServer = Lookup<Com::DllRegisterServerFunction>(m_handle, Com::kDllRegisterServer);
  m_unregisterServer = Lookup<Com::DllUnregisterServerFunction>(m_handle, Com::kDllUnregisterServer);
  m_install = Lookup<Com::DllInstallFunction>(m_handle, Com::kDllInstall);
}

ServerLibrary::~ServerLibrary() { TryUnload(); }

bool ServerLibrary::TryUnload() {
  if (m_handle == nullptr) {
    return true;
  }
  if (m_canUnloadNow == nullptr || m_canUnloadNow() != Com::S_OK) {
    return false;
  }
  ::dlclose(m_handle);
  m_handle = nullptr;
  m_getClassObject = nullptr;
  m_canUnloadNow = nullptr;
  m_registerServer = nullptr;
  m_unregisterServer = nullptr;
  m_install = nullptr;
  return true;
}

}  // namespace Host
