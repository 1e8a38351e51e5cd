#pragma once
// What the tests of the hvxmanager program share: a run of the real program with folders of its own (the
// pipes' root with the user's runtime folder, HOME, the XDG folders, the temporary folder), the service it
// logs in to, the wait until it serves, and a notification client that takes its notices as words.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ipc/AppStrings.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/tests/TestSupport.h"
#include "manager/core/tests/NoticeReader.h"
#include "manager/core/tests/StandInManager.h"
#include "platform/SystemError.h"
#include "platform/WindowLocator.h"
#include "testing/WebStandIn.h"
#include "testing/support/Eventually.h"
#include "testing/support/ProgramProcess.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"
#include "testing/support/UserFolders.h"

namespace ManagerProgramTesting {

using ManagerProcess = TestSupport::ProgramProcess;
using namespace std::chrono_literals;

// Long enough for a start under the sanitizers on a loaded machine; a program that hangs still fails.
constexpr auto kPatience = 60s;
// A program answers slowly: a wait for it looks every 20 ms.
constexpr auto kPoll = 20ms;

// Waits with the patience and the pace of a program's run.
template <class Condition>
TestSupport::WaitResult WaitFor(Condition condition, std::chrono::milliseconds limit = kPatience) {
  return TestSupport::Eventually(condition, limit, kPoll);
}

// The service the program logs in to: Alice of Acme with her filespace "Projects" (id "fs-1") holding the
// folder /Projects. She may hold five logins at once, as a killed manager leaves its login behind. The
// manager finds the service through its address setting.
inline void ServeAlice(Testing::WebStandIn& service, const std::string& password) {
  Testing::SeedAliceWithProjects(service.Model(), password, "fs-1");
  service.Model().SetSessionLimit("alice", 5);
  service.Model().SeedFolder("fs-1", "/Projects");
  ManagerTesting::UseStandIn(service);
}

// Answers the login dialog the manager shows on its terminal at start with alice's member id,
// organization and `password`; true once the terminal says it logged in.
inline bool AnswerLoginPrompt(ManagerProcess& manager, const std::string& password, std::string& shown) {
  for (const auto& [prompt, line] : {std::pair<std::string, std::string>{"Member id: ", "alice"},
                                     {"Organization: ", "acme"},
                                     {"Password: ", password}}) {
    shown = manager.ReadTerminal(kPatience, prompt);
    if (shown.find(prompt) == std::string::npos) {
      shown = "no prompt \"" + prompt + "\" in: " + shown;
      return false;
    }
    manager.Type(line);
  }
  shown = manager.ReadTerminal(kPatience, "Logged in.");
  return shown.find("Logged in.") != std::string::npos;
}

// Stores a synchronized folder of /Projects (filespace "fs-1") in `localFolder` as the engine keeps its
// folders, in the manager's data folder `dataFolder`.
inline void StoreProjectsMirror(const std::filesystem::path& dataFolder, const std::filesystem::path& localFolder,
                                bool automatic) {
  std::filesystem::create_directories(localFolder);
  const std::filesystem::path folder = dataFolder / "0001[Projects]";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "mirror_conf", std::ios::binary)
      << "{\r\n\t\"localPath\": \"" << localFolder.string()
      << "\",\r\n\t\"filespaceId\": \"fs-1\",\r\n\t\"remotePath\": \"/Projects\",\r\n\t\"isAutomaticSync\": "
      << (automatic ? "true" : "false")
      << ",\r\n\t\"syncMode\": 1,\r\n\t\"lastDirChange\": \"0000-00-00 00:00:00\"\r\n}\r\n";
}

// Waits until the manager answers on its pipe and its main window can be found.
inline bool WaitUntilServing() {
  return TestSupport::Eventually(
      [] {
        try {
          CHVXPipeClient probe(GetManagerPipeName(), 4, 2s);
        } catch (const std::exception&) {
          return false;
        }
        std::unique_ptr<Platform::FoundWindow> window;
        return Platform::FoundWindow::Find(GetMainWindowTitle(), window) == Platform::kErrorSuccess;
      },
      kPatience, kPoll);
}

