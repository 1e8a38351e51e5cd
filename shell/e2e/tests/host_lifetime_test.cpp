// The host and its libraries over the life of the real manager: after a session both libraries unload
// with no thread of theirs left; a second host started during a first one is served by the same manager;
// and a manager that goes away in the middle of a listing (stopped by the stop tool, or killed) costs the
// user that listing, told in a box, while the host goes on and answers once a manager serves again.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryValues.h"
#include "shell/e2e/tests/ShellSessionFixture.h"
#include "testing/support/NoDisplay.h"
#include "testing/support/TempFolder.h"

namespace HostLifetimeTest {
namespace {

using namespace ShellSessionTesting;
using namespace std::chrono_literals;

constexpr char kFolder[] = "HVX://acme/projects/Projects";
constexpr char kListFolder[] = "ls HVX://acme/projects/Projects";

// The session of the shell fixture, plus: an installation folder whose "hvxmanager" notes every start a
// library makes before it runs the real program, and the manager processes of this test.
class HostLifetimeTest : public ShellSessionFixture {
 protected:
  void SetUp() override {
    m_service.Model().SeedFile(kFilespaceId, "/Projects/notes.txt", "first notes");
    m_service.Model().SeedFile(kFilespaceId, "/Projects/Plans/plan.txt", "the plan");
    const fs::path starter = m_install.path() / "hvxmanager";
    std::ofstream(starter) << "#!/bin/sh\necho \"$$\" >> '" << (m_install.path() / "starts").string() << "'\nexec '"
                           << fs::canonical(HVX_MANAGER_PATH).string() << "' \"$@\"\n";
    fs::permissions(starter, fs::perms::owner_all);
    CRegistryAccessor::instance()->WriteMachineString(RegistryValues::kInstallDir,
                                                      Common::FromFileNameBytes(m_install.path().string()));
    RegisterLibraries();
  }
  // Replaces the installation folder's "hvxmanager" with one that notes the start and runs nothing (a start
  // already running keeps the program it read).
  void MakeLibraryStartsInert() {
    const fs::path starter = m_install.path() / "hvxmanager";
    const fs::path next = m_install.path() / "hvxmanager.next";
    std::ofstream(next) << "#!/bin/sh\necho \"$$\" >> '" << (m_install.path() / "starts").string() << "'\n";
    fs::permissions(next, fs::perms::owner_all);
    fs::rename(next, starter);
  }
  void TearDown() override { CRegistryAccessor::instance()->TryDeleteMachineValue(RegistryValues::kInstallDir); }

  void StartLoggedInManager() {
    StartManager();
    AnswerLogin();
  }

  // hvxshell browse on a terminal of its own, as a person runs it; its output (prompts too) in a file.
  std::unique_ptr<ManagerProcess> StartBrowse(const std::string& name) {
    return std::make_unique<ManagerProcess>(HVX_SHELL_PATH, m_home.path() / (name + ".out"),
                                            ManagerProcess::Terminal::kPseudo, std::vector<std::string>{"browse"});
  }
  // Waits until `shell`'s output past its first `from` bytes holds `text`.
  static bool WaitForOutput(const ManagerProcess& shell, const std::string& text, std::size_t from = 0) {
    return WaitFor([&] {
      const std::string output = shell.Output();
      return output.size() > from && output.find(text, from) != std::string::npos;
    });
  }

  // How many times a library started the manager.
  int LibraryStarts() const {
    std::ifstream starts(m_install.path() / "starts");
    int count = 0;
    for (std::string line; std::getline(starts, line);) {
      ++count;
    }
    return count;
  }

  // The hvxmanager processes that serve this test's pipe folder, whoever started them.
  std::vector<pid_t> ManagerProcesses() const {
    const std::string pipeRoot = "HVX_PIPE_ROOT=" + m_root.path().string() + std::string(1, '\0');
    const fs::path program = fs::canonical(HVX_MANAGER_PATH);
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      std::error_code error;
      if (name.find_first_not_of("0123456789") != std::string::npos ||
          fs::read_symlink(entry.path() / "exe", error) != program) {
        continue;
      }
      std::ifstream in(entry.path() / "environ", std::ios::binary);
      const std::string environment = std::string(1, '\0') + std::string(std::istreambuf_iterator<char>(in), {});
      if (environment.find(std::string(1, '\0') + pipeRoot) != std::string::npos) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
      }
    }
    return found;
  }

  // Waits until the service received the listing of one folder.
  bool FolderListingArrived() {
    return m_service.Requests().WaitFor(
        [](const std::vector<Testing::RecordedRequest>& requests) {
          for (const Testing::RecordedRequest& request : requests) {
            if (IsFolderListing(request)) {
              return true;
            }
          }
          return false;
        },
        kPatience);
  }
  // The listing of one folder's own entries ("dir", or "fastdir" not recursive), as a shell command waits
  // for it. Once it showed a folder that holds folders, the manager also lists that folder's whole tree in
  // the background ("dir" recursive), for the commands after it: no command waits for that one, and it can
  // reach the service after a command that follows.
  static bool IsFolderListing(const Testing::RecordedRequest& request) {
    const std::string recursive = request.Parameter("recursive");
    return (request.method == "dir" && recursive != "true") || (request.method == "fastdir" && recursive == "false");
  }

