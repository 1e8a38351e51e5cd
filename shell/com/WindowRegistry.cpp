#include "shell/com/WindowRegistry.h"

#include <algorithm>

#include "platform/CurrentProcess.h"
#include "platform/SharedLibrary.h"

// Exported by a host (see host_exports.list), hidden in a library like all of this code.
extern "C" __attribute__((visibility("default"))) Com::WindowRegistry* HvxProcessWindows() {
  static Com::WindowRegistry registry;
  return &registry;
}

namespace Com {
namespace {

// Removes the window `window` from `windows`; false when it is not there.
bool RemoveFrom(std::vector<std::shared_ptr<HostWindow>>& windows, const HostWindow& window) {
  const auto found = std::find_if(windows.begin(), windows.end(),
                                  [&window](const std::shared_ptr<HostWindow>& w) { return w.get() == &window; });
  if (found == windows.end()) {
    return false;
  }
  windows.erase(found);
  return true;
}

}  // namespace

HostWindow::HostWindow(std::wstring className, std::wstring title)
    : m_className(std::move(className)),
      m_treeView(m_className == kTreeViewClass ? std::make_unique<TreeViewModel>() : nullptr),
      m_title(std::move(title)) {}

std::wstring HostWindow::GetTitle() const {
  std::lock_guard lock(m_lock);
  return m_title;
}

void HostWindow::SetTitle(std::wstring title) {
  std::lock_guard lock(m_lock);
  m_title = std::move(title);
}

int HostWindow::GetProcessId() const { return Platform::GetCurrentProcessId(); }

std::shared_ptr<HostWindow> HostWindow::AddChild(std::wstring className, std::wstring title) {
  auto child = std::make_shared<HostWindow>(std::move(className), std::move(title));
  std::lock_guard lock(m_lock);
  m_children.push_back(child);
  return child;
}

bool HostWindow::RemoveChild(const HostWindow& child) {
  std::lock_guard lock(m_lock);
  return RemoveFrom(m_children, child);
}

std::vector<std::shared_ptr<HostWindow>> HostWindow::GetChildren() const {
  std::lock_guard lock(m_lock);
  return m_children;
}

std::shared_ptr<HostWindow> WindowRegistry::CreateWindow(std::wstring className, std::wstring title) {
  auto window = std::make_shared<HostWindow>(std::move(className), std::move(title));
  std::lock_guard lock(m_lock);
  m_windows.push_back(window);
  return window;
}

bool WindowRegistry::DestroyWindow(const HostWindow& window) {
  std::lock_guard lock(m_lock);
  return RemoveFrom(m_windows, window);
}

bool WindowRegistry::EnumWindows(const WindowCallback& callback) const {
  std::vector<std::shared_ptr<HostWindow>> windows;
  {
    std::lock_guard lock(m_lock);
    windows = m_windows;
  }
  return std::all_of(windows.begin(), windows.end(),
                     [&callback](const std::shared_ptr<HostWindow>& window) { return callback(*window); });
}

bool WindowRegistry::EnumChildWindows(const HostWindow& parent, const WindowCallback& callback) {
  for (const std::shared_ptr<HostWindow>& child : parent.GetChildren()) {
    if (!callback(*child) || !EnumChildWindows(*child, callback)) {
      return false;
    }
  }
  return true;
}

WindowRegistry& ProcessWindows() {
  // The global scope holds the host program's exports, never a library's own (loaded RTLD_LOCAL, exporting
  // only its entry points), so every copy of this code finds the host's registry when there is a host.
  static WindowRegistry* const registry = [] {
    using Getter = WindowRegistry* (*)();
    if (const auto hosts = Platform::SymbolAs<Getter>(Platform::ProgramSymbol("HvxProcessWindows"))) {
      return hosts();
    }
    return HvxProcessWindows();
  }();
  return *registry;
}

}  // namespace Com
