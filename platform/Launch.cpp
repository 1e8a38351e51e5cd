#include "platform/Launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/Clock.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "platform/ThreadName.h"
#include "platform/UniqueFd.h"

extern char** environ;

namespace Platform {

DWORD OpenerPathArgument(const std::wstring& path, std::string& argument) {
  std::string bytes = FileNameToBytes(path);
  if (bytes.empty() || bytes.find('\0') != std::string::npos) {
    return kErrorInvalidParameter;
  }
  if (bytes.front() != '/') {
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr) {
      return Win32ErrorFromErrno(errno);
    }
    std::string folder(current);
    std::free(current);
    bytes = folder + (folder.ends_with('/') ? "" : "/") + bytes;
  }
  struct stat st {};
  if (::stat(bytes.c_str(), &st) != 0) {
    return Win32ErrorFromErrno(errno, bytes);
  }
  argument = std::move(bytes);
  return kErrorSuccess;
}

std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& arguments,
                                  std::vector<std::string>& storage) {
  storage.reserve(arguments.size() + 1);
  storage.push_back(program);
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : storage) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  return argv;
}

namespace {

// The child's descriptors: `stdoutFd` as standard output (without one, /dev/null when `quiet`, else ours),
// standard input and error on /dev/null when `quiet`, and nothing else, also where a library (libcurl's
// sockets, say) opened a descriptor without close-on-exec: the child must not hold our connections open.
class SpawnActions {
 public:
  SpawnActions(int stdoutFd, bool quiet) {
    m_error = ::posix_spawn_file_actions_init(&m_actions);
    if (m_error != 0) {
      return;
    }
    if (quiet) {
      ::posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      ::posix_spawn_file_actions_addopen(&m_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (stdoutFd >= 0) {
      ::posix_spawn_file_actions_adddup2(&m_actions, stdoutFd, STDOUT_FILENO);
    } else if (quiet) {
      ::posix_spawn_file_actions_addopen(&m_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    ::posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1);
  }
  ~SpawnActions() {
    if (m_error == 0) {
      ::posix_spawn_file_actions_destroy(&m_actions);
    }
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  // Starts the program; returns 0 or the Win32 error of the failed start.
  DWORD Spawn(const std::string& program, const std::vector<std::string>& arguments, pid_t& pid) {
    if (m_error != 0) {
      return Win32ErrorFromErrno(m_error);
    }
    std::vector<std::string> storage;
    std::vector<char*> argv = ArgumentVector(program, arguments, storage);
    const int rc = ::posix_spawnp(&pid, program.c_str(), &m_actions, nullptr, argv.data(), environ);
    return rc == 0 ? kErrorSuccess : Win32ErrorFromErrno(rc);
  }

 private:
  posix_spawn_file_actions_t m_actions;
  int m_error = 0;
};

int WaitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the program's output until it closes it. Returns 0, kWaitTimeout past the deadline or 234 past the
// output limit.
DWORD ReadOutput(int fd, const RunLimits& limits, std::string& output) {
  const std::uint64_t start = GetTickCount64();
  for (;;) {
    int wait = -1;
    if (limits.milliseconds != kInfinite) {
      const std::uint64_t spent = GetTickCount64() - start;
      if (spent >= limits.milliseconds) {
        return kWaitTimeout;
      }
      wait = static_cast<int>(std::min<std::uint64_t>(limits.milliseconds - spent, 60'000));
    }
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, wait);
    if (ready < 0 && errno != EINTR) {
      return Win32ErrorFromErrno(errno);
    }
    if (ready <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Win32ErrorFromErrno(errno);
    }
    if (n == 0) {
      return kErrorSuccess;
    }
    if (output.size() + static_cast<std::size_t>(n) > limits.outputBytes) {
      output.append(buffer, limits.outputBytes - output.size());
      return kErrorMoreData;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

DWORD StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
  // A program the desktop shows (the opener and what it opens) has no business with our terminal: its
  // warnings would land among the manager's own lines there.
  SpawnActions actions(-1, true);
  pid_t pid = -1;
  if (const DWORD error = actions.Spawn(program, arguments, pid); error != kErrorSuccess) {
    return error;
  }
  // The opener hands the address to the desktop and ends; collect it so it does not linger as a zombie.
  std::thread([pid] {
    SetCurrentThreadName("program-waiter");
    WaitForExit(pid);
  }).detach();
  return kErrorSuccess;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments, const RunLimits& limits) {
  ProgramRun run;
  UniqueFd readEnd;
  UniqueFd writeEnd;
  if (run.error = CreatePipe(readEnd, writeEnd); run.error != kErrorSuccess) {
    return run;
  }
  pid_t pid = -1;
  {
    SpawnActions actions(writeEnd.Get(), true);
    run.error = actions.Spawn(program, arguments, pid);
  }
  writeEnd.Reset();
  if (run.error != kErrorSuccess) {
    return run;
  }
  run.error = ReadOutput(readEnd.Get(), limits, run.output);
  if (run.error != kErrorSuccess) {
    ::kill(pid, SIGKILL);
  }
  const int exitCode = WaitForExit(pid);
  if (run.error == kErrorSuccess) {
    run.exitCode = exitCode;
  }
  return run;
}

DWORD ReplaceWithProgram(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<std::string> storage;
  std::vector<char*> argv = ArgumentVector(path, arguments, storage);
  ::execve(path.c_str(), argv.data(), environ);
  const int err = errno;
  SetLastErrno(err);
  return Win32ErrorFromErrno(err, path);
}

}  // namespace Platform
