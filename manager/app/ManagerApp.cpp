#include "manager/app/ManagerApp.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/CrashCallStack.h"
#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/Display.h"
#include "ipc/Folders.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/ProcessAccount.h"
#include "ipc/RegistryAccessor.h"
#include "manager/core/BrowserHandOff.h"
#include "manager/core/HVXManager.h"
#include "manager/core/PipeServerImpl.h"
#include "manager/core/TransferJobs.h"
#include "platform/DescriptorLimit.h"
#include "platform/NamedPipe.h"
#include "platform/PrivateData.h"
#include "platform/Signals.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignals.h"
#include "platform/SystemError.h"
#include "platform/WindowLocator.h"
#include "usertext/ExceptionText.h"

namespace {

constexpr unsigned kStrAlreadyRunning = 1235;
// A command the accept loop answers and otherwise ignores: is a manager there?
constexpr std::uint32_t kProbeCommand = 4;
// How long the probe waits for the running manager's answer.
constexpr auto kProbeTimeout = std::chrono::seconds(5);
// How long a second start waits for the running manager's main window, which a manager that is itself
// starting shows once it has built its user interface.
constexpr auto kWindowPatience = std::chrono::seconds(10);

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

// A time in milliseconds from a user value; `fallback` when it is missing, 0 or unreadable.
std::chrono::milliseconds UserMilliseconds(const wchar_t* name, std::chrono::milliseconds fallback) {
  DWORD value = 0;
  try {
    value = CRegistryAccessor::instance()->ReadUserDword(name, 0);
  } catch (const std::exception&) {
  }
  return value != 0 ? std::chrono::milliseconds(value) : fallback;
}

// The pipe's limits: the idle time of a request connection from the user value "PipeIdleTimeout".
CHVXPipeServer::Limits ServerLimits() {
  CHVXPipeServer::Limits limits;
  limits.idle = UserMilliseconds(L"PipeIdleTimeout", limits.idle);
  return limits;
}

}  // namespace

// Where the stop signals and the stop requests of other threads send the accept loop. Before the pipe
// server exists (and after it is gone) a stop only marks itself, so one that comes early is not lost.
struct ProgramStop {
  void Request() {
    std::lock_guard lock(m_lock);
    m_requested = true;
    if (m_server) {
      m_server->RequestStop();
    }
  }
  bool IsRequested() const {
    std::lock_guard lock(m_lock);
    return m_requested;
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

  // Set by a stop signal (not by a request of the pipe or the windows).
  std::atomic<bool> bySignal{false};

 private:
  mutable std::mutex m_lock;
  bool m_requested = false;
  std::shared_ptr<CHVXPipeServer> m_server;
};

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
  Platform::RaiseDescriptorLimit();
  ProgramStop stop;
  // From here on the signals end the program through its stop, never by their default action; taken
  // before the first box, which a stop closes as it closes those of a running manager.
  Platform::StopSignals signals(
      [this, &stop] {
        stop.bySignal = true;
        stop.Request();
        if (m_ui) {
          m_ui->CloseMessageBoxes();
        }
      },
      &Common::InstallCrashHandler);
  return Start(stop);
}

