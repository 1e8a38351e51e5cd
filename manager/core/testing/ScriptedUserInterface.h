#pragma once
// The user interface of the manager's tests: every call is recorded, and the answers are queued by the
// test per dialog id. Dialogs without a queued answer are cancelled; a queued WaitUntilClosed answer
// keeps its dialog open until someone ends it (the manager's CloseAll, or the test). Message boxes take
// their answers from the queue of id 0 (default: No for a question, OK otherwise). The login dialog takes
// queued credentials, waiting for them while none are queued.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manager/core/LoginDialogRunner.h"
#include "manager/core/UserInterface.h"

namespace HVXUiTesting {

class ScriptedUserInterface final : public HVXUi::IUserInterface {
 public:
  struct Answer {
    int result = HVXUi::kIdCancel;
    std::optional<HVXUi::FolderChoice> choice;  // the folder chooser's record for kIdOk
    bool waitUntilClosed = false;               // stay open until EndDialog
  };
  static Answer WaitUntilClosed() { return Answer{HVXUi::kIdCancel, std::nullopt, true}; }

  struct LoginAnswer {
    std::wstring memberId;
    std::wstring organization;
    std::wstring password;
    bool force = false;
    bool cancel = false;  // the user closes the dialog: AbortLogin
  };

  // One recorded call: "dialog", "messagebox", "login" (after the credentials were taken), "loginfailed" (before
  // the abort), "progress", "recent", "createfilespace", "deletedfiles" and "fileversions" (a list window shows;
  // texts: the request's fields in wire order).
  struct Call {
    std::string kind;
    int id = 0;
    std::vector<std::wstring> texts;
    unsigned style = 0;
    WindowHandle owner = kNoWindow;  // "dialog": the window it was shown over
  };
  // The handle of the n-th progress window made (from 0).
  static WindowHandle ProgressWindowHandle(std::size_t n) { return 10110 + static_cast<WindowHandle>(n); }

  // What the main form was asked to do.
  class Form final : public HVXUi::IMainForm {
   public:
    void PostLogEvent(const CHVXReqLogEvent::Event& event) override;
    std::shared_ptr<HVXUi::IWindow> GetSyncListWindow() override;
    void RefreshSyncList() override;
    void ShowLoggedInState() override;
    void ShowLoggedOffState() override;
    WindowHandle GetWindow() override { return 1005; }

    // Opens or closes the Synchronized Folders window.
    void SetSyncListWindowOpen(bool open);
    std::vector<CHVXReqLogEvent::Event> PostedEvents() const;
    // Messages the Synchronized Folders window received.
    std::vector<HVXUi::ThreadMessage> SyncListMessages() const;
    // "in" and "off" in the order the states were shown.
    std::vector<std::string> States() const;

   private:
    class SyncListWindow;
    mutable std::mutex m_lock;
    std::vector<CHVXReqLogEvent::Event> m_events;
    std::shared_ptr<SyncListWindow> m_syncList;
    std::vector<HVXUi::ThreadMessage> m_syncListMessages;
    std::vector<std::string> m_states;
  };

  ScriptedUserInterface();
  ~ScriptedUserInterface() override;

  void QueueAnswer(int dialogId, Answer answer);
  void QueueLogin(LoginAnswer answer);

  std::vector<Call> Calls() const;
  // How many calls of `kind` were recorded so far.
  std::size_t CountCalls(const std::string& kind) const;
  // The thread messages the user-interface thread handled, in order.
  std::vector<HVXUi::ThreadMessage> ThreadMessages() const;
  // The dialog with this id once it shows, or null when it did not show within `timeout`.
  std::shared_ptr<HVXUi::ModalDialog> WaitForDialog(int id, std::chrono::milliseconds timeout);
  // The newest progress window that still exists, waiting at most `timeout` for one; null when none.
  std::shared_ptr<HVXUi::ProgressWindow> WaitForProgressWindow(std::chrono::milliseconds timeout);
  // Waits until `count` calls of `kind` were recorded; false when the time passed first.
  bool WaitForCalls(const std::string& kind, std::size_t count, std::chrono::milliseconds timeout);
  const std::shared_ptr<Form>& GetForm() const { return m_form; }

