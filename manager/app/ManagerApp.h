#pragma once
// The manager program's entry: one manager per user account. A second start hands over to the running
// manager (its main window is asked for the Synchronized Folders window) and ends; otherwise the program
// builds the manager of its edition, serves the manager's pipe on the main thread until it is told to stop
// (pipe command 1 or 3, the main window's close, SIGTERM, SIGINT or SIGHUP), then stops the manager's
// threads, drains its log and ends. The signals are taken from the start on: one that comes while a box of
// the start is open (a manager that cannot be built, say) closes it with its cancel answer, as it closes
// the boxes of a running manager.
//
// Exit statuses: 0 after a normal stop or a hand-over, 1 when the manager could not be built, 2 when the
// user's runtime folder (where the pipe's socket and the single-instance lock live) is unsafe or unusable,
// 3 for a usage error of the command line (or windows asked for without a display), 4 when the manager
// could no longer serve its pipe (the failure is in the log and on standard error).
// Every failure that ends the program is shown to the user first.
//
// At start the program raises its quota of open descriptors to the most it may have, so that many clients
// of the pipe do not use it up. A request connection that has answered is closed after the user value
// "PipeIdleTimeout" (milliseconds; 60000 when missing or 0) without a request. Browser hand-off pages
// (manager/core/BrowserHandOff.h) left by an earlier run are deleted at start, this run's at its end and
// after the user value "HandOffPageLifetime" (milliseconds; 30000 when missing or 0).

#include <memory>
#include <string>

#include "manager/core/CHVXManager.h"
#include "manager/core/UserInterface.h"

enum ManagerExitStatus : int {
  kExitNormal = 0,
  kExitManagerNotBuilt = 1,
  kExitUnsafeRuntimeFolder = 2,
  kExitUsage = 3,
  kExitServingFailed = 4,
};

// "Global\HVXE<domain>.<user>" for the account of this process. Throws what GetProcessAccount throws.
std::wstring GetSingleInstanceMutexName();

// Where a stop (a signal, a stop request) is sent and marked, from the program's start on.
struct ProgramStop;

class ChvxmanagerApp {
 public:
  // `ui` shows the manager's windows; `editions` builds the manager of each edition.
  ChvxmanagerApp(std::shared_ptr<HVXUi::IUserInterface> ui, CHVXManager::Editions editions);

  // Runs the program to its end and returns its exit status. Once, on the main thread.
  int InitInstance();

 private:
  // Runs the program once the stop signals are taken.
  int Start(ProgramStop& stop);
  // Hands a second start over to the running manager, unless a stop comes first.
  void HandOver(const ProgramStop& stop);
  // Serves the pipe until told to stop, then stops the manager.
  int Serve(const std::wstring& pipeName, ProgramStop& stop);

  const std::shared_ptr<HVXUi::IUserInterface> m_ui;
  const CHVXManager::Editions m_editions;
};
