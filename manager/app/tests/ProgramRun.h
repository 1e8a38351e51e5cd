#pragma once
// What the tests of the hvxmanager program share: a run of the real program with folders of its own (the
// pipes' root with the user's runtime folder, HOME, the XDG folders, the temporary folder), the wait until
// it serves, and a notification client that takes its notices as words.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/AppStrings.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/tests/TestSupport.h"
#include "manager/core/tests/NoticeReader.h"
#include "platform/SystemError.h"
#include "platform/WindowLocator.h"
#include "testing/support/ProgramProcess.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace ManagerProgramTesting {

using ManagerProcess = TestSupport::ProgramProcess;
using namespace std::chrono_literals;

// Long enough for a start under the sanitizers on a loaded machine; a program that hangs still fails.
constexpr auto kPatience = 60s;

template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = kPatience) {
  for (const auto end = std::chrono::steady_clock::now() + limit; !condition();) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Waits until the manager answers on its pipe and its main window can be found.
inline bool WaitUntilServing() {
  return WaitFor([] {
    try {
      CHVXPipeClient probe(GetManagerPipeName(), 4, 2s);
    } catch (const std::exception&) {
      return false;
    }
    std::unique_ptr<Platform::FoundWindow> window;
    return Platform::FoundWindow::Find(GetMainWindowTitle(), window) == Platform::kErrorSuccess;
  });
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

  TestSupport::TempFolder m_home;
  IpcTest::ScopedPipeRoot m_root;
  TestSupport::ScopedEnv m_homeEnv{"HOME", m_home.path().string()};
  TestSupport::ScopedEnv m_data{"XDG_DATA_HOME", (m_home.path() / "data").string()};
  TestSupport::ScopedEnv m_cache{"XDG_CACHE_HOME", (m_home.path() / "cache").string()};
  TestSupport::ScopedEnv m_config{"XDG_CONFIG_HOME", (m_home.path() / "config").string()};
  TestSupport::ScopedEnv m_temp{"TMPDIR", m_home.path().string()};

 private:
  int m_started = 0;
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

  bool Has(const std::string& word) {
    std::lock_guard lock(m_lock);
    return std::find(m_notices.begin(), m_notices.end(), word) != m_notices.end();
  }
  bool WaitForWord(const std::string& word) {
    return WaitFor([&] { return Has(word); });
  }

 private:
  CHVXPipeClient m_client;
  std::mutex m_lock;
  std::vector<std::string> m_notices;
  std::thread m_reader;
};

}  // namespace ManagerProgramTesting
