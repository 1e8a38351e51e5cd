/*
 * Holds the desktop services shared by the whole process and offers small helpers that go through
 * them. GetDesktopServices creates the headless implementation on first use unless
 * SetDesktopServices has installed another one before. Both guard the shared pointer with one
 * mutex but hand out a shared_ptr, so calls on the services run outside the lock and a question
 * waiting for its answer does not block other threads here.
 */
#include "ipc/DesktopServices.h"

#include <cstdio>
#include <mutex>

#include "common/Text.h"
#include "common/VisibleText.h"
#include "ipc/AppStrings.h"

namespace {

constexpr size_t kMaxWindowTitleLength = 10340;

class HeadlessDesktopServices final : public IDesktopServices {
 public:
  explicit HeadlessDesktopServices(std::function<void(const std::wstring&)> log) : m_log(std::move(log)) {}

  std::wstring GetWindowTitle(WindowHandle, size_t) override { return {}; }
  void SetWindowTitle(WindowHandle, const std::wstring&) override {}
  bool AskYesNo(WindowHandle, const std::wstring& text, const std::wstring& caption) override {
    // An empty std::function throws when called, so a missing log is skipped and the answer is
    // still No.
    if (m_log) {
      m_log(caption + L": " + text + L" (no desktop: answered No)");
    }
    return false;
  }
  void ShowErrorBox(WindowHandle, const std::wstring& text, const std::wstring& caption) override {
    if (m_log) {
      m_log(caption + L": " + text);
    }
  }
  bool SetClipboardBytes(WindowHandle, const void*, size_t, unsigned) override { return false; }
  void AllowForeground(std::uint32_t) override {}

 private:
  std::function<void(const std::wstring&)> m_log;
};

// Error boxes without a desktop show there: their texts quote names and the service, which may hold anything.
void LogToStandardError(const std::wstring& line) {
  // The line is an argument of "%s", so percent signs in a quoted name are not read as directives.
  std::fprintf(stderr, "%s\n", Common::ToUtf8(Common::VisibleLines(line, L"  ")).c_str());
}

std::mutex g_servicesMutex;
std::shared_ptr<IDesktopServices> g_services;  // guarded by g_servicesMutex; null until first use

}  // namespace

std::shared_ptr<IDesktopServices> CreateHeadlessDesktopServices(std::function<void(const std::wstring&)> log) {
  return std::make_shared<HeadlessDesktopServices>(std::move(log));
}

std::shared_ptr<IDesktopServices> GetDesktopServices() {
  std::lock_guard<std::mutex> lock(g_servicesMutex);
  // Tested under the lock, so that racing first callers get the same object.
  if (!g_services) {
    g_services = CreateHeadlessDesktopServices(LogToStandardError);
  }
  return g_services;
}

std::shared_ptr<IDesktopServices> SetDesktopServices(std::shared_ptr<IDesktopServices> services) {
  std::lock_guard<std::mutex> lock(g_servicesMutex);
  // Null when nothing was installed or asked for yet; passing that null back later installs a
  // headless default again.
  std::shared_ptr<IDesktopServices> previous = std::move(g_services);
  g_services = services ? std::move(services) : CreateHeadlessDesktopServices(LogToStandardError);
  return previous;
}

void PrefixWindowTitle(WindowHandle window) {
  // One pointer serves both calls, so title and change go to the same implementation even if
  // another is installed in between.
  std::shared_ptr<IDesktopServices> services = GetDesktopServices();
  std::wstring title = services->GetWindowTitle(window, kMaxWindowTitleLength);
  // The headless services end here, as their titles are empty.
  if (title.empty()) {
    return;
  }
  services->SetWindowTitle(window, LoadAppString(kStrProductName) + L" - " + title);
}

bool ConfirmBox(WindowHandle owner, const std::wstring& text) {
  return GetDesktopServices()->AskYesNo(owner, text, LoadAppString(kStrProductName));
}

bool CopyToClipboard(WindowHandle window, const void* bytes, size_t length, unsigned format) {
  return GetDesktopServices()->SetClipboardBytes(window, bytes, length, format);
}
