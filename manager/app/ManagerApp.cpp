#include "manager/app/ManagerApp.h"

#include <atomic>
#include <mutex>

#include "common/CrashCallStack.h"
#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/Display.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/ProcessAccount.h"
#include "manager/app/StopSignals.h"
#include "manager/core/HVXManager.h"
#include "manager/core/PipeServerImpl.h"
#include "manager/core/TransferJobs.h"
#include "platform/NamedPipe.h"
#include "platform/Signals.h"
#include "platform/SingleInstance.h"
#include "platform/SystemError.h"
#include "platform/WindowLocator.h"
#include "usertext/ExceptionText.h"

namespace {

constexpr unsigned kStrAlreadyRunning = 1235;
// A command the accept loop answers and otherwise ignores: is a manager there?
constexpr std::uint32_t kProbeCommand = 4;
// How long the probe waits for the running manager's answer.
constexpr auto kProbeTimeout = std::chrono::seconds(5);

// The text of a failure for the user; a failure to make it is not a reason to say nothing.
std::wstring TextFor(const std::exception& failure) {
  try {
    return ExceptionToUserText(failure);
  } catch (const std::exception&) {
    return Common::FromUtf8(failure.what());
  }
}

bool IsManagerAnswering(const std::wstring& pipeName) {
  try {
    CHVXPipeClient probe(pipeName, kProbeCommand, kProbeTimeout);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Where the stop signals and the stop requests of other threads send the accept loop. Before the pipe
// server exists (and after it is gone) a stop only marks itself, so one that comes early is not lost.
class AcceptLoopStop {
 public:
  void Request() {
    std::lock_guard lock(m_lock);
    m_requested = true;
    if (m_server) {
      m_server->RequestStop();
    }
  }
  // False when a stop came before.
  bool Attach(std::shared_ptr<CHVXPipeServer> server) {
    std::lock_guard lock(m_lock);
    m_server = std::move(server);
    return !m_requested;
  }
  void Detach() {
    std::lock_guard lock(m_lock);
    m_server.reset();
  }

 private:
  std::mutex m_lock;
  bool m_requested = false;
  std::shared_ptr<CHVXPipeServer> m_server;
};

}  // namespace

std::wstring GetSingleInstanceMutexName() {
  std::wstring domain;
  std::wstring user;
  GetProcessAccount(Platform::ProcessHandle::Current(), domain, user);
  return L"Global\\HVXE" + domain + L"." + user;
}

ChvxmanagerApp::ChvxmanagerApp(std::shared_ptr<HVXUi::IUserInterface> ui, CHVXManager::Editions editions)
    : m_ui(std::move(ui)), m_editions(std::move(editions)) {}

int ChvxmanagerApp::InitInstance() {
  Common::InstallCrashHandler();
  Platform::IgnoreBrokenPipeSignal();

  std::wstring pipeName;
  std::wstring mutexName;
  try {
    pipeName = GetManagerPipeName();
    mutexName = GetSingleInstanceMutexName();
  } catch (const std::exception& e) {
    ShowError(kNoWindow, TextFor(e));
    return kExitManagerNotBuilt;
  }
  std::wstring folder;
  if (const DWORD error = Platform::GetUserPipeFolder(folder); error != Platform::kErrorSuccess) {
    ShowError(kNoWindow, L"The folder for the manager's connections cannot be used safely: " +
                             Platform::SystemMessageText(error) +
                             L" It must be a folder of this user that no one else may open (not a link).");
    return kExitUnsafeRuntimeFolder;
  }

  // Held until the program ends; the kernel lets it go however the program ends.
  std::unique_ptr<Platform::SingleInstanceMutex> mutex;
  const DWORD mutexError = Platform::SingleInstanceMutex::Create(mutexName, mutex);
  if (mutexError == Platform::kErrorAccessDenied) {
    ShowError(kNoWindow, L"The manager's lock file cannot be used safely: " + Platform::SystemMessageText(mutexError));
    return kExitUnsafeRuntimeFolder;
  }
  // Another failure of the lock is no proof of a running manager: the probe decides.
  if (mutexError == Platform::kErrorAlreadyExists || IsManagerAnswering(pipeName)) {
    HandOver();
    return kExitNormal;
  }
  return Serve(pipeName);
}

void ChvxmanagerApp::HandOver() {
  std::unique_ptr<Platform::FoundWindow> window;
  if (Platform::FoundWindow::Find(GetMainWindowTitle(), window) != Platform::kErrorSuccess) {
    ShowError(kNoWindow, LoadAppString(kStrAlreadyRunning));
    return;
  }
  std::int32_t result = 0;
  window->Send({Platform::kWmCommand, HVXUi::kCommandSyncFolders, 0}, result);
}

int ChvxmanagerApp::Serve(const std::wstring& pipeName) {
  AcceptLoopStop stop;
  // From here on the signals end the program through the accept loop, never by their default action.
  StopSignals signals([&stop] { stop.Request(); });

  std::shared_ptr<CHVXManager> manager;
  try {
    manager = CHVXManager::Create(m_editions, m_ui);
  } catch (const std::exception& e) {
    ShowError(kNoWindow, TextFor(e));
    return kExitManagerNotBuilt;
  }
  auto* common = dynamic_cast<CommonHVXManager*>(manager->GetEdition().get());
  auto jobs = std::make_shared<TransferJobs>(manager, m_ui);
  auto server = std::make_shared<CHVXPipeServerImpl>(pipeName, manager, jobs);
  if (common != nullptr) {
    // Pipe command 3 and the main window's close end the loop the same way.
    common->SetAcceptLoopStopper([&stop] { stop.Request(); });
  }
  if (stop.Attach(server)) {
    server->Run();
  }
  stop.Detach();

  manager->Stop();
  if (common != nullptr) {
    common->SetAcceptLoopStopper({});
  }
  // Requests that still wait for a login would hold their connection threads.
  manager->ReleaseLoginWaiters();
  // Running uploads and copies end (their questions too) before the manager goes.
  jobs->Stop();
  // The connection threads end with the server; the socket file goes with its last instance.
  server.reset();
  jobs.reset();
  manager.reset();
  // The manager goes here, not among the static objects at exit: its log is written out to its end and
  // its threads are joined while everything they use still exists.
  CHVXManager::Release();
  return kExitNormal;
}
