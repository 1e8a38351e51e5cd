// A library built as the shell extension is (its own copies of the shell core and the pipe code, only the
// entry points exported) whose one class starts an add through the client of the manager.

#include "shell/com/Exports.h"
#include "shell/com/Module.h"
#include "shell/shlext/ShellExtClientManager.h"
#include "shell/shlext/tests/library/TestShlext.h"

namespace {

class CTestShlext final : public Com::ComClass<CTestShlext, ITestShlext> {
 public:
  Com::HRESULT StartAdd(const wchar_t* path, std::int32_t mode) override {
    return Com::Guarded([&] {
      CHVXShellExtClientManager::Instance()->StartAddMirror(path, mode);
      return Com::S_OK;
    });
  }
};

Com::ComModule& Module() {
  static Com::ComModule module([] {
    Com::ModuleDefinition definition;
    definition.classes = {Com::ClassEntryOf<CTestShlext>(kTestShlextClsid, 0)};
    return definition;
  }());
  return module;
}

}  // namespace

HVX_COM_MODULE_EXPORTS(Module)
