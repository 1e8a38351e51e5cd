/*
 * Plays the user's part in the manager's tests without showing a window. Each request from the
 * manager goes through Record into one list of calls, and its result comes from a queue that the
 * test filled beforehand, or from a default. The main thread, the login dialog and the list
 * windows run on threads of their own, so shared state sits under m_lock, and m_changed wakes the
 * test's waiting methods and the login dialog. Neither Record nor a callback may be called with
 * m_lock held, because Record takes it again.
 */
#include "manager/core/testing/ScriptedUserInterface.h"

#include <algorithm>

#include "ui/kit/UiThread.h"

namespace HVXUiTesting {

using HVXUi::ModalDialog;
using HVXUi::ThreadMessage;

// Writes into the form instead of keeping messages itself, so they remain readable after the
// window is closed and add up over several openings. It holds a plain reference, so the form must
// outlive it.
class ScriptedUserInterface::Form::SyncListWindow final : public HVXUi::IWindow {
 public:
  explicit SyncListWindow(Form& form) : m_form(form) {}
  bool Post(const ThreadMessage& message) override {
    std::lock_guard<std::mutex> lock(m_form.m_lock);
    m_form.m_syncListMessages.push_back(message);
    return true;
  }

 private:
  Form& m_form;
};

void ScriptedUserInterface::Form::PostLogEvent(const CHVXReqLogEvent::Event& event) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_events.push_back(event);
}

// The caller shares ownership, so a window closed in the meantime can still be posted to.
std::shared_ptr<HVXUi::IWindow> ScriptedUserInterface::Form::GetSyncListWindow() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_syncList;
}

void ScriptedUserInterface::Form::RefreshSyncList() {
  // GetSyncListWindow has released the form's lock by the time Post takes it again; holding it
  // over both would deadlock. With no window open the refresh is dropped without a trace.
  if (const std::shared_ptr<HVXUi::IWindow> window = GetSyncListWindow()) {
    window->Post({HVXUi::kRefreshSyncList, 0, 0});
  }
}

void ScriptedUserInterface::Form::ShowLoggedInState() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_states.push_back("in");
}

void ScriptedUserInterface::Form::ShowLoggedOffState() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_states.push_back("off");
}

void ScriptedUserInterface::Form::SetSyncListWindowOpen(bool open) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_syncList = open ? std::make_shared<SyncListWindow>(*this) : nullptr;
}

std::vector<CHVXReqLogEvent::Event> ScriptedUserInterface::Form::PostedEvents() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_events;
}

std::vector<ThreadMessage> ScriptedUserInterface::Form::SyncListMessages() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_syncListMessages;
}

std::vector<std::string> ScriptedUserInterface::Form::States() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_states;
}

// Must be owned by a shared_ptr, as CreateDialog arranges: Show calls shared_from_this, which
// throws otherwise.
class ScriptedUserInterface::ScriptedDialog final : public ModalDialog,
                                                    public std::enable_shared_from_this<ScriptedDialog> {
 public:
  ScriptedDialog(ScriptedUserInterface& ui, int id, std::vector<std::wstring> texts)
      : ModalDialog(id, std::move(texts)), m_ui(ui) {}

 protected:
  // Takes the answer, records the call, applies the folder choice and only then makes the dialog
  // findable. A test that gets the dialog from WaitForDialog therefore already finds its "dialog"
  // call in Calls().
  int Show() override {
    const Answer answer = m_ui.TakeAnswer(GetId(), Answer{});
    m_ui.Record(Call{"dialog", GetId(), GetTexts(), 0, GetOwner()});
    if (answer.choice) {
      SetFolderChoice(*answer.choice);
    }
    m_ui.OnDialogShown(shared_from_this());
    // For an answer that waits, the queued result is not used; the value comes from WaitForEnd.
    const int result = answer.waitUntilClosed ? WaitForEnd() : answer.result;
    // Takes the dialog off the shown list, so a later WaitForDialog with the same id doesn't
    // return one that has finished.
    m_ui.OnDialogClosed(*this);
    return result;
  }

 private:
  ScriptedUserInterface& m_ui;
};

class ScriptedUserInterface::MainThread final : public HVXUi::IMainThread, private UiKit::UiThread::Handler {
 public:
  MainThread(ScriptedUserInterface& ui, HVXUi::ILoginHost& host)
      : m_ui(ui), m_login(host, [this](HVXUi::ILoginHost& loginHost) { m_ui.RunLoginDialog(loginHost); }) {}

  // Kept apart from the constructor so that no message can reach the handler before the object is
  // complete.
  void Start() { m_thread.Start(); }
  bool Post(const ThreadMessage& message) override { return m_thread.Post(message); }
  bool WaitForEnd(std::chrono::milliseconds timeout) override { return m_thread.WaitForEnd(timeout); }
  std::shared_ptr<HVXUi::IMainForm> GetMainForm() override { return m_ui.m_form; }

