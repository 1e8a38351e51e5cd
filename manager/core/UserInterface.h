#pragma once
// What the manager needs of its user interface, and what the interface calls back of the manager.
//
// The manager never touches a window. It talks to one user-interface implementation through these
// interfaces: the user-interface thread and its messages (IMainThread), the main form (IMainForm), modal
// dialogs by their ids (ModalDialog), message boxes, the progress window and the recent-files list
// (IUserInterface). The windows of the desktop, the terminal implementation (TerminalUserInterface.h) and
// the scripted double of the tests (manager/core/testing) sit behind the same interfaces.
//
// The login dialog is the one dialog the manager does not show itself: it asks the user-interface thread
// for it (kShowLogin), and the dialog reports back through ILoginHost.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Operation.h"
#include "ipc/DesktopServices.h"
#include "ipc/messages/LogEvent.h"
#include "ipc/messages/ManagerMessages.h"
#include "ui/kit/Message.h"

namespace UiKit {
class UiThread;
}

namespace HVXUi {

// Thread messages of the user-interface thread and the windows' own messages the manager posts.
enum Message : unsigned {
  kClose = UiKit::kCloseMessage,      // to the main form: close it, which ends the manager as the tray's Exit does
  kQuit = UiKit::kQuitMessage,        // ends the thread and every modal loop running on it
  kCommand = UiKit::kCommandMessage,  // a menu command; wParam is the command id
  kLogEventPosted = 32772,            // the main form has a log event waiting
  kRefreshSyncList = 32778,           // to the Synchronized Folders window: read the mirrors again
  kShowLogin = 32779,                 // show the login dialog; wParam 1 when a login was refused, else 0
  kShowLoginWhileWaiting = 32780,     // another request waits for the login in progress
};

// The tray command that opens the Synchronized Folders window.
inline constexpr std::uintptr_t kCommandSyncFolders = 32814;

// Dialog ids, as the windows know them.
enum DialogId : int {
  kMainFormDialog = 1005,
  kLoginDialog = 1008,
  kFileExistsDialog = 1009,
  kFolderExistsDialog = 1010,
  kTotalProgressDialog = 1011,
  kTransferExistsDialog = 1048,
  kLogWindowDialog = 1069,
  kBreakSyncConfirmDialog = 1071,
  kSelectFilespaceFolderDialog = 1072,
  kCreateFilespaceDialog = 1084,
  kRestrictedPermissionsDialog = 1122,
};

// What a modal dialog or a message box returns.
enum DialogResult : int {
  kIdOk = UiKit::kResultOk,
  kIdCancel = UiKit::kResultCancel,
  kIdYesToAll = UiKit::kResultYesToAll,
  kIdYes = UiKit::kResultYes,
  kIdNo = UiKit::kResultNo,
};

// Message box styles (the buttons and the icon may be combined).
enum MessageBoxStyle : unsigned {
  kMbOk = 0x0,
  kMbYesNo = 0x4,
  kMbIconQuestion = 0x20,
};

// A message of the user-interface thread or of a window: the window kit's.
using ThreadMessage = UiKit::Message;

// A window of the interface that takes posted messages.
class IWindow {
 public:
  // Queues the message for the window; false when the window is gone.
  virtual bool Post(const ThreadMessage& message) = 0;
  virtual ~IWindow() = default;
};

// The main form: the status window and the tray icon. Any thread.
class IMainForm {
 public:
  // Queues the event for the status window.
  virtual void PostLogEvent(const CHVXReqLogEvent::Event& event) = 0;
  // The Synchronized Folders window while it is open, else null.
  virtual std::shared_ptr<IWindow> GetSyncListWindow() = 0;
  // Posts kRefreshSyncList to the Synchronized Folders window when it is open.
  virtual void RefreshSyncList() = 0;
  virtual void ShowLoggedInState() = 0;
  virtual void ShowLoggedOffState() = 0;
  // The window that owns the manager's message boxes (kNoWindow: none).
  virtual WindowHandle GetWindow() = 0;
  virtual ~IMainForm() = default;
};

// The form that stands in while no user-interface thread runs: it shows nothing and has no windows.
std::shared_ptr<IMainForm> PlaceholderMainForm();

// The user-interface thread.
class IMainThread {
 public:
  // Queues a thread message. False once the thread has ended (after kQuit), never blocks.
  virtual bool Post(const ThreadMessage& message) = 0;
  // Waits at most `timeout` for the thread to end (kQuit ends it); true when it has ended.
  virtual bool WaitForEnd(std::chrono::milliseconds timeout) = 0;
  // The thread's main form.
  virtual std::shared_ptr<IMainForm> GetMainForm() = 0;
  virtual ~IMainThread() = default;
};

// What the login dialog calls of the manager. Any thread.
class ILoginHost {
 public:
  // Logs in with the member's credentials; throws the failure. The password is the caller's to wipe.
  virtual void Login(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
                     bool force) = 0;
  // Ends the login in progress and wakes its waiters; a login in effect is logged off first (asking the
  // user unless `silent`). False when the user refused the logoff.
  virtual bool AbortLogin(bool silent) = 0;
  // Drops the client and asks for the login dialog again.
  virtual void RequestLogin(bool flag) = 0;
  // Ends the login in progress without a result and wakes its waiters.
  virtual void ReleaseLoginWaiters() = 0;
  virtual ~ILoginHost() = default;
};

// What the folder chooser returns for IDOK.
struct FolderChoice {
  std::wstring filespaceId;
  std::wstring remoteFolder;
  std::wstring organizationName;
  std::wstring filespaceName;
  std::wstring filespaceTitle;
  std::wstring permission;  // the member's permission in the filespace, "VIEWER" for example
  bool automaticSync = true;

