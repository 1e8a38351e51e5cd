// The pipe server with a small dispatcher of the test's own, against the real
// pipe client and raw clients that misbehave: the handshake and its commands,
// requests and error answers, the notification hand-off, the stream exchange
// over a data pipe, the stop, and what a bad client may cost.
#include "ipc/server/PipeServer.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/MessageFraming.h"
#include "ipc/PipeClient.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/server/PipeErrorPresenter.h"
#include "ipc/tests/MemoryStreams.h"
#include "ipc/tests/TestSupport.h"
#include "platform/NamedPipe.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/Eventually.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/PrivateHives.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Event = CHVXReqLogEvent::Event;
using TestSupport::ExpectThrows;
using IsLoggedRequest = CHVXReqNoParams<PipeTag::IsLogged>;
using StreamDone = CHVXResNoResult<PipeTag::GetFileMethod>;

constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\HVXManager-tester@host";

// The bytes of a streamed file of `size` bytes.
std::string FileContent(std::int64_t size) {
  std::string content(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>('a' + i % 23);
  }
  return content;
}

// The owner's side of failures: a failure reads "told: " and its own text, except
// that "untellable" has no text; Present records the failure and deals with it
// when `deals` is set.
class TestPresenter final : public PipeErrorPresenter {
 public:
  std::wstring UserText(const std::exception& failure) override {
    if (std::string(failure.what()) == "untellable") {
      throw std::runtime_error("no text for it");
    }
    return L"told: " + Common::FromUtf8(failure.what());
  }
  bool Present(const std::runtime_error& failure) override {
    std::lock_guard lock(m_mutex);
    presented.emplace_back(failure.what());
    return deals;
  }
  std::vector<std::string> Presented() {
    std::lock_guard lock(m_mutex);
    return presented;
  }

  std::atomic<bool> deals{false};

 private:
  std::mutex m_mutex;
  std::vector<std::string> presented;  // guarded by m_mutex
};

// A dispatcher for tests: answers is-logged, streams a file, fails a can-sync
// request with a registry error, an add-mirror request with a failure that has
// no text and a remove-mirror request with a logic error, and holds an
// is-path-in-mirror request until released. Records what reaches it.
class TestDispatcher final : public CHVXPipeServer {
 public:
  TestDispatcher(std::wstring name, Timing timing, Limits limits,
                 std::shared_ptr<TestPresenter> presenter = std::make_shared<TestPresenter>())
      : CHVXPipeServer(std::move(name), presenter, timing, limits), presenter(std::move(presenter)) {}
  // As an owner must: no thread may be inside ProcessRequest once this part of
  // the object goes.
  ~TestDispatcher() override {
    Shutdown();
    Release();
    WaitUntil([this] { return m_inside == 0; });
  }

  std::wstring GetName() const override { return L"PipeServer"; }
  std::wstring GetInformation() const override { return GetPipeName(); }

  void Log(const Event& event) override {
    std::lock_guard lock(m_mutex);
    events.push_back(event);
    m_changed.notify_all();
  }

  void ProcessRequest(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                      CNamedPipeRW& connection) override {
    {
      std::lock_guard lock(m_mutex);
      requestConnections.push_back(&connection);
      ++m_inside;
      m_changed.notify_all();
    }
    struct Leave {
      TestDispatcher& self;
      ~Leave() {
        std::lock_guard lock(self.m_mutex);
        --self.m_inside;
        self.m_changed.notify_all();
      }
    } leave{*this};
    if (dynamic_cast<const IsLoggedRequest*>(&request) != nullptr) {
      answer = std::make_shared<CHVXResIsLogged>(true, L"member", L"7", L"org", L"Organization");
    } else if (const auto* stream = dynamic_cast<const CHVXReqGetFileStream*>(&request)) {
      StreamOverDataPipe(connection, [&](CNamedPipeRW& data) {
        const std::string content = FileContent(stream->m_size);
        data.Write(content.data(), content.size());
      });
      answer = std::make_shared<StreamDone>();
    } else if (dynamic_cast<const CHVXReqCanSync*>(&request) != nullptr) {
      throw ExRegistryError(ExRegistryError::OpenKey, 2, L"URL");
    } else if (dynamic_cast<const CHVXReqAddMirror*>(&request) != nullptr) {
      throw std::runtime_error("untellable");
    } else if (dynamic_cast<const CHVXReqRemoveMirror*>(&request) != nullptr) {
      throw std::logic_error("not a runtime error");
    } else if (dynamic_cast<const CHVXReqIsPathInMirror*>(&request) != nullptr) {
      std::unique_lock lock(m_mutex);
      ++held;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return released; });
    }
  }

  void OnNotificationConnection(std::shared_ptr<CNamedPipeAcceptor> connection) override {
    std::unique_lock lock(m_mutex);
    notifications.push_back(std::move(connection));
    m_changed.notify_all();
    if (holdNotificationThreads) {
      ++held;
      m_changed.wait(lock, [this] { return released; });
    }
  }
  void OnStopRequest() override {
    std::lock_guard lock(m_mutex);
    ++stopRequests;
    m_changed.notify_all();
  }
  // Recorded once the base has handled it.
  void OnError(const std::runtime_error& error) override {
    CHVXPipeServer::OnError(error);
    std::lock_guard lock(m_mutex);
    errors.push_back(Common::CloneException(error));
    m_changed.notify_all();
  }

  void Release() {
    std::lock_guard lock(m_mutex);
    released = true;
    m_changed.notify_all();
  }

  // Waits until `done` holds (checked under the lock), at most 20 s.
  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 20s, done);
  }
  template <class T>
  T Locked(const std::function<T()>& read) {
    std::lock_guard lock(m_mutex);
    return read();
  }

  const std::shared_ptr<TestPresenter> presenter;
  // Guarded by the lock (read with Locked or under WaitUntil).
  std::vector<Event> events;
  std::vector<const CNamedPipeRW*> requestConnections;
  std::vector<std::shared_ptr<CNamedPipeAcceptor>> notifications;
  std::vector<std::unique_ptr<Common::Exception>> errors;
  int stopRequests = 0;
  int held = 0;
  bool released = false;
  std::atomic<bool> holdNotificationThreads{false};  // each handing-over thread then waits for Release

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_inside = 0;  // guarded by m_mutex: threads inside ProcessRequest
};

