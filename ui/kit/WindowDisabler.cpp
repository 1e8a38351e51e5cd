/*
 * Turns a window off and on again around a scope, with both ends going through one function that
 * picks the route by thread.
 */
#include "ui/kit/WindowDisabler.h"

#include <utility>

#include "ui/kit/MessageQueue.h"

namespace UiKit {

void SetWindowEnabled(const std::shared_ptr<Window>& window, bool enabled) {
  if (!window || window->IsDestroyed()) {
    return;
  }
  // Enable throws ExWrongThread on any other thread, hence the message sent below.
  if (window->IsOwnedByCurrentThread()) {
    window->Enable(enabled);
    return;
  }
  MessageQueue::Send(window, {kSetEnabledMessage, enabled ? 1u : 0u, 0});
}

WindowDisabler::WindowDisabler(std::shared_ptr<Window> window) : m_window(std::move(window)) {
  SetWindowEnabled(m_window, false);
}

WindowDisabler::~WindowDisabler() { SetWindowEnabled(m_window, true); }

}  // namespace UiKit
