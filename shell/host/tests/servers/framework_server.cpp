// A test server registered the way the namespace extension is: the framework's class registration with a
// program id, whose failure is SELFREG_E_CLASS, and further class values written in a guard that
// swallows their failures.

#include "shell/com/Exports.h"
#include "shell/com/Module.h"
#include "shell/host/tests/servers/Messenger.h"

namespace {

constexpr Com::CLSID kClsid = Com::GuidLiteral("{" HVX_TEST_SERVER_CLSID "}");
constexpr wchar_t kProgId[] = L"Quorlane.TestFolder";

Com::ComModule& Module() {
  static Com::ComModule module([] {
    Com::ModuleDefinition definition;
    definition.classes = {Com::ClassEntryOf<CTestMessenger>(kClsid, 0)};
    return definition;
  }());
  return module;
}

}  // namespace

Com::ComModule& TestServerModule() { return Module(); }

HVX_COM_MODULE_EXPORTS(Module)

HVX_COM_EXPORT Com::HRESULT DllRegisterServer() {
  return Com::Guarded([] {
    Com::ShellRegistry& registry = Module().Registry();
    if (Com::RegisterServerClass(registry, kClsid, kProgId, Com::ModuleFileName()) != 0) {
      return Com::SELFREG_E_CLASS;
    }
    const std::wstring classKey = L"CLSID\\" + Com::FormatGuid(kClsid);
    registry.SetString(Com::ShellRoot::ClassesRoot, classKey + L"\\InProcServer32", L"ThreadingModel", L"Both");
    registry.SetDword(Com::ShellRoot::ClassesRoot, classKey + L"\\ShellFolder", L"Attributes", 0xA8000000u);
    return Com::S_OK;
  });
}

HVX_COM_EXPORT Com::HRESULT DllUnregisterServer() {
  return Com::Guarded([] {
    return Com::UnregisterServerClass(Module().Registry(), kClsid, kProgId) == 0 ? Com::S_OK : Com::SELFREG_E_CLASS;
  });
}
