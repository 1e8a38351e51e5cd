// A manager for the test library to start: the fake manager on the user's manager pipe, with nobody
// logged in until the login request, taking add requests. It writes each add it takes as a line
// "add PATH MODE" to the file "commands" in the folder named by HVX_TEST_MANAGER_RECORD, and ends once a
// file "stop" appears there, the folder goes, or a minute has passed.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/Text.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "shell/com/testing/FakeManager.h"

int main() {
  namespace fs = std::filesystem;
  const char* recordFolder = std::getenv("HVX_TEST_MANAGER_RECORD");
  if (recordFolder == nullptr) {
    return 2;
  }
  const fs::path folder(recordFolder);
  using ShellTesting::FakeManager;
  FakeManager manager(GetManagerPipeName());
  manager.AnswerAlways<CHVXReqNoParams<PipeTag::IsLogged>>(CHVXResIsLogged());
  manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(
      CHVXResIsLogged(true, L"member", L"org-1", L"org", L"Org"));
  std::mutex recordLock;
  std::string commands;
  manager.On<CHVXReqAddMirror>([&](const CHVXRequestBase& request) {
    const auto& add = dynamic_cast<const CHVXReqAddMirror&>(request);
    std::lock_guard lock(recordLock);
    commands += "add " + Common::ToUtf8(add.m_path) + " " + std::to_string(add.m_mode) + "\n";
    std::ofstream(folder / "commands.tmp") << commands;
    fs::rename(folder / "commands.tmp", folder / "commands");
    return FakeManager::Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::AddMirror>>());
  });
  manager.Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (fs::exists(folder) && !fs::exists(folder / "stop") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  manager.Stop();
  return 0;
}
