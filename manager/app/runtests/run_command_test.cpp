// The README's run command (scripts/run) as a new user tries it, on a terminal of its own: the
// demonstration starts the service stand-in and the manager, the login is typed at the manager's prompt,
// the filespace's files arrive in the mirror folder and a file put there reaches the service, Ctrl-C stops
// everything, and the next run goes on from the state the first one left without transferring anything
// again. Around that: a second run while one runs, logins given up or refused, what the terminal shows,
// a restart with a large state, and the usage.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/RegistryAccessor.h"
#include "testing/JsonReader.h"
#include "testing/Seed.h"
#include "testing/ServiceModel.h"
#include "testing/support/Eventually.h"
#include "testing/support/HostileText.h"
#include "testing/support/NoDisplay.h"
#include "testing/support/ProgramProcess.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"
#include "testing/support/UserFolders.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::ProgramProcess;

// The script checks the packages and the build before it starts anything, and the manager starts slowly
// under the sanitizers on a loaded machine; a run that hangs still fails.
constexpr auto kPatience = 240s;
// The run's programs answer slowly: a wait for them looks every 50 ms.
constexpr auto kPoll = 50ms;
const std::string kHandbook = "33333333-3333-3333-3333-333333333333";

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of the demonstration's seed under the mirrored folder "/Team", by path below it.
std::map<std::string, std::string> SeededFiles() {
  auto root = Testing::ParseJson(ReadText(fs::path(HVX_SOURCE_DIR) / "testing" / "demo" / "seed.json"), "seed");
  Testing::JsonReader seed(root.get(), "seed");
  std::map<std::string, std::string> files;
  for (json_object* filespace : seed.Array("filespaces")) {
    for (const auto& [path, contents] : Testing::JsonReader(filespace, "filespace").Members("files")) {
      if (path.rfind("/Team/", 0) == 0) {
        files[path.substr(6)] = json_object_get_string(contents);
      }
    }
  }
  return files;
}

