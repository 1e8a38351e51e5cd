#pragma once
// Thread names and ids, as debuggers, `top -H` and crash reports show them.

#include <string>

namespace Platform {

// Every thread the project starts carries this prefix, so `top -H`, a debugger and the crash report tell
// them from the threads of the libraries it uses.
inline constexpr char kThreadNamePrefix[] = "hvx-";

// Names the calling thread: `name` with the prefix put in front unless it has it. The system keeps the
// first 15 bytes; a longer name is cut there.
void SetCurrentThreadName(const std::string& name);

// The calling thread's name.
std::string GetCurrentThreadName();

// The calling thread's id (GetCurrentThreadId): unique on the machine while the thread runs, reused after.
unsigned GetCurrentThreadId();

}  // namespace Platform
