// A second shell process for the tests: makes sure of the user's manager as the folder tree does before it
// lists anything, then prints "running MEMBER WAITS" (WAITS: how many times it found another caller
// starting the manager) or "not running WAITS", and ends with 0 or 1. With HVX_TEST_STARTER_RECORD set it
// appends a line "wait PID" to the file "waits" in that folder at each such wait.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/Text.h"
#include "shell/explorer/ClientManager.h"

using namespace Explorer;

int main() {
  std::atomic<int> waits{0};
  CHVXClientManager::Options options;
  options.pause = [&waits](std::chrono::milliseconds pause) {
    if (pause == CHVXClientManager::kStartWait) {
      ++waits;
      if (const char* record = std::getenv("HVX_TEST_STARTER_RECORD")) {
        std::ofstream(std::filesystem::path(record) / "waits", std::ios::app) << "wait " << ::getpid() << "\n";
      }
    }
    std::this_thread::sleep_for(pause);
    return true;
  };
  try {
    CHVXClientManager client(std::move(options));
    const bool running = client.EnsureManagerRunning();
    std::printf("%s %s %d\n", running ? "running" : "not running", Common::ToUtf8(client.GetLoggedMember()).c_str(),
                waits.load());
    return running ? 0 : 1;
  } catch (const std::exception& e) {
    std::printf("failed %s\n", e.what());
    return 2;
  }
}
