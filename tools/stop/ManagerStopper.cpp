/*
 * Ends the running manager in steps of growing force: a request over its pipe, a close message to
 * its main window, a request to the process, and termination. RunManagerStop leads the sequence
 * and leaves the pipe work to a worker thread, since a manager that holds the pipe without
 * answering would block the caller. Both threads share a small state under a mutex, and the caller
 * waits on it only for limited times. It then goes after the owner of the main window and the
 * processes found by the presence name, and DescribeManagerStop turns what remains into text.
 */
#include "tools/stop/ManagerStopper.h"

#include <algorithm>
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
#include "platform/SingleInstance.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "platform/WindowLocator.h"

namespace {

// Sent as the first byte of the four-byte command in StopViaPipe, so it has to fit in one byte.
constexpr std::uint32_t kStopRequest = 3;

// Reads exactly four bytes, lowest first, whatever the byte order of the machine: D2 04 00 00
// gives 1234. Each byte is widened before its shift so that a high top byte cannot run into a sign
// bit.
std::uint32_t GetLittleEndian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The result is unsigned, so a negative duration would turn into a huge wait; callers must clamp
// first, as EndMarkedProcesses does.
DWORD ToMilliseconds(std::chrono::milliseconds duration) { return static_cast<DWORD>(duration.count()); }

// Posts WM_CLOSE to the manager's main window when `process` owns it.
void CloseMainWindowOf(const Platform::ProcessHandle& process) {
  std::unique_ptr<Platform::FoundWindow> window;
  // A title can match a window of another process, so the process ids are compared before anything
  // is posted. The message is not waited for; TerminateGracefully does that.
  if (Platform::FoundWindow::Find(GetMainWindowTitle(), window) == Platform::kErrorSuccess &&
      window->GetProcessId() == process.GetProcessId()) {
    window->Post({Platform::kWmClose, 0, 0});
  }
}

}  // namespace

CHVXKillerClientManager::CHVXKillerClientManager() : CHVXPipeClientManager(GetManagerPipeName(), false) {}