// The processes of a session, other than those that have ended and wait for their parent.
std::vector<pid_t> ProcessesOfSession(pid_t session) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // A process that ends between the listing and the read makes the read fail (ESRCH): it is gone.
    std::string stat;
    try {
      stat = ReadText(entry.path() / "stat");
    } catch (const std::ios_base::failure&) {
      continue;
    }
    // pid (comm) state ppid pgrp session ...; the command may hold spaces and parentheses.
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) {
      continue;
    }
    char state = 0;
    int parent = 0;
    int group = 0;
    int sessionOfProcess = 0;
    if (std::sscanf(stat.c_str() + end + 1, " %c %d %d %d", &state, &parent, &group, &sessionOfProcess) == 4 &&
        sessionOfProcess == session && state != 'Z') {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

class RunCommandTest : public ::testing::Test {
 protected:
  RunCommandTest() {
    fs::create_directories(RuntimeFolder());
    fs::permissions(RuntimeFolder(), fs::perms::owner_all);
  }

  std::unique_ptr<ProgramProcess> Run() {
    const fs::path output = m_home.path() / ("run-" + std::to_string(++m_runs) + ".out");
    return std::make_unique<ProgramProcess>(std::string(HVX_SOURCE_DIR) + "/scripts/run", output,
                                            ProgramProcess::Terminal::kPseudo);
  }

  // Types the demonstration member's credentials, as the README prints them, at the manager's prompts.
  static void LogIn(ProgramProcess& run) {
    for (const auto& [prompt, line] : {std::pair<std::string, std::string>{"Member id: ", "ann"},
                                       {"Organization: ", "example"},
                                       {"Password: ", "demo-pw-2048"}}) {
      const std::string shown = run.ReadTerminal(kPatience, prompt);
      ASSERT_NE(shown.find(prompt), std::string::npos) << "no prompt \"" << prompt << "\" in: " << shown << "\n"
                                                       << run.Output();
      run.Type(line);
    }
    const std::string shown = run.ReadTerminal(kPatience, "Logged in.");
    ASSERT_NE(shown.find("Logged in."), std::string::npos) << shown << "\n" << run.Output();
  }

  // Ctrl-C on the run's terminal; the run ends with status 0 and leaves nothing of its own running.
  static void Interrupt(ProgramProcess& run) {
    run.TypeInterrupt();
    ASSERT_EQ(run.Wait(kPatience), 0) << run.Output();
    EXPECT_EQ(ProcessesOfSession(run.Pid()), std::vector<pid_t>{}) << run.Output();
  }

  // The stand-in's log lines of one method, as the run showed them.
  static std::vector<std::string> ServiceLines(const ProgramProcess& run, const std::string& method) {
    std::vector<std::string> lines;
    std::istringstream text(run.Output());
    for (std::string line; std::getline(text, line);) {
      if (line.find("  " + method + " ") != std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  // Types the answers at the login prompts once each prompt shows (past what the terminal showed before).
  static void AnswerLogin(ProgramProcess& run, const std::string& member, const std::string& password) {
    for (const auto& [prompt, line] : {std::pair<std::string, std::string>{"Member id: ", member},
                                       {"Organization: ", "example"},
                                       {"Password: ", password}}) {
      ASSERT_TRUE(WaitForTerminal(run, prompt)) << run.ReadTerminal(0ms, "") << run.Output();
      run.Type(line);
    }
  }
  // Waits until `text` shows on the run's terminal after everything the test waited for before.
  static bool WaitForTerminal(ProgramProcess& run, const std::string& text) {
    // Kept by process id: a run made after another may get the address of the one that ended.
    static std::map<pid_t, std::size_t> seen;
    std::size_t& from = seen[run.Pid()];
    const std::string shown = run.ReadTerminal(0ms, "");
    bool found = false;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    for (std::string all = shown; !(found = all.find(text, from) != std::string::npos);) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      all = run.ReadTerminal(100ms, "\x01never");
    }
    from = run.ReadTerminal(0ms, "").find(text, from) + text.size();
    return true;
  }

  fs::path RuntimeFolder() const { return m_home.path() / "run" / "user" / std::to_string(::geteuid()); }
  fs::path MirrorFolder() const { return m_home.path() / "HVX Demo" / "Team"; }
  fs::path StateFolder() const { return m_home.path() / "data" / "hvx-demo" / "service"; }
  fs::path DemoFolder() const { return m_home.path() / "data" / "hvx-demo"; }

  TestSupport::ScopedUserFolders m_home;
  TestSupport::ScopedEnv m_pipeRoot{"HVX_PIPE_ROOT", m_home.path().string()};
  TestSupport::ScopedEnv m_userHive{"HVX_USER_HIVE_DIR", (m_home.path() / "config" / "hvx").string()};
  // The test's own build: the script only checks that it is up to date.
  TestSupport::ScopedEnv m_build{"HVX_BUILD_DIR", HVX_BINARY_DIR};
  TestSupport::ScopedEnv m_jobs{"HVX_JOBS", "2"};
  int m_runs = 0;
};

TEST_F(RunCommandTest, FilesArriveAndLeaveAndTheNextRunGoesOnWithoutTransferringThemAgain) {
  const std::map<std::string, std::string> seeded = SeededFiles();
  ASSERT_EQ(seeded.size(), 4u);
  const std::string mine = "Added by the test: \xC3\xA9t\xC3\xA9\n";
  {
    SCOPED_TRACE("first run");
    std::unique_ptr<ProgramProcess> run = Run();
    LogIn(*run);
    EXPECT_NE(run->Output().find("member: ann, of the organization example, password demo-pw-2048"), std::string::npos)
        << run->Output();
    EXPECT_EQ(run->ReadTerminal(0ms, "").find("demo-pw-2048"), std::string::npos) << "the password is not echoed";

    for (const auto& [path, contents] : seeded) {
      EXPECT_TRUE(
          TestSupport::Eventually([&] { return ReadText(MirrorFolder() / path) == contents; }, kPatience, kPoll))
          << path << "\n"
          << run->Output();
    }
    // Written aside and moved in, so the mirror never sees it half written.
    std::ofstream(m_home.path() / "Mine.txt", std::ios::binary) << mine;
    fs::rename(m_home.path() / "Mine.txt", MirrorFolder() / "Guides" / "Mine.txt");
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          const std::vector<std::string> uploads = ServiceLines(*run, "putfile");
          return uploads.size() == 1 && uploads.front().find("/Team/Guides/Mine.txt") != std::string::npos &&
                 uploads.front().find("-> 200") != std::string::npos;
        },
        kPatience, kPoll))
        << run->Output();
    EXPECT_FALSE(ServiceLines(*run, "getfile").empty()) << run->Output();

    Interrupt(*run);
    EXPECT_NE(run->Output().find("state kept in"), std::string::npos) << run->Output();
  }
  {
    SCOPED_TRACE("the service's state after the first run");
    TestSupport::TempFolder scratch;
    Testing::ServiceModel kept(scratch.path().string());
    kept.LoadState(StateFolder().string());
    EXPECT_EQ(kept.ReadFile(kHandbook, "/Team/Guides/Mine.txt"), mine);
  }
  {
    SCOPED_TRACE("second run");
    std::unique_ptr<ProgramProcess> run = Run();
    LogIn(*run);
    EXPECT_NE(run->Output().find("state:    kept in"), std::string::npos) << run->Output();
    EXPECT_NE(run->Output().find("(stored already)"), std::string::npos) << "the same mirror goes on";
    // A whole synchronization passes: it compares both sides and finds nothing to transfer.
    EXPECT_TRUE(TestSupport::Eventually([&] { return run->Output().find("has completed") != std::string::npos; },
                                        kPatience, kPoll))
        << run->Output();
    Interrupt(*run);
    EXPECT_EQ(ServiceLines(*run, "getfile"), std::vector<std::string>{});
    EXPECT_EQ(ServiceLines(*run, "putfile"), std::vector<std::string>{});
    EXPECT_FALSE(ServiceLines(*run, "fastdir").empty()) << "the service's side was compared" << run->Output();
  }
  for (const auto& [path, contents] : seeded) {
    EXPECT_EQ(ReadText(MirrorFolder() / path), contents) << path;
  }
  EXPECT_EQ(ReadText(MirrorFolder() / "Guides" / "Mine.txt"), mine);
}

}  // namespace

