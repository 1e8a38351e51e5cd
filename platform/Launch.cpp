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

DWORD StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> storage;
  storage.reserve(arguments.size() + 1);
  storage.push_back(program);
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : storage) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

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

}  // namespace Platform
