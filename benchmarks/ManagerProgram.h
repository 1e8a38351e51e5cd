#pragma once
// The hvxmanager program run for a benchmark as a user runs it: a process of its own with folders of its
// own (home, XDG folders and the pipes' root under one temporary folder for each run, the registry hives in
// one for the whole process), logged in
// through its login prompt on a pseudo-terminal at the web stand-in, which serves in this process over
// plain HTTP. Synchronized folders are stored before the start, as the engine keeps them, and are loaded
// at the login.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/messages/ManagerMessages.h"
#include "testing/WebStandIn.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

extern char** environ;

namespace ManagerBench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kFilespace[] = "11111111-1111-1111-1111-111111111111";
constexpr char kPassword[] = "Pw-bench-1618";

// The folder of the registry hives, the same for every run of this process: the process's registry
// accessor opens the hives that the environment names at its first use and keeps them until the process
// ends, so a hive of a run's own would be written after the run had removed it, and the next run's manager
// would not find the service's address. Each run writes the values it needs again.
inline const fs::path& HiveRoot() {
  static const TestSupport::TempFolder folder{"hvx-manager-bench-hives"};
  static const bool named = [] {
    for (const auto& [variable, place] : {std::pair<const char*, const char*>{"HVX_USER_HIVE_DIR", "user"},
                                          {"HVX_MACHINE_HIVE_DIR", "machine"},
                                          {"HVX_SERVER_HIVE_DIR", "server"}}) {
      fs::create_directories(folder.path() / place);
      ::setenv(variable, (folder.path() / place).c_str(), 1);
    }
    return true;
  }();
  (void)named;
  return folder.path();
}

// A temporary folder that every other place the manager and this process use lies in, for one run: the
// environment names them while the object lives, and names what it named before once it goes, so that the
// next run (the next benchmark argument) makes its folder where the first one did, not in one removed.
// Made before anything reads the registry or the pipes' root.
class Sandbox {
 public:
  Sandbox() {
    HiveRoot();
    const std::pair<const char*, std::string> places[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "home/data"},
        {"XDG_CACHE_HOME", "home/cache"},
        {"XDG_CONFIG_HOME", "home/config"},
        {"TMPDIR", "home"},
        {"HVX_PIPE_ROOT", "pipes"},
    };
    for (const auto& [variable, place] : places) {
      fs::create_directories(m_root / place);
      m_environment.emplace_back(variable, (m_root / place).string());
    }
    // The user's runtime folder below the pipes' root, private as the manager requires.
    const fs::path runtime = m_root / "pipes" / "run" / "user" / std::to_string(::geteuid());
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  fs::path Home() const { return m_root / "home"; }

 private:
  const TestSupport::TempFolder m_folder{"hvx-manager-bench"};
  const fs::path& m_root = m_folder.path();
  // Gone before the folder.
  std::deque<TestSupport::ScopedEnv> m_environment;
};

// The service: Alice of Acme owns the filespace Projects.
inline Testing::WebStandIn::Options PlainHttp() {
  Testing::WebStandIn::Options options;
  options.https = false;
  return options;
}

inline void SeedAccount(Testing::WebStandIn& service) {
  Testing::SeedAliceWithProjects(service.Model(), kPassword, kFilespace);
  // The stand-in's root is "<base>/api/hvx/"; the manager appends "hvx/" to the setting.
  CRegistryAccessor::instance()->WriteMachineString(L"URL", Common::FromUtf8(service.BaseUrl() + "/api/"));
}

// The first synchronization after the login starts after `delay` instead of a minute or more later.
inline void SetFirstSyncDelay(std::chrono::milliseconds delay) {
  CRegistryAccessor::instance()->WriteUserDword(L"FirstSyncDelay", static_cast<DWORD>(delay.count()));
}

// The manager's data folder for the stand-in's address.
inline fs::path DataFolder() { return fs::path(::getenv("XDG_DATA_HOME")) / "Orvane" / "HVXE Plus" / "127.0.0.1"; }

