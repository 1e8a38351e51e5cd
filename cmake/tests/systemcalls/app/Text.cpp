// The C and C++ libraries are no calls on the system, nor is a project header of the same name; and a
// comment names no header:
// #include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include "signal.h"
// Nor are the C library's other calls, a member or another namespace's function that shares a name with a
// call on the system, or a call named in a comment: getenv("HOME").
int Magnitude(int value) { return std::abs(value); }
const char* Value(const Settings& settings) { return settings.getenv("HOME"); }
void Run() { Config::system(1); }
// std::system("ls")
