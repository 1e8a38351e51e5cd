#pragma once
// A program of the project run for real by a test (the manager, the stop tool): in a session of its own
// (no controlling terminal, or a pseudo-terminal the test talks through) with this process's environment,
// its standard output and error in a file, its end waited for with a limit. A program still running at
// the end is killed.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/Eventually.h"

extern char** environ;

namespace TestSupport {

class ProgramProcess {
 public:
  enum class Terminal { kNone, kPseudo };

  // Starts `program` with `arguments` and this process's environment; its output goes to `output`.
  ProgramProcess(const std::string& program, const std::filesystem::path& output, Terminal terminal = Terminal::kNone,
                 std::vector<std::string> arguments = {})
      : m_output(output), m_arguments(std::move(arguments)) {
    // Everything the child needs is made before the fork: it only calls what is safe after one.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (std::string& argument : m_arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int outputFd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(outputFd, 0);
    int secondary = -1;
    if (terminal == Terminal::kPseudo) {
      EXPECT_EQ(::openpty(&m_terminal, &secondary, nullptr, nullptr, nullptr), 0);
      ::fcntl(m_terminal, F_SETFD, FD_CLOEXEC);
    }
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setsid();
      if (secondary >= 0) {
        ::ioctl(secondary, TIOCSCTTY, 0);
        ::dup2(secondary, STDIN_FILENO);
      } else {
        ::dup2(nullFd, STDIN_FILENO);
      }
      ::dup2(outputFd, STDOUT_FILENO);
      ::dup2(outputFd, STDERR_FILENO);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(127);
    }
    ::close(outputFd);
    ::close(nullFd);
    if (secondary >= 0) {
      ::close(secondary);
    }
    EXPECT_GT(m_pid, 0);
  }

  ~ProgramProcess() {
    if (!m_status && m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      Wait(std::chrono::seconds(60));
    }
    if (m_terminal >= 0) {
      ::close(m_terminal);
    }
  }

  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  pid_t Pid() const { return m_pid; }

  // The exit status, or nothing when the program has not ended within `limit`; -signal when a signal
  // ended it.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    if (!m_status) {
      Eventually(
          [&] {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return true;
          },
          limit, std::chrono::milliseconds(10));
    }
    return m_status;
  }

  void Signal(int signalNumber) { ::kill(m_pid, signalNumber); }

  std::string Output() const {
    std::ifstream in(m_output, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The pseudo-terminal's side of the test: what the program wrote to its terminal, and the lines the
  // test types.
  std::string ReadTerminal(std::chrono::milliseconds limit, const std::string& until) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_terminalText.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd fds{m_terminal, POLLIN, 0};
      if (::poll(&fds, 1, 50) == 1) {
        char buffer[256];
        const ssize_t n = ::read(m_terminal, buffer, sizeof buffer);
        if (n <= 0) {
          break;
        }
        m_terminalText.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return m_terminalText;
  }
  void Type(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(m_terminal, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Ctrl-D at the start of a line: the program's read of the terminal meets the end of input.
  void TypeEndOfInput() {
    const char endOfInput = 4;
    ASSERT_EQ(::write(m_terminal, &endOfInput, 1), 1);
  }
  // Ctrl-C: the terminal sends SIGINT to the program's foreground process group.
  void TypeInterrupt() {
    const char interrupt = 3;
    ASSERT_EQ(::write(m_terminal, &interrupt, 1), 1);
  }

 private:
  const std::filesystem::path m_output;
  std::vector<std::string> m_arguments;
  pid_t m_pid = -1;
  int m_terminal = -1;
  std::string m_terminalText;
  std::optional<int> m_status;
};

}  // namespace TestSupport