 private:
  void OnMessage(const ThreadMessage& message) override {
    {
      // Recorded before the login runner sees the message, in a scope that frees m_lock first,
      // since the login callback takes that lock in RunLoginDialog.
      std::lock_guard<std::mutex> lock(m_ui.m_lock);
      m_ui.m_threadMessages.push_back(message);
    }
    m_ui.m_changed.notify_all();
    m_login.OnMessage(message);
  }

  void OnExit() override {
    {
      std::lock_guard<std::mutex> lock(m_ui.m_lock);
      // Must be set before the join below. RunLoginDialog waits without a timeout for credentials
      // or this flag, so joining first would hang whenever no login is queued.
      m_ui.m_ending = true;
    }
    m_ui.m_changed.notify_all();
    m_login.Join();
  }

  ScriptedUserInterface& m_ui;
  HVXUi::LoginDialogRunner m_login;
  UiKit::UiThread m_thread{*this};  // last: ends before the members it uses
};

// A list window's thread: shows the window (records its call) once resumed, then waits for kQuit.
class ScriptedUserInterface::ListThread final : public HVXUi::IListWindowThread {
 public:
  ListThread(ScriptedUserInterface& ui, Call shown, ListThreadExit onExit, bool stubborn)
      : m_ui(ui), m_shown(std::move(shown)), m_onExit(std::move(onExit)), m_stubborn(stubborn) {}
  ~ListThread() override { Join(); }

  // The thread exists only from here on; a window never resumed records nothing and doesn't count
  // as open. Call it once, because assigning to a std::thread that is still joinable terminates
  // the program.
  void Resume() override {
    m_thread = std::thread([this] { Run(); });
  }
  bool Post(const ThreadMessage& message) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_ended) {
        return false;
      }
      // Or-ed in, so a later message can't take back a quit. A stubborn window still accepts kQuit
      // and returns true, but stays open.
      m_quit |= message.message == HVXUi::kQuit && !m_stubborn;
    }
    m_changed.notify_all();
    return true;
  }
  bool IsOpen() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shownNow && !m_ended;
  }
  // The interface goes: every window closes.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Set regardless of m_stubborn; otherwise the interface's destructor would wait forever in
      // Join for a stubborn window.
      m_quit = true;
    }
    m_changed.notify_all();
  }
  void Join() {
    // Not joinable when the window was never resumed or was joined before. The second test covers
    // a call from the window's own thread, which can't wait for itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
      m_thread.join();
    }
  }

 private:
  void Run() {
    {
      // Released before Record takes the interface's lock. OpenListWindows locks in the order
      // interface, then window, so nesting them the other way round here could deadlock.
      std::lock_guard<std::mutex> lock(m_lock);
      // Set before the call is recorded, so a test woken by WaitForCalls("deletedfiles", 1) gets 1
      // from OpenListWindows if nothing has closed the window.
      m_shownNow = true;
    }
    // Recorded once it counts as open.
    m_ui.Record(m_shown);
    {
      std::unique_lock<std::mutex> lock(m_lock);
      // Waits on the flag, not on the bare notification, so a quit posted before this point still
      // counts.
      m_changed.wait(lock, [&] { return m_quit; });
      // Set before the exit callback runs, which therefore finds the window closed and Post
      // returning false.
      m_ended = true;
    }
    m_onExit(this);
  }

  ScriptedUserInterface& m_ui;
  const Call m_shown;
  const ListThreadExit m_onExit;
  const bool m_stubborn;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_shownNow = false;  // guarded by m_lock
  bool m_quit = false;      // guarded by m_lock
  bool m_ended = false;     // guarded by m_lock
  std::thread m_thread;
};

ScriptedUserInterface::ScriptedUserInterface() = default;

// The list is swapped out under the lock, but the joins run without it: a window thread may still
// be in Record, which needs m_lock. Joining here also ends the threads before the members they use
// are destroyed.
ScriptedUserInterface::~ScriptedUserInterface() {
  std::vector<std::shared_ptr<ListThread>> threads;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    threads.swap(m_listThreads);
  }
  for (const auto& thread : threads) {
    thread->Close();
    thread->Join();
  }
}

// Queue answers before the dialog is shown. TakeAnswer doesn't wait for one but uses its fallback
// at once, which is also why nothing is notified here.
void ScriptedUserInterface::QueueAnswer(int dialogId, Answer answer) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_answers[dialogId].push_back(std::move(answer));
}

void ScriptedUserInterface::QueueLogin(LoginAnswer answer) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_logins.push_back(std::move(answer));
  }
  // Wakes everyone, because waits for dialogs, calls, progress windows and logins share this
  // condition; notify_one could pick a waiter that has no use for the change.
  m_changed.notify_all();
}

