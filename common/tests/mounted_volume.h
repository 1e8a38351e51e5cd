#pragma once
// Runs a check on a volume of another kind (ramfs, which keeps no extended attributes; a small tmpfs that
// fills up) without touching the machine's mounts: a child process gets a mount namespace of its own and
// mounts the volume there. Needs root, as CI has.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace Common::Testing {

// The result when no volume could be mounted here (not root, no mount namespace): the caller skips.
inline constexpr int kNoMountedVolume = 77;

// Mounts a volume of `type` (with `options`, or null) on the existing folder `folder` in a child process,
// runs `check` there and returns its result (0 for success; an exception gives 125), or kNoMountedVolume.
inline int RunOnMountedVolume(const std::string& folder, const char* type, const char* options,
                              const std::function<int()>& check) {
  if (::geteuid() != 0) return kNoMountedVolume;
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return -1;
  }
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", folder.c_str(), type, 0, options) != 0) {
      ::_exit(kNoMountedVolume);
    }
    int status = 125;
    try {
      status = check();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    ADD_FAILURE() << "the child did not end normally";
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace Common::Testing
