// The pipe client against a scripted server on the real endpoints: the handshake, the pool of
// connections, the one retry after a server restart, error answers, the foreground permission, and the
// checks on the server's account before anything is sent.
#include "ipc/PipeClient.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "common/Invalidable.h"
#include "common/MemoryWrite.h"
#include "common/Text.h"
#include "ipc/MessageFraming.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "ipc/tests/ScriptedPipeServer.h"
#include "ipc/tests/TestSupport.h"
#include "platform/NamedPipe.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/Eventually.h"

namespace {

namespace fs = std::filesystem;
using IpcTest::ScriptedPipeServer;

using PathRequest = CHVXReqFSpacePath<PipeTag::MirrorFile>;
using PathAnswer = CHVXResPath<PipeTag::MirrorFile>;

// Answers a path request with its own path.
std::shared_ptr<CHVXRequestBase> Echo(int, const CHVXRequestBase& request) {
  return std::make_shared<PathAnswer>(dynamic_cast<const PathRequest&>(request).m_path);
}

std::wstring PathOf(const CHVXRequestBase& message) {
  if (const auto* answer = dynamic_cast<const PathAnswer*>(&message)) {
    return answer->m_path;
  }
  if (const auto* request = dynamic_cast<const PathRequest*>(&message)) {
    return request->m_path;
  }
  return L"(another class)";
}

std::wstring Ask(CHVXPipeClientManager& client, const std::wstring& path, bool allowForeground = false) {
  return PathOf(*client.Send(PathRequest(L"filespace", path), allowForeground));
}

template <class Exception, class Call>
Exception Catch(Call&& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e;
  }
  ADD_FAILURE() << "nothing thrown";
  throw std::logic_error("nothing thrown");
}

class PipeClientTest : public ::testing::Test {
 protected:
  // Two requests ("first" and "second") in progress at once, answered in that order: afterwards two
  // connections are idle, the first one's the longer. Returns the connections the two came on.
  std::pair<int, int> TwoConcurrentSends(ScriptedPipeServer& server, CHVXPipeClientManager& client) {
    IpcTest::Gate secondMayAnswer;
    server.SetScript([&](int connection, const CHVXRequestBase& request) {
      // Both wait until both are in the server: neither connection can be reused for the other.
      server.WaitUntil([&] { return server.RequestCountLocked() >= 2; });
      if (PathOf(request) == L"second") {
        secondMayAnswer.Wait();
      }
      return Echo(connection, request);
    });
    auto first = std::async(std::launch::async, [&] { return Ask(client, L"first"); });
    auto second = std::async(std::launch::async, [&] { return Ask(client, L"second"); });
    EXPECT_EQ(first.get(), L"first");
    secondMayAnswer.Open();
    EXPECT_EQ(second.get(), L"second");
    server.SetScript(Echo);

    int firstConnection = -1;
    int secondConnection = -1;
    for (const auto& request : server.Requests()) {
      (PathOf(*request.message) == L"first" ? firstConnection : secondConnection) = request.connection;
    }
    EXPECT_NE(firstConnection, secondConnection);
    return {firstConnection, secondConnection};
  }

  IpcTest::ScopedPipeRoot m_root;
  IpcTest::ScopedRecordingDesktop m_desktop;
  const std::wstring m_name = L"\\\\.\\pipe\\HVXManager-tester@host";
};

TEST_F(PipeClientTest, SendsOnOneThreadShareOneConnectionAndOneHandshake) {
  ScriptedPipeServer server(m_name, Echo);
  CHVXPipeClientManager client(m_name, true);
  EXPECT_EQ(Ask(client, L"/a"), L"/a");
  EXPECT_EQ(Ask(client, L"/b\n c"), L"/b\n c");
  const auto handshakes = server.Handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].command, 0u) << "a request connection";
  EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 0}));
}

TEST_F(PipeClientTest, ConcurrentSendsUseTwoConnectionsThenTheLongestIdleFirst) {
  ScriptedPipeServer server(m_name, Echo);
  CHVXPipeClientManager client(m_name, false);
  const auto [first, second] = TwoConcurrentSends(server, client);
  EXPECT_EQ(server.Handshakes().size(), 2u);

  EXPECT_EQ(Ask(client, L"third"), L"third");
  EXPECT_EQ(Ask(client, L"fourth"), L"fourth");
  EXPECT_EQ(Ask(client, L"fifth"), L"fifth");
  const std::vector<int> connections = server.RequestConnections();
  ASSERT_EQ(connections.size(), 5u);
  EXPECT_EQ(std::vector<int>(connections.begin() + 2, connections.end()), (std::vector<int>{first, second, first}));
  EXPECT_EQ(server.Handshakes().size(), 2u) << "no connection beyond the two";
}

