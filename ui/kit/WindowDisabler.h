#pragma once
// Keeps a window disabled for as long as the object lives: the person cannot use it while work it started
// runs elsewhere (a transfer, a download into a file). The window is enabled again however the scope is
// left, also by an exception.
//
// Any thread: on the window's own thread the window changes at once; from another thread the change is
// sent to the window's thread, which the caller waits for (serving what is sent to its own windows
// meanwhile, so two UI threads never wait for each other). A null window, a destroyed one or one whose
// thread has ended is left alone.

#include <memory>

#include "ui/kit/Window.h"

namespace UiKit {

// Enables or disables `window` from any thread, as above.
void SetWindowEnabled(const std::shared_ptr<Window>& window, bool enabled);

class WindowDisabler {
 public:
  explicit WindowDisabler(std::shared_ptr<Window> window);
  ~WindowDisabler();
  WindowDisabler(const WindowDisabler&) = delete;
  WindowDisabler& operator=(const WindowDisabler&) = delete;

 private:
  const std::shared_ptr<Window> m_window;
};

}  // namespace UiKit
