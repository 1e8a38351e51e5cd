#pragma once
// Starting the server edition's sync service, which the system runs as a service of its own.
//
// ServiceController asks the system's service manager about one service and starts it; the manager never
// needs more than that, so it runs with the rights every user has (a query and a start that the system's
// policy allows) and raises no privilege. SystemdServiceController runs systemctl for it, with its
// arguments as a list: no shell ever sees the service name.
//
// QuillonServiceStarter is what the manager's windows and its log's "Clear log" call: the service is
// started only when it is stopped, and after a start the caller waits until the service answers on its
// pipe (at most Timing::startWait) instead of sleeping for a fixed time.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CQuillonSvcClientManager;

class ServiceController {
 public:
  // The service is installed and stopped (not running, not starting). False when it cannot be told.
  virtual bool IsStopped(const std::wstring& name) = 0;
  // Asks the service manager to start the service; true when it accepted.
  virtual bool Start(const std::wstring& name) = 0;
  virtual ~ServiceController() = default;
};

class SystemdServiceController final : public ServiceController {
 public:
  // `program`: the systemctl to run, looked up in PATH unless it holds a "/".
  explicit SystemdServiceController(std::string program = "systemctl");

  // "systemctl is-active -- <name>" reports "inactive" or "failed".
  bool IsStopped(const std::wstring& name) override;
  // "systemctl start -- <name>" ends with status 0.
  bool Start(const std::wstring& name) override;

 private:
  const std::string m_program;
};

class QuillonServiceStarter {
 public:
  struct Timing {
    // The longest a start waits for the service's pipe to answer.
    std::chrono::milliseconds startWait{3000};
    // How often the pipe is tried meanwhile.
    std::chrono::milliseconds probeInterval{100};
  };

  // Whether the service answers on its pipe now.
  using Probe = std::function<bool()>;

  // The service of string 1241, on the system's service manager, probed on the process's service pipe.
  QuillonServiceStarter();
  QuillonServiceStarter(std::shared_ptr<ServiceController> controller, std::wstring serviceName, Probe probe,
                        Timing timing);

  // Starts the service when it is stopped; true when it was started. Never throws.
  bool StartIfStopped();
  // StartIfStopped; after a start, waits until the service answers, at most Timing::startWait. Never
  // throws: a service that does not come up fails the call that follows.
  void EnsureRunning();

  // A probe that sends the service its login-state question: any answer, an error answer too, counts.
  static Probe PipeProbe(std::shared_ptr<CQuillonSvcClientManager> service);

 private:
  const std::shared_ptr<ServiceController> m_controller;
  const std::wstring m_serviceName;
  const Probe m_probe;
  const Timing m_timing;
};
