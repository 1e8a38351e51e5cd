// The hvxmanager program against many clients of its pipe at once, as a hostile local program could open
// them: it keeps serving, closes what is idle, raises its descriptor quota, and a failure of its accept
// loop ends it with a failure status, never as a normal stop.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/MessageFraming.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/tests/MemoryStreams.h"
#include "manager/app/tests/ProgramRun.h"
#include "platform/NamedPipe.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/NoDisplay.h"

namespace ManagerTest {
namespace {

namespace fs = std::filesystem;
using namespace ManagerProgramTesting;
using namespace std::chrono_literals;
using IsLoggedRequest = CHVXReqNoParams<PipeTag::IsLogged>;

// A request connection as a hostile client holds it: one request answered, then silence.
class IdleClient {
 public:
  IdleClient() {
    if (Platform::ConnectPipe(GetManagerPipeName(), 5000, m_fd) != Platform::kErrorSuccess) {
      m_fd = -1;
      return;
    }
    IpcTesting::MemoryWriter request;
    WriteMessage(IsLoggedRequest(), request);
    const std::string bytes = std::string(4, '\0') + request.Data();
    ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // The handshake's 8 bytes, the answer's length and the answer.
    std::string answer;
    m_answered = Receive(answer, 12) && Receive(answer, LengthAt(answer, 8));
  }
  ~IdleClient() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  IdleClient(const IdleClient&) = delete;
  IdleClient& operator=(const IdleClient&) = delete;

  bool WasAnswered() const { return m_answered; }
  // The manager has closed the connection: the end of the data is there to read.
  bool IsClosed() const {
    pollfd fds{m_fd, POLLIN, 0};
    if (::poll(&fds, 1, 0) != 1) {
      return false;
    }
    char byte;
    return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  static std::size_t LengthAt(const std::string& bytes, std::size_t at) {
    std::size_t length = 0;
    for (int i = 3; i >= 0; --i) {
      length = length << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return length;
  }
  bool Receive(std::string& into, std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    std::string bytes;
    while (bytes.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd fds{m_fd, POLLIN, 0};
      if (::poll(&fds, 1, 100) != 1) {
        continue;
      }
      char buffer[4096];
      const ssize_t got = ::recv(m_fd, buffer, std::min(sizeof buffer, n - bytes.size()), 0);
      if (got <= 0) {
        return false;
      }
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    into += bytes;
    return bytes.size() == n;
  }

  int m_fd = -1;
  bool m_answered = false;
};

// "Max open files" of a process: its soft and hard quota.
std::string OpenFilesLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream fields(line.substr(std::string("Max open files").size()));
      std::string soft;
      std::string hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return {};
}

class ManagerPipeLoadTest : public ::testing::Test, protected ProgramRun {
 protected:
  ManagerPipeLoadTest() {
    CRegistryAccessor::instance()->WriteMachineString(L"URL", L"http://127.0.0.1:9/api/");
    // The tests' own idle time, so that they see idle connections closed without a minute's wait.
    CRegistryAccessor::instance()->WriteUserDword(L"PipeIdleTimeout", 3000);
  }
  ~ManagerPipeLoadTest() override { CRegistryAccessor::instance()->TryDeleteUserValue(L"PipeIdleTimeout"); }

  // Starts the manager with a descriptor quota of its own, through a script that sets it and becomes the
  // manager (its own descriptor is close-on-exec).
  std::unique_ptr<ManagerProcess> StartWithQuota(int soft, int hard,
                                                 ManagerProcess::Terminal terminal = ManagerProcess::Terminal::kNone) {
    const fs::path script = m_home.path() / "with-quota";
    std::ofstream(script) << "#!/bin/sh\nulimit -S -n " << soft << " && ulimit -H -n " << hard << " && exec \""
                          << HVX_MANAGER_PATH << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return StartProgram(script, terminal);
  }
};

// A notification connection as a hostile client holds it: the handshake, then nothing is ever read.
class SilentListener {
 public:
  SilentListener() {
    if (Platform::ConnectPipe(GetManagerPipeName(), 5000, m_fd) != Platform::kErrorSuccess) {
      m_fd = -1;
      return;
    }
    const unsigned char command[4] = {2, 0, 0, 0};
    ::send(m_fd, command, sizeof command, MSG_NOSIGNAL);
  }
  ~SilentListener() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // The manager has closed the connection: after whatever it wrote, the end of the data.
  bool IsClosed() const {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) {
        return got == 0;
      }
    }
  }

