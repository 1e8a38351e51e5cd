#pragma once
// The manager's icon in the desktop's panel: which icon and tip follow the synchronization state on each
// tick of the form's refresh timer (logged off, connection error, the upload, download and combined
// animations, sync error, idle), the tray menu as it opens (prepared for the login state, the modal step,
// the edition and the synchronized folders, with "Open Folders" and "Recently changed"), and what a click on
// the icon does (the Synchronized Folders window, or the login).
//
// The form's thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "manager/core/HVXManager.h"
#include "manager/core/UserInterface.h"
#include "manager/ui/MainFormParts.h"
#include "manager/ui/TrayStatus.h"
#include "ui/kit/Menu.h"
#include "ui/kit/Tray.h"

class IRegistryAccessor;

namespace HVXUi {

class CHVXMainForm;

// The icon resource ids of one edition.
struct TrayIconSet {
  int loggedIn = 0;
  int loggedOff = 0;
  int error = 0;
  std::vector<int> upload;
  std::vector<int> download;
  std::vector<int> both;

  static const TrayIconSet& Of(bool serverEdition);
};

// The icon for the state and the transfers listed; each animation frame lasts two ticks.
int SelectTrayIcon(const TrayStatus& status, const TrayIconSet& icons, const TransferActivity& activity);
std::wstring GetTrayTipText(const TrayStatus& status);
// "Synchronize now" when every folder synchronizes automatically (also with none), else "Run auto syncs".
std::wstring GetSyncNowText(const std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors);

// What the menu is prepared from.
struct TrayMenuState {
  bool modalStep = false;
  bool loggedIn = false;
  bool serverEdition = false;
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  std::vector<std::wstring> recentFiles;  // oldest first, as stored
};

// The paths the menu's "Open Folders" and "Recently changed" commands open.
struct TrayMenuCommands {
  std::map<int, std::wstring> folders;
  std::map<int, std::wstring> recent;
};

// Changes the loaded tray menu (menu 1070's popup) for the state.
TrayMenuCommands PrepareTrayMenu(UiKit::Menu& menu, const TrayMenuState& state);

class CHVXTrayIcon final : public ITrayIcon {
 public:
  static constexpr int kMenuId = 1070;
  static constexpr int kDefaultItem = kCommandSyncFolders;

  // Adds the icon for `form` with the logged-off icon. `registry` holds the recent files; the status is
  // shared with the form's status list.
  CHVXTrayIcon(CHVXMainForm& form, IHVXManager& manager, IRegistryAccessor* registry,
               std::shared_ptr<TrayStatus> status, bool serverEdition);
  ~CHVXTrayIcon() override;

  void UpdateTrayState(const TransferActivity& activity) override;
  void ShowLoggedInState() override;
  void ShowLoggedOffState() override;
  bool OnMessage(const UiKit::Message& message) override;
  void MenuChanged() override;

  const UiKit::TrayIcon& GetIcon() const { return *m_icon; }

 private:
  bool PrepareMenu(UiKit::Menu& menu);
  void RefreshSummary();

  CHVXMainForm& m_form;
  IHVXManager& m_manager;
  IRegistryAccessor* const m_registry;
  const std::shared_ptr<TrayStatus> m_status;
  const bool m_serverEdition;
  const TrayIconSet& m_icons;
  std::unique_ptr<UiKit::TrayIcon> m_icon;
};

// Puts the tray icon and the drawn status list into the form's parts; the two share one TrayStatus.
void AddTrayAndStatusList(MainFormParts& parts, IHVXManager& manager, IRegistryAccessor* registry, bool serverEdition);

}  // namespace HVXUi