  friend bool operator==(const FolderChoice&, const FolderChoice&) = default;
};

// One modal dialog of the manager. The manager creates it, registers it with its open dialogs, calls
// DoModal on its own thread and unregisters it. EndDialog may come from any thread and ends the modal loop
// with that result. One that comes before the first DoModal is kept: that DoModal then returns its result
// at once without showing anything (an end from another thread cannot miss a dialog about to show). After
// DoModal returned, EndDialog does nothing.
class ModalDialog {
 public:
  explicit ModalDialog(int id, std::vector<std::wstring> texts = {}) : m_id(id), m_texts(std::move(texts)) {}
  virtual ~ModalDialog() = default;
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;

  int GetId() const { return m_id; }
  // The texts the dialog shows (names, paths), in the order its creator gave them.
  const std::vector<std::wstring>& GetTexts() const { return m_texts; }

  // Shows the dialog and returns the user's answer, or the result of an EndDialog that came meanwhile.
  // On the user-interface thread the thread's messages keep running meanwhile, and kQuit ends the dialog
  // with kIdCancel.
  int DoModal();
  void EndDialog(int result);
  bool HasWindow() const;

  // The folder chooser's result, set when it returned kIdOk.
  const std::optional<FolderChoice>& GetFolderChoice() const { return m_choice; }

  // The window the dialog is shown over (kNoWindow: none); set by its creator before DoModal.
  void SetOwner(WindowHandle owner) { m_owner = owner; }
  WindowHandle GetOwner() const { return m_owner; }

 protected:
  // Runs the dialog until the user answers; returns the answer. A dialog that waits for its user calls
  // WaitForEnd, which returns the result of EndDialog (or kIdCancel at kQuit).
  virtual int Show() = 0;
  // Waits until EndDialog (its result) or, on the user-interface thread, kQuit (kIdCancel).
  int WaitForEnd();
  // Whether EndDialog came since DoModal began.
  bool IsEnded() const;
  // An EndDialog while the dialog shows, under the dialog's lock: a dialog whose window runs a loop of its
  // own ends it here. It must not call back into the dialog.
  virtual void OnEndRequested(int /*result*/) {}
  void SetFolderChoice(FolderChoice choice) { m_choice = std::move(choice); }

 private:
  const int m_id;
  const std::vector<std::wstring> m_texts;
  std::optional<FolderChoice> m_choice;
  WindowHandle m_owner = kNoWindow;

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_hasWindow = false;               // guarded by m_lock
  bool m_wasShown = false;                // guarded by m_lock: DoModal began once
  std::optional<int> m_endedResult;       // guarded by m_lock
  std::optional<int> m_endedEarly;        // guarded by m_lock: an EndDialog before the first DoModal
  UiKit::UiThread* m_uiThread = nullptr;  // the user-interface thread DoModal runs on, if any; guarded by m_lock
};

// The progress window of a long operation, shown modeless. While it runs it counts itself in the
// counter it was given; it ends when the observed operation ends (End) or the user cancels.
class ProgressWindow {
 public:
  ProgressWindow(std::wstring operation, std::wstring from, std::wstring to, std::atomic<int>* runningCounter);
  virtual ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // The observed operation ended: the window closes.
  void End();
  void MarkCancelled();
  bool IsCancelled() const { return m_cancelled; }
  // What the window's Cancel button does besides closing the window: ask the observed operation to abort.
  // Set by the window's creator before the window can be cancelled.
  void SetCancelHandler(std::function<void()> handler);
  // The user's Cancel: the window is marked cancelled and closes, and the cancel handler runs. Any thread.
  void Cancel();
  // Blocks until End or a cancel.
  void WaitUntilClosed();

