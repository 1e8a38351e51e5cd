// hvxshlext's entry points: the shell loads the library, asks it for the overlay identifiers and the folder
// menu, and registers it.

#include "shell/com/Exports.h"
#include "shell/com/Module.h"
#include "shell/shlext/ShlextModule.h"

HVX_COM_MODULE_EXPORTS(Shlext::ShlextModule)

HVX_COM_EXPORT Com::HRESULT DllRegisterServer() {
  return Com::Guarded([] { return Shlext::RegisterShlext(); });
}

HVX_COM_EXPORT Com::HRESULT DllUnregisterServer() {
  return Com::Guarded([] { return Shlext::UnregisterShlext(); });
}

HVX_COM_EXPORT Com::HRESULT DllInstall(Com::BOOL install, const wchar_t* commandLine) {
  return Com::Guarded([&] {
    return Com::InstallServer(Shlext::ShlextModule().Registry(), install != 0, commandLine, Shlext::RegisterShlext,
                              Shlext::UnregisterShlext);
  });
}