// The folders and the environment of the program's runs.
class ProgramRun {
 protected:
  // Starts `program`; its output goes to a file of its own in the home folder.
  std::unique_ptr<ManagerProcess> StartProgram(const std::filesystem::path& program,
                                               ManagerProcess::Terminal terminal = ManagerProcess::Terminal::kNone) {
    const std::filesystem::path output = m_home.path() / ("manager-" + std::to_string(++m_started) + ".out");
    return std::make_unique<ManagerProcess>(program.string(), output, terminal);
  }

  // The pipes' root before the home: it must lie in the system's temporary folder, which other users
  // can pass through, not in the home's.
  IpcTest::ScopedPipeRoot m_root;
  TestSupport::ScopedUserFolders m_home;

 private:
  int m_started = 0;
};

// Registry hives of one test case: the environment names them to the programs the case starts, and the
// test process's own registry accessor is made on them, so no case sees what an earlier one of the same
// process wrote (a remembered login, an interval, a removed service address).
class CaseHives {
 public:
  const std::filesystem::path& Folder() const { return m_folder.path(); }

 private:
  TestSupport::TempFolder m_folder;
  TestSupport::ScopedEnv m_user{"HVX_USER_HIVE_DIR", (m_folder.path() / "user").string()};
  TestSupport::ScopedEnv m_machine{"HVX_MACHINE_HIVE_DIR", (m_folder.path() / "machine").string()};
  TestSupport::ScopedEnv m_server{"HVX_SERVER_HIVE_DIR", (m_folder.path() / "server").string()};
  ScopedRegistryAccessorForTest m_accessor{std::make_shared<CRegistryAccessor>()};
};

// A notification client of the running manager: every notice it sends, as a word (see NoticeReader.h).
class NoticeListener {
 public:
  NoticeListener() : m_client(GetManagerPipeName(), 2, kPatience) {
    m_reader = std::thread([this] {
      try {
        for (;;) {
          const std::string word = ManagerTesting::NoticeWord(*m_client.ReadResponse());
          std::lock_guard lock(m_lock);
          m_notices.push_back(word);
        }
      } catch (const std::exception&) {
        // The manager closed the connection.
      }
    });
  }
  // The manager must have ended first.
  ~NoticeListener() { m_reader.join(); }

  // Every notice so far, in the order received.
  std::vector<std::string> Notices() {
    std::lock_guard lock(m_lock);
    return m_notices;
  }
  std::size_t Count(const std::string& word) {
    std::lock_guard lock(m_lock);
    return static_cast<std::size_t>(std::count(m_notices.begin(), m_notices.end(), word));
  }
  bool Has(const std::string& word) {
    std::lock_guard lock(m_lock);
    return std::find(m_notices.begin(), m_notices.end(), word) != m_notices.end();
  }
  bool WaitForWord(const std::string& word) {
    return TestSupport::Eventually([&] { return Has(word); }, kPatience, kPoll);
  }
  // The manager lists a notification client only after it has answered the client's command, so a notice
  // sent right after may miss it. Asks for refresh notices until this client hears one: from then on it
  // hears every notice.
  bool WaitUntilListed() {
    return TestSupport::Eventually(
        [&] {
          CHVXPipeClient client(GetManagerPipeName(), 0, kPatience);
          client.Exchange(CHVXReqFSpacePath<PipeTag::RefreshFolders>(L"", L""));
          return TestSupport::Eventually([&] { return Has("refresh"); }, 200ms, kPoll);
        },
        kPatience, kPoll);
  }

 private:
  CHVXPipeClient m_client;
  std::mutex m_lock;
  std::vector<std::string> m_notices;
  std::thread m_reader;
};

}  // namespace ManagerProgramTesting