namespace {

// Every file below `folder` with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = ReadText(entry.path());
    }
  }
  return files;
}

TEST_F(RunCommandTest, HelpPrintsTheUsage) {
  const fs::path output = m_home.path() / "help.out";
  for (const std::string option : {"--help", "-h"}) {
    ProgramProcess run(std::string(HVX_SOURCE_DIR) + "/scripts/run", output, ProgramProcess::Terminal::kNone, {option});
    ASSERT_EQ(run.Wait(kPatience), 0) << run.Output();
    EXPECT_NE(run.Output().find("scripts/run ADDRESS"), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find("scripts/run --help"), std::string::npos) << run.Output();
    EXPECT_EQ(run.Output().find("set -euo"), std::string::npos) << run.Output();
  }
  ProgramProcess wrong(std::string(HVX_SOURCE_DIR) + "/scripts/run", output, ProgramProcess::Terminal::kNone,
                       {"--verbose"});
  EXPECT_EQ(wrong.Wait(kPatience), 2) << wrong.Output();
  EXPECT_FALSE(fs::exists(DemoFolder())) << "nothing was started";
}

TEST_F(RunCommandTest, ASecondRunIsRefusedAndChangesNothingOfTheFirst) {
  std::unique_ptr<ProgramProcess> first = Run();
  ASSERT_TRUE(WaitForTerminal(*first, "Member id: ")) << first->Output();
  const std::map<std::string, std::string> settings = FilesBelow(DemoFolder() / "machine");
  const std::map<std::string, std::string> state = FilesBelow(StateFolder());
  const std::string serviceLog = ReadText(DemoFolder() / "service.log");
  ASSERT_FALSE(settings.empty());
  ASSERT_NE(state.find("state.json"), state.end());
  ASSERT_NE(serviceLog.find("root URL: "), std::string::npos);

  std::unique_ptr<ProgramProcess> second = Run();
  EXPECT_EQ(second->Wait(kPatience), 1) << second->Output();
  EXPECT_NE(second->Output().find("scripts/run is already running (process "), std::string::npos) << second->Output();
  EXPECT_NE(second->Output().find("Nothing was changed."), std::string::npos) << second->Output();

  EXPECT_EQ(FilesBelow(DemoFolder() / "machine"), settings) << "the service address is the first run's";
  EXPECT_EQ(FilesBelow(StateFolder()).at("state.json"), state.at("state.json"));
  EXPECT_EQ(ReadText(DemoFolder() / "service.log").substr(0, serviceLog.size()), serviceLog);
  Interrupt(*first);
}