TEST_F(PipeClientTest, ManyThreadsEachGetTheirOwnAnswers) {
  ScriptedPipeServer server(m_name, Echo);
  CHVXPipeClientManager client(m_name, false);
  constexpr int kThreads = 6;
  constexpr int kSends = 40;
  std::vector<std::future<int>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [&client, t] {
      int wrong = 0;
      for (int i = 0; i < kSends; ++i) {
        const std::wstring path = L"/" + std::to_wstring(t) + L"/" + std::to_wstring(i);
        wrong += Ask(client, path) != path;
      }
      return wrong;
    }));
  }
  for (auto& worker : workers) {
    EXPECT_EQ(worker.get(), 0);
  }
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kThreads * kSends));
  EXPECT_LE(server.Handshakes().size(), static_cast<std::size_t>(kThreads));
}

// A manager restarted between two requests: the idle connections lead to the old one. The request goes
// once more, on a new connection, and every other idle connection is dropped with the stale one.
TEST_F(PipeClientTest, AServerRestartedBetweenTwoSendsIsReachedByTheOneRetry) {
  ScriptedPipeServer server(m_name, Echo);
  CHVXPipeClientManager client(m_name, false);
  TwoConcurrentSends(server, client);
  server.Stop();
  server.Start();

  EXPECT_EQ(Ask(client, L"after the restart"), L"after the restart");
  EXPECT_EQ(Ask(client, L"once more"), L"once more");
  const auto handshakes = server.Handshakes();
  ASSERT_EQ(handshakes.size(), 3u) << "one new connection since the restart";
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u) << "each request reached the new server once";
  EXPECT_EQ(requests[2].connection, handshakes[2].connection);
  EXPECT_EQ(requests[3].connection, handshakes[2].connection);
}

TEST_F(PipeClientTest, WithoutAServerASendFailsAtOnce) {
  CHVXPipeClientManager client(m_name, true);
  const ExPipe none = Catch<ExPipe>([&] { Ask(client, L"/a", true); });
  EXPECT_EQ(none.GetReason(), ExPipe::kOpen);
  EXPECT_EQ(none.GetError(), 2u);
  EXPECT_TRUE(m_desktop.desktop->foregroundGrants.empty()) << "no connection, nobody to hand the foreground to";

  // A server that has gone for good: the stale connection's one retry finds no server either.
  {
    ScriptedPipeServer server(m_name, Echo);
    EXPECT_EQ(Ask(client, L"/a"), L"/a");
  }
  const ExPipe gone = Catch<ExPipe>([&] { Ask(client, L"/b"); });
  EXPECT_EQ(gone.GetReason(), ExPipe::kOpen);
  EXPECT_EQ(gone.GetError(), 2u);
}

// The retry is for a connection that was stale before the request; nothing else is sent twice.
TEST_F(PipeClientTest, ASecondStaleConnectionIsNotRetried) {
  ScriptedPipeServer server(m_name, Echo);
  CHVXPipeClientManager client(m_name, true);
  EXPECT_EQ(Ask(client, L"/a"), L"/a");
  server.Stop();
  server.SetKeepConnections(false);  // the new server closes every connection after its handshake
  server.Start();
  // The foreground permission comes between taking a connection and writing on it: hold the retry (the
  // second permission) there until the server has closed its new connection (the stale one and that one:
  // two closed).
  int grants = 0;
  m_desktop.desktop->onAllowForeground = [&](std::uint32_t) {
    if (++grants == 2) {
      ASSERT_TRUE(server.WaitUntil([&] { return server.ClosedCountLocked() >= 2; }));
    }
  };
  const ExPipe failure = Catch<ExPipe>([&] { Ask(client, L"/b", true); });
  EXPECT_EQ(failure.GetReason(), ExPipe::kWrite);
  EXPECT_TRUE(failure.GetError() == 109 || failure.GetError() == 232) << failure.GetError();
  EXPECT_EQ(server.Handshakes().size(), 2u) << "one retry, no second";
  EXPECT_EQ(m_desktop.desktop->foregroundGrants.size(), 2u);
}

TEST_F(PipeClientTest, AServerThatClosesInsteadOfAnsweringIsNotAskedAgain) {
  ScriptedPipeServer server(m_name, [](int connection, const CHVXRequestBase& request) {
    return PathOf(request) == L"/close" ? nullptr : Echo(connection, request);
  });
  CHVXPipeClientManager client(m_name, false);
  const ExInternalError failure = Catch<ExInternalError>([&] { Ask(client, L"/close"); });
  EXPECT_EQ(failure.GetReason(), 5);
  EXPECT_EQ(server.Requests().size(), 1u);
  // The failed connection was dropped: the next request opens a new one.
  EXPECT_EQ(Ask(client, L"/next"), L"/next");
  EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 1}));
}

