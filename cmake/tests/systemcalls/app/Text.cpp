// The C and C++ libraries are no calls on the system, nor is a project header of the same name; and a
// comment names no header:
// #include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include "signal.h"
