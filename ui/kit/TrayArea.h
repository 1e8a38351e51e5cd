#pragma once
// The tray: the icons the desktop's panel shows for the programs, one area per desktop. The icon a window
// keeps there is a TrayIcon (Tray.h).
//
// A window adds its icon with a callback message; the panel reports the person's clicks on the icon to the
// window as that message (wParam the icon's id, lParam the mouse message). When the panel restarts it has
// lost every icon: it posts the registered message "TaskbarCreated" to every top-level window, and each
// icon adds itself again.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/kit/Message.h"
#include "ui/kit/Resources.h"

namespace UiKit {

class Window;

// The mouse messages a tray icon's callback carries in lParam.
enum TrayMouse : std::intptr_t {
  kTrayLeftButtonUp = 0x0202,
  kTrayLeftDoubleClick = 0x0203,
  kTrayRightButtonUp = 0x0205,
  kTrayMiddleButtonUp = 0x0208,
};

// The name of the message the panel posts when it restarted.
inline constexpr wchar_t kTaskbarCreatedMessage[] = L"TaskbarCreated";

// One icon as the panel shows it.
struct TrayIconState {
  WindowId owner = kNoWindowId;
  unsigned id = 0;
  unsigned callbackMessage = 0;
  int icon = 0;  // a resource id
  std::wstring tip;
  // The menu as it would open now (empty: none), for a panel that opens it itself, and the mouse message
  // of the owner's click action (0: none).
  std::vector<MenuItem> menu;
  std::intptr_t clickMouse = 0;

  friend bool operator==(const TrayIconState&, const TrayIconState&) = default;
};

// What the tray asks of the desktop it belongs to (Desktop.h).
class TrayHost {
 public:
  // Posts `message` to window `id`; false when it is gone or its thread has ended.
  virtual bool Post(WindowId id, const Message& message) = 0;
  // The number of the message registered under `name`.
  virtual unsigned RegisterMessage(const std::wstring& name) = 0;
  // The top-level windows that are not destroyed.
  virtual std::vector<std::shared_ptr<Window>> TopLevelWindows() const = 0;

 protected:
  ~TrayHost() = default;
};

// The panel's icons. Any thread.
class TrayArea {
 public:
  // Told of every change of the icons (the presenter's panel icon); on the changing thread: return at once.
  using Listener = std::function<void()>;

  explicit TrayArea(TrayHost& host) : m_host(host) {}

  void SetListener(Listener listener);
  // False when the owner already has an icon of that id (Add), or has none (Modify, Delete).
  bool Add(const TrayIconState& icon);
  bool Modify(const TrayIconState& icon);
  bool Delete(WindowId owner, unsigned id);
  std::vector<TrayIconState> Icons() const;

  // The panel: the person clicked the icon. Posts the owner its callback message; false for no such icon.
  bool Click(WindowId owner, unsigned id, TrayMouse mouse);
  // The panel restarted: it forgets every icon and posts "TaskbarCreated" to every top-level window.
  void Restart();

 private:
  void Changed();

  TrayHost& m_host;
  mutable std::mutex m_lock;
  std::vector<TrayIconState> m_icons;  // guarded by m_lock
  Listener m_listener;                 // guarded by m_lock
};

}  // namespace UiKit
