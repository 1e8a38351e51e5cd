#include "manager/core/TerminalUserInterface.h"

#include <cstdio>
#include <optional>

#include "common/Text.h"
#include "common/VisibleText.h"
#include "ipc/AppStrings.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "manager/core/BrowserHandOff.h"
#include "manager/core/LoginDialogRunner.h"
#include "manager/core/TerminalConfirmation.h"
#include "manager/core/TerminalFolderChooser.h"
#include "platform/Terminal.h"
#include "platform/WindowLocator.h"
#include "ui/kit/UiThread.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXUi {

namespace {

// How often a login may be tried before the dialog gives up.
constexpr int kLoginAttempts = 3;

using Platform::WipeSecret;

// A text as the terminal shows it: its texts hold names and error texts of the service, so every control
// character but a line break is shown in its visible form, and a further line is indented, never standing
// where a line of its own would.
std::string TerminalText(const std::wstring& text) { return Common::ToUtf8(Common::VisibleLines(text, L"  ")); }

// The terminal, with the dialog's way of saying a text.
class Terminal final : public Platform::Terminal {
 public:
  using Platform::Terminal::Terminal;
  void Say(const std::wstring& text) { Write(TerminalText(text) + "\n"); }
};

enum class LoginOutcome { kLoggedIn, kGivenUp, kFailedEveryTime, kCancelled };

// Asks for the credentials and tries them, up to kLoginAttempts times.
LoginOutcome AskAndLogIn(Terminal& terminal, ILoginHost& host) {
  for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
    std::optional<std::string> member = terminal.Ask("Member id: ", true);
    std::optional<std::string> organization =
        member && !member->empty() ? terminal.Ask("Organization: ", true) : std::nullopt;
    std::optional<std::string> password = organization ? terminal.Ask("Password: ", false) : std::nullopt;
    if (!password) {
      return terminal.WasCancelled() ? LoginOutcome::kCancelled : LoginOutcome::kGivenUp;
    }
    std::wstring widePassword = Common::FromUtf8(*password);
    WipeSecret(*password);
    try {
      host.Login(Common::FromUtf8(*member), Common::FromUtf8(*organization), widePassword, false);
      WipeSecret(widePassword);
      return LoginOutcome::kLoggedIn;
    } catch (const HVXClient::ExLoginFailed&) {
      WipeSecret(widePassword);
      terminal.Say(L"The login failed. Check the member id, the organization and the password.");
    } catch (const std::exception& e) {
      // Not the credentials: what failed is said (the service out of reach, a proxy setting that cannot be
      // followed ...), or the person would look for a typing error that is not there.
      WipeSecret(widePassword);
      terminal.Say(L"The login failed: " + ExceptionToUserText(e));
    }
  }
  return LoginOutcome::kFailedEveryTime;
}

// The login dialog on the terminal. Returns when the login succeeded or the thread ends. A login given up
// (nothing typed, or end of input) or refused every time is ended, so the requests that wait for it go
// on, and the user is told so and how to try again: Enter asks again.
void RunTerminalLogin(const std::string& path, const Platform::TerminalCancel& cancel, ILoginHost& host) {
  Terminal terminal(path, &cancel);
  if (!terminal.IsOpen()) {
    // Nobody can be asked: the requests that wait for this login must not wait for ever.
    host.AbortLogin(true);
    return;
  }
  terminal.Say(L"Log in to your Quorlane account.");
  for (;;) {
    const LoginOutcome outcome = AskAndLogIn(terminal, host);
    if (outcome == LoginOutcome::kLoggedIn) {
      terminal.Say(L"Logged in.");
      return;
    }
    if (outcome == LoginOutcome::kCancelled) {
      // A stop of the manager ends the dialog without touching the login.
      return;
    }
    host.AbortLogin(true);
    terminal.Say(outcome == LoginOutcome::kGivenUp
                     ? std::wstring(L"Login cancelled: not logged in, nothing is synchronized.")
                     : L"The login failed " + std::to_wstring(kLoginAttempts) +
                           L" times: not logged in, nothing is synchronized.");
    // An end of input here too means nobody is there to answer: the dialog ends for good.
    if (!terminal.Ask("Press Enter to log in again (Ctrl-C stops the manager). ", true)) {
      if (!terminal.WasCancelled()) {
        terminal.Say(L"The login prompt is closed; start the manager again to log in.");
      }
      return;
    }
  }
}

}  // namespace

