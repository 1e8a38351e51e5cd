#pragma once
// Runs hvxshell for real (optionally as another user through setpriv) with this process's environment plus
// some variables, and collects its exit code and output.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/AnotherUser.h"
#include "testing/support/Eventually.h"

namespace HostTest {

struct ShellResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  // False when the run was given a limit and hvxshell had to be killed at its end.
  bool returnedByItself = true;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `outputFolder` receives the output files; `environment` holds "NAME=value" entries that win over this
// process's; `input`, when given, is the file read as standard input (else this process's is inherited).
// With a `limit`, an hvxshell still running when it has passed is killed (returnedByItself false).
inline ShellResult RunShell(const std::vector<std::string>& arguments, const std::filesystem::path& outputFolder,
                            const std::vector<std::string>& environment = {}, bool asAnotherUser = false,
                            const std::string& input = "",
                            std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  std::vector<std::string> args{HVX_SHELL_PATH};
  args.insert(args.end(), arguments.begin(), arguments.end());
  if (asAnotherUser) {
    args = TestSupport::AsAnotherUser(args);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> variables = TestSupport::EnvironmentWith(environment);
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);

  const std::filesystem::path out = outputFolder / "shell.out";
  const std::filesystem::path err = outputFolder / "shell.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!input.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ShellResult result;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << spawned;
    return result;
  }
  int status = 0;
  bool reaped = false;
  if (limit) {
    reaped = TestSupport::Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, *limit);
    if (!reaped) {
      result.returnedByItself = false;
      ::kill(pid, SIGKILL);
    }
  }
  while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

// The output's lines.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}

}  // namespace HostTest
