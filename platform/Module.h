#pragma once
// The running module (the program, or the shared library this code is linked into) and simple probes of
// the files beside it.
//
// Every deliverable links its own copy of the foundation, so "the running module" is the file that holds
// the calling code: the program for the manager and the stop tool, the shared library for the shell
// extensions. Its folder is where the installation's other files (the server edition's service program)
// are looked for.

#include <string>

namespace Platform {

// Full path of the module that contains this code: /proc/self/exe for a program, the file the loader
// mapped for a shared library (made absolute). There is no length limit. Empty when the path cannot be
// found; never throws anything but std::bad_alloc. Any thread.
std::wstring GetModuleFileName();

// True when `path` names an existing regular file (a symbolic link counts by its target). A folder, a
// missing entry, a path with invalid bytes or any failure of the probe gives false. Any thread.
bool IsRegularFile(const std::wstring& path);

}  // namespace Platform
