/*
 * Makes the library's module on first use and writes or removes what the library registers. Both
 * registration calls take the registry from that module, so either of them may be the call that
 * creates it. Each also makes a short-lived root node, because the namespace functions take the
 * node itself.
 */
#include "shell/explorer/ExplorerModule.h"

#include "shell/com/ManagerStart.h"
#include "shell/com/ShellDesktopServices.h"
#include "shell/explorer/RootNode.h"
#include "shell/nsekit/Registrar.h"

namespace Explorer {

Com::ComModule& ExplorerModule() {
  static Com::ComModule module([] {
    Com::InstallShellDesktopServices();
    Com::ModuleDefinition definition;
    definition.classes = {Com::ClassEntryOf<ChvxnsextRoot>(kRootClsid, 0)};
    definition.resources = ExplorerResources();
    return definition;
  }());
  return module;
}

Com::HRESULT RegisterExplorer() {
  Com::ShellRegistry& registry = ExplorerModule().Registry();
  const bool classRegistered = Com::RegisterServerClass(registry, kRootClsid, kRootProgId, Com::ModuleFileName()) == 0;
  Com::ComRef<ChvxnsextRoot> root(new ChvxnsextRoot());
  NSEKit::RegisterNamespace(registry, *root.Get());
  // The namespace is written whether or not the class was, but the install folder is recorded only
  // after the class writes succeeded.
  if (classRegistered) {
    // The tree starts the manager when none runs: installing the library says where the manager is.
    Com::RecordInstallFolder(Com::InstallFolderCandidates(Com::ModuleFileName(), HVX_MANAGER_FROM_LIBRARY));
  }
  return classRegistered ? Com::S_OK : Com::SELFREG_E_CLASS;
}

Com::HRESULT UnregisterExplorer() {
  Com::ShellRegistry& registry = ExplorerModule().Registry();
  Com::ComRef<ChvxnsextRoot> root(new ChvxnsextRoot());
  NSEKit::UnregisterNamespace(registry, *root.Get());
  return Com::UnregisterServerClass(registry, kRootClsid, kRootProgId) == 0 ? Com::S_OK : Com::SELFREG_E_CLASS;
}

}  // namespace Explorer
