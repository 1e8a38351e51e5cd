/*
 * Class ids are all parsed before anything is created, so a malformed one returns 2 with no
 * library loaded. The notice sink and the terminal UI go into the site first and the objects are
 * created after them, so what a library raises while it starts is already printed. Input lines are
 * read and dropped. A failed creation skips that wait but runs the same teardown.
 */
#include "shell/host/WatchCommand.h"

#include <mutex>

#include "platform/TextCodec.h"
#include "shell/com/ChangeNotify.h"
#include "shell/com/ComRef.h"
#include "shell/com/ShellSite.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/UiService.h"
#include "shell/host/ServerHost.h"

namespace Host {

namespace {

class PrintingSink final : public Com::ChangeNoticeSink {
 public:
  explicit PrintingSink(std::ostream& out) : m_out(out) {}
  void OnChangeNotice(const Com::ChangeNotice& notice) override {
    m_out << Com::ChangeNoticeText(notice) + "\n" << std::flush;  // one write per line
  }

 private:
  // Held by reference: the stream must outlive the sink, which RunWatchCommand uninstalls before
  // it returns.
  std::ostream& m_out;
};

}  // namespace

int RunWatchCommand(const std::vector<std::string>& arguments, Com::ShellRegistry& registry, std::istream& in,
                    std::ostream& out, std::ostream& err) {
  std::vector<Com::CLSID> classes;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::optional<Com::CLSID> clsid = Com::ParseGuid(Platform::DecodeUtf8Lenient(arguments[i]));
    if (!clsid) {
      err << "hvxshell: not a class id: " << arguments[i] << "\n";
      return 2;
    }
    classes.push_back(*clsid);
  }

  Com::ShellSite& site = Com::Site();
  site.Notices().InstallSink(std::make_shared<PrintingSink>(out));
  site.InstallUi(std::make_shared<Com::TerminalUi>(&out, nullptr));

  int result = 0;
  ServerHost host(registry);
  std::vector<Com::ComRef<Com::IUnknown>> objects;
  for (const Com::CLSID& clsid : classes) {
    Com::ComRef<Com::IClassFactory> factory;
    Com::HRESULT hr = host.GetClassFactory(clsid, factory.Put());
    Com::ComRef<Com::IUnknown> object;
    // Both steps share hr, so a failed lookup skips the call through the empty factory and reaches
    // the same message.
    if (Com::Succeeded(hr)) {
      hr = factory->CreateInstance(nullptr, Com::IID_IUnknown, reinterpret_cast<void**>(object.Put()));
    }
    if (Com::Failed(hr)) {
      err << "hvxshell: cannot create " << Platform::EncodeUtf8(Com::FormatGuid(clsid)) << ": " << Com::HresultText(hr)
          << "\n";
      result = 1;
      break;
    }
    objects.push_back(std::move(object));
  }

  if (result == 0) {
    err << "hvxshell: watching change notices until the end of input\n";
    for (std::string line; std::getline(in, line);) {
    }
  }
  // Releasing runs library code, so it comes before the libraries are freed and while the sink can
  // still print what it raises.
  objects.clear();
  site.Notices().WaitUntilDelivered();  // what was raised before the end is printed
  site.Notices().InstallSink(nullptr);
  site.InstallUi(nullptr);
  host.FreeUnusedLibraries();
  return result;
}

}  // namespace Host