// A server that takes the request and then breaks the connection: it reads the handshake and only the
// length of the request, then closes with the rest unread, so the connection is reset while the client
// waits for the answer (read as the end of the data). The request was written whole and may have been
// carried out: it is not sent again, on this connection or another.
TEST_F(PipeClientTest, AConnectionThatBreaksAfterTheWholeRequestIsNotRetried) {
  std::unique_ptr<Platform::PipeInstance> instance;
  ASSERT_EQ(Platform::CreatePipeInstance(m_name, 0, instance), 0u);
  std::promise<int> connections;
  std::jthread serving([&] {
    int accepted = 0;
    for (;;) {
      int fd = -1;
      if (instance->Connect(nullptr, accepted == 0 ? Platform::kInfinite : 1000, {}, fd) != 0) {
        break;  // no second connection came
      }
      ++accepted;
      unsigned char command[4];
      unsigned char length[4];
      const std::uint32_t answer[2] = {0, static_cast<std::uint32_t>(::getpid())};
      const bool ok = ::recv(fd, command, sizeof command, MSG_WAITALL) == 4 &&
                      ::send(fd, answer, sizeof answer, MSG_NOSIGNAL) == sizeof answer &&
                      ::recv(fd, length, sizeof length, MSG_WAITALL) == 4;
      // The rest of the request has arrived: closing now leaves it unread.
      if (ok) {
        TestSupport::Eventually(
            [&] {
              int pending = 0;
              return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
            },
            std::chrono::seconds(2), std::chrono::milliseconds(10));
      }
      Platform::ClosePipe(fd);
    }
    connections.set_value(accepted);
  });
  CHVXPipeClientManager client(m_name, false);
  const ExInternalError failure = Catch<ExInternalError>([&] { Ask(client, L"/add once"); });
  EXPECT_EQ(failure.GetReason(), 5);
  EXPECT_EQ(connections.get_future().get(), 1) << "the request went on one connection only";
}

TEST_F(PipeClientTest, AnErrorAnswerIsRaisedWithTheServersTextAndTheConnectionStays) {
  ScriptedPipeServer server(
      m_name, [](int connection, const CHVXRequestBase& request) -> std::shared_ptr<CHVXRequestBase> {
        if (PathOf(request) != L"/refused") {
          return Echo(connection, request);
        }
        auto error = std::make_shared<CHVXResponseError>(L"Access denied: \"/refused\" is read-only.");
        error->m_detail = "SHOULD_CHANGE_PASSWORD";
        return error;
      });
  CHVXPipeClientManager client(m_name, false);
  const ExErrorResponse error = Catch<ExErrorResponse>([&] { Ask(client, L"/refused"); });
  EXPECT_EQ(error.GetMessage(), L"Access denied: \"/refused\" is read-only.");
  EXPECT_EQ(error.GetDetail(), "SHOULD_CHANGE_PASSWORD");
  EXPECT_STREQ(error.what(), "");
  EXPECT_EQ(Ask(client, L"/next"), L"/next");
  EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 0}));
  EXPECT_EQ(server.Handshakes().size(), 1u);
}

TEST_F(PipeClientTest, TheServerMayTakeTheForegroundOnlyWhenBothAllowIt) {
  ScriptedPipeServer server(m_name, Echo);
  for (const bool managerAllows : {true, false}) {
    for (const bool sendAllows : {true, false}) {
      SCOPED_TRACE(std::string(managerAllows ? "manager allows" : "manager never allows") +
                   (sendAllows ? ", send allows" : ", send does not"));
      m_desktop.desktop->foregroundGrants.clear();
      CHVXPipeClientManager client(m_name, managerAllows);
      Ask(client, L"/a", sendAllows);
      Ask(client, L"/b", sendAllows);
      const std::vector<std::uint32_t> expected(managerAllows && sendAllows ? 2 : 0,
                                                static_cast<std::uint32_t>(::getpid()));
      EXPECT_EQ(m_desktop.desktop->foregroundGrants, expected);
    }
  }
}