  // The window that shows the progress, which owns the job's questions (kNoWindow: none); set by the
  // interface that made it, before the window is handed out.
  void SetWindow(WindowHandle window) { m_window = window; }
  WindowHandle GetWindow() const { return m_window; }

  // The operation whose progress the window shows; set by the job before it begins the operation.
  void SetOperation(std::weak_ptr<Common::Operation> operation);
  // How far the operation has come; "not available" (-1) without one.
  Common::Progress GetProgress() const;

  const std::wstring& GetOperation() const { return m_operation; }
  const std::wstring& GetFrom() const { return m_from; }
  const std::wstring& GetTo() const { return m_to; }

 protected:
  // The window closes (End or a cancel), once; under no lock. A window that shows itself goes here.
  virtual void OnClosed() {}

 private:
  const std::wstring m_operation;
  const std::wstring m_from;
  const std::wstring m_to;
  std::atomic<int>* const m_counter;
  WindowHandle m_window = kNoWindow;
  std::atomic<bool> m_cancelled{false};
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_ended = false;                         // guarded by m_lock
  std::function<void()> m_cancelHandler;        // guarded by m_lock
  std::weak_ptr<Common::Operation> m_observed;  // guarded by m_lock
};

// The recent-files list of the tray menu.
class IRecentList {
 public:
  virtual void Add(const std::wstring& path) = 0;
  virtual ~IRecentList() = default;
};

// The thread of a list window (the deleted files of a folder, the versions of a file), created
// suspended: the window shows once Resume is called. When the window ends, its thread calls the exit
// handler it was created with, on that thread.
class IListWindowThread {
 public:
  virtual void Resume() = 0;
  // Queues a thread message; kQuit closes the window. False once the thread has ended.
  virtual bool Post(const ThreadMessage& message) = 0;
  virtual ~IListWindowThread() = default;
};

// One user interface. Any thread, unless said otherwise.
class IUserInterface {
 public:
  // Starts the user-interface thread with its main form; the login dialog reports to `loginHost`, which
  // must outlive the thread. Throws ExInternalError (reason 1) when the thread cannot start.
  virtual std::shared_ptr<IMainThread> StartMainThread(ILoginHost& loginHost) = 0;
  // A modal dialog by id with the texts it shows (the folder chooser takes the local folder path).
  virtual std::shared_ptr<ModalDialog> CreateDialog(int id, std::vector<std::wstring> texts) = 0;
  // Shows a message box and returns the button chosen (kIdOk, kIdYes, kIdNo ...).
  virtual int MessageBox(WindowHandle owner, const std::wstring& text, const std::wstring& caption, unsigned style) = 0;
  // A progress window for an operation; it shows until ended or cancelled.
  virtual std::shared_ptr<ProgressWindow> CreateProgressWindow(const std::wstring& operation, const std::wstring& from,
                                                               const std::wstring& to,
                                                               std::atomic<int>* runningCounter) = 0;
  virtual IRecentList& GetRecentList() = 0;
  // Whether a login can be asked for at all: someone may answer the login dialog (windows always can). Asks
  // nobody.
  virtual bool CanAskForLogin() { return true; }
  // Enables or disables a window of the interface by its handle (the owner a shell client named for a job,
  // the main form). A handle the interface does not know, kNoWindow among them, is left alone; an interface
  // without windows leaves every handle alone.
  virtual void EnableWindow(WindowHandle /*window*/, bool /*enabled*/) {}
  // Shows the web page that creates a filespace and returns when it is closed.
  virtual void RunCreateFilespace(const std::wstring& url) = 0;
  // The list windows' threads for a request, created suspended; null when the interface has no such
  // window.
  using ListThreadExit = std::function<void(IListWindowThread*)>;
  virtual std::shared_ptr<IListWindowThread> CreateDeletedFilesThread(
      const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>& /*request*/, ListThreadExit /*onExit*/) {
    return nullptr;
  }
  virtual std::shared_ptr<IListWindowThread> CreateFileVersionsThread(const CHVXReqShowFileVersions& /*request*/,
                                                                      ListThreadExit /*onExit*/) {
    return nullptr;
  }
  // The manager stops: every message box still open, on any thread, ends with the answer closing it
  // gives, and later ones are answered so without being shown, so that no thread waits for a person.
  virtual void CloseMessageBoxes() {}
  virtual ~IUserInterface() = default;
};

}  // namespace HVXUi
