#pragma once
// The host's side of in-process servers: it finds the library of a class through the class key
// (HKEY_CLASSES_ROOT\CLSID\{clsid}\InProcServer32, default value: the library's path), loads each library
// once, and asks it for class factories. FreeUnusedLibraries unloads every library whose DllCanUnloadNow
// answers S_OK, as a shell does from time to time.
//
// Threads: one thread at a time.

#include <map>
#include <memory>
#include <string>

#include "shell/com/Guid.h"
#include "shell/com/Hresult.h"
#include "shell/com/ShellRegistry.h"
#include "shell/com/Unknown.h"
#include "shell/host/ServerLibrary.h"

namespace Host {

class ServerHost {
 public:
  explicit ServerHost(Com::ShellRegistry& registry) : m_registry(registry) {}

  // The library path registered for `clsid`. REGDB_E_CLASSNOTREG (0x80040154) when the class key or its
  // server key is missing or empty, the HRESULT of another registry error otherwise.
  Com::HRESULT FindServer(const Com::CLSID& clsid, std::wstring* path);

  // The class factory of `clsid` (asked for IClassFactory), the library loaded first when it is not yet.
  // The caller releases it. Errors: those of FindServer; CO_E_DLLNOTFOUND (0x800401F8) when the library
  // cannot be loaded; CO_E_ERRORINDLL (0x800401F9) when it exports no DllGetClassObject; the library's own
  // answer otherwise.
  Com::HRESULT GetClassFactory(const Com::CLSID& clsid, Com::IClassFactory** factory);

  // Unloads each library that says it may go; returns how many are still loaded.
  std::size_t FreeUnusedLibraries();

  // The loaded library of `path`, or null.
  const ServerLibrary* Loaded(const std::string& path) const;

 private:
  Com::ShellRegistry& m_registry;
  std::map<std::string, std::unique_ptr<ServerLibrary>> m_libraries;  // by path
};

inline constexpr Com::HRESULT REGDB_E_CLASSNOTREG = Com::MakeHresult(0x80040154);
inline constexpr Com::HRESULT CO_E_DLLNOTFOUND = Com::MakeHresult(0x800401F8);
inline constexpr Com::HRESULT CO_E_ERRORINDLL = Com::MakeHresult(0x800401F9);

}  // namespace Host