std::vector<ScriptedUserInterface::Call> ScriptedUserInterface::Calls() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_calls;
}

std::vector<ThreadMessage> ScriptedUserInterface::ThreadMessages() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_threadMessages;
}

// Returns at once if the dialog already shows. One with a ready answer closes right after it is
// shown and can be missed, so queue WaitUntilClosed for a dialog the test wants to get hold of. Of
// several with the same id, the one shown first is returned.
std::shared_ptr<ModalDialog> ScriptedUserInterface::WaitForDialog(int id, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_lock);
  std::shared_ptr<ModalDialog> found;
  m_changed.wait_for(lock, timeout, [&] {
    for (const auto& shown : m_shown) {
      if (auto dialog = shown.lock(); dialog && dialog->GetId() == id) {
        found = std::move(dialog);
        return true;
      }
    }
    return false;
  });
  return found;
}

// Needs m_lock held by the caller. WaitForCalls uses it in its wait condition, where CountCalls
// would lock the same mutex twice.
std::size_t ScriptedUserInterface::CountCallsLocked(const std::string& kind) const {
  return static_cast<std::size_t>(
      std::count_if(m_calls.begin(), m_calls.end(), [&](const Call& call) { return call.kind == kind; }));
}

std::size_t ScriptedUserInterface::CountCalls(const std::string& kind) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return CountCallsLocked(kind);
}

bool ScriptedUserInterface::WaitForCalls(const std::string& kind, std::size_t count,
                                         std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_lock);
  // Counts from the interface's start, not from this call: after one "dialog" was awaited with 1,
  // the next needs 2.
  return m_changed.wait_for(lock, timeout, [&] { return CountCallsLocked(kind) >= count; });
}

// The returned thread refers to this object and to the login host, so both must outlive it.
std::shared_ptr<HVXUi::IMainThread> ScriptedUserInterface::StartMainThread(HVXUi::ILoginHost& loginHost) {
  auto thread = std::make_shared<MainThread>(*this, loginHost);
  thread->Start();
  return thread;
}

std::shared_ptr<ModalDialog> ScriptedUserInterface::CreateDialog(int id, std::vector<std::wstring> texts) {
  return std::make_shared<ScriptedDialog>(*this, id, std::move(texts));
}

int ScriptedUserInterface::MessageBox(WindowHandle, const std::wstring& text, const std::wstring& caption,
                                      unsigned style) {
  // Compared with the whole mask, so a style that shares only some of its bits is not taken for a
  // question.
  const bool question = (style & HVXUi::kMbYesNo) == HVXUi::kMbYesNo;
  // Only the result of a queued answer counts here; a folder choice or waitUntilClosed has no
  // effect on a message box.
  const Answer answer = TakeAnswer(0, Answer{question ? HVXUi::kIdNo : HVXUi::kIdOk, std::nullopt, false});
  Record(Call{"messagebox", 0, {text, caption}, style});
  return answer.result;
}

std::shared_ptr<HVXUi::ProgressWindow> ScriptedUserInterface::CreateProgressWindow(const std::wstring& operation,
                                                                                   const std::wstring& from,
                                                                                   const std::wstring& to,
                                                                                   std::atomic<int>* runningCounter) {
  auto window = std::make_shared<HVXUi::ProgressWindow>(operation, from, to, runningCounter);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Handles count up with each window made, the first 10110 and the second 10111, and are not
    // reused after a window is gone.
    window->SetWindow(ProgressWindowHandle(m_progressWindowsMade++));
    m_progressWindows.push_back(window);
  }
  // Also wakes WaitForProgressWindow, so it has to follow the push above.
  Record(Call{"progress", HVXUi::kTotalProgressDialog, {operation, from, to}, 0});
  return window;
}

void ScriptedUserInterface::EnableWindow(WindowHandle window, bool enabled) {
  if (window == kNoWindow) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Appends on every call, even when the state stays the same. Disabling and then enabling a
    // window gives {false, true}, and IsWindowEnabled reads the last entry.
    m_windowStates[window].push_back(enabled);
  }
  m_changed.notify_all();
}

bool ScriptedUserInterface::IsWindowEnabled(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = m_windowStates.find(window);
  // back() is valid because an entry is only created by EnableWindow, which adds a value to it
  // straight away.
  return found == m_windowStates.end() || found->second.back();
}

std::vector<bool> ScriptedUserInterface::WindowStateChanges(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = m_windowStates.find(window);
  return found == m_windowStates.end() ? std::vector<bool>() : found->second;
}

