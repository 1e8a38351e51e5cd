#pragma once
// Keeps a window of the user interface disabled for as long as the object lives (a shell window that
// started a transfer job, while the job runs) and enables it again however the scope is left.
// IUserInterface::EnableWindow decides what the handle names; kNoWindow is passed through and changes
// nothing.

#include "manager/core/UserInterface.h"

namespace HVXUi {

class WindowDisabler {
 public:
  WindowDisabler(IUserInterface& ui, WindowHandle window) : m_ui(ui), m_window(window) {
    m_ui.EnableWindow(m_window, false);
  }
  ~WindowDisabler() { m_ui.EnableWindow(m_window, true); }
  WindowDisabler(const WindowDisabler&) = delete;
  WindowDisabler& operator=(const WindowDisabler&) = delete;

 private:
  IUserInterface& m_ui;
  const WindowHandle m_window;
};

}  // namespace HVXUi
