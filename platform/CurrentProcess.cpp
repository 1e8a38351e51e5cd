/*
 * Thin wrappers over getpid, geteuid and isatty that hand the results to callers as plain types.
 */
#include "platform/CurrentProcess.h"

#include <unistd.h>

namespace Platform {

int GetCurrentProcessId() { return static_cast<int>(::getpid()); }

unsigned GetCurrentUserId() { return static_cast<unsigned>(::geteuid()); }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace Platform