  std::shared_ptr<HVXUi::IMainThread> StartMainThread(HVXUi::ILoginHost& loginHost) override;
  std::shared_ptr<HVXUi::ModalDialog> CreateDialog(int id, std::vector<std::wstring> texts) override;
  int MessageBox(WindowHandle owner, const std::wstring& text, const std::wstring& caption, unsigned style) override;
  std::shared_ptr<HVXUi::ProgressWindow> CreateProgressWindow(const std::wstring& operation, const std::wstring& from,
                                                              const std::wstring& to,
                                                              std::atomic<int>* runningCounter) override;
  HVXUi::IRecentList& GetRecentList() override { return m_recent; }
  // Every handle but kNoWindow counts as a window: its state is kept, and each change is recorded.
  void EnableWindow(WindowHandle window, bool enabled) override;
  // Whether the window was last enabled (windows start enabled).
  bool IsWindowEnabled(WindowHandle window) const;
  // The changes of the window's state, oldest first (true: enabled).
  std::vector<bool> WindowStateChanges(WindowHandle window) const;
  void RunCreateFilespace(const std::wstring& url) override;
  // A list window closes when its thread gets kQuit, unless list windows are stubborn when it is made: then it
  // stays open until the interface goes.
  std::shared_ptr<HVXUi::IListWindowThread> CreateDeletedFilesThread(
      const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>& request, ListThreadExit onExit) override;
  std::shared_ptr<HVXUi::IListWindowThread> CreateFileVersionsThread(const CHVXReqShowFileVersions& request,
                                                                     ListThreadExit onExit) override;
  void SetListWindowsStubborn(bool stubborn);
  // The list windows that show now.
  int OpenListWindows() const;

 private:
  class ListThread;
  std::shared_ptr<HVXUi::IListWindowThread> CreateListThread(Call shown, ListThreadExit onExit);
  class ScriptedDialog;
  class MainThread;
  class Recent final : public HVXUi::IRecentList {
   public:
    explicit Recent(ScriptedUserInterface& ui) : m_ui(ui) {}
    void Add(const std::wstring& path) override;

   private:
    ScriptedUserInterface& m_ui;
  };

  void Record(Call call);
  std::size_t CountCallsLocked(const std::string& kind) const;  // under m_lock
  Answer TakeAnswer(int id, Answer fallback);
  // The login dialog's thread: waits for queued credentials (or the end of the user-interface thread).
  void RunLoginDialog(HVXUi::ILoginHost& host);
  void OnDialogShown(const std::shared_ptr<HVXUi::ModalDialog>& dialog);
  void OnDialogClosed(const HVXUi::ModalDialog& dialog);

  const std::shared_ptr<Form> m_form = std::make_shared<Form>();
  Recent m_recent{*this};

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  // Guarded by m_lock.
  std::map<int, std::deque<Answer>> m_answers;
  std::deque<LoginAnswer> m_logins;
  std::vector<Call> m_calls;
  std::vector<HVXUi::ThreadMessage> m_threadMessages;
  std::vector<std::weak_ptr<HVXUi::ModalDialog>> m_shown;
  std::vector<std::weak_ptr<HVXUi::ProgressWindow>> m_progressWindows;
  std::size_t m_progressWindowsMade = 0;
  std::map<WindowHandle, std::vector<bool>> m_windowStates;
  bool m_ending = false;  // the user-interface thread is ending: an open login dialog gives up
  bool m_listWindowsStubborn = false;
  std::vector<std::shared_ptr<ListThread>> m_listThreads;
};

}  // namespace HVXUiTesting