std::shared_ptr<HVXUi::ProgressWindow> ScriptedUserInterface::WaitForProgressWindow(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_lock);
  std::shared_ptr<HVXUi::ProgressWindow> found;
  m_changed.wait_for(lock, timeout, [&] {
    // Searched from the newest back. The list holds weak pointers, so windows already released by
    // their owners give null and are passed over.
    for (auto it = m_progressWindows.rbegin(); it != m_progressWindows.rend(); ++it) {
      if ((found = it->lock())) {
        return true;
      }
    }
    return false;
  });
  return found;
}

void ScriptedUserInterface::RunCreateFilespace(const std::wstring& url) {
  Record(Call{"createfilespace", HVXUi::kCreateFilespaceDialog, {url}, 0});
}

std::shared_ptr<HVXUi::IListWindowThread> ScriptedUserInterface::CreateDeletedFilesThread(
    const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>& request, ListThreadExit onExit) {
  return CreateListThread(Call{"deletedfiles", 0, {request.m_filespaceId, request.m_path, request.m_path2}, 0},
                          std::move(onExit));
}

std::shared_ptr<HVXUi::IListWindowThread> ScriptedUserInterface::CreateFileVersionsThread(
    const CHVXReqShowFileVersions& request, ListThreadExit onExit) {
  return CreateListThread(
      Call{"fileversions", 0, {request.m_filespaceId, request.m_folderPath, request.m_fileName, request.m_location}, 0},
      std::move(onExit));
}

// Stubbornness is fixed here, so a later SetListWindowsStubborn affects only windows made after
// it. The list shares ownership, which keeps a window's thread object until the interface is
// destroyed, even if the caller lets go of it.
std::shared_ptr<HVXUi::IListWindowThread> ScriptedUserInterface::CreateListThread(Call shown, ListThreadExit onExit) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto thread = std::make_shared<ListThread>(*this, std::move(shown), std::move(onExit), m_listWindowsStubborn);
  m_listThreads.push_back(thread);
  return thread;
}

void ScriptedUserInterface::SetListWindowsStubborn(bool stubborn) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_listWindowsStubborn = stubborn;
}

int ScriptedUserInterface::OpenListWindows() const {
  std::lock_guard<std::mutex> lock(m_lock);
  int open = 0;
  for (const auto& thread : m_listThreads) {
    // Windows that have ended stay in the list and add 0.
    open += thread->IsOpen() ? 1 : 0;
  }
  return open;
}

void ScriptedUserInterface::Recent::Add(const std::wstring& path) { m_ui.Record(Call{"recent", 0, {path}, 0}); }

void ScriptedUserInterface::Record(Call call) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(std::move(call));
  }
  m_changed.notify_all();
}

// Answers are used up in the order queued for their id: with kIdOk and then kIdCancel queued for
// one id, the first dialog gets kIdOk, the second kIdCancel, and a third the fallback.
ScriptedUserInterface::Answer ScriptedUserInterface::TakeAnswer(int id, Answer fallback) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto queue = m_answers.find(id);
  if (queue == m_answers.end() || queue->second.empty()) {
    return fallback;
  }
  Answer answer = std::move(queue->second.front());
  queue->second.pop_front();
  return answer;
}

void ScriptedUserInterface::OnDialogShown(const std::shared_ptr<ModalDialog>& dialog) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_shown.push_back(dialog);
  }
  m_changed.notify_all();
}

void ScriptedUserInterface::OnDialogClosed(const ModalDialog& dialog) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Drops entries of dialogs that no longer exist along with the one that closes.
  std::erase_if(m_shown, [&dialog](const std::weak_ptr<ModalDialog>& shown) {
    const auto locked = shown.lock();
    return !locked || locked.get() == &dialog;
  });
}

void ScriptedUserInterface::RunLoginDialog(HVXUi::ILoginHost& host) {
  LoginAnswer answer;
  {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_ending || !m_logins.empty(); });
    // Empty after the wait means the thread is ending: the dialog gives up without calling the
    // host. Credentials still in the queue are used even then.
    if (m_logins.empty()) {
      return;
    }
    answer = std::move(m_logins.front());
    m_logins.pop_front();
  }
  // The password is not recorded.
  Record(Call{"login", HVXUi::kLoginDialog, {answer.memberId, answer.organization}, 0});
  // Tested after the call was recorded, so a cancelled login counts as a "login" call too.
  if (answer.cancel) {
    host.AbortLogin(false);
    return;
  }
  try {
    host.Login(answer.memberId, answer.organization, answer.password, answer.force);
  } catch (const std::exception& failure) {
    // Recorded before the abort, so a test woken by this call can't yet rely on AbortLogin having
    // run.
    Record(Call{"loginfailed", HVXUi::kLoginDialog, {}, 0});
    host.AbortLogin(false);
  }
}

}  // namespace HVXUiTesting