  // hvxshell's commands of a session that walks the tree down to the folder /Projects of "projects".
  static std::vector<std::string> WalkToProjects() {
    return {"ls HVX://", "ls HVX://acme", "ls HVX://acme/projects", kListFolder};
  }

 private:
  TestSupport::TempFolder m_install;
};

TEST_F(HostLifetimeTest, BothLibrariesUnloadAfterASessionWithNoThreadLeft) {
  const fs::path mirror = m_home.path() / "Projects";
  ManagerProgramTesting::StoreProjectsMirror(m_home.path() / "data" / "Orvane" / "HVXE Plus" / "127.0.0.1", mirror,
                                             true);
  StartLoggedInManager();
  const fs::path input = m_home.path() / "session.txt";
  {
    std::ofstream file(input, std::ios::binary);
    for (const std::string& command : WalkToProjects()) {
      file << command << "\n";
    }
  }

  // One host process: the browse session, then the overlays and the folder menu of the mirror.
  std::unique_ptr<ManagerProcess> host = std::make_unique<ManagerProcess>(
      HVX_TEST_HOST_LIFETIME, m_home.path() / "host.out", ManagerProcess::Terminal::kNone,
      std::vector<std::string>{input.string(), "--library", ExplorerLibrary(), "--library", ShlextLibrary(), "--",
                               mirror.string()});
  const std::optional<int> status = host->Wait(kPatience);
  const std::string output = host->Output();
  ASSERT_TRUE(status.has_value()) << output;
  EXPECT_EQ(*status, 0) << output;
  // Both libraries did their work...
  EXPECT_NE(output.find("notes.txt\n"), std::string::npos) << output;
  EXPECT_NE(output.find(mirror.string() + ": "), std::string::npos) << output;
  // ...and left nothing behind.
  EXPECT_NE(output.find("threads left: 0\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("still loaded"), std::string::npos) << output;
  EXPECT_EQ(LibraryStarts(), 0);
}

TEST_F(HostLifetimeTest, ASecondHostStartedDuringAFirstIsServedByTheSameManager) {
  StartLoggedInManager();
  std::unique_ptr<ManagerProcess> first = StartBrowse("first");
  first->Type("ls HVX://acme/projects");
  ASSERT_TRUE(WaitForOutput(*first, "Projects/")) << first->Output();

  const ShellResult second = Shell({"browse"}, {kListFolder});
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("notes.txt"), std::string::npos) << second.out << second.err;

  // The first one goes on with the same manager.
  const std::size_t before = first->Output().size();
  first->Type(kListFolder);
  EXPECT_TRUE(WaitForOutput(*first, "notes.txt", before)) << first->Output();
  first->TypeEndOfInput();
  EXPECT_EQ(first->Wait(kPatience), 0) << first->Output();

  EXPECT_EQ(ManagerProcesses(), std::vector<pid_t>{Manager().Pid()});
  EXPECT_EQ(LibraryStarts(), 0) << "no library started a manager of its own";
}

// No manager runs, and hvxshell has neither a terminal nor a display (a link opened on a server, say): the
// manager a listing starts has nobody it could ask for a login. The listing says so at once, and how to log
// in, and ends within the wait for the manager's start, not after the ten minutes a login may take; a
// second listing, which finds that manager running, says the same.
TEST_F(HostLifetimeTest, AListingWhoseStartedManagerCannotAskForALoginSaysSoAtOnce) {
  const auto listWithoutTerminal = [&](const std::string& name, const std::string& address) {
    SCOPED_TRACE(address);
    ManagerProcess shell(HVX_SHELL_PATH, m_home.path() / (name + ".out"), ManagerProcess::Terminal::kNone, {address});
    const auto started = std::chrono::steady_clock::now();
    const std::optional<int> status = shell.Wait(kPatience);
    const std::string output = shell.Output();
    EXPECT_TRUE(status.has_value()) << "still waiting after " << kPatience.count() << " s: " << output;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << output;
    EXPECT_EQ(status.value_or(0), 1) << output;
    EXPECT_NE(output.find("Nobody can log in to HVX Dazozuvi"), std::string::npos) << output;
    EXPECT_NE(output.find("hvxmanagerstop"), std::string::npos) << "says how to log in: " << output;
    EXPECT_EQ(output.find("E_FAIL"), std::string::npos) << output;
    EXPECT_EQ(output.find("0x80070002"), std::string::npos) << output;
  };
  listWithoutTerminal("first", "HVX://");
  EXPECT_EQ(LibraryStarts(), 1);
  ASSERT_EQ(ManagerProcesses().size(), 1u);
  listWithoutTerminal("second", "HVX://acme/projects");

  // The manager the listing started stops as any does.
  MakeLibraryStartsInert();
  for (const pid_t started : ManagerProcesses()) {
    ASSERT_TRUE(ManagerProgramTesting::WaitUntilServing());
    ManagerProcess stop(HVX_MANAGER_STOP_PATH, m_home.path() / "stop-started.out");
    EXPECT_EQ(stop.Wait(kPatience), 0) << stop.Output();
    EXPECT_TRUE(WaitFor([&] { return ::kill(started, 0) != 0; })) << "the manager a library started stays";
  }
}

enum class ManagerEnd { kStopTool, kKilled };

class ManagerGoneDuringAListingTest : public HostLifetimeTest, public ::testing::WithParamInterface<ManagerEnd> {};

TEST_P(ManagerGoneDuringAListingTest, TheListingFailsWithAnErrorBoxAndTheHostAnswersOnceAManagerServesAgain) {
  StartLoggedInManager();
  std::unique_ptr<ManagerProcess> shell = StartBrowse("shell");
  shell->Type(std::string("cd ") + kFolder);
  shell->Type("ls");
  ASSERT_TRUE(WaitForOutput(*shell, "notes.txt")) << shell->Output();

  // The service holds the next folder listing, the one the shell's command waits for, back until the manager
  // is gone. The tree of Projects that the manager may still be listing after the "ls" goes through: held,
  // it left the command's own listing to be answered.
  m_service.Faults().AddWhen([](const Testing::RecordedRequest& request) { return IsFolderListing(request); },
                             Testing::Fault::Delayed(Testing::Fault::Kind::Delay, 10min), 1);
  m_service.Requests().Clear();
  const std::size_t before = shell->Output().size();
  shell->Type("ls Plans");
  ASSERT_TRUE(FolderListingArrived()) << shell->Output();
  if (GetParam() == ManagerEnd::kStopTool) {
    ManagerProcess stop(HVX_MANAGER_STOP_PATH, m_home.path() / "stop.out");
    EXPECT_EQ(stop.Wait(kPatience), 0) << stop.Output();
  } else {
    Manager().Signal(SIGKILL);
  }
  ASSERT_TRUE(Manager().Wait(kPatience).has_value()) << Manager().Output();

  // The user is told, in a box of the product, and the host does not hang.
  ASSERT_TRUE(WaitForOutput(*shell, "[HVX Dazozuvi]", before)) << shell->Output();
  shell->Type("ok");
  ASSERT_TRUE(WaitForOutput(*shell, "Projects> ", before + 1)) << shell->Output();
  const std::string told = shell->Output().substr(before);
  EXPECT_EQ(told.find("plan.txt"), std::string::npos) << told;
  EXPECT_NE(told.find("HVX Dazozuvi stopped before it answered. Please try again"), std::string::npos) << told;

  // A listing that finds no manager starts one from the installation folder, which has no one to log in
  // here: it goes, and a manager that is logged in serves in its place. The libraries' notification
  // listeners also start one on their own while none serves, which can come while the test starts its
  // manager and take the single instance from it: from here on a library's start is only noted.
  MakeLibraryStartsInert();
  for (const pid_t started : ManagerProcesses()) {
    EXPECT_GT(LibraryStarts(), 0) << "a manager not started by the test or a library: " << started;
    // The stop tool stops a manager that serves: one still starting would not hear it.
    ASSERT_TRUE(ManagerProgramTesting::WaitUntilServing());
    ManagerProcess stop(HVX_MANAGER_STOP_PATH, m_home.path() / "stop-started.out");
    EXPECT_EQ(stop.Wait(kPatience), 0) << stop.Output();
    EXPECT_TRUE(WaitFor([&] { return ::kill(started, 0) != 0; })) << "the manager a library started stays";
  }
  m_service.Faults().Clear();
  StartLoggedInManager();
  const std::size_t again = shell->Output().size();
  shell->Type("ls Plans");
  EXPECT_TRUE(WaitForOutput(*shell, "plan.txt", again)) << shell->Output().substr(before);
  shell->TypeEndOfInput();
  EXPECT_TRUE(shell->Wait(kPatience).has_value()) << shell->Output().substr(before);
}

INSTANTIATE_TEST_SUITE_P(StoppedOrKilled, ManagerGoneDuringAListingTest,
                         ::testing::Values(ManagerEnd::kStopTool, ManagerEnd::kKilled),
                         [](const ::testing::TestParamInfo<ManagerEnd>& info) {
                           return info.param == ManagerEnd::kStopTool ? std::string("StopTool") : std::string("Killed");
                         });

}  // namespace
}  // namespace HostLifetimeTest
