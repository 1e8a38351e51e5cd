#pragma once
// A child window that runs a function on the thread of the window it is a child of: how the list windows'
// tests reach a window's own thread.

#include <cstdint>
#include <functional>

#include "ui/kit/Window.h"

namespace ManagerUiTests {

class CallProbe final : public UiKit::Window {
 public:
  CallProbe() : UiKit::Window(L"Probe") {}

  // Runs `run` on the window's thread and returns once it ran; false when the window did not take it.
  bool RunOnItsThread(const std::function<void()>& run) {
    return Send({kRunMessage, 0, reinterpret_cast<std::intptr_t>(&run)}) == 1;
  }

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message == kRunMessage) {
      (*reinterpret_cast<const std::function<void()>*>(message.lParam))();
      return 1;
    }
    return UiKit::Window::WindowProc(message);
  }

 private:
  static constexpr unsigned kRunMessage = UiKit::kUserMessage + 77;
};

}  // namespace ManagerUiTests