// How many lines of the sync log hold `text`.
inline std::size_t SyncLogLines(const std::string& text) {
  std::ifstream log(DataFolder() / "sync.log", std::ios::binary);
  std::size_t count = 0;
  for (std::string line; std::getline(log, line);) {
    count += line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// A two-way, automatic synchronized folder: the filespace's `remote` folder in `local`, stored in the
// manager's data folder as the engine keeps its folders.
inline void StoreMirror(int number, const fs::path& local, const std::string& remote) {
  fs::create_directories(local);
  char name[16];
  std::snprintf(name, sizeof name, "%04d", number);
  const fs::path folder = DataFolder() / (std::string(name) + "[" + remote.substr(remote.rfind('/') + 1) + "]");
  fs::create_directories(folder);
  std::ofstream(folder / "mirror_conf", std::ios::binary)
      << "{\r\n\t\"localPath\": \"" << local.string() << "\",\r\n\t\"filespaceId\": \"" << kFilespace
      << "\",\r\n\t\"remotePath\": \"" << remote
      << "\",\r\n\t\"isAutomaticSync\": true,\r\n\t\"syncMode\": 1,\r\n"
         "\t\"lastDirChange\": \"0000-00-00 00:00:00\"\r\n}\r\n";
}

// The same tree on the service's `remote` folder and in `local`, as after a copy of the folder: `folders`
// folders of `filesPerFolder` small files, of one size and time (to the second) on both sides, so that a
// first synchronization links every file and transfers none.
inline void SeedSameTree(Testing::WebStandIn& service, const std::string& remote, const fs::path& local, int folders,
                         int filesPerFolder) {
  constexpr Testing::Stamp kModified = 1700000000000;  // milliseconds
  const timespec times[2] = {{kModified / 1000, 0}, {kModified / 1000, 0}};
  for (int folder = 0; folder < folders; ++folder) {
    char folderName[32];
    std::snprintf(folderName, sizeof folderName, "folder-%03d", folder);
    fs::create_directories(local / folderName);
    for (int file = 0; file < filesPerFolder; ++file) {
      char fileName[32];
      std::snprintf(fileName, sizeof fileName, "file-%03d.txt", file);
      const std::string contents = std::string("contents of ") + folderName + "/" + fileName;
      service.Model().SeedFile(kFilespace, remote + "/" + folderName + "/" + fileName, contents, kModified);
      const fs::path path = local / folderName / fileName;
      std::ofstream(path, std::ios::binary) << contents;
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }
}

// The running program. Its end: a stop request on the pipe; one that does not end is killed.
class ManagerProcess {
 public:
  ManagerProcess(const std::string& program, const fs::path& output) : m_output(output) {
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    const int outputFd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int secondary = -1;
    if (outputFd < 0 || ::openpty(&m_terminal, &secondary, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("no output file or terminal");
    }
    ::fcntl(m_terminal, F_SETFD, FD_CLOEXEC);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setsid();
      ::ioctl(secondary, TIOCSCTTY, 0);
      ::dup2(secondary, STDIN_FILENO);
      ::dup2(outputFd, STDOUT_FILENO);
      ::dup2(outputFd, STDERR_FILENO);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(127);
    }
    ::close(outputFd);
    ::close(secondary);
  }
  ~ManagerProcess() {
    Stop();
    ::close(m_terminal);
  }
  ManagerProcess(const ManagerProcess&) = delete;
  ManagerProcess& operator=(const ManagerProcess&) = delete;

  pid_t Pid() const { return m_pid; }

  // Asks the program to stop through its pipe; one that has not ended after 30 s is killed. Empty when it
  // exited normally, else how it ended (EndReport).
  std::string Stop() {
    if (!HasEnded()) {
      try {
        CHVXPipeClient stop(GetManagerPipeName(), 1, 10s);
      } catch (const std::exception&) {
      }
    }
    for (int i = 0; i < 3000 && !HasEnded(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    if (!HasEnded()) {
      ::kill(m_pid, SIGKILL);
      m_ended = ::waitpid(m_pid, &m_status, 0) == m_pid;
    }
    return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0 ? "" : EndReport();
  }

  // Whether the program has ended; its status is kept for EndReport.
  bool HasEnded() {
    if (!m_ended) {
      m_ended = ::waitpid(m_pid, &m_status, WNOHANG) == m_pid;
    }
    return m_ended;
  }

  // How the program ended, with its crash files and the end of its output; empty while it runs. Status 3 is
  // a thread's fault caught by the crash handler; signal 9 the kernel's out-of-memory killer, when no one
  // else sent it.
  std::string EndReport() {
    if (!HasEnded()) {
      return "";
    }
    std::string report;
    if (WIFSIGNALED(m_status)) {
      const int signal = WTERMSIG(m_status);
      report = "the manager was killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
      if (signal == SIGKILL) {
        report += ", as the out-of-memory killer ends a process";
      }
    } else {
      report = "the manager exited with status " + std::to_string(WEXITSTATUS(m_status));
    }
    // A thread that faulted left its call stack in the crash folder before the process ended with status 3.
    std::error_code error;
    for (fs::directory_iterator it(DataFolder() / "crashDump", error), last; !error && it != last;
         it.increment(error)) {
      report += "\n" + it->path().filename().string() + ":\n" + Tail(it->path());
    }
    return report + "\nThe end of its output:\n" + Tail(m_output);
  }

  // Answers the login prompt the manager shows on its terminal at start; true once it logged in.
  bool LogIn() {
    for (const auto& [prompt, line] : {std::pair<std::string, std::string>{"Member id: ", "alice"},
                                       {"Organization: ", "acme"},
                                       {"Password: ", kPassword}}) {
      if (!WaitForText(prompt)) {
        return false;
      }
      const std::string typed = line + "\n";
      if (::write(m_terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
        return false;
      }
    }
    return WaitForText("Logged in.");
  }

  // A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
  long StatusKilobytes(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field + ":", 0) == 0) {
        return std::stol(line.substr(field.size() + 1));
      }
    }
    return -1;
  }

 private:
  static std::string Tail(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t kTail = 4000;
    return text.size() > kTail ? text.substr(text.size() - kTail) : text;
  }

  bool WaitForText(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (m_terminalText.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || HasEnded()) {
        return false;
      }
      pollfd fds{m_terminal, POLLIN, 0};
      if (::poll(&fds, 1, 50) == 1) {
        char buffer[256];
        const ssize_t n = ::read(m_terminal, buffer, sizeof buffer);
        if (n <= 0) {
          return false;
        }
        m_terminalText.append(buffer, static_cast<std::size_t>(n));
      }
    }
    m_terminalText.erase(0, m_terminalText.find(text) + text.size());
    return true;
  }

  const fs::path m_output;
  pid_t m_pid = -1;
  bool m_ended = false;
  int m_status = 0;
  int m_terminal = -1;
  std::string m_terminalText;
};

// The processor time a process has used so far, in clock ticks; -1 when it cannot be read.
inline long long ProcessorTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis: state is the 3rd field, utime the 14th, stime the 15th.
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) {
    return -1;
  }
  std::istringstream fields(text.substr(end + 1));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) {
      utime = std::stoll(field);
    } else if (i == 15) {
      stime = std::stoll(field);
    }
  }
  return utime + stime;
}