// The threads of this process.
// The entries of a folder of /proc/self.
std::size_t EntryCount(const char* folder) {
  std::size_t count = 0;
  if (DIR* entries = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(entries)) {
      count += entry->d_name[0] != '.';
    }
    ::closedir(entries);
  }
  return count;
}

std::size_t ThreadCount() { return EntryCount("/proc/self/task"); }

// A client end of the pipe without the pipe layer's manners: bytes as the test
// gives them.
class RawClient {
 public:
  explicit RawClient(const std::wstring& name) { EXPECT_EQ(Platform::ConnectPipe(name, 5000, m_fd), 0u); }
  ~RawClient() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Send(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Reads `n` bytes, or what comes before the server closes the connection (at most 20 s).
  std::string Receive(std::size_t n) {
    std::string bytes;
    const timeval limit{20, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    while (bytes.size() < n) {
      const ssize_t got = ::recv(m_fd, buffer, std::min(sizeof buffer, n - bytes.size()), 0);
      if (got <= 0) {
        m_ended = got == 0;
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  // True once the server has closed the connection (the end of the data comes within 20 s).
  bool IsClosedByServer() {
    Receive(1 << 20);
    return m_ended;
  }
  void Close() {
    ::close(m_fd);
    m_fd = -1;
  }
  // True when the server has closed the connection already; does not wait.
  bool HasEnded() {
    char byte = 0;
    const ssize_t got = ::recv(m_fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int m_fd = -1;
  bool m_ended = false;  // the server's end of the data came
};

// The whole program runs on registry hives of its own.
[[maybe_unused]] ::testing::Environment* const kPrivateHives =
    ::testing::AddGlobalTestEnvironment(new TestSupport::PrivateHives);

std::string Word(std::uint32_t value) {
  return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                     static_cast<char>(value >> 24)};
}

class PipeServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (m_run.valid()) {
      Stop();
    }
  }

  void Start(CHVXPipeServer::Timing timing = {1000ms, 5000ms}, CHVXPipeServer::Limits limits = {}) {
    server = std::make_unique<TestDispatcher>(kPipeName, timing, limits);
    m_run = std::async(std::launch::async, [this] { return server->Run(); });
    // Listening once the socket file is there.
    std::wstring path;
    ASSERT_EQ(Platform::GetPipeSocketPath(kPipeName, path), 0u);
    ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(Common::ToUtf8(path)); }, 20s, 10ms));
  }

  // Sends command 1 and waits for Run to return; false when it did not within
  // `limit`.
  bool Stop(std::chrono::milliseconds limit = 20s) {
    CHVXPipeClient stop(kPipeName, 1);
    const bool returned = m_run.wait_for(limit) == std::future_status::ready;
    if (returned) {
      m_run.get();
    }
    return returned;
  }

  std::future<bool> RunFuture() { return std::move(m_run); }

  IpcTest::ScopedPipeRoot m_root;
  std::unique_ptr<TestDispatcher> server;

 private:
  std::future<bool> m_run;
};

TEST_F(PipeServerTest, IsLoggedIsAnsweredAndAPooledConnectionServesRequestsAfterAnyPause) {
  Start({400ms, 5000ms});
  CHVXPipeClientManager client(kPipeName, false);
  for (int i = 0; i < 2; ++i) {
    const auto answer = std::dynamic_pointer_cast<CHVXResIsLogged>(client.Send(IsLoggedRequest(), false));
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(answer->m_logged);
    EXPECT_EQ(answer->m_memberId, L"member");
    EXPECT_EQ(answer->m_orgTitle, L"Organization");
    // An idle connection of the pool is kept, however long past the client
    // time-out.
    std::this_thread::sleep_for(1000ms);
  }
  const auto connections = server->Locked<std::vector<const CNamedPipeRW*>>([&] { return server->requestConnections; });
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0], connections[1]);
}

