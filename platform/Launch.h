#pragma once
// Starting a helper program, the stand-in for ShellExecute's "open".

#include <string>
#include <vector>

#include "platform/Types.h"

namespace Platform {

// Starts `program`, looked up on PATH, with `arguments` as its argv[1..], without a shell: no argument is
// ever interpreted. Does not wait for the program; a background waiter collects its exit so no zombie
// stays behind. The child inherits only standard input, output and error: every other descriptor is
// closed in the child, also one a library opened without close-on-exec. Returns 0, or the Win32 error of the failed start (2 when the program is not found).
// Any thread.
DWORD StartProgram(const std::string& program, const std::vector<std::string>& arguments);

// Turns this process into the program at `path` (not looked up on PATH) with `arguments` as its argv[1..],
// without a shell: the program keeps this process's id, terminal, environment and open descriptors, and
// its exit status is the process's. Returns only when the program cannot be started, with the Win32
// error (2 when there is no such file, 5 when it may not be run; LastErrno keeps the errno). Call it with no other thread running.
DWORD ReplaceWithProgram(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace Platform