// Waits until the process has used less than a twentieth of one processor over a second, at most `limit`.
inline void WaitUntilQuiet(pid_t pid, std::chrono::seconds limit) {
  const long long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  const auto end = std::chrono::steady_clock::now() + limit;
  long long before = ProcessorTicks(pid);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1s);
    const long long now = ProcessorTicks(pid);
    if (now < 0 || (now - before) * 20 < ticksPerSecond) {
      return;
    }
    before = now;
  }
}

// The manager's answer about a path's state.
inline CHVXResIsPathInMirror PathState(CHVXPipeClient& client, const fs::path& path) {
  const std::shared_ptr<CHVXRequestBase> answer =
      client.Exchange(CHVXReqIsPathInMirror(Common::FromUtf8(path.string())));
  const auto* state = dynamic_cast<const CHVXResIsPathInMirror*>(answer.get());
  return state != nullptr ? *state : CHVXResIsPathInMirror();
}

// Waits until every folder holds `files` files, the first synchronization of each has completed and
// the manager calls each root synchronized (state 2). False at once when the manager has ended.
inline bool WaitUntilSynchronized(ManagerProcess& manager, const std::vector<fs::path>& folders, std::size_t files,
                                  std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (manager.HasEnded()) {
      return false;
    }
    bool done = true;
    for (const fs::path& folder : folders) {
      std::size_t count = 0;
      std::error_code error;
      for (fs::recursive_directory_iterator it(folder, error), last; !error && it != last; it.increment(error)) {
        count += it->is_regular_file() && it->path().string().find(".hvxe") == std::string::npos ? 1 : 0;
      }
      done = done && count >= files;
    }
    done = done && SyncLogLines("has completed") >= folders.size();
    if (done) {
      try {
        CHVXPipeClient client(GetManagerPipeName(), 0, 10s);
        for (const fs::path& folder : folders) {
          done = done && PathState(client, folder).m_state == 2;
        }
      } catch (const std::exception&) {
        done = false;
      }
      if (done) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(500ms);
  }
}

}  // namespace ManagerBench