TEST_F(PipeServerTest, AFailingRequestIsAnsweredWithItsUserTextLoggedAndTheConnectionGoesOn) {
  Start();
  CHVXPipeClientManager client(kPipeName, false);
  ExpectThrows<ExErrorResponse>(
      [&] { client.Send(CHVXReqCanSync(L"/home/u/folder"), false); },
      [](const ExErrorResponse& e) {
        EXPECT_EQ(e.GetMessage(),
                  L"told: " + Common::FromUtf8(ExRegistryError(ExRegistryError::OpenKey, 2, L"URL").what()));
      });
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(client.Send(IsLoggedRequest(), false)), nullptr);
  const auto connections = server->Locked<std::vector<const CNamedPipeRW*>>([&] { return server->requestConnections; });
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0], connections[1]);
  const std::vector<Event> events = server->Locked<std::vector<Event>>([&] { return server->events; });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].m_code, 68);
  EXPECT_EQ(events[0].m_level, Event::Error);
  EXPECT_NE(dynamic_cast<const ExRegistryError*>(events[0].GetException().get()), nullptr);
}

TEST_F(PipeServerTest, AFailureWhoseTextCannotBeMadeIsAnsweredWithTheTextOfWhatWentWrong) {
  Start();
  CHVXPipeClientManager client(kPipeName, false);
  ExpectThrows<ExErrorResponse>([&] { client.Send(CHVXReqAddMirror(L"/home/u/f", 1), false); },
                                [](const ExErrorResponse& e) { EXPECT_EQ(e.GetMessage(), L"told: no text for it"); });
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(client.Send(IsLoggedRequest(), false)), nullptr);
}

TEST_F(PipeServerTest, AHandlerFailureThatIsNotARuntimeErrorEndsTheConnection) {
  Start();
  CHVXPipeClient client(kPipeName, 0);
  EXPECT_THROW(client.Exchange(CHVXReqRemoveMirror()), ExInternalError);
  // The server goes on with others.
  CHVXPipeClientManager other(kPipeName, false);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(other.Send(IsLoggedRequest(), false)), nullptr);
}

TEST_F(PipeServerTest, ANotificationConnectionIsHandedOverAndCarriesARefresh) {
  Start();
  CHVXPipeClient listener(kPipeName, 2);
  EXPECT_EQ(listener.GetServerProcessId(), static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(server->WaitUntil([&] { return server->notifications.size() == 1; }));
  const std::shared_ptr<CNamedPipeAcceptor> connection =
      server->Locked<std::shared_ptr<CNamedPipeAcceptor>>([&] { return server->notifications[0]; });
  // Whoever took the connection knows the process at its other end.
  const std::optional<CNamedPipeRW::Peer> peer = connection->GetPeer();
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->processId, ::getpid());
  EXPECT_EQ(peer->userId, ::geteuid());
  WriteMessage(CHVXReqNotifyRefresh(), *connection);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXReqNotifyRefresh>(listener.ReadResponse()), nullptr);
  // The server keeps no hold on it: command 1 leaves it open.
  EXPECT_TRUE(Stop());
  WriteMessage(CHVXReqNotifyRefresh(), *connection);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXReqNotifyRefresh>(listener.ReadResponse()), nullptr);
}

TEST_F(PipeServerTest, AStreamRequestGivesTheBeginAnswerTheBytesOverADataPipeAndTheFinalAnswer) {
  Start();
  CHVXPipeClient client(kPipeName, 0);
  const std::int64_t size = 1024 * 1024 + 7;
  const auto begin = std::dynamic_pointer_cast<CHVXResGetFileStreamBegin>(
      client.Exchange(CHVXReqGetFileStream(L"12", L"/a/b.docx", size)));
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ(begin->m_pipeName.rfind(L"\\\\.\\pipe\\HVXDataPipe", 0), 0u) << Common::ToUtf8(begin->m_pipeName);
  CNamedPipeConnector data(begin->m_pipeName);
  std::string received;
  char buffer[65536];
  while (const std::size_t n = data.Read(buffer, sizeof buffer)) {
    received.append(buffer, n);
  }
  EXPECT_EQ(received.size(), static_cast<std::size_t>(size));
  EXPECT_TRUE(received == FileContent(size));
  EXPECT_NE(std::dynamic_pointer_cast<StreamDone>(client.ReadResponse()), nullptr);
  // The connection serves the next request.
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(client.Exchange(IsLoggedRequest())), nullptr);
}

