/*
 * Starts the sync service when it is stopped and waits a limited time until it answers on its
 * pipe. EnsureRunning asks the controller for the unit's state, has it started if need be, and
 * then repeats the probe until it succeeds or the time is up. It returns normally in each of these
 * cases, so a caller learns of a service that is still absent from its own next request.
 */
#include "manager/core/ServiceController.h"

#include <thread>
#include <utility>

#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/messages/ManagerMessages.h"
#include "manager/core/QuillonSvcClientManager.h"
#include "platform/Launch.h"

namespace {

constexpr unsigned kStrServiceName = 1241;
// The state is one short word; more is never needed.
constexpr std::size_t kOutputLimit = 4096;

std::string TrimmedLine(const std::string& output) {
  // Without a line end the position is npos and substr keeps everything; "inactive" followed by a
  // newline gives "inactive".
  const std::size_t end = output.find_first_of("\r\n");
  return output.substr(0, end);
}

}  // namespace

SystemdServiceController::SystemdServiceController(std::string program) : m_program(std::move(program)) {}

bool SystemdServiceController::IsStopped(const std::wstring& name) {
  // "is-active" ends with a non-zero status for a unit that is not active: only its word counts.
  const Platform::ProgramRun run =
      Platform::RunProgram(m_program, {"is-active", "--", Common::ToUtf8(name)}, {Platform::kInfinite, kOutputLimit});
  if (run.error != Platform::kErrorSuccess || run.exitCode < 0) {
    return false;
  }
  const std::string state = TrimmedLine(run.output);
  // Any other word, such as "activating", counts as not stopped, so no start is requested.
  return state == "inactive" || state == "failed";
}

bool SystemdServiceController::Start(const std::wstring& name) {
  return Platform::RunProgram(m_program, {"start", "--", Common::ToUtf8(name)}, {Platform::kInfinite, kOutputLimit})
      .Succeeded();
}

QuillonServiceStarter::QuillonServiceStarter()
    : QuillonServiceStarter(std::make_shared<SystemdServiceController>(), LoadAppString(kStrServiceName),
                            PipeProbe(CQuillonSvcClientManager::Instance()), Timing{}) {}

QuillonServiceStarter::QuillonServiceStarter(std::shared_ptr<ServiceController> controller, std::wstring serviceName,
                                             Probe probe, Timing timing)
    : m_controller(std::move(controller)),
      m_serviceName(std::move(serviceName)),
      m_probe(std::move(probe)),
      m_timing(timing) {}

bool QuillonServiceStarter::StartIfStopped() {
  try {
    // True only if the service was found stopped and its start succeeded. A service already
    // running gives false, which spares EnsureRunning the wait.
    return m_controller->IsStopped(m_serviceName) && m_controller->Start(m_serviceName);
  } catch (const std::exception&) {
    return false;
  }
}

void QuillonServiceStarter::EnsureRunning() {
  if (!StartIfStopped()) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + m_timing.startWait;
  for (;;) {
    try {
      if (m_probe()) {
        return;
      }
    } catch (const std::exception&) {
      // Not answering yet.
    }
    // Gives up when the next probe would fall after the deadline. With a wait of 1000 ms, an
    // interval of 300 ms and instant probes, it probes at 0, 300, 600 and 900 ms, then returns.
    // The first probe is made whatever the wait.
    if (std::chrono::steady_clock::now() + m_timing.probeInterval > deadline) {
      return;
    }
    std::this_thread::sleep_for(m_timing.probeInterval);
  }
}

QuillonServiceStarter::Probe QuillonServiceStarter::PipeProbe(std::shared_ptr<CQuillonSvcClientManager> service) {
  return [service = std::move(service)] {
    try {
      service->Send(CHVXReqNoParams<PipeTag::IsLogged>(), false);
      return true;
    } catch (const ExErrorResponse&) {
      // An error answer still proves that the service is up and reading its pipe.
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
}