 private:
  int m_fd = -1;
};

TEST_F(ManagerPipeLoadTest, TwoThousandIdleConnectionsNeitherEndNorBlockTheManagerAndAreClosedInTime) {
  struct Case {
    int soft;
    int hard;
    const char* limitsSeen;  // the manager's quota once it runs
  };
  const Case cases[] = {
      {1024, 1024, "1024 1024"},  // nothing to raise: the connections must fit the desktop default
      {1024, 8192, "8192 8192"},  // raised to what the system allows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limitsSeen);
    std::unique_ptr<ManagerProcess> manager = StartWithQuota(c.soft, c.hard);
    ASSERT_TRUE(WaitUntilServing()) << manager->Output();
    EXPECT_EQ(OpenFilesLimits(manager->Pid()), c.limitsSeen);

    std::vector<std::unique_ptr<IdleClient>> flood;
    std::size_t answered = 0;
    CHVXPipeClientManager wellBehaved(GetManagerPipeName(), false);
    for (int i = 0; i < 2000; ++i) {
      flood.push_back(std::make_unique<IdleClient>());
      answered += flood.back()->WasAnswered();
      if (i % 250 == 0) {
        // Meanwhile a shell library's requests are answered.
        EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(wellBehaved.Send(IsLoggedRequest(), false)), nullptr) << i;
      }
    }
    EXPECT_EQ(answered, flood.size()) << "every client was served in its turn";
    EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(wellBehaved.Send(IsLoggedRequest(), false)), nullptr);
    // Every idle connection is closed: made room for a newer client, or closed at its idle time.
    EXPECT_TRUE(TestSupport::Eventually(
        [&] { return std::all_of(flood.begin(), flood.end(), [](const auto& client) { return client->IsClosed(); }); },
        kPatience, kPoll));
    flood.clear();

    EXPECT_FALSE(manager->Wait(0ms).has_value()) << manager->Output();
    CHVXPipeClient stop(GetManagerPipeName(), 1, 10s);
    EXPECT_EQ(manager->Wait(kPatience), 0) << manager->Output();
  }
}

// The manager logged in at the web stand-in with an automatic synchronized folder, whose first
// synchronization comes a minute after the login.
class SyncingManagerPipeLoadTest : public ManagerPipeLoadTest {
 protected:
  static constexpr const char* kPassword = "Pw-Zq7!corr3ct";

  SyncingManagerPipeLoadTest() {
    ServeAlice(m_service, kPassword);
    CRegistryAccessor::instance()->WriteUserDword(L"SyncInternal", 1);
  }
  ~SyncingManagerPipeLoadTest() override { CRegistryAccessor::instance()->TryDeleteUserValue(L"SyncInternal"); }

  std::string ServiceFile(const std::string& path) {
    try {
      return m_service.Model().ReadFile("fs-1", path);
    } catch (const std::exception&) {
      return "-";
    }
  }

  Testing::WebStandIn m_service{[] {
    Testing::WebStandIn::Options options;
    options.https = false;
    return options;
  }()};
};