TEST_F(PipeServerTest, AClientThatDoesNotTakeTheDataGetsAnErrorAnswerAfterTheTimeOut) {
  Start();
  // One client never opens the data pipe; the other opens it and reads nothing
  // of a file far larger than what the connection holds.
  for (const bool opens : {false, true}) {
    CHVXPipeClient client(kPipeName, 0);
    const auto begin = std::dynamic_pointer_cast<CHVXResGetFileStreamBegin>(
        client.Exchange(CHVXReqGetFileStream(L"12", L"/a", 32 * 1024 * 1024)));
    ASSERT_NE(begin, nullptr);
    std::unique_ptr<CNamedPipeConnector> data;
    if (opens) {
      data = std::make_unique<CNamedPipeConnector>(begin->m_pipeName);
    }
    const auto error = std::dynamic_pointer_cast<CHVXResponseError>(client.ReadResponse());
    ASSERT_NE(error, nullptr) << "opens: " << opens;
    EXPECT_EQ(error->m_message, L"told: " + Common::FromUtf8(ExPipe(ExPipe::kTimeout, 0).what()));
    // The connection serves the next request.
    EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(client.Exchange(IsLoggedRequest())), nullptr);
  }
}

TEST_F(PipeServerTest, Command1ClosesEveryConnectionAndEndsRunWithinFiveSeconds) {
  Start();
  CHVXPipeClientManager client(kPipeName, false);
  client.Send(IsLoggedRequest(),
              false);                    // an idle request connection, left in the pool
  CHVXPipeClient waiting(kPipeName, 0);  // a request connection whose first request has not come
  EXPECT_TRUE(Stop(5s));
  // Both connections were closed by the server.
  EXPECT_ANY_THROW(waiting.Exchange(IsLoggedRequest()));
  EXPECT_ANY_THROW(client.GetPool().Acquire()->Exchange(IsLoggedRequest()));
}

TEST_F(PipeServerTest, ShutdownWaitsForABusyConnectionThreadOnlyItsTimeAndKillsNothing) {
  Start({1000ms, 300ms});
  auto busy = std::async(std::launch::async, [] {
    CHVXPipeClient client(kPipeName, 0);
    try {
      client.Exchange(CHVXReqIsPathInMirror(L"/x"));
    } catch (const std::exception&) {
    }
  });
  ASSERT_TRUE(server->WaitUntil([&] { return server->held == 1; }));
  EXPECT_TRUE(Stop());
  const std::vector<Event> events = server->Locked<std::vector<Event>>([&] { return server->events; });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].m_level, Event::Warning);
  EXPECT_NE(events[0].m_text.find(L"pipe connection thread(s) still running"), std::wstring::npos);
  // The thread goes on and ends by itself once its request is done; the
  // server's end waits for it.
  server->Release();
  busy.get();
  server.reset();
}

TEST_F(PipeServerTest, StopRequestsAndProbesAreAnsweredWithTheProcessId) {
  Start();
  CHVXPipeClient probe(kPipeName, 4);
  EXPECT_EQ(probe.GetServerProcessId(), static_cast<std::uint32_t>(::getpid()));
  CHVXPipeClient stopRequest(kPipeName, 3);
  EXPECT_EQ(stopRequest.GetServerProcessId(), static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(server->WaitUntil([&] { return server->stopRequests == 1; }));
  // A probe is answered and nothing more: the server keeps serving.
  CHVXPipeClientManager client(kPipeName, false);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(client.Send(IsLoggedRequest(), false)), nullptr);
  EXPECT_TRUE(server->Locked<bool>([&] { return server->errors.empty() && server->events.empty(); }));
}

TEST_F(PipeServerTest, HandshakeFailuresGoToOnErrorAndAreLoggedWithoutAMainWindow) {
  Start({300ms, 5000ms});
  RawClient gone(kPipeName);
  gone.Close();                 // before its command: the answer cannot be written
  RawClient silent(kPipeName);  // says nothing: the command's time runs out
  ASSERT_TRUE(server->WaitUntil([&] { return server->errors.size() == 2 && server->events.size() == 2; }));
  std::vector<int> reasons;
  for (const auto& error : server->Locked<std::vector<const Common::Exception*>>([&] {
         std::vector<const Common::Exception*> all;
         for (const auto& e : server->errors) all.push_back(e.get());
         return all;
       })) {
    const auto* pipe = dynamic_cast<const ExPipe*>(error);
    ASSERT_NE(pipe, nullptr);
    reasons.push_back(pipe->GetReason());
    if (pipe->GetReason() == ExPipe::kWrite) {
      EXPECT_TRUE(pipe->GetError() == 109 || pipe->GetError() == 232) << pipe->GetError();
    }
  }
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons, (std::vector<int>{ExPipe::kWrite, ExPipe::kTimeout}));
  for (const Event& event : server->Locked<std::vector<Event>>([&] { return server->events; })) {
    EXPECT_EQ(event.m_code, 68);
  }
}

TEST_F(PipeServerTest, FailuresGoToThePresenterAndWhatItDealsWithIsNotLogged) {
  Start();
  server->presenter->deals = true;  // before any client
  RawClient gone(kPipeName);
  gone.Close();
  ASSERT_TRUE(server->WaitUntil([&] { return server->errors.size() == 1; }));
  EXPECT_EQ(server->presenter->Presented().size(), 1u);
  EXPECT_TRUE(server->Locked<bool>([&] { return server->events.empty(); }));

  server->presenter->deals = false;
  server->OnError(std::runtime_error("not one of ours"));  // left to the server, but no failure of the system
  EXPECT_TRUE(server->Locked<bool>([&] { return server->events.empty(); }));
  server->OnError(ExPipe(ExPipe::kTimeout, 0));
  EXPECT_EQ(server->Locked<std::size_t>([&] { return server->events.size(); }), 1u);
  EXPECT_EQ(server->presenter->Presented().size(), 3u);
}

