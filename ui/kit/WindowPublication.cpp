/*
 * Forwards commands and close requests that arrive under a published title to the window's own
 * message queue. The handler only posts, so an answer of 1 means the message was queued, not that
 * it has run; 0 means it was dropped.
 */
#include "ui/kit/WindowPublication.h"

#include "platform/SystemError.h"
#include "ui/kit/Window.h"

namespace UiKit {

WindowPublication::WindowPublication(std::unique_ptr<Platform::PublishedWindow> published)
    : m_published(std::move(published)) {}

WindowPublication::~WindowPublication() = default;

DWORD WindowPublication::Publish(const std::shared_ptr<Window>& window, const std::wstring& title,
                                 std::unique_ptr<WindowPublication>& publication) {
  // The handler holds the window weakly, so a published title does not keep it alive.
  const std::weak_ptr<Window> target = window;
  auto handler = [target](const Platform::WindowMessage& message) -> std::int32_t {
    const std::shared_ptr<Window> reached = target.lock();
    if (!reached) {
      return 0;
    }
    switch (message.message) {
      case Platform::kWmCommand:
        // Only the id and the notification: the low 32 bits of wParam.
        return reached->Post({kCommandMessage, static_cast<std::uintptr_t>(message.wParam & 0xFFFFFFFFu), 0}) ? 1 : 0;
      case Platform::kWmClose: return reached->Post({kCloseMessage, 0, 0}) ? 1 : 0;
      default: return 0;
    }
  };
  std::unique_ptr<Platform::PublishedWindow> published;
  if (const DWORD error = Platform::PublishedWindow::Publish(title, std::move(handler), published);
      error != Platform::kErrorSuccess) {
    return error;
  }
  // Reached only on success: after an error the caller's `publication` still holds what it held
  // before.
  publication.reset(new WindowPublication(std::move(published)));
  return Platform::kErrorSuccess;
}

}  // namespace UiKit
