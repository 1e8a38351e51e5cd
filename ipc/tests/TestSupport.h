#pragma once
// Small helpers of the ipc tests: files and child processes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/support/AnotherUser.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

extern char** environ;

namespace IpcTest {

namespace fs = std::filesystem;

// Moved to testing/support; these names stay only until the tests still on their way switch.
using TestSupport::ScopedEnv;
using TestSupport::TempFolder;

// Moves "/" of the pipes' socket folders (platform/NamedPipe.h) into a folder of its own, in which the
// user's runtime folder exists as the system makes it; the machine's folder's parent is the test user's.
class ScopedPipeRoot {
 public:
  ScopedPipeRoot() : env_("HVX_PIPE_ROOT", temp_.path().string()) {
    fs::create_directories(RuntimeFolder());
    fs::permissions(RuntimeFolder(), fs::perms::owner_all);
  }

  const fs::path& path() const { return temp_.path(); }
  fs::path RuntimeFolder() const { return path() / "run" / "user" / std::to_string(::geteuid()); }
  // The user's socket folder.
  fs::path SocketFolder() const { return RuntimeFolder() / "hvx"; }
  // The machine's socket folder.
  fs::path MachineFolder() const { return path() / "run" / "hvx"; }

  // Lets other users pass through every folder down to the user's socket folder (not list them).
  void OpenWayForOthers() const {
    for (const fs::path& folder : {path(), path() / "run", path() / "run" / "user", RuntimeFolder(), SocketFolder()}) {
      fs::permissions(folder, fs::perms(0711));
    }
  }

  // Runs `connect`, another user's connection to the socket file `socket`, with the way to it open (the
  // folders passable, the socket open to all) and returns its outcome. A server closes its socket folder
  // again whenever it makes a pipe instance, which may come after the way was opened: a connection refused
  // then (`denied` tells such an outcome) is made again, with the way opened anew, until a deadline.
  template <class Connect, class Denied>
  auto ConnectThroughOpenWay(const fs::path& socket, Connect connect, Denied denied) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      OpenWayForOthers();
      fs::permissions(socket, fs::perms::all);
      auto outcome = connect();
      const bool closedAgain = (fs::status(SocketFolder()).permissions() & fs::perms::others_exec) == fs::perms::none;
      if (!denied(outcome) || !closedAgain || std::chrono::steady_clock::now() > deadline) {
        return outcome;
      }
    }
  }

 private:
  TempFolder temp_;
  ScopedEnv env_;
};

inline void WriteFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0700);
  if (fd >= 0) {
    ::close(fd);
  }
}

// A child process whose standard output the test reads.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> storage(argv);
    std::vector<char*> args;
    for (std::string& s : storage) {
      args.push_back(s.data());
    }
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (out_ >= 0) {
      ::close(out_);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Reads up to and without the next line feed; empty at end of output.
  std::string ReadLine() {
    std::string line;
    char c;
    while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n') {
      line += c;
    }
    return line;
  }

  // Reads everything the child writes, then waits for it.
  std::string ReadAll() {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while (out_ >= 0 && (n = ::read(out_, buffer, sizeof buffer)) > 0) {
      all.append(buffer, static_cast<size_t>(n));
    }
    Wait();
    return all;
  }

 private:
  void Wait() {
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
};

// A gate that threads wait at until a test opens it.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  // Waits at most `limit`; true when the gate opened.
  template <class Duration>
  bool WaitFor(Duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Runs a program and returns its standard output.
inline std::string RunAndCapture(const std::vector<std::string>& argv) { return Child(argv).ReadAll(); }

// What the pipe probe at `probe`, run as another user, prints of its raw connection to the socket file
// `socket` ("closed" when the server refused it), with the way to the socket open.
inline std::string RawConnectAsAnotherUser(const ScopedPipeRoot& root, const std::string& probe,
                                           const std::string& socket) {
  return root.ConnectThroughOpenWay(
      socket,
      [&] {
        return RunAndCapture(TestSupport::AsAnotherUser({probe, "raw", socket}));
      },
      [](const std::string& outcome) { return outcome == "connect failed: Permission denied\n"; });
}

}  // namespace IpcTest
