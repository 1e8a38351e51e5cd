#include "manager/core/ServiceController.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/messages/ManagerMessages.h"
#include "manager/core/QuillonSvcClientManager.h"

extern char** environ;

namespace {

constexpr unsigned kStrServiceName = 1241;

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }
  void Close() {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }

 private:
  int m_fd;
};

std::string TrimmedLine(const std::string& output) {
  const std::size_t end = output.find_first_of("\r\n");
  return output.substr(0, end);
}

}  // namespace

SystemdServiceController::SystemdServiceController(std::string program) : m_program(std::move(program)) {}

bool SystemdServiceController::IsStopped(const std::wstring& name) {
  std::string output;
  if (Run({"is-active", "--", Common::ToUtf8(name)}, output) < 0) {
    return false;
  }
  const std::string state = TrimmedLine(output);
  return state == "inactive" || state == "failed";
}

bool SystemdServiceController::Start(const std::wstring& name) {
  std::string output;
  return Run({"start", "--", Common::ToUtf8(name)}, output) == 0;
}

int SystemdServiceController::Run(const std::vector<std::string>& arguments, std::string& output) const {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return -1;
  }
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    return -1;
  }
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Only these three: a descriptor some library opened without close-on-exec stays ours.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::vector<std::string> words;
  words.push_back(m_program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, m_program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  writeEnd.Close();
  if (spawned != 0) {
    return -1;
  }

  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
    if (n > 0) {
      // The state is one short word; more is never needed.
      if (output.size() < 4096) {
        output.append(buffer, static_cast<std::size_t>(n));
      }
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    break;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
}
