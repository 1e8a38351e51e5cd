#pragma once
// A D-Bus bus of the test's own, and the programs a test runs beside it (a bus daemon, a panel, a keyring):
// each is ended when the test is, even by a crash of the test (the kernel signals it when its parent dies).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace TestSupport {

// A program the test runs beside it; the first line it writes is kept.
class Beside {
 public:
  // `firstLine`: waits for the program's first line (until it ends its output). `input`: what the program
  // reads on its standard input, which then ends.
  explicit Beside(std::vector<std::string> argv, bool firstLine = false,
                  const std::optional<std::string>& input = std::nullopt) {
    int fds[2] = {-1, -1};
    if (firstLine && ::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for " << argv.front();
      return;
    }
    int inputFds[2] = {-1, -1};
    if (input && ::pipe2(inputFds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for " << argv.front();
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (firstLine) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    }
    if (input) {
      posix_spawn_file_actions_adddup2(&actions, inputFds[0], STDIN_FILENO);
    }
    const std::string program = argv.front();
    argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "TERM", "--"});
    std::vector<char*> args;
    for (std::string& arg : argv) {
      args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const int spawned = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      m_pid = 0;
      ADD_FAILURE() << program << " did not start (scripts/install-deps installs it)";
    }
    if (input) {
      ::close(inputFds[0]);
      if (spawned == 0 && ::write(inputFds[1], input->data(), input->size()) != static_cast<ssize_t>(input->size())) {
        ADD_FAILURE() << program << " did not take its input";
      }
      ::close(inputFds[1]);
    }
    if (!firstLine) {
      return;
    }
    ::close(fds[1]);
    char c = 0;
    for (ssize_t got; spawned == 0 && (got = ::read(fds[0], &c, 1)) != 0 && c != '\n';) {
      if (got > 0) {
        m_firstLine += c;
      } else if (errno != EINTR) {
        break;
      }
    }
    ::close(fds[0]);
  }
  ~Beside() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  const std::string& FirstLine() const { return m_firstLine; }

 private:
  pid_t m_pid = 0;
  std::string m_firstLine;
};

// A bus of the test's own: dbus-daemon with the session configuration (or the configuration file given),
// listening on a socket of its own.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& configFile = {})
      : m_daemon({"dbus-daemon", configFile.empty() ? "--session" : "--config-file=" + configFile, "--nofork",
                  "--nopidfile", "--print-address=1"},
                 true) {}

  // "" when the bus did not start; the daemon writes it once the bus listens.
  const std::string& Address() const { return m_daemon.FirstLine(); }

 private:
  Beside m_daemon;
};

}  // namespace TestSupport
