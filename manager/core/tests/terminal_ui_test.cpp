// The terminal user interface, driven through a pseudo-terminal.
#include "manager/core/TerminalUserInterface.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/Operation.h"
#include "common/Text.h"
#include "manager/core/testing/FakeFolderService.h"
#include "manager/core/tests/BrowserOpenerStandIn.h"
#include "testing/support/HostileText.h"
#include "testing/support/TempFolder.h"
#include "webapi/transport/ClientExceptions.h"

namespace {

using namespace std::chrono_literals;

// The manager's side of a login as far as the dialog sees it: a request waits while a login is in
// progress; Login fails for the password "wrong".
class WaitingLoginHost final : public HVXUi::ILoginHost {
 public:
  // What a pipe request does: mark the login in progress, ask the user-interface thread, wait.
  bool RequestAndWait(HVXUi::IMainThread& thread) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_inProgress = true;
    m_requested = true;
    m_changed.notify_all();
    thread.Post({HVXUi::kShowLogin, 0, 0});
    m_changed.wait(lock, [this] { return !m_inProgress; });
    return m_loggedIn;
  }
  // Until a request waits, a login typed at the dialog shown at start would end before the request
  // began, and the request would then wait for another.
  bool WaitForRequest() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, 20s, [this] { return m_requested; });
  }

  void Login(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
             bool) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_attempts.push_back(memberId + L"|" + organization + L"|" + password);
    if (password == L"wrong") {
      throw HVXClient::ExLoginFailed(L"refused", Common::ToUtf8(memberId), Common::ToUtf8(organization));
    }
    m_loggedIn = true;
    m_inProgress = false;
    m_changed.notify_all();
  }
  bool AbortLogin(bool) override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_aborts;
    m_inProgress = false;
    m_changed.notify_all();
    return true;
  }
  void RequestLogin(bool) override {}
  void ReleaseLoginWaiters() override {}

  std::vector<std::wstring> Attempts() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_attempts;
  }
  int Aborts() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_aborts;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_inProgress = false;
  bool m_requested = false;
  bool m_loggedIn = false;
  int m_aborts = 0;
  std::vector<std::wstring> m_attempts;
};

// A pseudo-terminal: the test types on the master side, the interface talks to the terminal side.
class PseudoTerminal {
 public:
  PseudoTerminal() : m_master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    EXPECT_GE(m_master, 0);
    EXPECT_EQ(::grantpt(m_master), 0);
    EXPECT_EQ(::unlockpt(m_master), 0);
    m_path = ::ptsname(m_master);
    // Held open by the test too, so the terminal stays up between the dialog's uses.
    m_terminal = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PseudoTerminal() {
    ::close(m_terminal);
    ::close(m_master);
  }

  const std::string& Path() const { return m_path; }

