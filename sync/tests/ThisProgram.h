#pragma once
// Child processes of a test: this test program started again with one test of its own, for what must run
// in a process of its own (a process the test kills, for instance).

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace HVXSync::Testing {

// Starts this test program with only the named test, the extra environment variables and no output; -1
// when it cannot be started.
inline pid_t StartThisProgram(const std::string& test, const std::vector<std::string>& variables) {
  std::vector<std::string> args = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = variables;
  // Without the runner's sharding: the child's one test might not be in the shard it would pick.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    if (text.rfind("GTEST_SHARD_INDEX=", 0) == 0 || text.rfind("GTEST_TOTAL_SHARDS=", 0) == 0) continue;
    environment.emplace_back(text);
  }
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace HVXSync::Testing