// The demonstration's service keeps its address from one run to the next, so that what the manager keeps
// under it (the remembered password) is found again; only a port another program holds moves it.
TEST_F(RunCommandTest, TheServiceKeepsItsAddressFromRunToRunUnlessAnotherProgramHoldsThePort) {
  const auto rootUrl = [&] {
    const std::string log = ReadText(DemoFolder() / "service.log");
    const std::size_t at = log.find("root URL: ");
    return at == std::string::npos ? std::string() : log.substr(at + 10, log.find('\n', at) - at - 10);
  };
  std::vector<std::string> urls;
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<ProgramProcess> run = Run();
    ASSERT_TRUE(WaitForTerminal(*run, "Member id: ")) << run->Output();
    urls.push_back(rootUrl());
    Interrupt(*run);
  }
  ASSERT_FALSE(urls[0].empty());
  EXPECT_EQ(urls[1], urls[0]);

  // Another program on the port: the service goes to another one, and keeps that one from then on.
  const std::size_t colon = urls[0].rfind(':');
  const int port = std::stoi(urls[0].substr(colon + 1));
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << errno;
  ASSERT_EQ(::listen(holder, 1), 0);
  {
    std::unique_ptr<ProgramProcess> run = Run();
    ASSERT_TRUE(WaitForTerminal(*run, "Member id: ")) << run->Output();
    const std::string moved = rootUrl();
    EXPECT_NE(moved, urls[0]);
    ASSERT_NE(moved.rfind(':'), std::string::npos);
    EXPECT_EQ(ReadText(DemoFolder() / "port"), std::to_string(std::stoi(moved.substr(moved.rfind(':') + 1))) + "\n");
    Interrupt(*run);
  }
  ::close(holder);
}

