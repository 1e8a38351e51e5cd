#pragma once
// The transfer status window, the hub of the manager's user interface: the application's main window (a
// second start of the program and the stop tool find it by its title), the receiver of the manager's log
// events, the owner of the timers that refresh the status list and the tray icon, the login at start and
// whenever the manager asks for it, and every command of the tray menu, Exit among them.
//
// The form is made hidden and shown by ShowStatus; closing it only hides it. It runs on the manager's
// user-interface thread (CHVXMainThread), and only that thread touches it; PostLogEvent, PostShowStatus,
// GetSyncListWindow and RefreshSyncList are the operations for other threads.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/messages/LogEvent.h"
#include "manager/core/HVXManager.h"
#include "manager/core/UserInterface.h"
#include "manager/ui/MainFormParts.h"
#include "manager/ui/ResizableDialog.h"

namespace HVXUi {

class CHVXMainForm final : public CResizableDialog {
 public:
  // The form's own messages.
  enum FormMessage : unsigned {
    kShowStatusMessage = 32770,
    kLogEventsMessage = 32772,
    kCancelRowMessage = 32776,  // lParam: the row whose transfer to cancel
    kRefreshMessage = 32778,    // to the Synchronized Folders window; wParam 1 for the periodic refresh
    // What the manager asks from other threads, carried out on the form's.
    kShowLoggedInMessage = UiKit::kUserMessage + 0x101,
    kShowLoggedOffMessage = UiKit::kUserMessage + 0x102,
  };
  // Commands of the tray menu (and kCommandSyncFolders of a second start).
  enum Command : std::uint16_t {
    kCommandCloseWindow = 8,
    kCommandViewLogButton = 1006,
    kCommandViewLog = 32802,
    kCommandStatus = 32808,
    kCommandSettings = 32809,
    kCommandAbout = 32810,
    kCommandToggleLogin = 32811,
    kCommandExit = 32812,
    kCommandSyncFolders = HVXUi::kCommandSyncFolders,
    kCommandSyncAllNow = 32823,
    kFirstFolderCommand = 40000,  // to 49999: "Open Folders"
    kFirstRecentCommand = 50000,  // and above: "Recently changed"
  };
  enum Timer : std::uintptr_t {
    kRefreshTimer = 1,     // the status list, the tray icon and the finished synchronizations
    kSyncListTimer = 2,    // the Synchronized Folders window's periodic refresh
    kStatisticsTimer = 4,  // the periodic statistics in the log
  };
  static constexpr int kStatusListId = 1003;
  static constexpr int kStatusTextId = 12291;

  CHVXMainForm(IHVXManager& manager, ILoginHost& loginHost, MainFormParts parts, bool serverEdition);
  ~CHVXMainForm() override;

  // --- Any thread ---
  // Queues a log event and tells the form; nothing once the form's window is gone.
  void PostLogEvent(const CHVXReqLogEvent::Event& event);
  void PostShowStatus();
  // The Synchronized Folders window while it is open, else null.
  std::shared_ptr<UiKit::Window> GetSyncListWindow() const;
  // Posts the refresh (kRefreshMessage, wParam 0) to the Synchronized Folders window when it is open.
  void RefreshSyncList();

  // --- The form's thread ---
  // The manager asks for the login (thread messages 32779 and 32780).
  void ShowLogin(bool failed);
  void ShowStatus();
  void UpdateStatusText();
  void ShowLogWindow();
  void ShowSyncFolders();
  // The settings sheet, then what its changes need: a login again for a new synchronization interval or
  // new log paths, when the person wants it.
  void ShowSettings();
  void ToggleLogin();
  void SyncAllNow();
  void Exit();
  void ShowLoggedInState();
  void ShowLoggedOffState();
  // Whether the form runs a modal step of its own (the start-up login): the tray menu leaves out Login
  // and Exit meanwhile.
  bool IsInModalStep() const { return m_modalStep; }
  // The tray menu's "Open Folders" and "Recently changed" entries: the path each command id opens.
  void SetFolderCommands(std::map<int, std::wstring> commands);
  void SetRecentCommands(std::map<int, std::wstring> commands);

 protected:
  bool OnInitDialog() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  class ModalStep;

  void StartUp();
  void AutoLogin();
  void ServerLoginLoop(bool assumeLoggedIn);
  void ShowLoginDialog(bool failed);
  // The login with what the login dialog remembered; false when nothing usable is remembered or the
  // service refused it (a refused password is forgotten).
  bool LogInAsRemembered(ILoginDialog& dialog);
  void ModalStepChanged();
  void CreateTrayIcon();
  void OnCommand(std::uint16_t id);
  void OnTimer(std::uintptr_t id);
  void OnLogEvents();
  void OnCancelRow(std::intptr_t row);
  void OnDestroy();
  void ReportFinishedSyncs();
  void LogPeriodicStatistics();
  void LogTrayNotification(const std::wstring& title, const std::wstring& body);
  void ShowError(const std::wstring& text);
  void OpenCommandPath(const std::map<int, std::wstring>& commands, int id);
  std::vector<std::shared_ptr<HVXSync::IMirror>> Mirrors();

  IHVXManager& m_manager;
  ILoginHost& m_loginHost;
  const MainFormParts m_parts;
  const bool m_serverEdition;

  // The form's thread only.
  std::unique_ptr<ITrayIcon> m_tray;
  std::unique_ptr<ITransferStatusList> m_statusList;
  std::shared_ptr<ILoginDialog> m_loginDialog;
  std::shared_ptr<UiKit::Window> m_logWindow;
  std::map<int, std::wstring> m_folderCommands;
  std::map<int, std::wstring> m_recentCommands;
  std::vector<std::wstring> m_notifiedPaths;  // read-only upload notices logged in this run
  bool m_modalStep = false;

  mutable std::mutex m_syncListLock;
  std::shared_ptr<UiKit::Window> m_syncList;  // guarded by m_syncListLock; changed on the form's thread

  std::mutex m_queueLock;
  std::vector<CHVXReqLogEvent::Event> m_events;  // guarded by m_queueLock
};

}  // namespace HVXUi
