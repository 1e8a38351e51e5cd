#pragma once
// Running code as another, unprivileged user. Tests run as root in CI, and root is not bound by file modes
// or ownership checks; code run as user and group 65534 sees what they do. All of it needs root.

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace TestSupport {

inline constexpr uid_t kAnotherUser = 65534;

// The command line that runs `argv` as the other user (through setpriv).
inline std::vector<std::string> AsAnotherUser(const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// Makes this process the other user for good: its user, its group, no supplementary groups. Only system
// calls, so a child just forked from a process with threads may call it.
inline bool BecomeAnotherUser() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kAnotherUser, kAnotherUser, kAnotherUser) == 0 &&
         ::setresuid(kAnotherUser, kAnotherUser, kAnotherUser) == 0;
}

// Runs `body` in a forked child that has become the other user; returns the child's exit code: body's
// result, 100 when the user could not be taken, 101 when the child did not exit.
inline int RunForkedAsAnotherUser(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!BecomeAnotherUser()) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = -1;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// This process's environment with `environment` ("NAME=value" entries) put first, so that those win (getenv
// takes the first entry of a name).
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& environment) {
  std::vector<std::string> variables = environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    variables.emplace_back(*variable);
  }
  return variables;
}

// Runs the test `testName` ("Suite.Name") of this test program as the other user, with `environment`
// ("NAME=value" entries) added to this process's, and expects it to run and pass.
inline void ExpectTestPassesAsAnotherUser(const std::string& testName, const std::vector<std::string>& environment) {
  std::vector<std::string> args =
      AsAnotherUser({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + testName});
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> variables = EnvironmentWith(environment);
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    FAIL() << "setpriv could not be started: " << spawned;
  }
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace TestSupport