TEST_F(PipeClientTest, AConnectionCarriesItsCommandAndKeepsTheServersProcessId) {
  ScriptedPipeServer server(m_name, Echo);
  for (const std::uint32_t command : {4u, 1u, 0x01020304u}) {
    CHVXPipeClient connection(m_name, command);
    EXPECT_EQ(connection.GetServerProcessId(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(connection.IsUsable());
  }
  ASSERT_TRUE(server.WaitUntil([&] { return server.ClosedCountLocked() == 3; }));
  std::vector<std::uint32_t> commands;
  for (const auto& handshake : server.Handshakes()) {
    commands.push_back(handshake.command);
  }
  EXPECT_EQ(commands, (std::vector<std::uint32_t>{4u, 1u, 0x01020304u}));
}

TEST_F(PipeClientTest, AServerThatEndsBeforeItsWholeAnswerFailsTheConnection) {
  for (const std::size_t answered : {std::size_t{0}, std::size_t{3}, std::size_t{7}}) {
    SCOPED_TRACE(answered);
    CNamedPipeAcceptor server(m_name, 255, 4096);
    std::jthread serving([&] {
      server.Accept();
      char command[4];
      server.ReadFull(command, sizeof command);
      const char answer[8] = {};
      if (answered > 0) {
        server.Write(answer, answered);
      }
      server.Close();
    });
    const ExPipe failure = Catch<ExPipe>([&] { CHVXPipeClient connection(m_name, 0); });
    EXPECT_EQ(failure.GetReason(), ExPipe::kRead);
    EXPECT_EQ(failure.GetError(), 109u);
  }
}

// A server that answers the handshake and takes the request, then writes a well-formed answer one byte at
// a time, `pause` apart, until it is stopped: every read of the client gets a byte soon, the whole answer
// comes late.
class TricklingServer {
 public:
  TricklingServer(const std::wstring& name, std::chrono::milliseconds pause)
      : m_server(name, 255, 4096), m_thread([this, pause] { Serve(pause); }) {}
  ~TricklingServer() {
    m_stop.Open();
    m_server.Invalidate();
  }
  bool Stopped() const { return m_stopped; }

 private:
  void Serve(std::chrono::milliseconds pause) {
    try {
      m_server.Accept();
      char command[4];
      m_server.ReadFull(command, sizeof command);
      const std::uint32_t handshake[2] = {0, static_cast<std::uint32_t>(::getpid())};
      m_server.Write(handshake, sizeof handshake);
      ReadMessage(m_server);
      Common::MemoryWrite frame(4096);
      WriteMessage(PathAnswer(std::wstring(200, L'x')), frame);
      for (const unsigned char byte : frame.GetData()) {
        m_server.Write(&byte, 1);
        if (m_stop.WaitFor(pause)) {
          break;
        }
      }
    } catch (const std::exception&) {
      // Stopped, or the client went.
    }
    m_stopped = true;
  }

  CNamedPipeAcceptor m_server;
  IpcTest::Gate m_stop;
  std::atomic<bool> m_stopped{false};
  std::jthread m_thread;
};

TEST_F(PipeClientTest, ARequestsLimitEndsItsWholeExchangeHoweverTheAnswerTrickles) {
  TricklingServer server(m_name, std::chrono::milliseconds(20));
  // Each read waits at most a second, and each byte comes well within it: only the limit of the whole
  // exchange ends the wait.
  CHVXPipeClientManager client(m_name, false, std::chrono::seconds(1));
  const ExPipe failure =
      Catch<ExPipe>([&] { client.Send(PathRequest(L"filespace", L"/slow"), false, std::chrono::milliseconds(300)); });
  EXPECT_EQ(failure.GetReason(), ExPipe::kTimeout);
  EXPECT_EQ(failure.GetError(), 0u);
  EXPECT_FALSE(server.Stopped()) << "the server was still sending when the client gave up";
}

TEST_F(PipeClientTest, ARequestsLimitEndsAHandshakeThatNeverCompletes) {
  for (const std::size_t answered : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(answered);
    CNamedPipeAcceptor server(m_name, 255, 4096);
    IpcTest::Gate done;
    std::jthread serving([&] {
      try {
        server.Accept();
        char command[4];
        server.ReadFull(command, sizeof command);
        const char answer[8] = {};
        if (answered > 0) {
          server.Write(answer, answered);
        }
      } catch (const std::exception&) {
      }
      done.Wait();  // the connection stays open, unanswered
    });
    CHVXPipeClientManager client(m_name, false);
    const ExPipe failure =
        Catch<ExPipe>([&] { client.Send(PathRequest(L"filespace", L"/a"), false, std::chrono::milliseconds(300)); });
    EXPECT_EQ(failure.GetReason(), ExPipe::kTimeout);
    done.Open();
    server.Invalidate();
  }
}

TEST_F(PipeClientTest, CancelledRequestsEndAtOnceAndLaterOnesAreNotSent) {
  IpcTest::Gate release;
  ScriptedPipeServer server(m_name, [&release](int connection, const CHVXRequestBase& request) {
    release.Wait();  // the answer never comes before the test is over
    return Echo(connection, request);
  });
  CHVXPipeClientManager client(m_name, false);
  auto waiting = std::async(std::launch::async, [&] { return Ask(client, L"/held"); });
  ASSERT_TRUE(server.WaitUntil([&] { return server.RequestCountLocked() == 1; }));
  client.CancelRequests();
  EXPECT_THROW(waiting.get(), Common::ExInvalid);
  EXPECT_THROW(Ask(client, L"/later"), Common::ExInvalid);
  EXPECT_EQ(server.Handshakes().size(), 1u) << "nothing is sent once cancelled";
  release.Open();
}

// The other user's listener: the handshake probe, serving on `socketPath` as uid 65534.
std::unique_ptr<IpcTest::Child> ListenAsAnotherUser(const std::string& socketPath) {
  auto child =
      std::make_unique<IpcTest::Child>(TestSupport::AsAnotherUser({HVX_PIPE_PROBE_PATH, "handshake", socketPath}));
  EXPECT_EQ(child->ReadLine(), "ready");
  return child;
}

std::string SocketPathOf(const std::wstring& name, Platform::PipeScope scope) {
  std::wstring path;
  EXPECT_EQ(Platform::GetPipeSocketPath(name, path, scope), 0u);
  return Common::ToUtf8(path);
}

TEST_F(PipeClientTest, AServerOfAnotherUserIsSentNothing) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the server as another user";
  }
  // The other user listens in a folder it may write to; its socket is then moved under our pipe's name.
  const fs::path open = m_root.path() / "open";
  fs::create_directory(open);
  fs::permissions(m_root.path(), fs::perms(0711));
  fs::permissions(open, fs::perms::all);
  auto impostor = ListenAsAnotherUser((open / "s").string());
  ASSERT_EQ(::rename((open / "s").c_str(), SocketPathOf(m_name, Platform::PipeScope::kUser).c_str()), 0);

  CHVXPipeClientManager client(m_name, true);
  const ExPipe failure = Catch<ExPipe>([&] { Ask(client, L"/secret", true); });
  EXPECT_EQ(failure.GetReason(), ExPipe::kOpen);
  EXPECT_EQ(failure.GetError(), 5u);
  EXPECT_TRUE(m_desktop.desktop->foregroundGrants.empty());
  EXPECT_EQ(impostor->ReadAll(), "received 0\n");
}

