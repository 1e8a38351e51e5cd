#pragma once
// Starting a helper program, the stand-in for ShellExecute's "open", and running one for what it prints
// (CreateProcess with its standard output redirected to a pipe, then a wait for the process).
//
// Programs run without a shell: no argument is ever interpreted. Each child inherits only standard input,
// output and error: every other descriptor is closed in the child, also one a library opened without
// close-on-exec, so that no helper holds a connection of ours open.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/Apc.h"
#include "platform/SystemError.h"
#include "platform/Types.h"

namespace Platform {

// The argument vector of a program for exec and posix_spawn: `program`, then `arguments` as they are, then
// a null pointer. The pointers point into `storage`, which must outlive them.
std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& arguments,
                                  std::vector<std::string>& storage);

// The argument that hands the local file or folder `path` to the desktop's opener (xdg-open): the path
// made absolute from the current folder, so that a name beginning with "-" is never taken for an option
// and a name holding ":" never for an address. Returns 0 and sets `argument`, or an error: 87 for an
// empty path or one holding NUL, the error of looking at the path (2, 3) when it does not exist. Any
// thread.
DWORD OpenerPathArgument(const std::wstring& path, std::string& argument);

// Starts `program`, looked up on PATH, with `arguments` as its argv[1..], with standard input, output and
// error on /dev/null and no other descriptor of ours. Does not wait for the program; a background waiter
// collects its exit so no zombie stays behind. Returns 0, or the Win32 error of the failed start (2 when
// the program is not found). Any thread.
DWORD StartProgram(const std::string& program, const std::vector<std::string>& arguments);

// How long a program run by RunProgram may take, and how much it may print.
struct RunLimits {
  DWORD milliseconds = kInfinite;
  std::size_t outputBytes = 1024 * 1024;
};

// What RunProgram saw of a program.
struct ProgramRun {
  // 0 when the program ran to its end; else why not: the error of the start (2 when the program is not
  // found), kWaitTimeout (258) when it ran past the time limit, 234 (more data) when it printed past the
  // output limit. In the latter two cases it was killed, and waited for.
  DWORD error = kErrorSuccess;
  // Its exit status when it ended by itself; -1 when a signal ended it or it did not run to its end.
  int exitCode = -1;
  // What it wrote to its standard output, at most the output limit.
  std::string output;

  // It ran to its end and reported success (exit status 0).
  bool Succeeded() const { return error == kErrorSuccess && exitCode == 0; }
};

// Runs `program`, looked up on PATH, with `arguments` as its argv[1..], standard input and error on
// /dev/null, and returns once it has ended (or was killed at a limit). Any thread; the calling thread
// waits.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const RunLimits& limits = {});

// Turns this process into the program at `path` (not looked up on PATH) with `arguments` as its argv[1..],
// without a shell: the program keeps this process's id, terminal, environment and open descriptors, and
// its exit status is the process's. Returns only when the program cannot be started, with the Win32
// error (2 when there is no such file, 5 when it may not be run; LastErrno keeps the errno). Call it with no other
// thread running.
DWORD ReplaceWithProgram(const std::string& path, const std::vector<std::string>& arguments);

// Starts `program` (a path; a name without "/" is looked up on PATH, whose relative entries are passed
// over) with `arguments` as its argv[1..], detached from the caller, and returns once it runs: 0, with its
// process id in `processId` when that is not null. Detached: it runs in a session of its own (a terminal
// the caller had does not stop it when it closes), it inherits standard output and error, standard input
// from /dev/null and no other descriptor, and it is started through a short-lived intermediate process, so
// it is never the caller's child: nothing waits for it, no zombie stays behind and no thread is left
// running in the caller (unlike StartProgram), which lets a shared library that started it be unloaded at
// once. The caller's environment and current folder are the program's. Errors (nothing is started): 2
// when the program is not found (3 when not even its folder is), 5 when it may not be run, 87 for an empty
// program, else the error of starting it. Any thread.
DWORD StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments,
                           int* processId = nullptr);

}  // namespace Platform