class TerminalUserInterface::NoRecentList final : public IRecentList {
 public:
  void Add(const std::wstring&) override {}
};

class TerminalUserInterface::Dialog final : public ModalDialog {
 public:
  Dialog(const TerminalUserInterface& ui, int id, std::vector<std::wstring> texts)
      : ModalDialog(id, std::move(texts)), m_ui(ui) {}

 protected:
  int Show() override {
    // A dialog's texts are what it fills in (names, sizes, times): each stays on its line.
    for (const std::wstring& text : GetTexts()) {
      m_ui.Say(Common::VisibleText(text));
    }
    return DefaultAnswer(GetId());
  }

 private:
  const TerminalUserInterface& m_ui;
};

class TerminalUserInterface::MainThread final : public IMainThread, private UiKit::UiThread::Handler {
 public:
  MainThread(const std::string& path, ILoginHost& host, std::function<void(const std::wstring&)> say)
      : m_path(path),
        m_login(host, [this, path](ILoginHost& loginHost) { RunTerminalLogin(path, m_cancel, loginHost); }),
        m_say(std::move(say)) {
    if (m_cancel.GetError() != 0) {
      throw ExInternalError(1, m_cancel.GetError());
    }
  }
  ~MainThread() override {
    m_window.reset();
    m_thread.reset();
  }

  void Start() {
    m_thread = std::make_unique<UiKit::UiThread>(static_cast<UiKit::UiThread::Handler&>(*this));
    m_thread->Start();
    // A second start of the manager and the stop tool find the manager by this window. Without it (the
    // title taken by another process) they find no window, which they handle.
    Platform::PublishedWindow::Publish(
        GetMainWindowTitle(),
        [thread = m_thread.get()](const Platform::WindowMessage& message) {
          thread->Post({message.message, static_cast<std::uintptr_t>(message.wParam),
                        static_cast<std::intptr_t>(message.lParam)});
          return 0;
        },
        m_window);
    // As the main window's start-up: nothing is remembered, so the login dialog asks at once. Without a
    // terminal nobody could answer, and nothing waits for a login yet.
    if (Terminal(m_path).IsOpen()) {
      m_thread->Post({kShowLogin, 0, 0});
    }
  }
  bool Post(const ThreadMessage& message) override { return m_thread->Post(message); }
  bool WaitForEnd(std::chrono::milliseconds timeout) override { return m_thread->WaitForEnd(timeout); }
  std::shared_ptr<IMainForm> GetMainForm() override { return PlaceholderMainForm(); }

 private:
  void OnMessage(const ThreadMessage& message) override {
    if (message.message == kCommand && message.wParam == kCommandSyncFolders) {
      m_say(L"Synchronized Folders: this manager runs without windows and cannot show them.");
    } else if (message.message == kClose) {
      Exit();
    } else {
      m_login.OnMessage(message);
    }
  }
  void OnExit() override {
    m_window.reset();
    m_cancel.Cancel();
    m_login.Join();
  }

  // As the tray's Exit: a silent logoff, then the manager's pipe server is told to stop.
  void Exit() {
    m_login.Host().AbortLogin(true);
    try {
      CHVXPipeClient stop(GetManagerPipeName(), 1, std::chrono::seconds(5));
    } catch (const std::exception&) {
      // The pipe server is gone or stopping already.
    }
  }