// The server edition's service pipe is the machine's: its server must be root or the service's account,
// the owner of the service's folder. A listener of any other account is sent nothing, not even the
// command: the requests on this pipe carry an administrator's password.
TEST_F(PipeClientTest, TheServicePipeTalksOnlyToRootOrTheServicesAccount) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the service's folder lies in a folder of root's, and the server runs as another user";
  }
  const std::wstring service = GetQuillonPipeName();
  const fs::path folder = m_root.MachineFolder();
  fs::permissions(m_root.path(), fs::perms(0755));
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0755));
  const std::string socketPath = SocketPathOf(service, Platform::PipeScope::kMachine);
  CHVXPipeClientManager client(service, false);

  // Root's folder, a listener of another account.
  {
    const fs::path open = m_root.path() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    auto impostor = ListenAsAnotherUser((open / "s").string());
    ASSERT_EQ(::rename((open / "s").c_str(), socketPath.c_str()), 0);
    const ExPipe failure = Catch<ExPipe>([&] { Ask(client, L"/admin"); });
    EXPECT_EQ(failure.GetReason(), ExPipe::kOpen);
    EXPECT_EQ(failure.GetError(), 5u);
    EXPECT_EQ(impostor->ReadAll(), "received 0\n");
    fs::remove(socketPath);
  }

  // The folder given to the service's account: its listener is the service.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  {
    auto serviceProcess = ListenAsAnotherUser(socketPath);
    {
      CHVXPipeClient connection(service, 4);
      EXPECT_EQ(connection.GetServerProcessId(), static_cast<std::uint32_t>(serviceProcess->pid()));
    }
    EXPECT_EQ(serviceProcess->ReadAll(), "received 4\n");
  }

  // Root serves it too, and every user reaches it.
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  ScriptedPipeServer server(service, Echo);
  EXPECT_EQ(Ask(client, L"/admin"), L"/admin");
  struct stat st {};
  ASSERT_EQ(::stat(socketPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

}  // namespace
