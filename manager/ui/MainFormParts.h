#pragma once
// The windows and services the main form drives but does not make itself: the login dialog of the
// desktop edition, the tray icon, the transfer status list's rows, the Synchronized Folders and
// Synchronization Log windows, the About box and the settings sheet, and how Exit stops the manager.
// The program fills them in with the real windows; a part left empty is simply not there (no tray icon,
// no such window), which is how the form behaves before each of them exists.
//
// Every function is called on the user-interface thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ipc/messages/LogEvent.h"
#include "manager/core/UserInterface.h"
#include "ui/kit/Window.h"

namespace HVXUi {

class CHVXMainForm;

// The desktop edition's login dialog, as the form uses it.
class ILoginDialog {
 public:
  virtual ~ILoginDialog() = default;
  // What was remembered from the last login that asked for it.
  virtual bool IsRememberPassword() const = 0;
  virtual std::wstring GetMemberId() const = 0;
  virtual std::wstring GetOrganization() const = 0;
  // The caller wipes the copy when done.
  virtual std::wstring GetPassword() const = 0;
  // Runs the dialog modal on the calling thread; the dialog logs in itself. Returns its result.
  virtual int DoModal() = 0;
  // Makes the dialog's window when it has none, shows it modeless in front with the focus on the password.
  virtual void ShowModeless() = 0;
  // Whether the dialog exists as a window now.
  virtual bool HasWindow() const = 0;
  // The form is done with a dialog it made for the start-up: its window goes and the password it read is
  // wiped.
  virtual void Close() {}
  // The service refused the remembered password: it is remembered no more, and the dialog asks for one.
  virtual void ForgetRememberedPassword() {}
};

// What the status list's rows showed on a refresh, for the tray icon's animation.
struct TransferActivity {
  bool other = false;     // an upload or a step of the engine
  bool download = false;  // a download
  friend bool operator==(const TransferActivity&, const TransferActivity&) = default;
};

// The tray icon.
class ITrayIcon {
 public:
  virtual ~ITrayIcon() = default;
  // Timer 1: the icon, its animation and its tip follow the folders' states and the transfers listed.
  virtual void UpdateTrayState(const TransferActivity& activity) = 0;
  virtual void ShowLoggedInState() = 0;
  virtual void ShowLoggedOffState() = 0;
  // The form hands the icon every message first; true when the icon took it (its clicks).
  virtual bool OnMessage(const UiKit::Message& message) { return false; }
  // What the menu offers changed (the form's modal step began or ended): a panel that shows the menu the
  // icon published gets it anew.
  virtual void MenuChanged() {}
};

// The paths of the two logs the settings turn on, as the settings hold them.
struct LogPaths {
  std::wstring requestLog;
  std::wstring detectorLog;
};

// The transfer status list (control 1003) and its rows.
class ITransferStatusList {
 public:
  virtual ~ITransferStatusList() = default;
  // Once the form placed control 1003: the columns and the list's own timer.
  virtual void Setup() {}
  // One log event for the status rows.
  virtual void CountStatusEvent(const CHVXReqLogEvent::Event& event) = 0;
  // Timer 1: the rows follow the running transfers; returns what they show.
  virtual TransferActivity Refresh() = 0;
  // The operation id of the transfer a row shows; nothing for a row out of range.
  virtual std::optional<int> GetRowOperationId(std::size_t row) const = 0;
};

struct MainFormParts {
  // The login dialog, built without being shown; it reads the remembered login.
  std::function<std::shared_ptr<ILoginDialog>(ILoginHost& host)> makeLoginDialog;
  // The tray icon; made at the form's start and again when the desktop's panel restarts.
  std::function<std::unique_ptr<ITrayIcon>(CHVXMainForm& form)> makeTrayIcon;
  // The rows of the status list (control 1003). A part that draws the list itself makes the control as the
  // form's child 1003; otherwise the form makes a plain list.
  std::function<std::unique_ptr<ITransferStatusList>(CHVXMainForm& form)> makeStatusList;
  // The Synchronized Folders window and the Synchronization Log window: top-level windows of the
  // calling thread, made but not shown yet.
  std::function<std::shared_ptr<UiKit::Window>()> makeSyncListWindow;
  std::function<std::shared_ptr<UiKit::Window>()> makeLogWindow;
  // The About box and the settings sheet, modal, owned by the form.
  std::function<void(CHVXMainForm& form)> runAboutBox;
  std::function<void(CHVXMainForm& form)> runSettings;
  // What the settings sheet may change that takes effect only at a login: the log paths as they are saved
  // now, and whether the synchronization interval changed since the last check (0 no; else the person
  // was asked to log in again: 1 for Yes, 2 for No). Empty: nothing to check.
  std::function<LogPaths()> readLogPaths;
  std::function<int()> checkSyncIntervalChanged;
  // Opens a local folder or file in the desktop's application for it.
  std::function<void(const std::wstring& path)> openPath;
  // The server edition's login through its sync service (RunServerLoginLoop in QuillonLogin.h), run with
  // the form's modal step set; `assumeLoggedIn` at start-up. Empty: the server edition asks for no login.
  std::function<void(CHVXMainForm& form, ILoginHost& host, bool assumeLoggedIn)> runServerLogin;
  // The start-up's update check, run once before the login with the form's modal step set; it ends the
  // manager itself (the form's Exit) when the person installed a newer version. Empty: no check.
  std::function<void(CHVXMainForm& form)> checkUpgradeAtStart;
  // Exit's last step: the manager's pipe server is told to stop (pipe command 1 by default), after which
  // the manager's Stop ends this thread.
  std::function<void()> stopManager;
};

// Exit's default last step: a connection to the manager's own pipe with command 1, closed at once. A
// failure to connect is ignored: no manager is left to stop.
void StopManagerThroughPipe();

}  // namespace HVXUi
