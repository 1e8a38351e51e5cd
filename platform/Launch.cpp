#include "platform/Launch.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/SystemError.h"
#include "platform/ThreadName.h"

extern char** environ;

namespace Platform {

namespace {

// The argument vector of a program: its name, then the arguments as they are, ended by a null pointer.
class ArgumentVector {
 public:
  ArgumentVector(const std::string& program, const std::vector<std::string>& arguments) {
    m_storage.reserve(arguments.size() + 1);
    m_storage.push_back(program);
    m_storage.insert(m_storage.end(), arguments.begin(), arguments.end());
    for (std::string& s : m_storage) {
      m_argv.push_back(s.data());
    }
    m_argv.push_back(nullptr);
  }

  char** data() { return m_argv.data(); }

 private:
  std::vector<std::string> m_storage;
  std::vector<char*> m_argv;
};

}  // namespace

DWORD StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
  ArgumentVector argv(program, arguments);

  // The child gets standard input, output and error and nothing else, also where a library (libcurl's
  // sockets, say) opened a descriptor without close-on-exec: it must not hold our connections open.
  posix_spawn_file_actions_t actions;
  if (const int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
    return Win32ErrorFromErrno(rc);
  }
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return Win32ErrorFromErrno(rc);
  }
  // The opener hands the address to the desktop and ends; collect it so it does not linger as a zombie.
  std::thread([pid] {
    SetCurrentThreadName("program-waiter");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return kErrorSuccess;
}

DWORD ReplaceWithProgram(const std::string& path, const std::vector<std::string>& arguments) {
  ArgumentVector argv(path, arguments);
  ::execve(path.c_str(), argv.data(), environ);
  const int err = errno;
  SetLastErrno(err);
  return Win32ErrorFromErrno(err, path);
}

}  // namespace Platform