// Idle request connections and notification connections that never read come without end, more than the
// desktop's 1,024 descriptors could hold: the manager serves a bounded number of them (notification
// connections count too), keeps answering a well-behaved client and synchronizes meanwhile: a file put
// into its folder reaches the service while the flood goes on.
TEST_F(SyncingManagerPipeLoadTest, DuringAFloodOfIdleAndNotificationConnectionsTheManagerKeepsSynchronizing) {
  const fs::path projects = m_home.path() / "Projects";
  StoreProjectsMirror(m_home.path() / "data" / "Orvane" / "HVXE Plus" / "127.0.0.1", projects, true);
  std::unique_ptr<ManagerProcess> manager = StartWithQuota(1024, 1024, ManagerProcess::Terminal::kPseudo);
  ASSERT_TRUE(WaitUntilServing()) << manager->Output();
  std::string shown;
  ASSERT_TRUE(AnswerLoginPrompt(*manager, kPassword, shown)) << shown;

  // A shell extension's pool: its idle connection is often the one that makes room for a newer client.
  CHVXPipeClientManager wellBehaved(GetManagerPipeName(), false, 10s);
  std::deque<std::unique_ptr<IdleClient>> idle;
  std::deque<std::unique_ptr<SilentListener>> listeners;
  std::size_t refused = 0;
  std::size_t opened = 0;
  bool earliestListenerClosed = false;
  const auto end = std::chrono::steady_clock::now() + 240s;
  // The file is put in once 2,000 connections of each kind are open (on a loaded machine that may be after
  // the first synchronization), and the flood goes on until it has reached the service: the oldest
  // connections are let go for each new one after that.
  bool put = false;
  while (!put || ServiceFile("/Projects/during the flood.txt") != "put in during the flood") {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the file did not reach the service during the flood";
    ASSERT_FALSE(manager->Wait(0ms).has_value()) << manager->Output();
    for (int i = 0; i < 50; ++i, ++opened) {
      idle.push_back(std::make_unique<IdleClient>());
      refused += idle.back()->WasAnswered() ? 0 : 1;
      listeners.push_back(std::make_unique<SilentListener>());
      if (opened == 1500) {
        // By now the first listeners made room for newer clients.
        earliestListenerClosed = listeners.front()->IsClosed();
      }
      if (idle.size() > 2000) {
        idle.pop_front();
        listeners.pop_front();
      }
    }
    if (!put && opened >= 2000) {
      std::ofstream(projects / "during the flood.txt", std::ios::binary) << "put in during the flood";
      put = true;
    }
    EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(wellBehaved.Send(IsLoggedRequest(), false)), nullptr)
        << opened;
  }
  EXPECT_EQ(refused, 0u) << "every request client was served in its turn";
  EXPECT_TRUE(earliestListenerClosed);
  idle.clear();
  listeners.clear();

  EXPECT_FALSE(manager->Wait(0ms).has_value()) << manager->Output();
  CHVXPipeClient stop(GetManagerPipeName(), 1, 10s);
  EXPECT_EQ(manager->Wait(kPatience), 0) << manager->Output();
}

// The socket folder taken from the manager (its owner changed): no further instance of the pipe can be
// made, so the manager cannot serve on. It says so and ends with a failure status.
TEST_F(ManagerPipeLoadTest, AnAcceptLoopThatCannotGoOnEndsTheManagerWithStatusFour) {
  std::unique_ptr<ManagerProcess> manager = StartProgram(HVX_MANAGER_PATH);
  ASSERT_TRUE(WaitUntilServing()) << manager->Output();
  const fs::path folder = m_root.SocketFolder();
  std::wstring socket;
  ASSERT_EQ(Platform::GetPipeSocketPath(GetManagerPipeName(), socket), Platform::kErrorSuccess);
  ASSERT_EQ(::chown(folder.c_str(), TestSupport::kAnotherUser, TestSupport::kAnotherUser), 0);
  // A client that reaches the socket all the same (the pipe layer refuses the folder now) wakes the loop.
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  Platform::FileNameToBytes(socket).copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(manager->Wait(kPatience), 4) << manager->Output();
  EXPECT_NE(manager->Output().find("can no longer serve its pipe"), std::string::npos) << manager->Output();
  // The log says why.
  std::ifstream log(m_home.path() / "data" / "Orvane" / "HVXE Plus" / "127.0.0.1" / "sync.log");
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("Access is denied"), std::string::npos) << logged;
  ::close(client);
  ::chown(folder.c_str(), ::geteuid(), ::getegid());
}

}  // namespace
}  // namespace ManagerTest
