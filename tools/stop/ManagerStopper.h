#pragma once
// hvxmanagerstop: ends every running manager of this user. It asks the manager over its pipe to stop, then
// makes sure by closing, and if need be ending, the process that owns the manager's main window; then it
// ends every process of the manager that is still there, found by the mark each one holds from its start
// on (Platform::ProgramPresence): one still starting, one that shows a box of its start (neither serves the
// pipe nor shows the main window yet), one that hands over to another. It shows nothing when no manager of
// the user runs at its end; otherwise it says which one still runs, or what it could not find out.
//
// A process is only ever signalled through a handle opened for the process at the other end of a
// connection (the manager's pipe or its main window) while that connection shows the process still holds
// it, or for a process that holds the manager's mark while its handle shows it still runs: a process id
// reused by an unrelated process is never hit, and processes of other users are never found at all.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/Singleton.h"
#include "ipc/PipeClient.h"
#include "platform/Account.h"
#include "platform/Types.h"

class CHVXKillerClientManager : public CHVXPipeClientManager, public SingletonAutoCreate<CHVXKillerClientManager> {
 public:
  // The waits of the stop; the defaults are the tool's.
  struct Timing {
    // From the stop request to making sure the manager has ended.
    std::chrono::milliseconds afterStopRequest{5000};
    // From closing a process's windows to ending it, and from asking it to end to killing it.
    std::chrono::milliseconds closeWait{1000};
  };

  CHVXKillerClientManager();

  // Sends an is-logged request: true when any answer comes (its content does not matter), false on any
  // failure. Waits as long as the manager takes.
  bool IsManagerResponding();
  // Sends the stop request (command 3) on a connection of its own, waits Timing::afterStopRequest and ends
  // the manager if it still runs. False when the request could not be sent.
  bool StopViaPipe(const Timing& timing);
  // Ends the process that owns the manager's main window, if there is one.
  static void KillByWindowTitle(const Timing& timing);
  // Closes the process's main window, waits Timing::closeWait, then asks it to end (SIGTERM) and after
  // another such wait ends it (SIGKILL). True when the process has ended.
  static bool TerminateGracefully(const Platform::ProcessHandle& process, const Timing& timing);
  // Ends every process that holds the manager's mark: asks each to end as a stop signal of the session does
  // (SIGTERM; one that shows a box of its start closes it and ends), and ends those still running after
  // Timing::afterStopRequest (SIGKILL). Returns 0, or the error of looking for them.
  static DWORD EndMarkedProcesses(const Timing& timing);
};

// How the tool's run ended.
struct ManagerStopOutcome {
  // The pipe's stop ended; a process that holds the pipe without ever answering keeps it waiting.
  bool workerEnded = false;
  // The processes of the manager that still run at the end.
  std::vector<int> stillRunning;
  // The error of looking for the manager's processes (0: looked).
  DWORD lookError = 0;
};

// The tool's run: the pipe stop on a worker, waited for at most `workerWait` twice, with the main window's
// process ended after the first wait (when the worker is still busy) and after the second in any case; then
// the marked processes of the manager ended, and looked for once more.
ManagerStopOutcome RunManagerStop(const CHVXKillerClientManager::Timing& timing,
                                  std::chrono::milliseconds workerWait = std::chrono::seconds(20));

// What the tool says of `outcome` on its standard error, one line each; empty when every manager ended.
std::string DescribeManagerStop(const ManagerStopOutcome& outcome);
