/*
 * Maps top-level windows to the browsers that serve them, so code that holds only some window's
 * address can reach the browser around it. SetBrowser keeps the map current, while BrowserHolding
 * walks the process's windows to find the holder and then looks it up. WindowBrowsers picks the
 * registry once per copy of this code, preferring the host's.
 */
#include "shell/com/ShellBrowser.h"

#include <map>
#include <mutex>

#include "platform/SharedLibrary.h"
#include "shell/com/WindowRegistry.h"

namespace Com {
namespace {

class BrowserRegistry final : public ShellBrowsers {
 public:
  void SetBrowser(const HostWindow& window, ShellBrowser* browser) override {
    std::lock_guard lock(m_lock);
    if (browser != nullptr) {
      m_browsers[&window] = browser;
    } else {
      m_browsers.erase(&window);
    }
  }

  ShellBrowser* BrowserHolding(const void* window) override {
    if (window == nullptr) {
      return nullptr;
    }
    const HostWindow* holder = nullptr;
    // The address is only compared with the windows listed, never dereferenced. The walk ends at
    // the first match, even when that top-level window's class is neither of the two accepted.
    ProcessWindows().EnumWindows([&](HostWindow& top) {
      bool found = &top == window;
      if (!found) {
        WindowRegistry::EnumChildWindows(top, [&](HostWindow& child) {
          found = &child == window;
          return !found;
        });
      }
      if (found && (top.GetClassName() == kExplorerWindowClass || top.GetClassName() == kCabinetWindowClass)) {
        holder = &top;
      }
      return !found;
    });
    // Locked only after the walk, so m_lock is not held while windows are listed. A null holder
    // finds nothing, because the keys are addresses of real windows.
    std::lock_guard lock(m_lock);
    const auto browser = m_browsers.find(holder);
    return browser != m_browsers.end() ? browser->second : nullptr;
  }

 private:
  std::mutex m_lock;
  std::map<const HostWindow*, ShellBrowser*> m_browsers;  // guarded by m_lock
};

}  // namespace

ShellBrowsers& WindowBrowsers() {
  // As ProcessWindows: the global scope holds the host program's export, never a library's own.
  static ShellBrowsers* const browsers = [] {
    using Getter = ShellBrowsers* (*)();
    if (const auto host = Platform::SymbolAs<Getter>(Platform::ProgramSymbol("HvxWindowBrowsers"))) {
      return host();
    }
    return HvxWindowBrowsers();
  }();
  return *browsers;
}

}  // namespace Com

Com::ShellBrowsers* HvxWindowBrowsers() {
  static Com::BrowserRegistry registry;
  return &registry;
}
