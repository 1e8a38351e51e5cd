#pragma once
// Starting programs from the shell libraries: the manager (CreateProcess) and the desktop's opener of a
// local file (ShellExecute's "open").
//
// A program started here is detached from its starter (platform/Launch.h's StartDetachedProgram): a session
// of its own, the argument vector as given without a shell, no descriptor but standard output and error,
// and never the caller's child, so a library that started a program can be unloaded at once.

#include <string>
#include <vector>

#include "platform/Types.h"

namespace Com {

// Starts `program` (a path; a name without "/" is looked up on PATH) with `arguments` as its argv[1..] and
// returns once it runs: 0, with its process id in `processId` when that is not null. The caller's
// environment and current folder are the program's. Errors (nothing is started): 2 when the program is not
// found (3 when not even its folder is), 5 when it may not be run, 87 for an empty program, else the error
// of starting it. Any thread.
DWORD StartDetachedProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                           int* processId = nullptr);

// Opens a local file or folder with the program the desktop associates with it: xdg-open, started
// detached with the path as its only argument. A relative path is made absolute first (from the current
// folder), so that a name beginning with "-" is never taken for an option and a name holding ":" never for
// an address. Returns 0 once the opener runs (it reports nothing back), or an error: 87 for an empty path,
// the error of looking at the path (2, 3) when it does not exist, 2 when no opener is installed. Any thread.
DWORD OpenWithDesktop(const std::wstring& path);

}  // namespace Com