TEST_F(PipeServerTest, AClientOfAnotherUserIsRefusedAndTheServerGoesOn) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the client as another user";
  }
  Start();
  std::wstring path;
  ASSERT_EQ(Platform::GetPipeSocketPath(kPipeName, path), 0u);
  std::vector<std::wstring> logged;
  std::mutex loggedMutex;
  auto previous = SetNamedPipeLog([&](const std::wstring& line) {
    std::lock_guard lock(loggedMutex);
    logged.push_back(line);
  });
  // The other user's client is closed before it hears anything.
  EXPECT_EQ(IpcTest::RawConnectAsAnotherUser(m_root, HVX_PIPE_PROBE_PATH, Common::ToUtf8(path)), "closed\n");
  CHVXPipeClientManager client(kPipeName, false);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(client.Send(IsLoggedRequest(), false)), nullptr);
  SetNamedPipeLog(previous);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(L"user 65534"), std::wstring::npos) << Common::ToUtf8(logged[0]);
  EXPECT_TRUE(server->Locked<bool>([&] { return server->requestConnections.size() == 1; }));
}

TEST_F(PipeServerTest, ADataPipeRefusesAClientOfAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the client as another user";
  }
  Start({20s, 5s});  // time enough to start the other user's client
  CHVXPipeClient client(kPipeName, 0);
  const auto begin =
      std::dynamic_pointer_cast<CHVXResGetFileStreamBegin>(client.Exchange(CHVXReqGetFileStream(L"1", L"/a", 5000)));
  ASSERT_NE(begin, nullptr);
  std::wstring path;
  ASSERT_EQ(Platform::GetPipeSocketPath(begin->m_pipeName, path), 0u);
  auto previous = SetNamedPipeLog([](const std::wstring&) {});
  EXPECT_EQ(IpcTest::RawConnectAsAnotherUser(m_root, HVX_PIPE_PROBE_PATH, Common::ToUtf8(path)), "closed\n");
  SetNamedPipeLog(previous);
  // The bytes still go to the client of our own.
  CNamedPipeConnector data(begin->m_pipeName);
  std::string received(5000, '\0');
  EXPECT_TRUE(data.ReadFull(received.data(), received.size()));
  EXPECT_TRUE(received == FileContent(5000));
  EXPECT_NE(std::dynamic_pointer_cast<StreamDone>(client.ReadResponse()), nullptr);
}

TEST_F(PipeServerTest, TwoHundredMisbehavingClientsCostAThreadEachForAtMostTheTimeOut) {
  Start({1000ms, 5000ms});
  {
    // Warm up: the first client's thread leaves what the process keeps for
    // later threads.
    CHVXPipeClientManager client(kPipeName, false);
    client.Send(IsLoggedRequest(), false);
  }
  std::this_thread::sleep_for(200ms);
  const std::size_t idle = ThreadCount();

  const std::string handshake = Word(0);
  const std::vector<std::string> misdeeds = {
      "",                                                  // nothing at all
      std::string("\0\0", 2),                              // half a command
      handshake,                                           // a handshake, then silence
      handshake + Word(0xFFFFFFFFu),                       // a length beyond any message
      handshake + Word(200u * 1024 * 1024) + "22 serial",  // hundreds of MiB claimed, a few bytes sent
      handshake + Word(20) + std::string(20, '\x7f'),      // a message that is no archive
      handshake + Word(0),                                 // an empty message
      handshake + std::string("\x10\0\0", 3),              // a length cut short
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<RawClient>(kPipeName));
    clients.back()->Send(misdeeds[i % misdeeds.size()]);
  }
  {
    // Meanwhile a good client is served.
    CHVXPipeClientManager good(kPipeName, false);
    EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(good.Send(IsLoggedRequest(), false)), nullptr);
  }

  // Every misbehaving client's thread ends within the time-out, though the
  // clients stay connected.
  EXPECT_TRUE(TestSupport::Eventually([&] { return ThreadCount() <= idle; }, 30s, 100ms));

  CHVXPipeClientManager afterwards(kPipeName, false);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(afterwards.Send(IsLoggedRequest(), false)), nullptr);
  clients.clear();
}

std::string Framed(const CHVXRequestBase& request) {
  IpcTesting::MemoryWriter message;
  WriteMessage(request, message);
  return message.Data();
}

