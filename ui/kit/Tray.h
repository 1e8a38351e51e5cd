#pragma once
// The icon one window keeps in the tray (TrayArea.h holds the icons the desktop's panel shows).
//
// A window adds its icon with a callback message; the panel reports the person's clicks on the icon to the
// window as that message (wParam the icon's id, lParam the mouse message). A right click shows the icon's
// menu, built at the moment it opens. When the panel restarts it has lost every icon: it posts the
// registered message "TaskbarCreated" to every top-level window, and each icon adds itself again.
//
// A panel that opens the menu itself, without telling the owner first (a StatusNotifierItem host's menu or
// an XEmbed icon's), shows the menu the icon published with its last change: each change builds it anew,
// as an opening would.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Menu.h"
#include "ui/kit/Message.h"
#include "ui/kit/TrayArea.h"

namespace UiKit {

class Desktop;
class Window;

// The icon a window keeps in the tray. The owner's thread only.
class TrayIcon {
 public:
  struct Callbacks {
    std::function<void()> leftButtonUp;
    std::function<void()> doubleClick;
    // Without it, a right click shows the menu.
    std::function<void()> rightButtonUp;
    // Changes the menu about to open; false: the menu is not shown.
    std::function<bool(Menu& menu)> prepareMenu;
  };

  // Adds the icon (`icon`, `tip`) for `owner` under `id`. `menuId`: the menu resource whose first popup is
  // the icon's menu (0: none), `defaultItem` its default command.
  TrayIcon(const std::shared_ptr<Window>& owner, unsigned id, int icon, std::wstring tip, int menuId = 0,
           int defaultItem = -1);
  // Takes the icon away.
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Publishes the icon again when it is there: the callbacks change its menu and click action.
  void SetCallbacks(Callbacks callbacks);
  unsigned GetCallbackMessage() const { return m_callbackMessage; }

  // Puts the icon in the tray with `icon` (and `tip` when given); returns whether it is there.
  bool Add(int icon, const std::optional<std::wstring>& tip = std::nullopt);
  void Remove();
  // After the panel restarted: adds the icon again when it was added.
  void Readd();
  // Changes the icon (and the tip when given); adds it when it is not there.
  bool Update(int icon, const std::optional<std::wstring>& tip = std::nullopt);
  void SetTip(const std::wstring& tip) { Update(m_icon, tip); }
  bool IsAdded() const { return m_added; }
  int GetIcon() const { return m_icon; }
  const std::wstring& GetTip() const { return m_tip; }

  // The menu, built now and shown through the user agent; the picked command reaches the owner.
  void ShowMenu();
  // The owner hands it every message before its own handling; true when the icon took it.
  bool OnMessage(const Message& message);

 private:
  TrayArea& Area() const;
  // Builds the state now: the menu is loaded and prepared anew.
  TrayIconState State();
  // The menu as it opens now: loaded, prepared and with its default item; nothing when none is shown.
  std::optional<Menu> BuildMenu();

  const std::weak_ptr<Window> m_owner;
  Desktop& m_desktop;
  const WindowId m_ownerId;
  const unsigned m_id;
  const unsigned m_callbackMessage;
  const unsigned m_taskbarCreated;
  const int m_menuId;
  const int m_defaultItem;
  Callbacks m_callbacks;
  int m_icon = 0;
  std::wstring m_tip;
  bool m_added = false;
};

}  // namespace UiKit
