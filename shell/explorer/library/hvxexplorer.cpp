// hvxexplorer's entry points: the shell loads the library, asks it for the root folder's class factory,
// and registers it.

#include "shell/com/Exports.h"
#include "shell/com/Module.h"
#include "shell/explorer/ExplorerModule.h"

HVX_COM_MODULE_EXPORTS(Explorer::ExplorerModule)

HVX_COM_EXPORT Com::HRESULT DllRegisterServer() {
  return Com::Guarded([] { return Explorer::RegisterExplorer(); });
}

HVX_COM_EXPORT Com::HRESULT DllUnregisterServer() {
  return Com::Guarded([] { return Explorer::UnregisterExplorer(); });
}