// Reads one framed answer from a raw connection; false when the server closed it instead.
bool ReceiveAnswer(RawClient& client) {
  const std::string length = client.Receive(4);
  if (length.size() != 4) {
    return false;
  }
  const std::uint32_t size = static_cast<unsigned char>(length[0]) | static_cast<unsigned char>(length[1]) << 8 |
                             static_cast<unsigned char>(length[2]) << 16 |
                             static_cast<std::uint32_t>(static_cast<unsigned char>(length[3])) << 24;
  return client.Receive(size).size() == size;
}

// The rest of a message must follow within the client time-out of its first byte: bytes that each come
// well within the time-out of the one before do not stretch it.
TEST_F(PipeServerTest, AMessageSentAByteAtATimeIsCutOnceTheTimeOutFromItsFirstByteHasPassed) {
  Start({1000ms, 5000ms});
  RawClient client(kPipeName);
  client.Send(Word(0));
  ASSERT_EQ(client.Receive(8).size(), 8u);
  const std::string frame = Framed(IsLoggedRequest());
  ASSERT_GT(frame.size(), 30u);  // a byte every 100 ms: three times the time-out for the whole frame
  std::size_t sent = 0;
  for (; sent < frame.size() && !client.HasEnded(); ++sent) {
    client.Send(frame.substr(sent, 1));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(sent, frame.size());
  EXPECT_TRUE(client.IsClosedByServer());
}

// A raw request connection whose request the dispatcher holds (a path-state request) until released.
std::unique_ptr<RawClient> BusyConnection() {
  auto client = std::make_unique<RawClient>(kPipeName);
  client->Send(Word(0) + Framed(CHVXReqIsPathInMirror(L"/x")));
  EXPECT_EQ(client->Receive(8).size(), 8u);
  return client;
}

// A raw request connection that has done its handshake and sent one request, whose answer it has read.
std::unique_ptr<RawClient> AnsweredConnection() {
  auto client = std::make_unique<RawClient>(kPipeName);
  client->Send(Word(0));
  EXPECT_EQ(client->Receive(8).size(), 8u);
  client->Send(Framed(IsLoggedRequest()));
  EXPECT_TRUE(ReceiveAnswer(*client));
  return client;
}

TEST_F(PipeServerTest, AConnectionLeftIdleAfterAnAnswerIsClosedAfterTheIdleTimeAndThePoolOpensANewOne) {
  Start({5000ms, 5000ms}, {.idle = 300ms});
  std::unique_ptr<RawClient> idle = AnsweredConnection();
  EXPECT_TRUE(idle->IsClosedByServer());

  // A pool's connection closed meanwhile: its next request goes on a new one.
  CHVXPipeClientManager client(kPipeName, false);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(client.Send(IsLoggedRequest(), false)), nullptr);
  std::this_thread::sleep_for(600ms);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(client.Send(IsLoggedRequest(), false)), nullptr);
  const auto connections = server->Locked<std::vector<const CNamedPipeRW*>>([&] { return server->requestConnections; });
  ASSERT_EQ(connections.size(), 3u);
  EXPECT_NE(connections[1], connections[2]);
  EXPECT_TRUE(server->Locked<bool>([&] { return server->errors.empty(); }));
}

std::size_t DescriptorCount() { return EntryCount("/proc/self/fd"); }

// A connection thread waits for its client on the socket alone: an idle connection costs the server its
// socket and its cancel event, and no wake-up event or wait set of its thread besides.
TEST_F(PipeServerTest, AnIdleConnectionHoldsOnlyItsSocketAndItsCancelEvent) {
  Start({5000ms, 5000ms});
  // Counted once a client has been served: by then the accept loop has made what it keeps while it waits
  // for the next client (a server just started may not have yet).
  const auto first = AnsweredConnection();
  const std::size_t before = DescriptorCount();
  constexpr std::size_t kConnections = 20;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (std::size_t i = 0; i < kConnections; ++i) {
    idle.push_back(AnsweredConnection());
  }
  // Each: its client's socket in this process, the server's socket and the cancel event. A descriptor
  // another thread of the process holds for a moment (a test's leftover ending) may still be counted: the
  // count is read until it settles, which a cost of one more descriptor per connection never does.
  const std::size_t limit = before + kConnections * 3;
  EXPECT_TRUE(TestSupport::Eventually([&] { return DescriptorCount() <= limit; }, 2s))
      << DescriptorCount() << " descriptors, at most " << limit << " expected";
}

TEST_F(PipeServerTest, AtTheConnectionLimitTheLongestIdleConnectionMakesRoomAndABusyOneIsNeverClosed) {
  Start({20000ms, 5000ms}, {.idle = 60000ms, .connections = 3});
  // The oldest connection is busy with a request that is held; two wait idle after an answer.
  std::unique_ptr<RawClient> busy = BusyConnection();
  ASSERT_TRUE(server->WaitUntil([&] { return server->held == 1; }));
  std::unique_ptr<RawClient> older = AnsweredConnection();
  std::unique_ptr<RawClient> newer = AnsweredConnection();

  // A fourth client is served in place of the connection idle for longest.
  CHVXPipeClientManager client(kPipeName, false);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(client.Send(IsLoggedRequest(), false)), nullptr);
  EXPECT_TRUE(older->IsClosedByServer());

  // The busy connection goes on once its request is done.
  server->Release();
  busy->Send(Framed(IsLoggedRequest()));
  EXPECT_TRUE(ReceiveAnswer(*busy));
}