// Each run set the synchronization interval back to a minute, over the one the person chose in the
// settings since, and the first run complained on the terminal about the port file it had not written yet.
// The run's settings are defaults: what the person chose stays; nothing of the run's own making is an
// error on the terminal; and the mirror's data folder is the user's alone, as the manager's own are.
// The person's choices of the pace (the minutes between synchronizations, the wait before the first) stay
// from run to run, also one set back to its default (which the settings keep by taking the value away), and
// the run's banner tells the pace the manager keeps: it said "one runs every minute" with a 5-minute
// setting.
TEST_F(RunCommandTest, TheNextRunKeepsTheSettingsThePersonChoseAndItsDataIsPrivate) {
  const auto dataFolder = [](const std::string& shown) {
    const std::size_t at = shown.find("data folder: ");
    return at == std::string::npos ? fs::path() : fs::path(shown.substr(at + 13, shown.find('\n', at) - at - 13));
  };
  fs::path data;
  {
    std::unique_ptr<ProgramProcess> run = Run();
    ASSERT_TRUE(WaitForTerminal(*run, "Member id: ")) << run->Output();
    Interrupt(*run);
    EXPECT_EQ(run->Output().find("No such file or directory"), std::string::npos) << run->Output();
    EXPECT_EQ(run->Output().find("scripts/run: line"), std::string::npos) << run->Output();
    EXPECT_NE(run->Output().find("The first synchronization starts right after the login, then one runs every minute;"),
              std::string::npos)
        << run->Output();
    data = dataFolder(run->Output());
  }
  ASSERT_FALSE(data.empty());
  struct Private {
    fs::path path;
    unsigned mode;
  };
  for (const Private& made : {Private{data / "0001[Team]", 0700}, Private{data / "0001[Team]" / "mirror_conf", 0600}}) {
    struct stat status {};
    ASSERT_EQ(::stat(made.path.c_str(), &status), 0) << made.path;
    EXPECT_EQ(status.st_mode & 07777, made.mode) << made.path;
  }

  // The person's own choices, saved where the manager's settings save them.
  {
    TestSupport::ScopedEnv userHive("HVX_USER_HIVE_DIR", (DemoFolder() / "user").string());
    const std::shared_ptr<IRegistryAccessor> registry = CRegistryAccessor::instance();
    ASSERT_EQ(registry->ReadUserDword(L"SyncInternal"), 1u);
    ASSERT_EQ(registry->ReadUserDword(L"FirstSyncDelay"), 0u);
    registry->WriteUserDword(L"SyncInternal", 5);
    registry->WriteUserDword(L"FirstSyncDelay", 2000);
  }
  {
    std::unique_ptr<ProgramProcess> run = Run();
    ASSERT_TRUE(WaitForTerminal(*run, "Member id: ")) << run->Output();
    Interrupt(*run);
    EXPECT_NE(run->Output().find(
                  "The first synchronization starts 2 seconds after the login, then one runs every 5 minutes;"),
              std::string::npos)
        << run->Output();
  }
  {
    TestSupport::ScopedEnv userHive("HVX_USER_HIVE_DIR", (DemoFolder() / "user").string());
    EXPECT_EQ(CRegistryAccessor::instance()->ReadUserDword(L"SyncInternal"), 5u);
    EXPECT_EQ(CRegistryAccessor::instance()->ReadUserDword(L"FirstSyncDelay"), 2000u);
    // Both set back to their defaults, as the settings' "default" boxes do it.
    EXPECT_TRUE(CRegistryAccessor::instance()->TryDeleteUserValue(L"SyncInternal"));
    EXPECT_TRUE(CRegistryAccessor::instance()->TryDeleteUserValue(L"FirstSyncDelay"));
  }
  {
    std::unique_ptr<ProgramProcess> run = Run();
    ASSERT_TRUE(WaitForTerminal(*run, "Member id: ")) << run->Output();
    Interrupt(*run);
    EXPECT_NE(run->Output().find(
                  "The first synchronization starts 3 minutes after the login, then one runs every 5 minutes;"),
              std::string::npos)
        << run->Output();
  }
  TestSupport::ScopedEnv userHive("HVX_USER_HIVE_DIR", (DemoFolder() / "user").string());
  DWORD value = 0;
  EXPECT_FALSE(CRegistryAccessor::instance()->TryReadUserDword(L"SyncInternal", value)) << value;
  EXPECT_FALSE(CRegistryAccessor::instance()->TryReadUserDword(L"FirstSyncDelay", value)) << value;
}

// A newcomer's login: Ctrl-D at the first prompt, three wrong passwords, then the right one; what the
// terminal shows after a synchronization; and Ctrl-C, whose log-off reaches the service before it stops.
TEST_F(RunCommandTest, LoginDeadEndsSayHowToGoOnTheStreamIsReadableAndCtrlCLogsOff) {
  std::unique_ptr<ProgramProcess> run = Run();
  ASSERT_TRUE(WaitForTerminal(*run, "Member id: ")) << run->Output();
  run->TypeEndOfInput();
  ASSERT_TRUE(WaitForTerminal(*run, "Login cancelled: not logged in")) << run->ReadTerminal(0ms, "");
  ASSERT_TRUE(WaitForTerminal(*run, "Press Enter to log in again")) << run->ReadTerminal(0ms, "");
  run->Type("");
  for (int attempt = 0; attempt < 3; ++attempt) {
    AnswerLogin(*run, "ann", "not-the-password");
    ASSERT_TRUE(WaitForTerminal(*run, "The login failed. Check")) << run->ReadTerminal(0ms, "");
  }
  ASSERT_TRUE(WaitForTerminal(*run, "The login failed 3 times: not logged in")) << run->ReadTerminal(0ms, "");
  ASSERT_TRUE(WaitForTerminal(*run, "Press Enter to log in again")) << run->ReadTerminal(0ms, "");
  run->Type("");
  AnswerLogin(*run, "ann", "demo-pw-2048");
  ASSERT_TRUE(WaitForTerminal(*run, "Logged in.")) << run->ReadTerminal(0ms, "") << run->Output();

  ASSERT_TRUE(TestSupport::Eventually([&] { return run->Output().find("has completed") != std::string::npos; },
                                      kPatience, kPoll))
      << run->Output();
  const std::string shown = run->Output();
  const std::string stream = shown.substr(shown.find("every detail is in"));
  EXPECT_EQ(stream.find("==>"), std::string::npos) << stream;
  EXPECT_EQ(stream.find("\n\n\n"), std::string::npos) << "no runs of blank lines:\n" << stream;
  EXPECT_EQ(stream.find("\n\n", stream.find("\n\n") + 2), std::string::npos) << "blank only after the banner:\n"
                                                                             << stream;
  EXPECT_EQ(stream.find("::"), std::string::npos) << "no type names:\n" << stream;
  EXPECT_EQ(stream.find("<hvxsync unknown"), std::string::npos) << stream;
  EXPECT_EQ(stream.find('\r'), std::string::npos) << stream;
  EXPECT_NE(stream.find(" service  getfile /Team/"), std::string::npos) << "labelled service requests:\n" << stream;
  EXPECT_NE(stream.find(" sync     "), std::string::npos) << "labelled sync events:\n" << stream;
  std::istringstream lines(stream);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 300u) << line;
  }
  const std::string syncLog = ReadText(m_home.path() / "data" / "hvx" / "sync.log");

  Interrupt(*run);
  const std::string serviceLog = ReadText(DemoFolder() / "service.log");
  const std::size_t logoff = serviceLog.find("  logoff ");
  EXPECT_NE(logoff, std::string::npos) << serviceLog;
  EXPECT_LT(logoff, serviceLog.find("\nstopping")) << "the manager logged off before the stand-in stopped\n"
                                                   << serviceLog;
}