  // Reads what the interface wrote until `text` appeared (kept in Output()); false after 20 s.
  bool WaitFor(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (m_output.find(text, m_seen) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      pollfd fd{m_master, POLLIN, 0};
      if (::poll(&fd, 1, 50) == 1) {
        char buffer[256];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
          m_output.append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
    m_seen = m_output.find(text, m_seen) + text.size();
    return true;
  }
  void Type(const std::string& line) { ASSERT_EQ(::write(m_master, line.data(), line.size()), ssize_t(line.size())); }
  // Types the answers to the login dialog's prompts, each once its prompt shows; false when one does not.
  bool AnswerLogin(const std::string& memberId, const std::string& organization, const std::string& password) {
    const std::pair<const char*, std::string> answers[] = {
        {"Member id: ", memberId}, {"Organization: ", organization}, {"Password: ", password}};
    for (const auto& [prompt, answer] : answers) {
      if (!WaitFor(prompt)) {
        return false;
      }
      Type(answer + "\n");
    }
    return true;
  }
  const std::string& Output() const { return m_output; }

 private:
  int m_master;
  int m_terminal = -1;
  std::string m_path;
  std::string m_output;
  std::size_t m_seen = 0;
};

TEST(TerminalUserInterfaceTest, TheTypedCredentialsReachTheLoginAndThePasswordIsNotEchoed) {
  PseudoTerminal terminal;
  HVXUi::TerminalUserInterface ui(terminal.Path());
  WaitingLoginHost host;
  const std::shared_ptr<HVXUi::IMainThread> thread = ui.StartMainThread(host);
  auto request = std::async(std::launch::async, [&] { return host.RequestAndWait(*thread); });
  ASSERT_TRUE(host.WaitForRequest());

  // The first try is refused; the dialog asks again.
  ASSERT_TRUE(terminal.AnswerLogin("m-17", "Acme \xC3\xA9quipe", "wrong"));
  ASSERT_TRUE(terminal.WaitFor("The login failed."));
  ASSERT_TRUE(terminal.AnswerLogin("m-17", "acme", "pa ss:w\xC3\xB6rd"));
  ASSERT_TRUE(terminal.WaitFor("Logged in."));

  ASSERT_EQ(request.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(request.get());
  EXPECT_EQ(host.Attempts(), (std::vector<std::wstring>{L"m-17|Acme \u00E9quipe|wrong", L"m-17|acme|pa ss:w\u00F6rd"}));
  EXPECT_EQ(host.Aborts(), 0);
  EXPECT_NE(terminal.Output().find("m-17"), std::string::npos) << "the member id is echoed";
  EXPECT_EQ(terminal.Output().find("wrong"), std::string::npos) << terminal.Output();
  EXPECT_EQ(terminal.Output().find("pa ss"), std::string::npos) << terminal.Output();
}

// As the main window does at its start: nothing is remembered, so the dialog asks before anybody requests a
// login.
TEST(TerminalUserInterfaceTest, WithATerminalTheLoginDialogAsksAtStart) {
  PseudoTerminal terminal;
  HVXUi::TerminalUserInterface ui(terminal.Path());
  WaitingLoginHost host;
  const std::shared_ptr<HVXUi::IMainThread> thread = ui.StartMainThread(host);

  ASSERT_TRUE(terminal.AnswerLogin("m-17", "acme", "secret"));
  ASSERT_TRUE(terminal.WaitFor("Logged in."));
  EXPECT_EQ(host.Attempts(), (std::vector<std::wstring>{L"m-17|acme|secret"}));
  EXPECT_EQ(host.Aborts(), 0);
}

TEST(TerminalUserInterfaceTest, EndOfInputAtThePromptAbortsTheLogin) {
  PseudoTerminal terminal;
  HVXUi::TerminalUserInterface ui(terminal.Path());
  WaitingLoginHost host;
  const std::shared_ptr<HVXUi::IMainThread> thread = ui.StartMainThread(host);
  auto request = std::async(std::launch::async, [&] { return host.RequestAndWait(*thread); });
  ASSERT_TRUE(host.WaitForRequest());

  ASSERT_TRUE(terminal.WaitFor("Member id: "));
  terminal.Type("\n");  // nothing typed: the user gives up

  ASSERT_EQ(request.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(request.get());
  EXPECT_EQ(host.Aborts(), 1);
  EXPECT_TRUE(host.Attempts().empty());
}

// No dead end: a login refused three times or given up with Ctrl-D ends the login (its waiters go on), says
// so, and Enter asks again.
TEST(TerminalUserInterfaceTest, AGivenUpOrRefusedLoginSaysSoAndEnterAsksAgain) {
  PseudoTerminal terminal;
  HVXUi::TerminalUserInterface ui(terminal.Path());
  WaitingLoginHost host;
  const std::shared_ptr<HVXUi::IMainThread> thread = ui.StartMainThread(host);
  auto request = std::async(std::launch::async, [&] { return host.RequestAndWait(*thread); });
  ASSERT_TRUE(host.WaitForRequest());

  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(terminal.AnswerLogin("m-17", "acme", "wrong"));
    ASSERT_TRUE(terminal.WaitFor("The login failed. Check"));
  }
  ASSERT_TRUE(terminal.WaitFor("The login failed 3 times: not logged in, nothing is synchronized."));
  ASSERT_TRUE(terminal.WaitFor("Press Enter to log in again (Ctrl-C stops the manager). "));
  ASSERT_EQ(request.wait_for(20s), std::future_status::ready) << "the waiting request goes on";
  EXPECT_FALSE(request.get());
  EXPECT_EQ(host.Aborts(), 1);

  terminal.Type("\n");
  ASSERT_TRUE(terminal.WaitFor("Member id: "));
  terminal.Type("\x04");  // Ctrl-D
  ASSERT_TRUE(terminal.WaitFor("Login cancelled: not logged in, nothing is synchronized."));
  ASSERT_TRUE(terminal.WaitFor("Press Enter to log in again"));
  EXPECT_EQ(host.Aborts(), 2);

  terminal.Type("\n");
  ASSERT_TRUE(terminal.AnswerLogin("m-17", "acme", "right"));
  ASSERT_TRUE(terminal.WaitFor("Logged in."));
  EXPECT_EQ(host.Attempts().back(), L"m-17|acme|right");
  EXPECT_EQ(host.Attempts().size(), 4u);
}

// Nobody at the terminal (end of input at the offer to try again): the dialog says how to log in and ends.
TEST(TerminalUserInterfaceTest, EndOfInputAtTheOfferToTryAgainClosesThePrompt) {
  PseudoTerminal terminal;
  HVXUi::TerminalUserInterface ui(terminal.Path());
  WaitingLoginHost host;
  const std::shared_ptr<HVXUi::IMainThread> thread = ui.StartMainThread(host);
  ASSERT_TRUE(terminal.WaitFor("Member id: "));
  terminal.Type("\x04");
  ASSERT_TRUE(terminal.WaitFor("Press Enter to log in again"));
  terminal.Type("\x04");
  ASSERT_TRUE(terminal.WaitFor("The login prompt is closed; start the manager again to log in."));
  EXPECT_EQ(host.Aborts(), 1);
  EXPECT_TRUE(host.Attempts().empty());
}

TEST(TerminalUserInterfaceTest, WithoutATerminalALoginRequestEndsAbortedAndItsWaiterIsReleased) {
  for (const std::string path : {"/nonexistent/tty", "/dev/null"}) {
    SCOPED_TRACE(path);
    HVXUi::TerminalUserInterface ui(path);
    WaitingLoginHost host;
    const std::shared_ptr<HVXUi::IMainThread> thread = ui.StartMainThread(host);
    auto request = std::async(std::launch::async, [&] { return host.RequestAndWait(*thread); });
    ASSERT_TRUE(host.WaitForRequest());

    ASSERT_EQ(request.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(request.get());
    EXPECT_EQ(host.Aborts(), 1);
  }
}

TEST(TerminalUserInterfaceTest, AStopEndsALoginPromptThatWaitsForTheUser) {
  PseudoTerminal terminal;
  HVXUi::TerminalUserInterface ui(terminal.Path());
  WaitingLoginHost host;
  const std::shared_ptr<HVXUi::IMainThread> thread = ui.StartMainThread(host);
  thread->Post({HVXUi::kShowLogin, 0, 0});
  ASSERT_TRUE(terminal.WaitFor("Member id: "));

  thread->Post({HVXUi::kQuit, 0, 0});
  EXPECT_TRUE(thread->WaitForEnd(20s));
  EXPECT_TRUE(host.Attempts().empty());
  EXPECT_EQ(host.Aborts(), 0);
}

TEST(TerminalUserInterfaceTest, QuestionsTakeTheirDefaultAnswers) {
  PseudoTerminal terminal;
  HVXUi::TerminalUserInterface ui(terminal.Path());
  const struct {
    int id;
    int answer;
  } cases[] = {
      {HVXUi::kRestrictedPermissionsDialog, HVXUi::kIdNo},
      {HVXUi::kTransferExistsDialog, HVXUi::kIdNo},
      // Without a service to list with, the folder chooser cannot ask.
      {HVXUi::kSelectFilespaceFolderDialog, HVXUi::kIdCancel},
      {HVXUi::kFileExistsDialog, HVXUi::kIdCancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto dialog = ui.CreateDialog(c.id, {L"/home/u/Sync " + std::to_wstring(c.id)});
    EXPECT_EQ(dialog->DoModal(), c.answer);
    EXPECT_FALSE(dialog->GetFolderChoice().has_value());
    EXPECT_TRUE(terminal.WaitFor("/home/u/Sync " + std::to_string(c.id)));
  }
  EXPECT_EQ(ui.MessageBox(kNoWindow, L"Cancel them?", L"HVX", HVXUi::kMbYesNo | HVXUi::kMbIconQuestion), HVXUi::kIdNo);
  EXPECT_EQ(ui.MessageBox(kNoWindow, L"Mirror is not found", L"HVX", HVXUi::kMbOk), HVXUi::kIdOk);
  EXPECT_TRUE(terminal.WaitFor("HVX: Mirror is not found"));
}

// The page's address holds the login ticket: the browser gets it through a private page, the screen never.
TEST(TerminalUserInterfaceTest, TheCreateFilespacePageGoesToTheBrowserAndItsTicketNotToTheScreen) {
  TestSupport::TempFolder home;
  TestSupport::ScopedEnv temp("TMPDIR", home.path().string());
  BrowserOpenerStandIn opener(home.path());
  PseudoTerminal terminal;
  HVXUi::TerminalUserInterface ui(terminal.Path());
  ui.RunCreateFilespace(L"https://example.test/api/createfilespace.php?orgID=org-1&ticket=0123456789abcdef");
  EXPECT_TRUE(terminal.WaitFor("web browser"));
  EXPECT_EQ(terminal.Output().find("0123456789abcdef"), std::string::npos);
  std::string page = opener.WaitForArguments();
  ASSERT_FALSE(page.empty());
  page.pop_back();
  EXPECT_EQ(page.find("0123456789abcdef"), std::string::npos);
  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("createfilespace.php?orgID=org-1&amp;ticket=0123456789abcdef"), std::string::npos) << html;
}

// ---- the folder chooser on the terminal ----

// A terminal interface whose folder chooser lists the member's filespace acme/projects (id "fs-1") with
// the folder /Docs.
struct ChooserOnTerminal {
  ChooserOnTerminal() {
    HVXClient::Records::Filespace projects;
    projects.orgShortname = L"acme";
    projects.fileSpaceId = L"fs-1";
    projects.shortname = L"projects";
    projects.title = L"Projects";
    projects.authority = L"VIEWER";
    service->SetFilespaces({projects});
    service->SetFolders(L"fs-1", L"/", {L"Docs"});
    service->SetFolders(L"fs-1", L"/Docs", {});
  }
  std::shared_ptr<HVXUi::ModalDialog> Chooser() {
    return ui.CreateDialog(HVXUi::kSelectFilespaceFolderDialog, {L"/home/u/Sync"});
  }

  PseudoTerminal terminal;
  std::shared_ptr<HVXUiTesting::FakeFolderService> service = std::make_shared<HVXUiTesting::FakeFolderService>();
  HVXUi::TerminalUserInterface ui{terminal.Path(), [service = service] { return service; }};
};

// Each try types a filespace and a folder; the chooser answers OK with the first that the service has,
// and gives up after three, or at once when no filespace is typed.
TEST(TerminalUserInterfaceTest, TheFolderChooserAsksForAFilespaceAndAFolderThatTheServiceHas) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> typed;  // filespace, folder
    std::optional<std::wstring> chosen;                      // the folder chosen, or none
    const char* said;
  } cases[] = {
      {"a folder", {{"acme/projects", "Docs/"}}, L"/Docs", ""},
      {"the whole filespace, named in another case", {{"ACME/Projects", "/"}}, L"/", ""},
      {"a filespace of nobody, then the right one",
       {{"acme/nothing", "Docs"}, {"acme/projects", "/Docs"}},
       L"/Docs",
       "No filespace \"acme/nothing\" of yours"},
      {"a missing folder three times",
       {{"acme/projects", "Gone"}, {"acme/projects", "Gone"}, {"acme/projects", "Gone"}},
       std::nullopt,
       "Nothing was synchronized."},
      {"nothing typed", {{"", ""}}, std::nullopt, "Nothing was synchronized."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChooserOnTerminal chooser;
    const std::shared_ptr<HVXUi::ModalDialog> dialog = chooser.Chooser();
    std::future<int> answer = std::async(std::launch::async, [&] { return dialog->DoModal(); });
    ASSERT_TRUE(chooser.terminal.WaitFor("Synchronize /home/u/Sync with a folder of a filespace."));
    for (const auto& [filespace, folder] : c.typed) {
      ASSERT_TRUE(chooser.terminal.WaitFor("Filespace (organization/filespace): "));
      chooser.terminal.Type(filespace + "\n");
      if (!filespace.empty()) {
        ASSERT_TRUE(chooser.terminal.WaitFor("Folder in the filespace (/ for all of it): "));
        chooser.terminal.Type(folder + "\n");
      }
    }
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << chooser.terminal.Output();
    EXPECT_EQ(answer.get(), c.chosen ? HVXUi::kIdOk : HVXUi::kIdCancel) << chooser.terminal.Output();
    if (c.chosen) {
      ASSERT_TRUE(dialog->GetFolderChoice().has_value());
      EXPECT_EQ(*dialog->GetFolderChoice(),
                (HVXUi::FolderChoice{L"fs-1", *c.chosen, L"acme", L"projects", L"Projects", L"VIEWER", true}));
    } else {
      EXPECT_FALSE(dialog->GetFolderChoice().has_value());
    }
    // Said before the last prompt, or after it.
    EXPECT_TRUE(chooser.terminal.Output().find(c.said) != std::string::npos || chooser.terminal.WaitFor(c.said))
        << chooser.terminal.Output();
  }
}

// Names, titles and error texts of a hostile service reach the terminal in their visible forms: nothing in
// them acts on it, and a line of its own never starts where a line of the manager would.
TEST(TerminalUserInterfaceTest, TextsOfAHostileServiceActOnNothingAtTheTerminal) {
  ChooserOnTerminal chooser;
  const std::wstring local = L"/home/u/\x1b]0;owned\x07\u009b2J\u202eSync\nLogged in.\xdcff";
  const std::string shown = "/home/u/\\x1b]0;owned\\x07\\u009b2J\\u202eSync\\nLogged in.\\xff";
  chooser.service->SetFailure(L"Dir", L"/Gone", "NOT_FOUND \x1b[2J\nNothing was synchronized.");
  const std::shared_ptr<HVXUi::ModalDialog> dialog =
      chooser.ui.CreateDialog(HVXUi::kSelectFilespaceFolderDialog, {local});
  std::future<int> answer = std::async(std::launch::async, [&] { return dialog->DoModal(); });
  ASSERT_TRUE(chooser.terminal.WaitFor("Synchronize " + shown + " with a folder of a filespace."))
      << chooser.terminal.Output();
  ASSERT_TRUE(chooser.terminal.WaitFor("Filespace (organization/filespace): "));
  chooser.terminal.Type("acme/projects\n");
  ASSERT_TRUE(chooser.terminal.WaitFor("Folder in the filespace (/ for all of it): "));
  chooser.terminal.Type("Gone\n");
  ASSERT_TRUE(chooser.terminal.WaitFor("NOT_FOUND \\x1b[2J\r\n  Nothing was synchronized."))
      << chooser.terminal.Output();
  ASSERT_TRUE(chooser.terminal.WaitFor("Filespace (organization/filespace): "));
  chooser.terminal.Type("\n");
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);

  HVXUi::TerminalUserInterface& ui = chooser.ui;
  ui.MessageBox(kNoWindow, L"Can't upload file:\n" + local, L"HVX\x1b[31m", HVXUi::kMbOk);
  // A message's own lines stay lines, each further one indented.
  ASSERT_TRUE(chooser.terminal.WaitFor(
      "HVX\\x1b[31m: Can't upload file:\r\n  /home/u/\\x1b]0;owned\\x07\\u009b2J\\u202eSync\r\n  Logged in.\\xff"))
      << chooser.terminal.Output();
  ui.CreateDialog(HVXUi::kFileExistsDialog, {local})->DoModal();
  ASSERT_TRUE(chooser.terminal.WaitFor(shown));
  const auto remove = ui.CreateDialog(HVXUi::kBreakSyncConfirmDialog, {local});
  std::future<int> removed = std::async(std::launch::async, [&] { return remove->DoModal(); });
  ASSERT_TRUE(chooser.terminal.WaitFor("Remove the synchronization of " + shown + "?"));
  ASSERT_TRUE(chooser.terminal.WaitFor("Type yes to go on, anything else changes nothing: "));
  chooser.terminal.Type("\n");
  ASSERT_EQ(removed.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(TestSupport::ActiveByte(chooser.terminal.Output()), std::nullopt) << chooser.terminal.Output();
}

// An operation whose progress the test sets.
class SteppedOperation final : public Common::Operation {
 public:
  void Set(std::int64_t done, std::int64_t total) {
    m_done = done;
    m_total = total;
  }
  bool Begin(const std::shared_ptr<Common::Completion>&) override { return false; }
  void End() override {}
  void Abort() noexcept override {}
  std::uint32_t GetId() const override { return 1; }
  Common::Progress GetProgress() const override {
    Common::Progress progress;
    progress.done = m_done;
    progress.total = m_total;
    return progress;
  }
  std::wstring GetDescription() const override { return L"stepped"; }

 private:
  std::atomic<std::int64_t> m_done{-1};
  std::atomic<std::int64_t> m_total{-1};
};

// A long copy shows how far it has come on one line of the terminal that changes in place; a message
// meanwhile takes the line away and the line comes back below it; the line goes when the copy ends.
TEST(TerminalUserInterfaceTest, ARunningJobsProgressIsOneLineThatChangesInPlace) {
  PseudoTerminal terminal;
  HVXUi::TerminalUserInterface ui(terminal.Path(), {}, 10ms);
  std::atomic<int> running{0};
  const auto operation = std::make_shared<SteppedOperation>();
  operation->Set(0, 4 << 20);
  const std::shared_ptr<HVXUi::ProgressWindow> window =
      ui.CreateProgressWindow(L"Copying", L"/home/u/big\x1b[2J.bin", L"acme/projects/Docs/", &running);
  window->SetOperation(operation);
  const std::string line = "\rCopying /home/u/big\\x1b[2J.bin -> acme/projects/Docs/: ";
  ASSERT_TRUE(terminal.WaitFor(line + "0% of 4.0 MB\x1b[K")) << terminal.Output();
  const std::size_t start = terminal.Output().find(line);
  operation->Set(1 << 20, 4 << 20);
  ASSERT_TRUE(terminal.WaitFor(line + "25% of 4.0 MB\x1b[K"));
  ui.MessageBox(kNoWindow, L"Mirror is not found", L"HVX", HVXUi::kMbOk);
  ASSERT_TRUE(terminal.WaitFor("\r\x1b[KHVX: Mirror is not found\r\n" + line + "25% of 4.0 MB\x1b[K"))
      << terminal.Output();
  operation->Set(4 << 20, 4 << 20);
  ASSERT_TRUE(terminal.WaitFor(line + "100% of 4.0 MB\x1b[K"));
  window->End();
  ASSERT_TRUE(terminal.WaitFor("\r\x1b[K"));
  // From the first step to the end, only the message went to a line of its own.
  const std::string shown = terminal.Output().substr(start);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
}

// Without a terminal (a file, a pipe) a job shows no progress at all.
TEST(TerminalUserInterfaceTest, WithoutATerminalAJobShowsNoProgress) {
  TestSupport::TempFolder folder;
  const std::string file = (folder.path() / "not-a-terminal").string();
  std::ofstream(file).flush();
  {
    HVXUi::TerminalUserInterface ui(file, {}, 1ms);
    std::atomic<int> running{0};
    const auto operation = std::make_shared<SteppedOperation>();
    operation->Set(1, 2);
    const std::shared_ptr<HVXUi::ProgressWindow> window =
        ui.CreateProgressWindow(L"Copying", L"/home/u/a", L"acme/projects/", &running);
    window->SetOperation(operation);
    window->End();
  }
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

// A log-off or a stop ends the question while it waits for the user: nothing is chosen.
TEST(TerminalUserInterfaceTest, AnEndedFolderChooserStopsWaitingForTheUser) {
  ChooserOnTerminal chooser;
  const std::shared_ptr<HVXUi::ModalDialog> dialog = chooser.Chooser();
  std::future<int> answer = std::async(std::launch::async, [&] { return dialog->DoModal(); });
  ASSERT_TRUE(chooser.terminal.WaitFor("Filespace (organization/filespace): "));
  dialog->EndDialog(HVXUi::kIdCancel);
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answer.get(), HVXUi::kIdCancel);
  EXPECT_FALSE(dialog->GetFolderChoice().has_value());
  EXPECT_TRUE(chooser.service->Calls().empty());
}

// Removing a synchronization asks on the terminal; only "yes" removes it.
TEST(TerminalUserInterfaceTest, RemovingASynchronizationTakesAYesTypedOnTheTerminal) {
  const struct {
    const char* typed;
    int answer;
  } cases[] = {
      {"yes", HVXUi::kIdOk}, {"no", HVXUi::kIdCancel}, {"", HVXUi::kIdCancel}, {"YES please", HVXUi::kIdCancel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    PseudoTerminal terminal;
    HVXUi::TerminalUserInterface ui(terminal.Path());
    const auto dialog = ui.CreateDialog(HVXUi::kBreakSyncConfirmDialog, {L"/home/u/Sync"});
    std::future<int> answer = std::async(std::launch::async, [&] { return dialog->DoModal(); });
    ASSERT_TRUE(
        terminal.WaitFor("Remove the synchronization of /home/u/Sync? Removing synchronization will not delete"));
    ASSERT_TRUE(terminal.WaitFor("Type yes to go on, anything else changes nothing: "));
    terminal.Type(std::string(c.typed) + "\n");
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.answer);
  }
  // Nobody at a terminal: nothing is removed.
  HVXUi::TerminalUserInterface noTerminal("/nonexistent/tty");
  EXPECT_EQ(noTerminal.CreateDialog(HVXUi::kBreakSyncConfirmDialog, {L"/home/u/Sync"})->DoModal(), HVXUi::kIdCancel);
}

}  // namespace
