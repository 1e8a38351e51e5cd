// A test server that uses what the host lends its libraries, from its own copies of the shell core: when
// the host creates its object, it raises change notices (one flushed, one under a lock of its own), puts a
// data object with a private format on the clipboard, and asks a question whose answer it reports as one
// more notice; the question goes through the shared helpers' desktop services, which the library installs.

#include <mutex>

#include "shell/com/ChangeNotify.h"
#include "shell/com/Clipboard.h"
#include "shell/com/DataObject.h"
#include "shell/com/Exports.h"
#include "shell/com/Module.h"
#include "shell/com/ShellDesktopServices.h"

namespace {

constexpr Com::CLSID kClsid = Com::GuidLiteral("{" HVX_TEST_SERVER_CLSID "}");

class CSiteUser final : public Com::ComClass<CSiteUser, Com::IUnknown> {
 public:
  CSiteUser() {
    // The last character is the byte 0xFF of a file name that is not UTF-8.
    Com::SHChangeNotify(Com::SHCNE_UPDATEDIR, Com::SHCNF_PATHW | Com::SHCNF_FLUSH, L"/watched/folder\xDCFF", nullptr);
    {
      Com::NoticeSafeLock lock(m_mutex);
      Com::SHChangeNotify(Com::SHCNE_UPDATEITEM, Com::SHCNF_PATHW | Com::SHCNF_FLUSH, L"/watched/item", nullptr);
    }
    const Com::CLIPFORMAT entries = Com::RegisterClipboardFormatW(L"HVXZAVIDAZI_ENTRIES_DATA_FORMAT");
    Com::ComRef<Com::DataObject> object = Com::DataObject::Create();
    Com::SetFormatText(object.Get(), entries, L"/Folder|fs1|/a/|x|");
    Com::OleSetClipboard(object.Get());
    // Through the shared helper, as the libraries' code asks, captioned with the product name.
    Com::InstallShellDesktopServices();
    const bool yes = ConfirmBox(kNoWindow, L"Keep watching?");
    Com::SHChangeNotify(Com::SHCNE_CREATE, Com::SHCNF_PATHW | Com::SHCNF_FLUSHNOWAIT,
                        yes ? L"/answered/yes" : L"/answered/no", nullptr);
  }

 private:
  std::mutex m_mutex;
};

Com::ComModule& Module() {
  static Com::ComModule module([] {
    Com::ModuleDefinition definition;
    definition.classes = {Com::ClassEntryOf<CSiteUser>(kClsid, 0)};
    return definition;
  }());
  return module;
}

}  // namespace

HVX_COM_MODULE_EXPORTS(Module)
