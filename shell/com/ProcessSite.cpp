// The process's own site: the services a site holds, made when the program exports no site of its own.

#include <mutex>
#include <vector>

#include "platform/SharedLibrary.h"
#include "shell/com/ChangeNotify.h"
#include "shell/com/Clipboard.h"
#include "shell/com/ShellSite.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/UiService.h"

namespace Com {

namespace {

class ProcessSite final : public ShellSite {
 public:
  ChangeNoticeHub& Notices() override { return m_notices; }
  Com::Clipboard& Clipboard() override { return m_clipboard; }
  UiService& Ui() override {
    std::lock_guard lock(m_mutex);
    return *m_ui;  // services once installed stay alive with the site (m_installed)
  }
  void InstallUi(std::shared_ptr<UiService> ui) override {
    std::lock_guard lock(m_mutex);
    if (!ui) {
      ui = m_nobody;
    }
    m_installed.push_back(ui);
    m_ui = ui.get();
  }

 private:
  std::mutex m_mutex;
  std::shared_ptr<UiService> m_nobody = std::make_shared<TerminalUi>(nullptr, nullptr);
  // Guarded by m_mutex. Every service ever installed is kept: a box may still be asked on one that was
  // replaced.
  std::vector<std::shared_ptr<UiService>> m_installed{m_nobody};
  UiService* m_ui = m_nobody.get();
  ProcessClipboard m_clipboard;
  ChangeNoticeDispatcher m_notices;  // last member: destroyed first, delivering what is queued
};

ProcessSite& OwnSite() {
  static ProcessSite site;
  return site;
}

}  // namespace

ShellSite& Site() {
  static ShellSite* const site = [] {
    using Lookup = ShellSite* (*)();
    auto programSite = Platform::SymbolAs<Lookup>(Platform::ProgramSymbol("HvxShellSite"));
    ShellSite* found = programSite != nullptr ? programSite() : nullptr;
    return found != nullptr ? found : static_cast<ShellSite*>(&OwnSite());
  }();
  return *site;
}

}  // namespace Com

Com::ShellSite* HvxShellSite() { return &Com::OwnSite(); }
