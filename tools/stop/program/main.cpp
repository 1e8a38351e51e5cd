// hvxmanagerstop: ends every running manager of this user. Its arguments are ignored. It shows nothing and
// exits with 0 when no manager of the user runs at its end; otherwise it says why on its standard error and
// exits with 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/CrashCallStack.h"
#include "platform/Signals.h"
#include "tools/stop/ManagerStopper.h"

int main() {
  Common::InstallCrashHandler();
  Platform::IgnoreBrokenPipeSignal();
  const ManagerStopOutcome outcome = RunManagerStop(CHVXKillerClientManager::Timing{});
  const std::string failure = DescribeManagerStop(outcome);
  std::fputs(failure.c_str(), stderr);
  const int status = failure.empty() ? 0 : 1;
  if (!outcome.workerEnded) {
    // The worker still waits on a manager that does not answer: nothing of the process may be torn down
    // under it.
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}
