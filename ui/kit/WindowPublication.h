#pragma once
// A window that other processes of the same user can reach: published under a title (the window locator,
// platform/WindowLocator.h), it takes the commands they post and runs them on its own thread.
//
// What another process sends is input from outside: only a command (its id and notification; lParam, a
// control of the sender's, means nothing here and is dropped) and the close are passed on, posted to the
// window's thread, never run on the locator's. Anything else is answered 0 and dropped.

#include <memory>
#include <string>

#include "platform/Types.h"
#include "platform/WindowLocator.h"

namespace UiKit {

class Window;

class WindowPublication {
 public:
  // Publishes `window` under `title`. Returns 0 and sets `publication`, or the locator's error (231 when
  // another process publishes that title). Any thread.
  static DWORD Publish(const std::shared_ptr<Window>& window, const std::wstring& title,
                       std::unique_ptr<WindowPublication>& publication);
  // Withdraws the title: other processes no longer find the window.
  ~WindowPublication();
  WindowPublication(const WindowPublication&) = delete;
  WindowPublication& operator=(const WindowPublication&) = delete;

 private:
  explicit WindowPublication(std::unique_ptr<Platform::PublishedWindow> published);

  std::unique_ptr<Platform::PublishedWindow> m_published;
};

}  // namespace UiKit
