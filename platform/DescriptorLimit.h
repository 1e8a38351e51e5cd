#pragma once
// The number of descriptors a process may hold open (the handle quota of the process).
//
// A program that serves many connections raises its own quota to the most the system lets it have, so
// that the usual desktop default (1024) does not end its service; what it serves is then sized from the
// quota in force.

#include <cstddef>

#include "platform/Types.h"

namespace Platform {

// The Win32 error of a process or system out of descriptors (ERROR_TOO_MANY_OPEN_FILES): what EMFILE and
// ENFILE map to (platform/SystemError.h).
inline constexpr DWORD kErrorTooManyOpenFiles = 4;

// Raises the process's quota of open descriptors to the most it may have (the soft limit to the hard
// one). Returns the quota in force afterwards (the old one when raising failed). Any thread; meant for
// the start of a program.
std::size_t RaiseDescriptorLimit();

// The process's quota of open descriptors now. Any thread.
std::size_t GetDescriptorLimit();

}  // namespace Platform
