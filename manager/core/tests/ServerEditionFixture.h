#pragma once
// What the server edition's tests share: the double of the sync service on a pipe of the user's, a
// client of it, a service manager double whose start brings the double up, and a logged-in service's state.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ipc/tests/TestSupport.h"
#include "manager/core/QuillonSvcClientManager.h"
#include "manager/core/ServiceController.h"
#include "testing/servicedouble/QuillonServiceDouble.h"
#include "testing/support/Eventually.h"

namespace ManagerTesting {

// Waits until `condition` holds; false when `limit` passed first.
using TestSupport::Eventually;

// A synchronized folder of the service.
inline CHXVRequestMirrorInformation ServiceFolder(const std::wstring& localPath) {
  CHXVRequestMirrorInformation folder;
  folder.m_status = 0;
  folder.m_localPath = localPath;
  folder.m_filespaceId = L"fs-1";
  folder.m_remotePath = L"/docs";
  return folder;
}

// A service logged in as "server-7" of the read-only organization "acme", with one folder, "/srv/a".
inline HvxTesting::QuillonServiceDouble::State LoggedInService() {
  HvxTesting::QuillonServiceDouble::State state;
  state.loginResult = CHVXResIsLogged(true, L"server-7", L"org-1", L"acme", L"Acme Ltd");
  state.member.memberId = L"server-7";
  state.member.orgId = L"org-1";
  state.organizations[L"org-1"] = HVXClient::Records::OrganizationInfo{L"org-1", L"Acme Ltd", L"acme", 5, true};
  state.features.features = {L"BatchDeletion"};
  state.mirrors = {ServiceFolder(L"/srv/a")};
  return state;
}

// The service manager of the tests: the service is stopped while the double does not serve, and a start
// makes it serve. Counts what it was asked.
class ServiceControllerDouble final : public ServiceController {
 public:
  explicit ServiceControllerDouble(HvxTesting::QuillonServiceDouble& service) : m_service(service) {}

  bool IsStopped(const std::wstring&) override {
    std::unique_lock<std::mutex> lock(m_lock);
    m_released.wait(lock, [this] { return !m_held; });
    return m_installed && !m_running;
  }
  // Until Release, a question waits for its answer; the manager's login at start, which asks first,
  // waits with it (so a test can put its notification client in place before the login ends).
  void Hold() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_held = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_held = false;
    }
    m_released.notify_all();
  }
  bool Start(const std::wstring&) override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_starts;
    m_service.Start();
    m_running = true;
    return true;
  }
  // The test started or stopped the double itself.
  void SetRunning(bool running) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_running = running;
  }
  // Not installed: never stopped, never started.
  void SetInstalled(bool installed) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_installed = installed;
  }
  int Starts() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_starts;
  }

 private:
  HvxTesting::QuillonServiceDouble& m_service;
  std::mutex m_lock;
  std::condition_variable m_released;
  bool m_held = false;
  bool m_running = false;
  bool m_installed = true;
  int m_starts = 0;
};

class ServerEditionFixture {
 protected:
  // Serves the double, as a running service.
  void StartService() {
    m_service.Start();
    m_controller->SetRunning(true);
  }
  void StopService() {
    m_service.Stop();
    m_controller->SetRunning(false);
  }

  IpcTest::ScopedPipeRoot m_pipes;
  // A pipe of the user's: the tests run as any user.
  const std::wstring m_pipeName = L"\\\\.\\pipe\\HVXQuillonDouble";
  HvxTesting::QuillonServiceDouble m_service{m_pipeName};
  const std::shared_ptr<CQuillonSvcClientManager> m_client =
      std::make_shared<CQuillonSvcClientManager>(m_pipeName, std::chrono::seconds(20));
  const std::shared_ptr<ServiceControllerDouble> m_controller = std::make_shared<ServiceControllerDouble>(m_service);
  const std::shared_ptr<QuillonServiceStarter> m_starter = std::make_shared<QuillonServiceStarter>(
      m_controller, L"OrvaneQuillonSvc", QuillonServiceStarter::PipeProbe(m_client),
      QuillonServiceStarter::Timing{std::chrono::seconds(20), std::chrono::milliseconds(10)});
};

}  // namespace ManagerTesting