  const std::string m_path;
  Platform::TerminalCancel m_cancel;  // ends the login's reads
  LoginDialogRunner m_login;
  const std::function<void(const std::wstring&)> m_say;
  std::unique_ptr<UiKit::UiThread> m_thread;            // ends before the members it uses
  std::unique_ptr<Platform::PublishedWindow> m_window;  // goes first: it posts to the thread
};

TerminalUserInterface::TerminalUserInterface(std::string terminalPath, ChooserService chooserService,
                                             std::chrono::milliseconds progressPeriod)
    : m_terminalPath(std::move(terminalPath)),
      m_chooserService(std::move(chooserService)),
      m_recent(std::make_unique<NoRecentList>()),
      m_progress(std::make_shared<TerminalProgress>(m_terminalPath, progressPeriod)) {}

TerminalUserInterface::~TerminalUserInterface() = default;

int TerminalUserInterface::DefaultAnswer(int dialogId) {
  switch (dialogId) {
    case kRestrictedPermissionsDialog:  // "No, create 1 way sync" is the default button
    case kTransferExistsDialog:         // running transfers are kept
      return kIdNo;
    default:  // the folder chooser, the break-sync confirmation, replace questions: nothing changes
      return kIdCancel;
  }
}

bool TerminalUserInterface::CanAskForLogin() { return Terminal(m_terminalPath).IsOpen(); }

std::shared_ptr<IMainThread> TerminalUserInterface::StartMainThread(ILoginHost& loginHost) {
  auto thread =
      std::make_shared<MainThread>(m_terminalPath, loginHost, [this](const std::wstring& text) { Say(text); });
  thread->Start();
  return thread;
}

std::shared_ptr<ModalDialog> TerminalUserInterface::CreateDialog(int id, std::vector<std::wstring> texts) {
  if (id == kSelectFilespaceFolderDialog && m_chooserService) {
    return std::make_shared<TerminalFolderChooser>(id, std::move(texts), m_terminalPath, m_chooserService());
  }
  if (id == kBreakSyncConfirmDialog) {
    const std::wstring question = L"Remove the synchronization of " +
                                  Common::VisibleText(texts.empty() ? std::wstring() : texts.front()) +
                                  L"? Removing synchronization will not delete any files/folders in HVX or your "
                                  L"local computer. It only ends the connection between the local paired folder "
                                  L"and HVX.";
    return std::make_shared<TerminalConfirmation>(id, std::move(texts), m_terminalPath, question);
  }
  return std::make_shared<Dialog>(*this, id, std::move(texts));
}

int TerminalUserInterface::MessageBox(WindowHandle, const std::wstring& text, const std::wstring& caption,
                                      unsigned style) {
  const bool question = (style & kMbYesNo) == kMbYesNo;
  Say(caption.empty() ? text : caption + L": " + text);
  if (question) {
    Say(L"(answered No)");
  }
  return question ? kIdNo : kIdOk;
}

std::shared_ptr<ProgressWindow> TerminalUserInterface::CreateProgressWindow(const std::wstring& operation,
                                                                            const std::wstring& from,
                                                                            const std::wstring& to,
                                                                            std::atomic<int>* runningCounter) {
  return m_progress->CreateWindow(operation, from, to, runningCounter);
}

IRecentList& TerminalUserInterface::GetRecentList() { return *m_recent; }

void TerminalUserInterface::RunCreateFilespace(const std::wstring& url) {
  // The address holds the login ticket: it goes to the browser through a private page, never to the screen.
  OpenUrlThroughPrivatePage(url);
  Say(L"Create the filespace in the web browser.");
}

void TerminalUserInterface::Say(const std::wstring& text) const {
  Terminal terminal(m_terminalPath);
  if (terminal.IsOpen()) {
    m_progress->WithLineCleared([&] { terminal.Say(text); });
  } else {
    std::fprintf(stderr, "%s\n", TerminalText(text).c_str());
  }
}

}  // namespace HVXUi
