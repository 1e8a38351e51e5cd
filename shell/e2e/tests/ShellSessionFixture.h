#pragma once
// The shell libraries against the real manager: the web service stand-in serving Alice of Acme and her
// filespace "projects" (holding /Projects), the real hvxmanager of a fresh user (home, XDG folders, pipes
// and registry hives of the test's own) on a pseudo-terminal where its login prompt asks, and hvxshell with
// hvxexplorer and hvxshlext registered for the machine, run as the desktop shell runs them. Programs the
// libraries or the manager open files with find a recording "xdg-open" first on PATH.

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "manager/app/tests/ProgramRun.h"
#include "platform/Registry.h"
#include "shell/com/ShellRegistry.h"
#include "shell/host/tests/ShellRun.h"
#include "testing/ServiceModel.h"
#include "testing/WebStandIn.h"
// The manager asks on its terminal whatever display the test run has.
#include "testing/support/NoDisplay.h"
#include "testing/support/PrivateHives.h"
#include "testing/support/ScopedEnvironment.h"

namespace ShellSessionTesting {

namespace fs = std::filesystem;
using HostTest::ShellResult;
using ManagerProgramTesting::kPatience;
using ManagerProgramTesting::ManagerProcess;
using ManagerProgramTesting::WaitFor;

// The manager reads where the hives are once, at its first use: one place for the whole program, which the
// manager and hvxshell inherit through the environment.
[[maybe_unused]] inline ::testing::Environment* const kPrivateHives =
    ::testing::AddGlobalTestEnvironment(new TestSupport::PrivateHives);

inline constexpr char kPassword[] = "Pw-Zq7!corr3ct";
inline constexpr char kMember[] = "alice";
inline constexpr char kFilespaceId[] = "fs-1";
// Alice's folder /Projects in the shell's tree.
inline constexpr char kProjects[] = "HVX://acme/projects/Projects";

class ShellSessionFixture : public ::testing::Test, protected ManagerProgramTesting::ProgramRun {
 protected:
  ShellSessionFixture() {
    ManagerProgramTesting::ServeAlice(m_service, kPassword);
    fs::create_directories(m_home.path() / "bin");
    const fs::path opener = m_home.path() / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$HVX_TEST_OPENED\"\n";
    fs::permissions(opener, fs::perms::owner_all);
  }

  ~ShellSessionFixture() override {
    if (m_manager && !m_manager->Wait(std::chrono::milliseconds(0))) {
      StopManager();
    }
  }

