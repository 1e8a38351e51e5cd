#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/Launch.h"
#include "platform/SystemError.h"

extern char** environ;

namespace Platform {
namespace {

// What the intermediate process and the program report on the status pipe, one record per write.
struct Report {
  enum Kind : int { kStarted = 1, kForkFailed = 2, kExecFailed = 3 };
  int kind = 0;
  int value = 0;  // the program's process id, or an errno
};

void Send(int fd, Report::Kind kind, int value) {
  const Report report{kind, value};
  // One write of a few bytes to a pipe is whole; a failure leaves the parent to see no report.
  [[maybe_unused]] const ssize_t written = ::write(fd, &report, sizeof report);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: itself when it names a folder, else the first executable file of that name on PATH.
DWORD FindProgram(const std::string& program, std::string& path) {
  if (program.find('/') != std::string::npos) {
    path = program;
    return kErrorSuccess;
  }
  const char* variable = std::getenv("PATH");
  const std::string_view search = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= search.size()) {
    const std::size_t end = std::min(search.find(':', start), search.size());
    const std::string_view folder = search.substr(start, end - start);
    // An empty entry is the current folder, which a program of the shell never takes its helpers from.
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate(folder);
      candidate += '/';
      candidate += program;
      if (IsExecutableFile(candidate)) {
        path = std::move(candidate);
        return kErrorSuccess;
      }
    }
    start = end + 1;
  }
  return kErrorFileNotFound;
}

// In the program's process, between fork and exec: system calls only (the caller may have threads).
[[noreturn]] void ExecProgram(const char* path, char* const* argv, int nullFd, int statusFd) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (::dup2(nullFd, STDIN_FILENO) < 0) {
    Send(statusFd, Report::kExecFailed, errno);
    ::_exit(127);
  }
  // Every other descriptor closes with the exec, the status pipe's too, which tells the starter it ran.
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(path, argv, environ);
  Send(statusFd, Report::kExecFailed, errno);
  ::_exit(127);
}

}  // namespace

DWORD StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments, int* processId) {
  if (program.empty()) {
    return kErrorInvalidParameter;
  }
  std::string path;
  if (const DWORD error = FindProgram(program, path); error != kErrorSuccess) {
    return error;
  }
  // Everything the new processes need is made before the fork.
  std::vector<std::string> storage;
  std::vector<char*> argv = ArgumentVector(program, arguments, storage);

  const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullFd < 0) {
    return Win32ErrorFromErrno(errno);
  }
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(nullFd);
    return Win32ErrorFromErrno(err);
  }
  const pid_t intermediate = ::fork();
  if (intermediate == 0) {
    ::close(status[0]);
    ::setsid();
    const pid_t child = ::fork();
    if (child == 0) {
      ExecProgram(path.c_str(), argv.data(), nullFd, status[1]);
    }
    if (child < 0) {
      Send(status[1], Report::kForkFailed, errno);
      ::_exit(1);
    }
    Send(status[1], Report::kStarted, child);
    ::_exit(0);
  }
  const int forkError = errno;
  ::close(status[1]);
  ::close(nullFd);
  if (intermediate < 0) {
    ::close(status[0]);
    return Win32ErrorFromErrno(forkError);
  }
  int waitStatus = 0;
  while (::waitpid(intermediate, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  // The reports end when the program has run its exec (or failed to) and the intermediate has ended.
  int started = 0;
  int failure = 0;
  Report report;
  for (;;) {
    const ssize_t got = ::read(status[0], &report, sizeof report);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got != static_cast<ssize_t>(sizeof report)) {
      break;
    }
    if (report.kind == Report::kStarted) {
      started = report.value;
    } else {
      failure = report.value;
    }
  }
  ::close(status[0]);
  if (failure != 0) {
    return Win32ErrorFromErrno(failure, path);
  }
  if (started <= 0) {
    return kErrorInvalidFunction;
  }
  if (processId != nullptr) {
    *processId = started;
  }
  return kErrorSuccess;
}

}  // namespace Platform
