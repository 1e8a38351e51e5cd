#pragma once
// Thread names and ids, as debuggers, `top -H` and crash reports show them.

#include <string>

namespace Platform {

// Names the calling thread. The system keeps the first 15 bytes; a longer name is cut there.
void SetCurrentThreadName(const std::string& name);

// The calling thread's name.
std::string GetCurrentThreadName();

// The calling thread's id (GetCurrentThreadId): unique on the machine while the thread runs, reused after.
unsigned GetCurrentThreadId();

}  // namespace Platform
