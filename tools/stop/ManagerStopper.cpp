#include "tools/stop/ManagerStopper.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "common/CrashCallStack.h"
#include "ipc/AppStrings.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MessageTemplates.h"
#include "platform/Apc.h"
#include "platform/ProcessControl.h"
#include "platform/SystemError.h"
#include "platform/WindowLocator.h"

namespace {

constexpr std::uint32_t kStopRequest = 3;

std::uint32_t GetLittleEndian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

DWORD ToMilliseconds(std::chrono::milliseconds duration) { return static_cast<DWORD>(duration.count()); }

// Posts WM_CLOSE to the manager's main window when `process` owns it.
void CloseMainWindowOf(const Platform::ProcessHandle& process) {
  std::unique_ptr<Platform::FoundWindow> window;
  if (Platform::FoundWindow::Find(GetMainWindowTitle(), window) == Platform::kErrorSuccess &&
      window->GetProcessId() == process.GetProcessId()) {
    window->Post({Platform::kWmClose, 0, 0});
  }
}

}  // namespace

CHVXKillerClientManager::CHVXKillerClientManager() : CHVXPipeClientManager(GetManagerPipeName(), false) {}

bool CHVXKillerClientManager::IsManagerResponding() {
  try {
    Send(CHVXReqNoParams<PipeTag::IsLogged>(), false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CHVXKillerClientManager::StopViaPipe(const Timing& timing) {
  Platform::ProcessHandle manager;
  std::optional<CNamedPipeConnector> connection;
  try {
    connection.emplace(GetPipeName());
    // The handle is opened before the request goes: the manager answers only after it, so an answer that
    // names the same process shows the handle is for the process that answered.
    const std::optional<CNamedPipeRW::Peer> peer = connection->GetPeer();
    if (peer) {
      Platform::OpenProcessOfSameUser(peer->processId, manager);
    }
    const std::array<unsigned char, 4> command = {kStopRequest, 0, 0, 0};
    connection->Write(command.data(), command.size());
    std::array<unsigned char, 8> answer{};
    if (!connection->ReadFull(answer.data(), answer.size())) {
      return false;
    }
    if (manager.IsNull() || static_cast<int>(GetLittleEndian(answer.data() + 4)) != manager.GetProcessId()) {
      manager = Platform::ProcessHandle();
    }
  } catch (const std::exception&) {
    return false;
  }
  std::this_thread::sleep_for(timing.afterStopRequest);
  if (!manager.IsNull()) {
    TerminateGracefully(manager, timing);
  }
  return true;
}

void CHVXKillerClientManager::KillByWindowTitle(const Timing& timing) {
  std::unique_ptr<Platform::FoundWindow> window;
  if (Platform::FoundWindow::Find(GetMainWindowTitle(), window) != Platform::kErrorSuccess) {
    return;
  }
  Platform::ProcessHandle owner;
  if (window->OpenOwnerProcess(owner) == Platform::kErrorSuccess) {
    window.reset();
    TerminateGracefully(owner, timing);
  }
}

bool CHVXKillerClientManager::TerminateGracefully(const Platform::ProcessHandle& process, const Timing& timing) {
  if (process.IsNull()) {
    return false;
  }
  CloseMainWindowOf(process);
  if (Platform::WaitForProcess(process, ToMilliseconds(timing.closeWait)) == Platform::kWaitObject0) {
    return true;
  }
  if (Platform::AskProcessToEnd(process) == Platform::kErrorSuccess &&
      Platform::WaitForProcess(process, ToMilliseconds(timing.closeWait)) == Platform::kWaitObject0) {
    return true;
  }
  Platform::TerminateProcess(process);
  return Platform::WaitForProcess(process, ToMilliseconds(timing.closeWait)) == Platform::kWaitObject0;
}

bool RunManagerStop(const CHVXKillerClientManager::Timing& timing, std::chrono::milliseconds workerWait) {
  struct WorkerState {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
  };
  auto state = std::make_shared<WorkerState>();
  std::thread worker([state, timing] {
    Common::InstallCrashHandler();
    const std::shared_ptr<CHVXKillerClientManager> client = CHVXKillerClientManager::instance();
    if (client->IsManagerResponding()) {
      client->StopViaPipe(timing);
    }
    std::lock_guard lock(state->lock);
    state->done = true;
    state->ended.notify_all();
  });
  auto waitForWorker = [&] {
    std::unique_lock lock(state->lock);
    return state->ended.wait_for(lock, workerWait, [&] { return state->done; });
  };
  if (!waitForWorker()) {
    CHVXKillerClientManager::KillByWindowTitle(timing);
  }
  const bool ended = waitForWorker();
  CHVXKillerClientManager::KillByWindowTitle(timing);
  if (ended) {
    worker.join();
  } else {
    // A worker still blocked on a manager that never answers is left to end with the process.
    worker.detach();
  }
  return ended;
}