// `text` as the inside of a JSON string.
std::string JsonStringInside(const std::string& text) {
  std::string json;
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      json += escape;
    } else {
      json += c;
    }
  }
  return json;
}

// A hostile service: file names and the organization's title holding terminal escape sequences, line
// breaks, tabs, C1 controls, a right-to-left override and bytes that are not UTF-8. The run's stream, the
// manager's terminal and the sync log show each name, no byte of them acts on a terminal, and each event
// stays one line of the stream and one record of the log.
TEST_F(RunCommandTest, NamesAndTitlesOfAHostileServiceAreShownAndActOnNoTerminal) {
  const std::vector<TestSupport::HostileText>& hostile = TestSupport::HostileTexts();
  std::string title;
  for (const TestSupport::HostileText& h : hostile) {
    title += (title.empty() ? "" : " | ") + h.text;
  }
  {
    fs::create_directories(StateFolder());
    TestSupport::TempFolder scratch;
    Testing::ServiceModel model(scratch.path().string());
    std::string seed = ReadText(fs::path(HVX_SOURCE_DIR) / "testing" / "demo" / "seed.json");
    const std::string organization = "\"Example Organization\"";
    ASSERT_NE(seed.find(organization), std::string::npos);
    seed.replace(seed.find(organization), organization.size(), "\"" + JsonStringInside(title) + "\"");
    Testing::LoadSeed(model, seed);
    for (const TestSupport::HostileText& h : hostile) {
      model.SeedFile(kHandbook, "/Team/" + h.text + ".txt", h.what);
    }
    model.SaveState(StateFolder().string());
  }
  std::unique_ptr<ProgramProcess> run = Run();
  LogIn(*run);
  // A name with a right-to-left override is an ordinary name: it arrives.
  const std::string overridden =
      "invoice\xe2\x80\xae"
      "fdp.exe.txt";
  EXPECT_TRUE(TestSupport::Eventually([&] { return ReadText(MirrorFolder() / overridden) == "right-to-left override"; },
                                      kPatience, kPoll));
  // The first synchronization ends: the file the service cannot hand out makes it one that did not complete.
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        const std::string output = run->Output();
        return output.find("has completed") != std::string::npos ||
               output.find("did not complete") != std::string::npos;
      },
      kPatience, kPoll))
      << run->Output();
  Interrupt(*run);

  const std::string shown = run->Output();
  // The manager's data folder, as the run names it.
  const std::size_t folderAt = shown.find("data folder: ");
  ASSERT_NE(folderAt, std::string::npos) << shown;
  const std::size_t folderEnd = shown.find('\n', folderAt);
  const std::string syncLog = ReadText(fs::path(shown.substr(folderAt + 13, folderEnd - folderAt - 13)) / "sync.log");
  ASSERT_TRUE(syncLog.find("has completed") != std::string::npos ||
              syncLog.find("did not complete") != std::string::npos)
      << syncLog;
  const std::string stream = shown.substr(shown.find("every detail is in"));
  EXPECT_EQ(TestSupport::ActiveByte(stream, "\n"), std::nullopt) << stream;
  EXPECT_EQ(TestSupport::ActiveByte(run->ReadTerminal(0ms, "")), std::nullopt) << run->ReadTerminal(0ms, "");
  // The log file keeps a name's tab as a tab, as its records always wrote one; nothing else acts.
  EXPECT_EQ(TestSupport::ActiveByte(syncLog, "\r\n\t"), std::nullopt) << syncLog;
  const auto streamHas = [&stream](const std::string& label, const std::string& text) {
    std::istringstream lines(stream);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(label) != std::string::npos && line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(streamHas(" service  getfile ", "/Team/invoice\\u202efdp.exe.txt")) << stream;
  EXPECT_TRUE(streamHas(" sync     ", "\"invoice\\u202efdp.exe.txt\" downloaded successfully.")) << stream;
  // A name with a control character is left out with a warning that names it (a line break ends the
  // listing's line: such a name never reaches the engine).
  for (const TestSupport::HostileText& h : hostile) {
    const bool control = std::any_of(h.text.begin(), h.text.end(), [](char c) { return c >= 0 && c < 0x20; }) ||
                         h.text.find("\xc2\x9b") != std::string::npos;
    if (control && h.text.find('\n') == std::string::npos) {
      EXPECT_TRUE(streamHas(" sync     warning: ", "\"/Team/" + h.shown + ".txt\" on the service is not synchronized"))
          << h.what << "\n"
          << stream;
    }
  }
  // Each line of the stream and each record of the log is what the run and the manager wrote, never a line
  // that a name or a title put there.
  std::istringstream lines(stream);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("00:00:00 ", 0), 0u) << line;
  }
  std::istringstream records(syncLog);
  for (std::string record; std::getline(records, record);) {
    EXPECT_TRUE(record.rfind("[20", 0) == 0 || record.rfind(" ", 0) == 0) << record;
    EXPECT_NE(record.rfind("[2031-01-01", 0), 0u) << record;
  }
  EXPECT_NE(syncLog.find(" => " + hostile[0].shown), std::string::npos) << "the organization's title, shown\n"
                                                                        << syncLog;
}