// Only whether Send throws counts; the content of the answer is ignored.
bool CHVXKillerClientManager::IsManagerResponding() {
  try {
    Send(CHVXReqNoParams<PipeTag::IsLogged>(), false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// True means that the request went out and a full answer came back, not that the manager has
// ended: the result of TerminateGracefully is dropped.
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
    // The last four bytes of the answer hold the process id. If it differs from the opened
    // process, the handle is dropped and nothing is ended by force here.
    if (manager.IsNull() || static_cast<int>(GetLittleEndian(answer.data() + 4)) != manager.GetProcessId()) {
      manager = Platform::ProcessHandle();
    }
  } catch (const std::exception&) {
    return false;
  }
  // Gives the manager time to end by itself before the harder steps; the pause runs in full even
  // if it ends sooner.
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

// Each step is followed by a wait of up to closeWait, so with 2 seconds the call can take about 6.
// True is returned only once the process was seen to end.
bool CHVXKillerClientManager::TerminateGracefully(const Platform::ProcessHandle& process, const Timing& timing) {
  if (process.IsNull()) {
    return false;
  }
  CloseMainWindowOf(process);
  if (Platform::WaitForProcess(process, ToMilliseconds(timing.closeWait)) == Platform::kWaitObject0) {
    return true;
  }
  // When the request itself fails, its wait is skipped and termination follows at once.
  if (Platform::AskProcessToEnd(process) == Platform::kErrorSuccess &&
      Platform::WaitForProcess(process, ToMilliseconds(timing.closeWait)) == Platform::kWaitObject0) {
    return true;
  }
  Platform::TerminateProcess(process);
  return Platform::WaitForProcess(process, ToMilliseconds(timing.closeWait)) == Platform::kWaitObject0;
}

// The result tells whether the processes could be looked for, not whether they ended;
// RunManagerStop looks again for survivors.
DWORD CHVXKillerClientManager::EndMarkedProcesses(const Timing& timing) {
  std::vector<Platform::ProcessHandle> marked;
  std::wstring name;
  try {
    name = GetManagerPresenceName();
  } catch (const std::exception&) {
    return Platform::kErrorInvalidName;  // no account to name: no manager of it either
  }
  if (const DWORD error = Platform::FindPresentProcesses(name, marked); error != Platform::kErrorSuccess) {
    return error;
  }
  // All are asked before any is waited for, so they shut down side by side.
  for (const Platform::ProcessHandle& process : marked) {
    Platform::AskProcessToEnd(process);
  }
  // One deadline serves all of them: with 1000 ms, if the first takes 700, the second has about
  // 300 left.
  const auto deadline = std::chrono::steady_clock::now() + timing.afterStopRequest;
  for (const Platform::ProcessHandle& process : marked) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the rest is negative; clamped to 0, it becomes a mere check of whether the
    // process has ended.
    if (Platform::WaitForProcess(process, ToMilliseconds(std::max(left, std::chrono::milliseconds(0)))) !=
        Platform::kWaitObject0) {
      Platform::TerminateProcess(process);
      Platform::WaitForProcess(process, ToMilliseconds(timing.closeWait));
    }
  }
  return Platform::kErrorSuccess;
}

ManagerStopOutcome RunManagerStop(const CHVXKillerClientManager::Timing& timing, std::chrono::milliseconds workerWait) {
  struct WorkerState {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
  };
  // The worker holds its own reference to the state and its own copy of the timing, because it may
  // be detached and outlive this call.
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
  // Ending the window's owner can also release a worker that is stuck on that manager's pipe,
  // hence the second wait below.
  if (!waitForWorker()) {
    CHVXKillerClientManager::KillByWindowTitle(timing);
  }
  bool ended = waitForWorker();
  // Runs even when the worker has finished, since the pipe may have failed or reached no manager.
  CHVXKillerClientManager::KillByWindowTitle(timing);
  ManagerStopOutcome outcome;
  // What neither the pipe nor the main window reached: a manager still starting, or one that shows a box of
  // its start, and whatever of the manager outlived the steps above.
  outcome.lookError = CHVXKillerClientManager::EndMarkedProcesses(timing);
  if (!ended) {
    // A manager ended just now lets go of the pipe its worker waited on.
    std::unique_lock lock(state->lock);
    ended = state->ended.wait_for(lock, timing.closeWait, [&] { return state->done; });
  }
  // Looks again only if the first look worked, so an earlier error is kept for the report.
  if (outcome.lookError == Platform::kErrorSuccess) {
    std::vector<Platform::ProcessHandle> left;
    outcome.lookError = Platform::FindPresentProcesses(GetManagerPresenceName(), left);
    for (const Platform::ProcessHandle& process : left) {
      outcome.stillRunning.push_back(process.GetProcessId());
    }
  }
  outcome.workerEnded = ended;
  // A thread object destroyed while still joinable ends the whole program, so it is either joined
  // or detached; joining is brief because the worker has already set its flag.
  if (ended) {
    worker.join();
  } else {
    // A worker still blocked on a manager that never answers is left to end with the process.
    worker.detach();
  }
  return outcome;
}

// The parts are independent and can appear together; the text is empty when no process is left,
// the worker ended and the look succeeded.
std::string DescribeManagerStop(const ManagerStopOutcome& outcome) {
  std::string text;
  for (const int process : outcome.stillRunning) {
    text += "hvxmanagerstop: the manager (process " + std::to_string(process) + ") still runs: it could not be ended\n";
  }
  if (!outcome.workerEnded) {
    text +=
        "hvxmanagerstop: a process of this user holds the manager's pipe without answering, and it could not be "
        "found to be ended\n";
  }
  if (outcome.lookError != Platform::kErrorSuccess) {
    text += "hvxmanagerstop: the manager's processes could not be looked for: " +
            Platform::EncodeUtf8(Platform::SystemMessageText(outcome.lookError)) + "\n";
  }
  return text;
}