  // Registers both libraries for the machine, as installing the system does (the shell extension also
  // needs the approved-extensions key).
  void RegisterLibraries() {
    ASSERT_EQ(Registry().CreateKey(Com::ShellRoot::LocalMachine,
                                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved"),
              0u);
    for (const std::string& library : {ExplorerLibrary(), ShlextLibrary()}) {
      const ShellResult registered = Shell({"register", library});
      ASSERT_EQ(registered.exitCode, 0) << registered.out << registered.err;
    }
  }

  // Starts hvxmanager on a pseudo-terminal and waits until it serves; its login prompt then asks.
  void StartManager() {
    m_manager = StartProgram(HVX_MANAGER_PATH, ManagerProcess::Terminal::kPseudo);
    ASSERT_TRUE(ManagerProgramTesting::WaitUntilServing()) << m_manager->Output();
  }
  // Answers the manager's login prompt with Alice's credentials and waits until it says it logged in.
  void AnswerLogin() {
    std::string shown;
    ASSERT_TRUE(ManagerProgramTesting::AnswerLoginPrompt(*m_manager, kPassword, shown)) << shown;
  }
  // The shell's first listing (of kProjects) waits for the login that the manager's prompt then asks:
  // answered, the listing succeeds.
  void LogInThroughAFirstListing() {
    std::future<ShellResult> first = BrowseInBackground({"ls " + std::string(kProjects)});
    AnswerLogin();
    const ShellResult listed = first.get();
    ASSERT_EQ(listed.exitCode, 0) << listed.out << listed.err;
  }
  // Asks the manager to stop through its pipe; its exit status.
  int StopManager() {
    try {
      CHVXPipeClient stop(GetManagerPipeName(), 1, std::chrono::seconds(10));
    } catch (const std::exception&) {
      // Already ending.
    }
    const std::optional<int> status = m_manager->Wait(kPatience);
    EXPECT_TRUE(status.has_value()) << "the manager did not stop: " << m_manager->Output();
    return status.value_or(-1);
  }
  ManagerProcess& Manager() { return *m_manager; }

  // hvxshell with `arguments`, reading `input` (one line each) as its standard input. Each run keeps its
  // files in a folder of its own, so runs may overlap.
  ShellResult Shell(const std::vector<std::string>& arguments, const std::vector<std::string>& input = {}) {
    return ShellInBackground(arguments, input).get();
  }
  // The same on a thread of its own, for a step that answers the manager meanwhile.
  std::future<ShellResult> ShellInBackground(const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& input = {}) {
    const fs::path folder = m_home.path() / ("shell-" + std::to_string(++m_shellRuns));
    fs::create_directories(folder);
    const fs::path inputFile = folder / "input.txt";
    WriteLines(inputFile, input);
    return std::async(std::launch::async, [arguments, folder, inputFile, opened = m_opened] {
      return HostTest::RunShell(arguments, folder, {"HVX_TEST_OPENED=" + opened.string()}, false, inputFile.string());
    });
  }
  // hvxshell browse running `commands`; the questions of the libraries are answered with `answers`.
  ShellResult Browse(const std::vector<std::string>& commands, const std::vector<std::string>& answers = {}) {
    return BrowseInBackground(commands, answers).get();
  }
  std::future<ShellResult> BrowseInBackground(const std::vector<std::string>& commands,
                                              const std::vector<std::string>& answers = {}) {
    const fs::path answerFile = m_home.path() / ("answers-" + std::to_string(++m_answerFiles) + ".txt");
    WriteLines(answerFile, answers);
    return ShellInBackground({"browse", "--answers", answerFile.string()}, commands);
  }

  // Types `line` at the manager's terminal once it shows `prompt`. The prompt is looked for in all the
  // terminal showed so far: each prompt can be told apart this way once per manager.
  void AnswerManager(const std::string& prompt, const std::string& line) {
    const std::string shown = m_manager->ReadTerminal(kPatience, prompt);
    ASSERT_NE(shown.find(prompt), std::string::npos) << shown;
    m_manager->Type(line);
  }
  // Answers the manager's folder chooser with `filespace` ("organization/filespace") and `folder`.
  void AnswerFolderChooser(const std::string& filespace, const std::string& folder) {
    AnswerManager("Filespace (organization/filespace): ", filespace);
    AnswerManager("Folder in the filespace (/ for all of it): ", folder);
  }
  // Agrees to the manager's question (the removal of a synchronization).
  void ConfirmAtManager() { AnswerManager("Type yes to go on, anything else changes nothing: ", "yes"); }

  // The arguments the recording opener was started with so far, one a line.
  std::string Opened() const {
    std::ifstream in(m_opened, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // ---- the service's side ----

  // What stands at `path` of Alice's filespace (a folder with its children), or nothing.
  std::optional<Testing::EntryInfo> ServiceEntry(const std::string& path) {
    try {
      return m_service.Model().ListIfPresent(kMember, kFilespaceId, path);
    } catch (const std::exception&) {
      return std::nullopt;  // its folder is missing
    }
  }
  bool ServiceHas(const std::string& path) { return ServiceEntry(path).has_value(); }
  std::string ServiceFile(const std::string& path) { return m_service.Model().ReadFile(kFilespaceId, path); }

  static std::string ExplorerLibrary() { return fs::canonical(HVX_EXPLORER_LIBRARY).string(); }
  static std::string ShlextLibrary() { return fs::canonical(HVX_SHLEXT_LIBRARY).string(); }

  Testing::WebStandIn m_service{[] {
    Testing::WebStandIn::Options options;
    options.https = false;
    return options;
  }()};
  const fs::path m_opened = m_home.path() / "opened";
  TestSupport::ScopedEnv m_path{"PATH", (m_home.path() / "bin").string() + ":/usr/bin:/bin"};

 private:
  static Com::ShellRegistry& Registry() {
    static Com::ShellRegistry registry{
        Platform::CreateRegistry(Platform::MachineHiveLocation(), Platform::UserHiveLocation())};
    return registry;
  }

  static void WriteLines(const fs::path& file, const std::vector<std::string>& lines) {
    std::ofstream out(file, std::ios::binary);
    for (const std::string& line : lines) {
      out << line << "\n";
    }
  }

  std::unique_ptr<ManagerProcess> m_manager;
  int m_shellRuns = 0;
  int m_answerFiles = 0;
};

}  // namespace ShellSessionTesting