// A restart with a large state in the stand-in: the state's contents are not copied (a copy took seconds per
// hundred megabytes before the prompt), they are linked where the stand-in serves them from.
TEST_F(RunCommandTest, ARestartWithALargeStateDoesNotCopyIt) {
  constexpr std::uintmax_t kLarge = 500u << 20;
  {
    fs::create_directories(StateFolder());
    TestSupport::TempFolder scratch;
    Testing::ServiceModel model(scratch.path().string());
    Testing::LoadSeed(model, ReadText(fs::path(HVX_SOURCE_DIR) / "testing" / "demo" / "seed.json"));
    model.SaveState(StateFolder().string());
  }
  // One of the kept contents made large (sparse: the disk holds none of it).
  fs::path large;
  for (const auto& entry : fs::directory_iterator(StateFolder())) {
    if (entry.is_regular_file() && entry.path().filename() != "state.json") {
      large = entry.path();
    }
  }
  ASSERT_FALSE(large.empty());
  fs::resize_file(large, kLarge);

  std::unique_ptr<ProgramProcess> run = Run();
  ASSERT_TRUE(WaitForTerminal(*run, "Member id: ")) << run->Output();
  EXPECT_NE(run->Output().find("state:    kept in"), std::string::npos) << run->Output();
  struct stat kept {};
  ASSERT_EQ(::stat(large.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_nlink, 2u) << "served through a link of the kept file";
  for (const auto& entry : fs::recursive_directory_iterator(m_home.path())) {
    struct stat other {};
    if (entry.is_regular_file() && ::stat(entry.path().c_str(), &other) == 0 && other.st_size == kept.st_size) {
      EXPECT_EQ(other.st_ino, kept.st_ino) << entry.path() << " is a copy";
    }
  }
  Interrupt(*run);
  EXPECT_EQ(fs::file_size(large), kLarge) << "the state is kept as it was";
}

}  // namespace
