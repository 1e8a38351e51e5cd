/*
 * Keeps one window's icon published in the desktop's tray area and turns the panel's messages into
 * callbacks or a menu. Each publication hands over a whole new state, menu included, so
 * prepareMenu runs then as well as when the menu opens. m_added decides whether a change adds the
 * icon or modifies it. Clicks and the panel's restart arrive only if the owner passes its messages
 * to OnMessage.
 */
#include "ui/kit/Tray.h"

#include <algorithm>

#include "ui/kit/Desktop.h"
#include "ui/kit/Window.h"

namespace UiKit {

namespace {

// The name of the callback message of the tray icons.
constexpr wchar_t kTrayCallbackMessage[] = L"CHVXNotifyIcon_regMsg";

}  // namespace

// The window is held weakly, so the icon does not keep it alive; desktop and id are taken now, so
// that Remove works without the window. No callbacks are set yet when Add runs: the first state
// has an unprepared menu and no click action until SetCallbacks publishes again.
TrayIcon::TrayIcon(const std::shared_ptr<Window>& owner, unsigned id, int icon, std::wstring tip, int menuId,
                   int defaultItem)
    : m_owner(owner),
      m_desktop(owner->GetDesktop()),
      m_ownerId(owner->GetId()),
      m_id(id),
      m_callbackMessage(m_desktop.RegisterMessage(kTrayCallbackMessage)),
      m_taskbarCreated(m_desktop.RegisterMessage(kTaskbarCreatedMessage)),
      m_menuId(menuId),
      m_defaultItem(defaultItem),
      m_tip(std::move(tip)) {
  Add(icon);
}

TrayIcon::~TrayIcon() { Remove(); }

TrayArea& TrayIcon::Area() const { return m_desktop.GetTrayArea(); }

void TrayIcon::SetCallbacks(Callbacks callbacks) {
  m_callbacks = std::move(callbacks);
  if (m_added) {
    Area().Modify(State());
  }
}

TrayIconState TrayIcon::State() {
  TrayIconState state{m_ownerId, m_id, m_callbackMessage, m_icon, m_tip, {}, 0};
  if (const std::optional<Menu> menu = BuildMenu()) {
    state.menu = menu->Items();
  }
  // What a click does on a panel that tells clicks apart: the double click where one is handled.
  if (m_callbacks.doubleClick) {
    state.clickMouse = kTrayLeftDoubleClick;
  } else if (m_callbacks.leftButtonUp) {
    state.clickMouse = kTrayLeftButtonUp;
  }
  return state;
}

std::optional<Menu> TrayIcon::BuildMenu() {
  if (m_menuId == 0) {
    return std::nullopt;
  }
  std::optional<Menu> menu = Menu::Load(m_desktop.GetResources(), m_menuId).GetSubMenu(0);
  // prepareMenu runs before the default item is set, so the default applies to the menu as
  // changed. When it answers false, the published state has an empty menu too.
  if (!menu || (m_callbacks.prepareMenu && !m_callbacks.prepareMenu(*menu))) {
    return std::nullopt;
  }
  if (m_defaultItem != -1) {
    menu->SetDefaultItem(m_defaultItem, MenuBy::kCommand);
  }
  return menu;
}

bool TrayIcon::Add(int icon, const std::optional<std::wstring>& tip) {
  const std::shared_ptr<Window> owner = m_owner.lock();
  if (!owner || owner->IsDestroyed()) {
    return false;
  }
  m_icon = icon;
  if (tip) {
    m_tip = *tip;
  }
  // State() reads m_icon and m_tip, so both must be stored before this call.
  m_added = Area().Add(State());
  return m_added;
}

void TrayIcon::Remove() {
  // After a panel restart the area has forgotten the icon, yet m_added stays true; Readd relies on
  // that to know the icon belongs there.
  if (m_added && Area().Delete(m_ownerId, m_id)) {
    m_added = false;
  }
}

void TrayIcon::Readd() {
  if (m_added) {
    // The panel lost the icon, or still shows it: either way it shows it once, as it is now.
    Area().Delete(m_ownerId, m_id);
    // The area refuses a second icon with the same owner and id, hence the Delete first; its false
    // for an icon already lost does not matter. Without a tip argument the stored tip stays.
    Add(m_icon);
  }
}

bool TrayIcon::Update(int icon, const std::optional<std::wstring>& tip) {
  if (!m_added) {
    return Add(icon, tip);
  }
  m_icon = icon;
  if (tip) {
    m_tip = *tip;
  }
  return Area().Modify(State());
}

void TrayIcon::ShowMenu() {
  const std::shared_ptr<Window> owner = m_owner.lock();
  if (!owner) {
    return;
  }
  if (const std::optional<Menu> menu = BuildMenu()) {
    TrackPopupMenu(m_desktop, owner, *menu);
  }
}

bool TrayIcon::OnMessage(const Message& message) {
  if (message.message == m_taskbarCreated) {
    Readd();
    return true;
  }
  // All tray icons register the same callback name, so wParam is what tells the icons of one
  // window apart.
  if (message.message != m_callbackMessage || message.wParam != m_id) {
    return false;
  }
  switch (message.lParam) {
    case kTrayLeftDoubleClick:
      if (m_callbacks.doubleClick) {
        m_callbacks.doubleClick();
      }
      break;
    case kTrayLeftButtonUp:
      if (m_callbacks.leftButtonUp) {
        m_callbacks.leftButtonUp();
      }
      break;
    case kTrayRightButtonUp:
      if (m_callbacks.rightButtonUp) {
        m_callbacks.rightButtonUp();
      } else {
        ShowMenu();
      }
      break;
    // Other mouse messages, such as the middle button's, do nothing but still count as taken.
    default: break;
  }
  return true;
}

}  // namespace UiKit
