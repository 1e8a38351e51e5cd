#include "ipc/Display.h"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "ipc/AppStrings.h"
#include "platform/ThreadName.h"

namespace {

// The thread of one asynchronous error box: it lives exactly as long as its box.
class CHVXErrorThread {
 public:
  CHVXErrorThread(WindowHandle owner, std::wstring message) : m_owner(owner), m_message(std::move(message)) {}

  // Starts the thread, which owns the object from then on. False when no thread could be started.
  static bool Start(WindowHandle owner, const std::wstring& message) {
    auto box = std::make_unique<CHVXErrorThread>(owner, message);
    try {
      std::thread([box = std::move(box)] { box->Run(); }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

 private:
  void Run() {
    Platform::SetCurrentThreadName("error-box");
    try {
      ShowError(m_owner, m_message);
    } catch (...) {
      // The notify handler failed: this thread has nobody to pass that on to.
    }
  }

  const WindowHandle m_owner;
  const std::wstring m_message;
};

}  // namespace

void HVXDisplay::ShowError(WindowHandle owner, const std::wstring& text) {
  Notify(CHVXReqLogEvent::Event::ForErrorDisplay(text));
  GetDesktopServices()->ShowErrorBox(owner, text, LoadAppString(kStrProductName));
}

void HVXDisplay::ShowErrorAsync(WindowHandle owner, const std::wstring& text) { CHVXErrorThread::Start(owner, text); }

void HVXDisplay::Notify(const CHVXReqLogEvent::Event& event) {
  std::lock_guard lock(m_lock);
  if (m_handler) {
    m_handler->OnEvent(*this, event);
  }
}

void HVXDisplay::SetNotifyHandler(std::shared_ptr<NotifyHandler> handler) {
  std::lock_guard lock(m_lock);
  m_handler = std::move(handler);
}

void ShowError(WindowHandle owner, const std::wstring& text) { HVXDisplay::instance()->ShowError(owner, text); }

void ShowErrorAsync(WindowHandle owner, const std::wstring& text) {
  HVXDisplay::instance()->ShowErrorAsync(owner, text);
}
