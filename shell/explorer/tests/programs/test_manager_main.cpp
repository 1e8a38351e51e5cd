// A manager for the tests to start: the fake manager on the user's manager pipe, reporting the member
// "member" logged in (with HVX_TEST_MANAGER_LOGGED_OFF set: nobody until a file "login" appears in the
// record folder below; with HVX_TEST_MANAGER_HUNG set it accepts connections and never answers). On start
// it appends a line "start" to the file "starts" in the folder named by HVX_TEST_MANAGER_RECORD; it ends
// once a file "stop" appears there, the folder goes, or a minute has passed.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "shell/com/testing/FakeManager.h"
#include "shell/com/testing/HostileManager.h"

int main() {
  namespace fs = std::filesystem;
  const char* recordFolder = std::getenv("HVX_TEST_MANAGER_RECORD");
  if (recordFolder == nullptr) {
    return 2;
  }
  const fs::path folder(recordFolder);
  std::ofstream(folder / "starts", std::ios::app) << "start\n";
  const auto waitForStop = [&folder] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (fs::exists(folder) && !fs::exists(folder / "stop") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  if (std::getenv("HVX_TEST_MANAGER_HUNG") != nullptr) {
    ShellTesting::HostileManager hung(GetManagerPipeName(), ShellTesting::HostileManager::Behaviour::kSilent);
    waitForStop();
    return 0;
  }
  const bool loggedOff = std::getenv("HVX_TEST_MANAGER_LOGGED_OFF") != nullptr;
  const CHVXResIsLogged member(true, L"member", L"org-1", L"org", L"Org");
  const auto state = [loggedOff, &folder, &member](const CHVXRequestBase&) {
    const bool logged = !loggedOff || fs::exists(folder / "login");
    return ShellTesting::FakeManager::Reply::Answer(
        std::make_shared<CHVXResIsLogged>(logged ? member : CHVXResIsLogged()));
  };
  using ShellTesting::FakeManager;
  FakeManager manager(GetManagerPipeName());
  manager.On<CHVXReqNoParams<PipeTag::IsLogged>>(state);
  manager.On<CHVXReqNoParams<PipeTag::LoginMethod>>(state);
  manager.Start();
  waitForStop();
  manager.Stop();
  return 0;
}
