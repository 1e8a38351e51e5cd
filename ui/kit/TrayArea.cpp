/*
 * Holds the desktop's icons in one list under a mutex, where owner and id together identify an
 * icon. Each change edits the list under the lock, releases it and then tells the single listener.
 * Clicks and restarts travel the other way, as messages posted to the windows through the host.
 */
#include "ui/kit/TrayArea.h"

#include <algorithm>
#include <optional>

#include "ui/kit/Window.h"

namespace UiKit {

void TrayArea::SetListener(Listener listener) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_listener = std::move(listener);
}

void TrayArea::Changed() {
  Listener listener;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The listener is copied under the lock and called outside it, so it may call Icons() without
    // locking the mutex twice. A listener just replaced on another thread can therefore still get
    // one last call.
    listener = m_listener;
  }
  if (listener) {
    listener();
  }
}

bool TrayArea::Add(const TrayIconState& icon) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const bool taken = std::any_of(m_icons.begin(), m_icons.end(), [&](const TrayIconState& shown) {
      return shown.owner == icon.owner && shown.id == icon.id;
    });
    if (taken) {
      return false;
    }
    m_icons.push_back(icon);
  }
  Changed();
  return true;
}

bool TrayArea::Modify(const TrayIconState& icon) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto shown = std::find_if(m_icons.begin(), m_icons.end(), [&](const TrayIconState& candidate) {
      return candidate.owner == icon.owner && candidate.id == icon.id;
    });
    if (shown == m_icons.end()) {
      return false;
    }
    *shown = icon;
  }
  Changed();
  return true;
}

bool TrayArea::Delete(WindowId owner, unsigned id) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto removed = std::remove_if(m_icons.begin(), m_icons.end(), [&](const TrayIconState& candidate) {
      return candidate.owner == owner && candidate.id == id;
    });
    if (removed == m_icons.end()) {
      return false;
    }
    m_icons.erase(removed, m_icons.end());
  }
  Changed();
  return true;
}

std::vector<TrayIconState> TrayArea::Icons() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_icons;
}

bool TrayArea::Click(WindowId owner, unsigned id, TrayMouse mouse) {
  std::optional<TrayIconState> clicked;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const TrayIconState& icon : m_icons) {
      if (icon.owner == owner && icon.id == id) {
        clicked = icon;
      }
    }
  }
  // The post happens after the lock is released. A right click on icon 7 arrives with wParam 7 and
  // lParam 0x0205.
  return clicked && m_host.Post(owner, {clicked->callbackMessage, clicked->id, mouse});
}

void TrayArea::Restart() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The list is emptied before any window is told; the other way round, an icon quickly added
    // again on its owner's thread would be wiped.
    m_icons.clear();
  }
  Changed();
  const unsigned created = m_host.RegisterMessage(kTaskbarCreatedMessage);
  for (const std::shared_ptr<Window>& window : m_host.TopLevelWindows()) {
    window->Post({created, 0, 0});
  }
}

}  // namespace UiKit