// A connection whose next request is already in its socket, but whose thread has not read it yet (slow to
// be scheduled), is not idle: a newer client does not take its place, and the request is answered.
TEST_F(PipeServerTest, AConnectionWhoseNextRequestWaitsUnreadIsNeverClosedToMakeRoom) {
  Start({20000ms, 5000ms}, {.idle = 60000ms, .connections = 1});
  // The connection thread stops where it counts as idle before its second request.
  std::mutex mutex;
  std::condition_variable changed;
  int idleWaits = 0;
  bool frozen = false;
  bool thawed = false;
  const CHVXPipeServer::ScopedIdleHookForTest hook([&] {
    std::unique_lock lock(mutex);
    if (++idleWaits != 2) {
      return;
    }
    frozen = true;
    changed.notify_all();
    changed.wait(lock, [&] { return thawed; });
  });
  auto thaw = [&] {
    std::lock_guard lock(mutex);
    thawed = true;
    changed.notify_all();
  };
  // The server ends before the hook goes, however the test ends: no connection thread calls it afterwards.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } endServerFirst{[&] {
    thaw();
    std::future<bool> run = RunFuture();
    server->Shutdown();
    if (run.valid()) {
      run.wait();
    }
  }};
  std::unique_ptr<RawClient> pooled = AnsweredConnection();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return frozen; }));
  }
  pooled->Send(Framed(IsLoggedRequest()));

  // The newer client finds the one connection busy and is refused.
  RawClient newer(kPipeName);
  newer.Send(Word(0));
  const std::size_t handshake = newer.Receive(8).size();
  thaw();
  EXPECT_EQ(handshake, 0u);
  EXPECT_TRUE(ReceiveAnswer(*pooled));
}

// The pool of a shell extension across a flood of idle connections: each one that makes room for a newer
// client is one the pool's next request finds closed before sending, so every request is answered.
TEST_F(PipeServerTest, APooledClientIsAnsweredEveryTimeWhileNewerClientsTakeTheRoomOfIdleConnections) {
  Start({20000ms, 5000ms}, {.idle = 60000ms, .connections = 4});
  CHVXPipeClientManager pooled(kPipeName, false);
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 50; ++i) {
    ASSERT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(pooled.Send(IsLoggedRequest(), false)), nullptr) << i;
    // More newer clients than the server serves: the pool's idle connection is among those that go.
    for (int j = 0; j < 5; ++j) {
      flood.push_back(std::make_unique<RawClient>(kPipeName));
      flood.back()->Send(Word(0));
      EXPECT_EQ(flood.back()->Receive(8).size(), 8u);
    }
  }
}

TEST_F(PipeServerTest, WhenEveryServedConnectionIsBusyTheNewestClientIsRefused) {
  Start({20000ms, 5000ms}, {.idle = 60000ms, .connections = 2});
  std::unique_ptr<RawClient> busy[] = {BusyConnection(), BusyConnection()};
  ASSERT_TRUE(server->WaitUntil([&] { return server->held == 2; }));
  EXPECT_THROW(CHVXPipeClient(kPipeName, 0), ExPipe);
  server->Release();
  // Once they are done and wait for their clients again, clients are served again.
  std::shared_ptr<CHVXRequestBase> answer;
  TestSupport::Eventually(
      [&] {
        try {
          CHVXPipeClientManager client(kPipeName, false);
          answer = client.Send(IsLoggedRequest(), false);
        } catch (const ExPipe&) {
          // came before a connection went back to waiting for its client
        }
        return answer != nullptr;
      },
      20s, 10ms);
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResIsLogged>(answer), nullptr);
}

// Notification connections are served too: they count toward the limit, and when no request connection
// is idle the oldest one the owner holds makes room (closed and invalidated, so the owner drops it). One
// the owner let go no longer counts.
TEST_F(PipeServerTest, NotificationConnectionsCountTowardTheLimitAndTheOldestMakesRoom) {
  Start({20000ms, 5000ms}, {.idle = 60000ms, .connections = 3});
  std::vector<std::unique_ptr<RawClient>> listeners;
  for (std::size_t i = 0; i < 3; ++i) {
    listeners.push_back(std::make_unique<RawClient>(kPipeName));
    listeners.back()->Send(Word(2));
    EXPECT_EQ(listeners.back()->Receive(8).size(), 8u);
    ASSERT_TRUE(server->WaitUntil([&] { return server->notifications.size() == i + 1; }));
  }

  std::unique_ptr<RawClient> first = AnsweredConnection();
  EXPECT_TRUE(listeners[0]->IsClosedByServer());
  std::shared_ptr<CNamedPipeAcceptor> third;
  server->Locked<bool>([&] {
    EXPECT_FALSE(server->notifications[0]->IsValid());
    EXPECT_TRUE(server->notifications[1]->IsValid());
    EXPECT_TRUE(server->notifications[2]->IsValid());
    third = server->notifications[2];
    // The owner drops the invalidated one and lets the second go.
    server->notifications.erase(server->notifications.begin(), server->notifications.begin() + 2);
    return true;
  });

  // Room for one more client: neither the idle request connection nor the third listener is closed.
  std::unique_ptr<RawClient> another = AnsweredConnection();
  first->Send(Framed(IsLoggedRequest()));
  EXPECT_TRUE(ReceiveAnswer(*first));
  WriteMessage(CHVXReqNotifyRefresh(), *third);
  EXPECT_TRUE(ReceiveAnswer(*listeners[2]));
}