int ChvxmanagerApp::Start(ProgramStop& stop) {
  std::wstring pipeName;
  std::wstring mutexName;
  std::wstring presenceName;
  try {
    pipeName = GetManagerPipeName();
    mutexName = GetSingleInstanceMutexName();
    presenceName = GetManagerPresenceName();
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

  // From here on the stop tool finds this process, also while it hands over to a running manager or shows a
  // box of its start, where it serves no pipe and shows no main window. A mark that cannot be made leaves the
  // stop tool the pipe and the main window to find the manager by.
  std::unique_ptr<Platform::ProgramPresence> presence;
  Platform::ProgramPresence::Announce(presenceName, presence);
  // Held until the program ends; the kernel lets it go however the program ends.
  std::unique_ptr<Platform::SingleInstanceMutex> mutex;
  const DWORD mutexError = Platform::SingleInstanceMutex::Create(mutexName, mutex);
  if (mutexError == Platform::kErrorAccessDenied) {
    ShowError(kNoWindow, L"The manager's lock file cannot be used safely: " + Platform::SystemMessageText(mutexError));
    return kExitUnsafeRuntimeFolder;
  }
  // Another failure of the lock is no proof of a running manager: the probe decides.
  if (mutexError == Platform::kErrorAlreadyExists || IsManagerAnswering(pipeName)) {
    HandOver(stop);
    return kExitNormal;
  }
  return Serve(pipeName, stop);
}

void ChvxmanagerApp::HandOver(const ProgramStop& stop) {
  // A manager that won the start a moment before this one may not show its window yet: it is waited for.
  std::unique_ptr<Platform::FoundWindow> window;
  const auto giveUp = std::chrono::steady_clock::now() + kWindowPatience;
  while (Platform::FoundWindow::Find(GetMainWindowTitle(), window) != Platform::kErrorSuccess) {
    if (stop.IsRequested()) {
      return;
    }
    if (std::chrono::steady_clock::now() >= giveUp) {
      ShowError(kNoWindow, LoadAppString(kStrAlreadyRunning));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::int32_t result = 0;
  window->Send({Platform::kWmCommand, HVXUi::kCommandSyncFolders, 0}, result);
}

namespace {

// The manager's data, temporary and cache folders hold the user's private data (the cache, copies of the
// service's files): what it creates there is the user's alone, whatever the umask.
void KeepDataPrivate() {
  std::vector<std::wstring> folders;
  for (const auto& folder : {GetOrvaneAppDataFolder, GetDriveFolder, GetTempFolder, GetUserCacheDirectory}) {
    try {
      folders.push_back(folder());
    } catch (const std::exception&) {
      // A folder that cannot be named holds nothing of ours.
    }
  }
  Platform::SetPrivateDataFolders(folders);
}

}  // namespace

int ChvxmanagerApp::Serve(const std::wstring& pipeName, ProgramStop& stop) {
  KeepDataPrivate();
  // Pages that carry a login ticket do not outlive their use, nor a manager that was killed.
  SetHandOffPageLifetime(UserMilliseconds(L"HandOffPageLifetime", kHandOffPageLifetime));
  DeleteHandOffPages();
  struct PagesDeletedAtEnd {
    ~PagesDeletedAtEnd() { DeleteHandOffPages(); }
  } pagesDeletedAtEnd;
  std::shared_ptr<CHVXManager> manager;
  try {
    manager = CHVXManager::Create(m_editions, m_ui);
  } catch (const std::exception& e) {
    ShowError(kNoWindow, TextFor(e));
    return kExitManagerNotBuilt;
  }
  auto* common = dynamic_cast<CommonHVXManager*>(manager->GetEdition().get());
  auto jobs = std::make_shared<TransferJobs>(manager, m_ui);
  auto server = std::make_shared<CHVXPipeServerImpl>(pipeName, manager, jobs, CHVXPipeServer::Timing{}, ServerLimits());
  if (common != nullptr) {
    // Pipe command 3 and the main window's close end the loop the same way.
    common->SetAcceptLoopStopper([&stop] { stop.Request(); });
  }
  bool served = true;
  if (stop.Attach(server)) {
    served = server->Run();
  }
  stop.Detach();
  if (served) {
    // Whoever waits in a box (a client's request, a question of the windows) goes on: the stop waits
    // for no person.
    if (m_ui) {
      m_ui->CloseMessageBoxes();
    }
  } else {
    // The failure itself went to the log; the user learns that the manager ends, and why it does.
    ShowError(kNoWindow,
              L"The manager can no longer serve its pipe and ends (see sync.log for the failure). "
              L"Start it again.");
  }

  if (stop.bySignal) {
    // The user ends the manager (Ctrl-C on its terminal, the session's end): as the tray's Exit, a silent
    // logoff first, so the service ends the session now rather than when it times out.
    manager->AbortLogin(true);
  }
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
  return served ? kExitNormal : kExitServingFailed;
}
