// hvxmanagerstop: ends the running manager of this user. Its arguments are ignored; it always exits with 0.
#include <cstdlib>

#include "common/CrashCallStack.h"
#include "platform/Signals.h"
#include "tools/stop/ManagerStopper.h"

int main() {
  Common::InstallCrashHandler();
  Platform::IgnoreBrokenPipeSignal();
  if (!RunManagerStop(CHVXKillerClientManager::Timing{})) {
    // The worker still waits on a manager that does not answer: nothing of the process may be torn down
    // under it.
    std::_Exit(0);
  }
  return 0;
}
