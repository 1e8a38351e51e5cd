#pragma once
// A library's module object: its classes and their factories, its resources and what registering it
// writes. One instance per library, made on first use by the library's entry points.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/com/Exports.h"
#include "shell/com/Guid.h"
#include "shell/com/Hresult.h"
#include "shell/com/Resources.h"
#include "shell/com/ScriptRegistrar.h"
#include "shell/com/ServerRegistration.h"
#include "shell/com/ShellRegistry.h"
#include "shell/com/Unknown.h"

// Defines a library's DllGetClassObject and DllCanUnloadNow from its module: `module` is a function that
// returns the library's ComModule.
#define HVX_COM_MODULE_EXPORTS(module)                                                                         \
  HVX_COM_EXPORT Com::HRESULT DllGetClassObject(const Com::CLSID& clsid, const Com::IID& iid, void** object) { \
    return Com::Guarded([&] { return module().GetClassObject(clsid, iid, object); });                          \
  }                                                                                                            \
  HVX_COM_EXPORT Com::HRESULT DllCanUnloadNow() {                                                              \
    return Com::Guarded([] { return module().CanUnloadNow(); });                                               \
  }

namespace Com {

struct ClassEntry {
  CLSID clsid;
  IClassFactory& (*factory)();  // &ClassFactory<T>::Instance
  unsigned registryScript = 0;  // the class's registration script; 0 for none
};

// Convenience for the object map: ClassEntryOf<CHVXPlusSynced>(kClsid, 203).
template <class T>
ClassEntry ClassEntryOf(const CLSID& clsid, unsigned registryScript) {
  return {clsid, []() -> IClassFactory& { return ClassFactory<T>::Instance(); }, registryScript};
}

struct ModuleDefinition {
  std::vector<ClassEntry> classes;
  ResourceTable resources;
  std::wstring appId;        // the application id's text (%APPID%); empty for none
  unsigned appIdScript = 0;  // registered before and unregistered after the classes; 0 for none
  std::optional<TypeLibraryInfo> typeLibrary;
};

class ComModule {
 public:
  explicit ComModule(ModuleDefinition definition);

  // DllGetClassObject: the factory of `clsid` asked for `iid`; CLASS_E_CLASSNOTAVAILABLE for a class the
  // module does not have.
  HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** object) const;
  // DllCanUnloadNow: S_OK when no object, factory reference or server lock of the module is alive.
  HRESULT CanUnloadNow() const;

  // The registry the module registers into, in the mode DllInstall chose (made on first use).
  ShellRegistry& Registry();
  // %MODULE% (the library's path), %APPID% when the module has one.
  Replacements GetReplacements() const;
  // The registration scripts (application id first, then each class's) and the type library.
  HRESULT RegisterServer();
  // Each class's script, the type library, then the application id's script. Continues past failures and
  // returns the first.
  HRESULT UnregisterServer();

  // The text of string `id` with the edition's product name.
  std::wstring LoadString(unsigned id) const;
  const ResourceTable& Resources() const { return m_definition.resources; }

 private:
  const ModuleDefinition m_definition;
  std::once_flag m_registryOnce;
  std::unique_ptr<ShellRegistry> m_registry;
};

// DllInstall: `commandLine` equal to "user" (ignoring case; not merely starting with it) first switches
// `registry` to per-user mode. `install` false: `unregister`. True: `register`; when it fails, `unregister`
// runs and the failure is returned.
HRESULT InstallServer(ShellRegistry& registry, bool install, const wchar_t* commandLine,
                      const std::function<HRESULT()>& register_, const std::function<HRESULT()>& unregister);

// The full path of the library (or program) this code is linked into.
std::wstring ModuleFileName();
// GetModuleFileNameW into a caller's buffer of `size` characters: the path and a NUL; a path that does not
// fit is cut to size - 1 characters and a NUL, and the result is `size`. Returns the characters written
// without the NUL otherwise; 0 for a zero-size buffer or when the path is unknown.
DWORD CopyModuleFileName(wchar_t* buffer, DWORD size);

}  // namespace Com
