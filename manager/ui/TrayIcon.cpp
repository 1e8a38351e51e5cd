/*
 * Chooses the tray icon's picture, tip and menu from the login, the synchronization summary, the
 * connection and the running transfers. UpdateTrayState advances the tick that drives the
 * animation, rereads the summary when it is due and passes picture and tip on together. The menu
 * is put together when it is asked for: PrepareMenu collects the state, PrepareTrayMenu edits the
 * menu, and the form receives the tables from command to path. One TrayStatus is shared by the
 * icon and the transfer status list through the factories that AddTrayAndStatusList sets up, so an
 * icon made anew carries on from it.
 */
#include "manager/ui/TrayIcon.h"

#include <algorithm>

#include "ipc/AppStrings.h"
#include "ipc/DatesAndNames.h"
#include "ipc/RegistryList.h"
#include "manager/ui/MainForm.h"
#include "manager/ui/StatusListCtrl.h"
#include "platform/FileSystem.h"

namespace HVXUi {

namespace {

enum : unsigned {
  kStrConnectionError = 7,
  kStrSyncError = 8,
  kStrLastSync = 1009,
  kStrNotSynced = 1010,
  kStrRunAutoSyncs = 1016,
  kStrOpenFolders = 1053,
  kStrRecentlyChanged = 1054,
  kStrSynchronizeNow = 1056,
  kStrLogOff = 1061,
  kStrLogin = 1062,
  kStrSyncIncomplete = 1285,
};

constexpr unsigned kDesktopIconId = 1030;
constexpr unsigned kServerIconId = 1113;
// The summary and the connection cost a pass over every folder and a system query: every tenth tick.
constexpr int kSummaryTicks = 10;
constexpr int kSyncNowPosition = 5;

// A frame stays for two ticks: with four frames, ticks 0 and 1 show the first, 2 and 3 the second,
// and tick 8 the first again. The list must not be empty, as its size is the divisor.
int Frame(const std::vector<int>& frames, int tick) {
  return frames[static_cast<std::size_t>((tick / 2) % static_cast<int>(frames.size()))];
}

// The file name of a stored path: what follows its last "/".
std::wstring FileNameOf(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

void AddOpenFoldersMenu(UiKit::Menu& menu, const TrayMenuState& state, TrayMenuCommands& commands) {
  UiKit::Menu folders = menu.InsertSubMenu(0, LoadAppString(kStrOpenFolders));
  if (state.mirrors.empty()) {
    // Position 0 is the submenu just inserted, so without folders it stays visible but grayed.
    menu.GrayItem(0, UiKit::MenuBy::kPosition, true);
    return;
  }
  for (std::size_t i = 0; i < state.mirrors.size(); ++i) {
    const int id = CHVXMainForm::kFirstFolderCommand + static_cast<int>(i);
    const std::wstring path = state.mirrors[i]->GetLocalPath();
    folders.AppendCommand(id, path);
    // The path is stored with the id, so a command chosen later does not depend on the order of
    // the mirrors at that time. The third mirror gets kFirstFolderCommand + 2.
    commands.folders[id] = path;
  }
}

void AddRecentMenu(UiKit::Menu& menu, const TrayMenuState& state, TrayMenuCommands& commands) {
  if (state.serverEdition) {
    return;
  }
  UiKit::Menu recent = menu.InsertSubMenu(0, LoadAppString(kStrRecentlyChanged));
  if (state.recentFiles.empty()) {
    menu.GrayItem(0, UiKit::MenuBy::kPosition, true);
    return;
  }
  int id = CHVXMainForm::kFirstRecentCommand;
  // Walks the list from its end, so the last entry gets the first id and the top place. The menu
  // shows only the file name; the table keeps the full path.
  for (auto path = state.recentFiles.rbegin(); path != state.recentFiles.rend(); ++path, ++id) {
    recent.AppendCommand(id, FileNameOf(*path));
    commands.recent[id] = *path;
  }
}

}  // namespace

const TrayIconSet& TrayIconSet::Of(bool serverEdition) {
  static const TrayIconSet desktop{
      1030, 1068, 1082, {1020, 1021, 1022, 1078}, {1023, 1024, 1025, 1077}, {1026, 1027, 1028, 1079, 1080, 1081}};
  // The server set repeats two pictures to fill lists as long as the desktop's, so its three kinds
  // of activity look alike.
  static const TrayIconSet server{
      1113, 1112, 1118, {1114, 1115, 1114, 1115}, {1114, 1115, 1114, 1115}, {1114, 1115, 1114, 1115, 1114, 1115}};
  return serverEdition ? server : desktop;
}

int SelectTrayIcon(const TrayStatus& status, const TrayIconSet& icons, const TransferActivity& activity) {
  if (!status.summary.loggedIn) {
    return icons.loggedOff;
  }
  // A lost connection counts as an error only while something synchronizes automatically, and then
  // it outranks running transfers.
  if (status.summary.automaticSync && !status.connected) {
    return icons.error;
  }
  if (activity.other && activity.download) {
    return Frame(icons.both, status.tick);
  }
  if (activity.other) {
    return Frame(icons.upload, status.tick);
  }
  if (activity.download) {
    return Frame(icons.download, status.tick);
  }
  // Tested after the transfers: an earlier error or an aborted operation shows only while nothing
  // is being transferred.
  if (status.summary.errorState || status.summary.canceledOperations) {
    return icons.error;
  }
  return icons.loggedIn;
}

std::wstring GetTrayTipText(const TrayStatus& status) {
  if (!status.summary.loggedIn) {
    return FormatAppString(kStrLastSync, {LoadAppString(kStrNotSynced)});
  }
  if (status.summary.automaticSync && !status.connected) {
    return LoadAppString(kStrConnectionError);
  }
  // Running transfers play no part in the tip, so it can name an error while the icon is animated.
  if (status.summary.errorState) {
    return LoadAppString(kStrSyncError);
  }
  if (status.summary.canceledOperations) {
    return LoadAppString(kStrSyncIncomplete);
  }
  if (status.shownLastSync.IsNull()) {
    return FormatAppString(kStrLastSync, {LoadAppString(kStrNotSynced)});
  }
  return FormatAppString(kStrLastSync, {FormatLocalDateTime(status.shownLastSync)});
}

std::wstring GetSyncNowText(const std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors) {
  // True for an empty list too, which therefore gets kStrSynchronizeNow; a single folder without
  // automatic synchronization selects the other text.
  const bool allAutomatic =
      std::all_of(mirrors.begin(), mirrors.end(), [](const auto& mirror) { return mirror->IsAutomaticSync(); });
  return LoadAppString(allAutomatic ? kStrSynchronizeNow : kStrRunAutoSyncs);
}

// Inserts its items on every call, so it needs a menu that has not been prepared before.
TrayMenuCommands PrepareTrayMenu(UiKit::Menu& menu, const TrayMenuState& state) {
  TrayMenuCommands commands;
  if (state.modalStep) {
    menu.DeleteItem(CHVXMainForm::kCommandToggleLogin, UiKit::MenuBy::kCommand);
    menu.DeleteItem(CHVXMainForm::kCommandExit, UiKit::MenuBy::kCommand);
  }
  if (state.loggedIn) {
    // Both submenus go in at position 0, so the one inserted last, the open folders, ends up on
    // top.
    AddRecentMenu(menu, state, commands);
    AddOpenFoldersMenu(menu, state, commands);
    // The position counts the submenus inserted above, so this has to come after them.
    menu.InsertCommand(kSyncNowPosition, CHVXMainForm::kCommandSyncAllNow, GetSyncNowText(state.mirrors));
  } else {
    menu.DeleteItem(CHVXMainForm::kCommandStatus, UiKit::MenuBy::kCommand);
    menu.DeleteItem(CHVXMainForm::kCommandSyncFolders, UiKit::MenuBy::kCommand);
  }
  menu.SetItemText(CHVXMainForm::kCommandToggleLogin, UiKit::MenuBy::kCommand,
                   LoadAppString(state.loggedIn ? kStrLogOff : kStrLogin));
  return commands;
}

CHVXTrayIcon::CHVXTrayIcon(CHVXMainForm& form, IHVXManager& manager, IRegistryAccessor* registry,
                           std::shared_ptr<TrayStatus> status, bool serverEdition)
    : m_form(form),
      m_manager(manager),
      m_registry(registry),
      m_status(std::move(status)),
      m_serverEdition(serverEdition),
      m_icons(TrayIconSet::Of(serverEdition)) {
  // The form must already be owned by a shared_ptr here, or shared_from_this throws.
  m_icon = std::make_unique<UiKit::TrayIcon>(form.shared_from_this(), serverEdition ? kServerIconId : kDesktopIconId,
                                             m_icons.loggedOff, GetTrayTipText(*m_status), kMenuId, kDefaultItem);
  // The panel's click opens the Synchronized Folders window, or the login when logged off; a right click
  // shows the menu.
  UiKit::TrayIcon::Callbacks callbacks;
  callbacks.doubleClick = [this] { m_form.ShowSyncFolders(); };
  callbacks.prepareMenu = [this](UiKit::Menu& menu) { return PrepareMenu(menu); };
  m_icon->SetCallbacks(std::move(callbacks));
}

CHVXTrayIcon::~CHVXTrayIcon() = default;

bool CHVXTrayIcon::PrepareMenu(UiKit::Menu& menu) {
  TrayMenuState state;
  state.modalStep = m_form.IsInModalStep();
  state.loggedIn = m_manager.IsLoggedNoWait();
  state.serverEdition = m_serverEdition;
  if (state.loggedIn) {
    m_manager.GetMirrors(state.mirrors);
    // The recent files are loaded only where the menu will list them; a null registry leaves the
    // list empty and its submenu grayed.
    if (!m_serverEdition && m_registry != nullptr) {
      CHVXRecentList(m_registry).Load(state.recentFiles);
    }
  }
  TrayMenuCommands commands = PrepareTrayMenu(menu, state);
  // Both tables are handed over even when empty, as they are when logged off, and before the menu
  // is shown, so that a chosen id finds its path.
  m_form.SetFolderCommands(std::move(commands.folders));
  m_form.SetRecentCommands(std::move(commands.recent));
  return true;
}

void CHVXTrayIcon::RefreshSummary() {
  m_manager.GetSyncStateSummary(m_status->summary);
  const Common::DateTime& last = m_status->summary.lastSuccessfulSync;
  // A summary without a time leaves the last known one in the tip.
  if (!last.IsNull() && (m_status->shownLastSync.IsNull() || m_status->shownLastSync != last)) {
    m_status->shownLastSync = last;
  }
  m_status->connected = Platform::IsInternetConnected();
  m_status->summaryRead = true;
}

void CHVXTrayIcon::UpdateTrayState(const TransferActivity& activity) {
  ++m_status->tick;
  // The first refresh reads the summary too: until then the icon would show the state before the login.
  if (m_status->tick % kSummaryTicks == 0 || !m_status->summaryRead) {
    RefreshSummary();
  }
  // One change for both: each change publishes the menu anew.
  m_icon->Update(SelectTrayIcon(*m_status, m_icons, activity), GetTrayTipText(*m_status));
}

// Reads no new summary: after a logoff the tip still says "not synced" until the next
// UpdateTrayState refreshes it.
void CHVXTrayIcon::ShowLoggedInState() { m_icon->Update(m_icons.loggedIn, GetTrayTipText(*m_status)); }

void CHVXTrayIcon::ShowLoggedOffState() {
  // RefreshSummary keeps an old time when the new summary has none, so without this the next login
  // could show the previous one's.
  m_status->shownLastSync.Clear();
  // The tip reads "not synced" now, and the next login's first refresh reads the summary again.
  m_status->summary.loggedIn = false;
  m_status->summaryRead = false;
  m_icon->Update(m_icons.loggedOff, GetTrayTipText(*m_status));
}

void CHVXTrayIcon::MenuChanged() {
  // The same icon and tip: the change publishes the menu as it opens now.
  m_icon->Update(m_icon->GetIcon());
}

bool CHVXTrayIcon::OnMessage(const UiKit::Message& message) {
  const bool click = message.message == m_icon->GetCallbackMessage();
  // "TaskbarCreated" goes on to the form, which makes the icon anew.
  return m_icon->OnMessage(message) && click;
}

void AddTrayAndStatusList(MainFormParts& parts, IHVXManager& manager, IRegistryAccessor* registry, bool serverEdition) {
  auto status = std::make_shared<TrayStatus>();
  // Read once now, because the icon's first tip is made before any refresh.
  status->connected = Platform::IsInternetConnected();
  // The factories hold the manager by reference and the registry as a bare pointer, so both must
  // live as long as the factories and what they make.
  parts.makeTrayIcon = [&manager, registry, status, serverEdition](CHVXMainForm& form) {
    return std::make_unique<CHVXTrayIcon>(form, manager, registry, status, serverEdition);
  };
  parts.makeStatusList = [&manager, status](CHVXMainForm& form) {
    return std::make_unique<CHVXTransferStatusList>(form, manager, status);
  };
}

}  // namespace HVXUi