// A thread that has handed its notification connection over may take a while to end: meanwhile the
// connection counts once, so that no other connection is closed to make room.
TEST_F(PipeServerTest, AHandedOverConnectionCountsOnceWhileItsThreadEnds) {
  Start({20000ms, 5000ms}, {.idle = 60000ms, .connections = 2});
  server->holdNotificationThreads = true;
  RawClient listener(kPipeName);
  listener.Send(Word(2));
  EXPECT_EQ(listener.Receive(8).size(), 8u);
  ASSERT_TRUE(server->WaitUntil([&] { return server->held == 1; }));

  std::unique_ptr<RawClient> client = AnsweredConnection();
  EXPECT_FALSE(listener.HasEnded());
  EXPECT_TRUE(server->Locked<bool>([&] { return server->notifications[0]->IsValid(); }));
  server->Release();
  WriteMessage(CHVXReqNotifyRefresh(),
               *server->Locked<std::shared_ptr<CNamedPipeAcceptor>>([&] { return server->notifications[0]; }));
  EXPECT_TRUE(ReceiveAnswer(listener));
}

// A notification connection whose thread has taken its command from the socket but not yet begun to work
// on it still looks idle: a newer client may take its room then. It must not be handed over afterwards as
// well, or each such race lets one connection more stay open than the limit allows, until the
// descriptors run out under a flood of clients.
TEST_F(PipeServerTest, ANotificationConnectionClosedToMakeRoomWhileTakingItsCommandIsNotHandedOver) {
  Start({20000ms, 5000ms}, {.idle = 60000ms, .connections = 1});
  // The first thread to take a command (the listener's) stops right after taking it.
  std::mutex mutex;
  std::condition_variable changed;
  int taken = 0;
  bool frozen = false;
  bool thawed = false;
  const CHVXPipeServer::ScopedTakenHookForTest hook([&] {
    std::unique_lock lock(mutex);
    if (++taken != 1) {
      return;
    }
    frozen = true;
    changed.notify_all();
    changed.wait(lock, [&] { return thawed; });
  });
  auto thaw = [&] {
    std::lock_guard lock(mutex);
    thawed = true;
    changed.notify_all();
  };
  // The server ends before the hook goes, however the test ends: no connection thread calls it afterwards.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } endServerFirst{[&] {
    thaw();
    std::future<bool> run = RunFuture();
    server->Shutdown();
    if (run.valid()) {
      run.wait();
    }
  }};
  RawClient listener(kPipeName);
  listener.Send(Word(2));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return frozen; }));
  }

  // The one room goes to a newer client, which is served.
  RawClient newer(kPipeName);
  newer.Send(Word(0) + Framed(IsLoggedRequest()));
  ASSERT_EQ(newer.Receive(8).size(), 8u);
  EXPECT_TRUE(ReceiveAnswer(newer));

  // The listener gets its handshake and then the end, and the owner never holds its connection.
  thaw();
  EXPECT_EQ(listener.Receive(8).size(), 8u);
  EXPECT_TRUE(listener.IsClosedByServer());
  EXPECT_TRUE(server->Locked<bool>([&] { return server->notifications.empty(); }));
}

// The socket folder taken from the server: no further instance of the pipe can be made, and the server
// says that it no longer serves instead of looking like a normal stop.
TEST_F(PipeServerTest, AnAcceptLoopThatCannotGoOnEndsRunWithFalseAfterOnError) {
  Start();
  std::wstring socket;
  ASSERT_EQ(Platform::GetPipeSocketPath(kPipeName, socket), 0u);
  ASSERT_EQ(::chown(m_root.SocketFolder().c_str(), TestSupport::kAnotherUser, TestSupport::kAnotherUser), 0);
  // A client that reaches the socket all the same (the pipe layer refuses the folder now) wakes the loop.
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  Common::ToUtf8(socket).copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::future<bool> run = RunFuture();
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(run.get());
  ASSERT_TRUE(server->WaitUntil([&] { return !server->errors.empty(); }));
  const auto* failure =
      server->Locked<const ExPipe*>([&] { return dynamic_cast<const ExPipe*>(server->errors[0].get()); });
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->GetReason(), ExPipe::kCreateInstance);
  EXPECT_EQ(failure->GetError(), 5u);
  ::close(client);
  ::chown(m_root.SocketFolder().c_str(), ::geteuid(), ::getegid());
}

}  // namespace
