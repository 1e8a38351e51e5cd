/*
 * Runs one list window on a user-interface thread of its own. Resume starts the thread, OnStart
 * builds the window through the derived class's CreateListDialog and publishes it in m_dialog, and
 * OnExit destroys it before calling the exit handler. EndThread posts the quit and blocks until
 * the thread has ended.
 */
#include "manager/ui/ListWindowThread.h"

#include <utility>

#include "manager/ui/ResizableDialog.h"

namespace HVXUi {

CThreadDlgBaseList::CThreadDlgBaseList(UiKit::Desktop& desktop, IHVXManager& manager,
                                       IUserInterface::ListThreadExit onExit)
    : m_desktop(desktop), m_manager(manager), m_onExit(std::move(onExit)), m_thread(*this, "hvx-list-window") {}

CThreadDlgBaseList::~CThreadDlgBaseList() { EndThread(); }

void CThreadDlgBaseList::Resume() {
  m_thread.Start();
  m_started = true;
}

bool CThreadDlgBaseList::Post(const ThreadMessage& message) { return m_thread.Post(message); }

bool CThreadDlgBaseList::WaitForEnd(std::chrono::milliseconds timeout) {
  return !m_started || m_thread.WaitForEnd(timeout);
}

std::shared_ptr<CHVXDlgBaseList> CThreadDlgBaseList::GetDialog() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_dialog;
}

void CThreadDlgBaseList::EndThread() {
  m_thread.Post({UiKit::kQuitMessage, 0, 0});
  while (!m_thread.WaitForEnd(std::chrono::hours(1))) {
  }
}

void CThreadDlgBaseList::OnStart() {
  try {
    std::shared_ptr<CHVXDlgBaseList> dialog = CreateListDialog();
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Published before CreateModeless, so GetDialog can already give out an object whose window
      // does not exist yet.
      m_dialog = dialog;
    }
    dialog->CreateModeless();
    BringWindowToFront(*dialog);
  } catch (const std::exception&) {
    // No window: the thread ends at once.
    m_thread.Post({UiKit::kQuitMessage, 0, 0});
  }
}

void CThreadDlgBaseList::OnExit() {
  std::shared_ptr<CHVXDlgBaseList> dialog;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Moved out under the lock but destroyed outside it, so GetDialog gives null meanwhile instead
    // of waiting for the window's teardown.
    dialog = std::move(m_dialog);
  }
  if (dialog) {
    dialog->Destroy();
  }
  dialog.reset();
  if (m_onExit) {
    m_onExit(this);
  }
}

}  // namespace HVXUi
