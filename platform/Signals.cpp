/*
 * Reads the current SIGPIPE action first and replaces only the default one, so a repeated call
 * changes nothing.
 */
#include "platform/Signals.h"

#include <signal.h>

namespace Platform {

void IgnoreBrokenPipeSignal() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
}

}  // namespace Platform
