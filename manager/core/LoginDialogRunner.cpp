/*
 * Turns a login message into a dialog on a thread of its own; m_open, set under the lock before
 * the thread starts and reset at its end, keeps a second message from opening another.
 */
#include "manager/core/LoginDialogRunner.h"

#include "common/CrashCallStack.h"
#include "platform/ThreadName.h"

namespace HVXUi {

LoginDialogRunner::~LoginDialogRunner() { Join(); }

bool LoginDialogRunner::OnMessage(const ThreadMessage& message) {
  if (message.message != kShowLogin && message.message != kShowLoginWhileWaiting) {
    return false;
  }
  bool alreadyOpen = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    alreadyOpen = m_open;
    m_open = true;
  }
  if (alreadyOpen) {
    m_host.ReleaseLoginWaiters();
    return true;
  }
  // The previous dialog has ended; its thread only has to be collected.
  if (m_thread.joinable()) {
    // Assigning to a std::thread that is still joinable would terminate the process, so the ended
    // thread is joined first.
    m_thread.join();
  }
  m_thread = std::thread([this] {
    Platform::SetCurrentThreadName("login-dialog");
    Common::InstallCrashHandler();
    m_dialog(m_host);
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = false;
  });
  return true;
}

void LoginDialogRunner::Join() {
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

bool LoginDialogRunner::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_open;
}

}  // namespace HVXUi
