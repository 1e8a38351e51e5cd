#pragma once
// Thread names, as debuggers, `top -H` and crash reports show them.

#include <string>

namespace Platform {

// Names the calling thread. The system keeps the first 15 bytes; a longer name is cut there.
void SetCurrentThreadName(const std::string& name);

// The calling thread's name.
std::string GetCurrentThreadName();

}  // namespace Platform
