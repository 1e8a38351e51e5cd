#include "ipc/server/PipeServer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/CrashCallStack.h"
#include "common/Exception.h"
#include "ipc/MessageFraming.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/ResponseError.h"
#include "platform/Account.h"
#include "platform/DescriptorLimit.h"
#include "platform/SystemError.h"
#include "platform/ThreadName.h"

namespace {

using Clock = std::chrono::steady_clock;
using Duration = CNamedPipeRW::Duration;

constexpr DWORD kMaxInstances = 255;
constexpr DWORD kBufferBytes = 4096;
constexpr DWORD kSystemBufferBytes = 0;
// Out of descriptors or memory, the accept loop waits this long before it tries again, so that it does
// not spin while connections end.
constexpr auto kExhaustionPause = std::chrono::milliseconds(100);
// What a connection holds: its socket, its cancel event, its thread's wake-up event and wait set.
constexpr std::size_t kDescriptorsPerConnection = 4;
// The descriptors left to the rest of the program (logs, databases, the service's connections, folder
// watches, data pipes).
constexpr std::size_t kDescriptorsKeptForTheProgram = 256;
constexpr std::size_t kFewestConnections = 16;
constexpr std::size_t kMostConnections = 1024;

constexpr std::uint32_t kRequestConnection = 0;
constexpr std::uint32_t kStop = 1;
constexpr std::uint32_t kNotificationConnection = 2;
constexpr std::uint32_t kStopRequest = 3;

void PutLittleEndian(std::uint32_t value, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

std::uint32_t GetLittleEndian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::atomic<const std::function<void()>*> g_idleHookForTest{nullptr};
std::atomic<const std::function<void()>*> g_takenHookForTest{nullptr};

}  // namespace

CHVXPipeServer::ScopedIdleHookForTest::ScopedIdleHookForTest(std::function<void()> hook) : m_hook(std::move(hook)) {
  g_idleHookForTest.store(&m_hook);
}

CHVXPipeServer::ScopedIdleHookForTest::~ScopedIdleHookForTest() { g_idleHookForTest.store(nullptr); }

CHVXPipeServer::ScopedTakenHookForTest::ScopedTakenHookForTest(std::function<void()> hook) : m_hook(std::move(hook)) {
  g_takenHookForTest.store(&m_hook);
}

CHVXPipeServer::ScopedTakenHookForTest::~ScopedTakenHookForTest() { g_takenHookForTest.store(nullptr); }

// Reads the messages of one connection within the client time limits: the first byte of a message may
// take its own time (none while an idle connection waits for its next request), the rest must follow
// within the limit of that first byte.
class CHVXPipeServer::FrameReader final : public Common::IRead {
 public:
  // While the first byte of a message is awaited, the connection counts as idle in `idleSince`.
  FrameReader(CNamedPipeRW& connection, IdleSince& idleSince) : m_connection(connection), m_idleSince(idleSince) {}

  // The connection's part of an exchange is done but for writing its answer: from now on it counts as
  // idle. Before the answer goes out, not after: a client that has its answer may at once start a newer
  // connection, which finds this one idle even while its thread waits to be scheduled again. Closing it
  // to make room then only ends its input; the answer still goes out.
  void BeginIdle() {
    if (m_idleSince.load(std::memory_order_relaxed) == kBusy) {
      m_idleSince.store(std::max<Clock::rep>(Clock::now().time_since_epoch().count(), kBusy + 1),
                        std::memory_order_relaxed);
      m_idleHookDue = true;
    }
  }

  // The next bytes, all of them, must come within `limit` from now. The clock is read once a read has to
  // wait for them: until then the bytes had arrived, and no time passed waiting for the client.
  void ExpectWithin(Duration limit) {
    m_started = true;
    m_restLimit = limit;
    m_deadline.reset();
  }
  // The next message: its first byte within `firstByte` (kInfiniteTimeout: no limit), the rest within
  // `rest` of it.
  void ExpectMessage(Duration firstByte, Duration rest) {
    m_started = false;
    m_firstByte = firstByte;
    m_rest = rest;
  }

  std::size_t Read(void* buffer, std::size_t n) override {
    if (m_started && m_connection.ReadAheadBytes() > 0) {
      return m_connection.Read(buffer, n);  // bytes that have arrived: nothing to wait for
    }
    Duration limit = m_firstByte;
    if (m_started) {
      const Clock::time_point now = Clock::now();
      if (!m_deadline) {
        m_deadline = now + m_restLimit;
      }
      limit = std::chrono::ceil<Duration>(*m_deadline - now);
      if (limit <= Duration::zero()) {
        throw ExPipe(ExPipe::kTimeout, 0);
      }
    }
    if (!m_started) {
      BeginIdle();
      if (std::exchange(m_idleHookDue, false)) {
        if (const std::function<void()>* hook = g_idleHookForTest.load(std::memory_order_acquire)) {
          (*hook)();
        }
      }
    }
    m_connection.SetReadTimeout(limit);
    const std::size_t got = m_connection.Read(buffer, n);
    if (!m_started && got > 0) {
      if (const std::function<void()>* hook = g_takenHookForTest.load(std::memory_order_acquire)) {
        (*hook)();
      }
      m_idleSince.store(kBusy, std::memory_order_relaxed);
      ExpectWithin(m_rest);
    }
    return got;
  }
  void Seek(std::uint64_t) override { throw std::runtime_error("You must not call this"); }

 private:
  CNamedPipeRW& m_connection;
  IdleSince& m_idleSince;
  bool m_idleHookDue = false;  // began to count as idle, and has not read since
  bool m_started = false;
  Duration m_restLimit = CNamedPipeRW::kInfiniteTimeout;
  std::optional<Clock::time_point> m_deadline;  // set by the first read that waits for the rest
  Duration m_firstByte = CNamedPipeRW::kInfiniteTimeout;
  Duration m_rest = CNamedPipeRW::kInfiniteTimeout;
};

CHVXPipeServer::CHVXPipeServer(std::wstring pipeName, std::shared_ptr<PipeErrorPresenter> errors)
    : CHVXPipeServer(std::move(pipeName), std::move(errors), Timing{}, Limits{}) {}

CHVXPipeServer::CHVXPipeServer(std::wstring pipeName, std::shared_ptr<PipeErrorPresenter> errors, Timing timing)
    : CHVXPipeServer(std::move(pipeName), std::move(errors), timing, Limits{}) {}

CHVXPipeServer::CHVXPipeServer(std::wstring pipeName, std::shared_ptr<PipeErrorPresenter> errors, Timing timing,
                               Limits limits)
    : m_pipeName(std::move(pipeName)), m_errors(std::move(errors)), m_timing(timing), m_limits(limits) {
  if (!m_errors) {
    throw std::invalid_argument("CHVXPipeServer: no error presenter");
  }
}

std::size_t CHVXPipeServer::ConnectionsForDescriptors(std::size_t descriptors) {
  const std::size_t spare =
      descriptors > kDescriptorsKeptForTheProgram ? descriptors - kDescriptorsKeptForTheProgram : 0;
  return std::clamp(spare / kDescriptorsPerConnection, kFewestConnections, kMostConnections);
}

CHVXPipeServer::~CHVXPipeServer() {
  Shutdown();
  // A thread Shutdown gave up on is inside the dispatcher, which the owner must bring to an end before
  // destroying the server; waiting for it is the only way that never touches freed memory.
  std::thread last;
  {
    std::unique_lock lock(m_lock);
    m_threadEnded.wait(lock, [this] { return m_threads.empty(); });
    last = std::move(m_lastEnded);
  }
  if (last.joinable()) {
    last.join();
  }
}

std::shared_ptr<CNamedPipeAcceptor> CHVXPipeServer::CreateInstance() {
  return std::make_shared<CNamedPipeAcceptor>(m_pipeName, kMaxInstances, kBufferBytes);
}

bool CHVXPipeServer::IsExhaustion(const std::runtime_error& failure) {
  const auto* system = dynamic_cast<const Common::ExSystemError*>(&failure);
  return system != nullptr && (system->GetError() == Platform::kErrorTooManyOpenFiles ||
                               system->GetError() == Platform::kErrorNotEnoughMemory);
}

bool CHVXPipeServer::Run() {
  const std::size_t most =
      m_limits.connections > 0 ? m_limits.connections : ConnectionsForDescriptors(Platform::GetDescriptorLimit());
  // An instance that never takes a client keeps the name served from the first to the last client, also
  // while no other instance can be made.
  std::shared_ptr<CNamedPipeAcceptor> keeper;
  try {
    keeper = CreateInstance();
  } catch (const std::runtime_error& e) {
    OnError(e);
    Shutdown();
    return false;
  }
  try {
    std::lock_guard lock(m_lock);
    if (!m_shutDown) {
      m_idleCloser = std::thread([this] { CloseIdleConnections(); });
    }
  } catch (const std::system_error& e) {
    OnError(ExInternalError(0, Platform::Win32ErrorFromErrno(e.code().value())));
    Shutdown();
    return false;
  }
  bool failed = false;
  bool exhaustionReported = false;
  while (!IsStopping()) {
    std::shared_ptr<CNamedPipeAcceptor> connection;
    try {
      connection = CreateInstance();
    } catch (const std::runtime_error& e) {
      if (!IsExhaustion(e)) {
        OnError(e);
        failed = true;
        break;
      }
      WaitOutExhaustion(e, exhaustionReported);
      continue;
    }
    {
      std::lock_guard lock(m_lock);
      if (m_stopping) {
        break;
      }
      m_waiting = connection;
    }
    bool acceptFailed = false;
    bool exhausted = false;
    try {
      connection->Accept();
    } catch (const std::runtime_error& e) {
      exhausted = IsExhaustion(e);
      acceptFailed = !exhausted && !IsStopping();
      if (acceptFailed) {
        OnError(e);
      } else if (exhausted && !IsStopping()) {
        WaitOutExhaustion(e, exhaustionReported);
      }
    }
    {
      std::lock_guard lock(m_lock);
      m_waiting.reset();
      if (m_stopping) {
        break;
      }
    }
    if (acceptFailed) {
      failed = true;
      break;
    }
    if (exhausted) {
      continue;
    }
    exhaustionReported = false;
    if (!MakeRoom(most)) {
      continue;  // every served connection is busy: the newest client is refused (closed with its instance)
    }
    try {
      StartConnectionThread(std::move(connection));
    } catch (const std::runtime_error& e) {
      OnError(e);
    }
  }
  Shutdown();
  return !failed;
}

void CHVXPipeServer::WaitOutExhaustion(const std::runtime_error& failure, bool& reported) {
  if (!reported) {
    reported = true;
    Log(CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Warning, L"", L"",
                               L"The manager's pipe is out of resources (" + m_errors->TextFor(failure) +
                                   L"); it closes its longest-idle connection and refuses new clients until one "
                                   L"can be served."));
  }
  std::unique_lock lock(m_lock);
  EvictLongestIdleLocked();
  m_threadEnded.wait_for(lock, kExhaustionPause, [this] { return m_stopping; });
}

bool CHVXPipeServer::MakeRoom(std::size_t most) {
  std::lock_guard lock(m_lock);
  // A thread that no longer holds its connection is ending: it handed the connection over (counted among
  // those) or its client went.
  const auto served =
      static_cast<std::size_t>(std::count_if(m_threads.begin(), m_threads.end(), [](const ConnectionThread& record) {
        return !record.evicted && record.connection;
      }));
  return served + CountHandedOverLocked() < most || EvictLongestIdleLocked();
}

bool CHVXPipeServer::EvictLongestIdleLocked() {
  std::vector<std::pair<Clock::rep, ConnectionThread*>> idle;
  for (ConnectionThread& record : m_threads) {
    const Clock::rep since = record.idleSince.load(std::memory_order_relaxed);
    if (!record.evicted && record.connection && since != kBusy) {
      idle.emplace_back(since, &record);
    }
  }
  std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [since, record] : idle) {
    // A connection whose thread has not yet taken the next question from its socket looks idle; closing it
    // would cut the question off. One without waiting bytes only stops taking more: a question that slips
    // in first is still answered, a later one fails to be sent (its client reconnects), and then its
    // thread reads the end of the data and ends.
    if (record->connection->EndInputUnlessWaiting()) {
      record->evicted = true;
      return true;
    }
  }
  // The owner drops an invalidated connection; its client sees the end of the data and reconnects.
  CountHandedOverLocked();
  if (m_handedOver.empty()) {
    return false;
  }
  const std::shared_ptr<CNamedPipeAcceptor> oldest = m_handedOver.front().connection.lock();
  m_handedOver.pop_front();
  if (oldest) {
    oldest->Invalidate();
    oldest->Close();
  }
  return true;
}

std::size_t CHVXPipeServer::CountHandedOverLocked() {
  std::erase_if(m_handedOver, [](const HandedOver& record) {
    const std::shared_ptr<CNamedPipeAcceptor> connection = record.connection.lock();
    return !connection || !connection->IsValid();
  });
  return m_handedOver.size();
}

void CHVXPipeServer::HandOverNotificationConnection(std::shared_ptr<CNamedPipeAcceptor> connection) {
  {
    // At one stroke: a connection counted neither as served nor as handed over would let the accept loop
    // take a client beyond the limit.
    std::lock_guard lock(m_lock);
    const auto record = std::find_if(m_threads.begin(), m_threads.end(),
                                     [&](const ConnectionThread& thread) { return thread.connection == connection; });
    if (record != m_threads.end()) {
      record->connection.reset();
      // Closed to make room for a newer client after its thread had taken the command, while it still
      // looked idle: the room is the newer client's. The client sees the end and connects again.
      if (record->evicted) {
        return;
      }
    }
    m_handedOver.push_back(HandedOver{connection});
  }
  connection->SetReadTimeout(CNamedPipeRW::kInfiniteTimeout);
  connection->SetWriteTimeout(CNamedPipeRW::kInfiniteTimeout);
  // Its new owner waits for it among other things, alertably.
  connection->UseBlockingIo(false);
  OnNotificationConnection(std::move(connection));
}

void CHVXPipeServer::StartConnectionThread(std::shared_ptr<CNamedPipeAcceptor> connection) {
  std::lock_guard lock(m_lock);
  ConnectionThread& record = m_threads.emplace_back();
  record.id = ++m_nextId;
  record.connection = connection;
  // Until its command comes, a connection waits for its client.
  record.idleSince.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  try {
    // The thread finds its record under the lock, so not before the record holds it. The record lives
    // until the thread itself removes it.
    record.thread =
        std::thread([this, id = record.id, connection, idleSince = &record.idleSince, answered = &record.answered,
                     serving = &record.serving] { ServeConnection(id, connection, *idleSince, *answered, *serving); });
  } catch (const std::system_error& e) {
    m_threads.pop_back();
    throw ExInternalError(0, Platform::Win32ErrorFromErrno(e.code().value()));
  }
}

void CHVXPipeServer::ServeConnection(std::uint64_t id, std::shared_ptr<CNamedPipeAcceptor> connection,
                                     IdleSince& idleSince, std::atomic<bool>& answered,
                                     const Platform::ThreadRole& serving) {
  Common::InstallCrashHandler();
  Platform::SetCurrentThreadName("pipe-connection");
  try {
    const Platform::ThreadRole::Scope role(serving);
    // The thread does nothing but serve its connection: it waits on the socket alone, and Shutdown or
    // making room wakes it by shutting the connection down.
    connection->UseBlockingIo(true);
    FrameReader reader(*connection, idleSince);
    connection->SetWriteTimeout(m_timing.client);
    reader.ExpectMessage(m_timing.client, m_timing.client);
    // A client that went before sending its command leaves the command 0; the answer then fails.
    std::array<unsigned char, 4> command{};
    reader.ReadFull(command.data(), command.size());
    std::array<unsigned char, 8> answer{};
    PutLittleEndian(0, answer.data());
    PutLittleEndian(static_cast<std::uint32_t>(Platform::ProcessHandle::Current().GetProcessId()), answer.data() + 4);
    const std::uint32_t commandWord = GetLittleEndian(command.data());
    if (commandWord == kRequestConnection) {
      reader.BeginIdle();  // it waits for its first request (a notification connection is busy until handed over)
    }
    connection->Write(answer.data(), answer.size());
    // Once the server stops, nothing more is handed to its owner.
    switch (IsStopping() ? kStop : commandWord) {
      case kRequestConnection: ServeRequests(*connection, reader, answered); break;
      case kStop: StopAccepting(); break;
      case kNotificationConnection: HandOverNotificationConnection(std::move(connection)); break;
      case kStopRequest: OnStopRequest(); break;
      default: break;  // a probe
    }
  } catch (const std::exception& e) {
    OnConnectionFailure(e);
  } catch (...) {
  }
  connection.reset();
  ThreadEnded(id);
}

void CHVXPipeServer::ServeRequests(CNamedPipeAcceptor& connection, FrameReader& reader, std::atomic<bool>& answered) {
  try {
    // A pool's connection sends its first request at once; after that it may stay idle for a while, which
    // CloseIdleConnections bounds.
    Duration firstByte = m_timing.client;
    // The storage of one request's text and of one answer's frame serves the next ones.
    std::string text;
    std::string frame;
    for (;;) {
      reader.ExpectMessage(firstByte, m_timing.client);
      const std::unique_ptr<CHVXRequestBase> request = ReadMessage(reader, text);
      std::shared_ptr<CHVXRequestBase> answer;
      ProcessRequestSafely(answer, *request, connection);
      reader.BeginIdle();
      if (answer) {
        WriteMessage(*answer, connection, frame);
      }
      if (firstByte != CNamedPipeRW::kInfiniteTimeout) {
        firstByte = CNamedPipeRW::kInfiniteTimeout;
        answered.store(true, std::memory_order_relaxed);
      }
    }
  } catch (...) {
    // However the exchange ended (the client went, a malformed message, a time-out, Shutdown), it is over.
  }
  RemoveClient(connection);
}

void CHVXPipeServer::ProcessRequestSafely(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                                          CNamedPipeRW& connection) {
  try {
    ProcessRequest(answer, request, connection);
  } catch (const std::runtime_error& e) {
    Log(CHVXReqLogEvent::Event::ForFailedRequest(e));
    answer = std::make_shared<CHVXResponseError>(m_errors->TextFor(e));
  }
}

void CHVXPipeServer::StreamOverDataPipe(CNamedPipeRW& connection,
                                        const std::function<void(CNamedPipeRW& dataPipe)>& produce) {
  const std::wstring name = L"\\\\.\\pipe\\HVXDataPipe" + std::to_wstring(Platform::GetCurrentThreadId());
  // File contents stream at the system's own buffer size; only notification connections, whose write
  // time-out must notice a client that stops reading, need the small buffer of the manager's pipe.
  auto dataPipe = std::make_shared<CNamedPipeAcceptor>(name, kMaxInstances, kSystemBufferBytes);
  SetDataPipe(dataPipe);
  struct Unregister {
    CHVXPipeServer& server;
    ~Unregister() { server.SetDataPipe(nullptr); }
  } unregister{*this};
  WriteMessage(CHVXResGetFileStreamBegin(name), connection);
  dataPipe->Accept(m_timing.client);
  // A client that stops taking the bytes must not hold the connection thread for good.
  dataPipe->SetWriteTimeout(m_timing.client);
  produce(*dataPipe);
  dataPipe->Close();
}

void CHVXPipeServer::OnError(const std::runtime_error& error) {
  if (m_errors->Present(error)) {
    return;
  }
  if (dynamic_cast<const Common::Exception*>(&error) != nullptr) {
    Log(CHVXReqLogEvent::Event::ForFailedRequest(error));
  }
}

void CHVXPipeServer::OnConnectionFailure(const std::exception& failure) {
  // Connections that Shutdown closed fail as they should.
  if (IsStopping()) {
    return;
  }
  if (const auto* error = dynamic_cast<const std::runtime_error*>(&failure)) {
    OnError(*error);
  } else {
    Log(CHVXReqLogEvent::Event::ForFailedRequest(failure));
  }
}

void CHVXPipeServer::RequestStop() { StopAccepting(); }

void CHVXPipeServer::StopAccepting() {
  std::lock_guard lock(m_lock);
  m_stopping = true;
  if (m_waiting) {
    m_waiting->Invalidate();
  }
  m_threadEnded.notify_all();  // ends a pause of the accept loop
}

bool CHVXPipeServer::IsStopping() {
  std::lock_guard lock(m_lock);
  return m_stopping;
}

void CHVXPipeServer::Shutdown() {
  std::unique_lock lock(m_lock);
  m_stopping = true;
  if (m_waiting) {
    m_waiting->Invalidate();
  }
  if (m_shutDown) {
    return;
  }
  m_shutDown = true;
  m_threadEnded.notify_all();  // ends CloseIdleConnections
  std::thread idleCloser = std::move(m_idleCloser);
  for (ConnectionThread& record : m_threads) {
    if (record.connection) {
      record.connection->Close();
      record.connection.reset();
    }
    if (record.dataPipe) {
      record.dataPipe->Invalidate();
    }
  }
  m_threadEnded.wait_for(lock, m_timing.shutdown, [this] { return m_threads.empty(); });
  const std::size_t running = m_threads.size();
  std::thread last = std::move(m_lastEnded);
  lock.unlock();
  if (last.joinable()) {
    last.join();
  }
  if (idleCloser.joinable()) {
    idleCloser.join();
  }
  if (running > 0) {
    Log(CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Warning, L"", L"",
                               std::to_wstring(running) + L" pipe connection thread(s) still running at shutdown"));
  }
}

void CHVXPipeServer::CloseIdleConnections() {
  Platform::SetCurrentThreadName("pipe-idle");
  // A limit beyond any real wait stands for none, and keeps the arithmetic of the clock's ticks in range.
  const auto idle =
      std::chrono::duration_cast<Clock::duration>(std::min<Duration>(m_limits.idle, std::chrono::hours(24 * 365)));
  std::unique_lock lock(m_lock);
  while (!m_stopping) {
    const Clock::time_point now = Clock::now();
    // A connection that begins to wait after this look ends its wait no sooner than a full limit from now.
    Clock::time_point next = now + idle;
    for (ConnectionThread& record : m_threads) {
      const Clock::rep since = record.idleSince.load(std::memory_order_relaxed);
      if (record.evicted || !record.connection || since == kBusy || !record.answered.load(std::memory_order_relaxed)) {
        continue;
      }
      const Clock::time_point due = Clock::time_point(Clock::duration(since)) + idle;
      // Its thread stops waiting once its input has ended: the client's next request fails to be sent and
      // its pool opens a new connection, while one that is already waiting is answered first.
      if (due > now) {
        next = std::min(next, due);
      } else if (record.connection->EndInputUnlessWaiting()) {
        record.evicted = true;
      }
    }
    m_threadEnded.wait_until(lock, next, [this] { return m_stopping; });
  }
}

void CHVXPipeServer::RemoveClient(const CNamedPipeRW& connection) {
  std::lock_guard lock(m_lock);
  const auto found = std::find_if(m_threads.begin(), m_threads.end(), [&](const ConnectionThread& record) {
    return record.connection.get() == &connection;
  });
  if (found != m_threads.end()) {
    found->connection.reset();
  }
}

void CHVXPipeServer::SetDataPipe(std::shared_ptr<CNamedPipeAcceptor> dataPipe) {
  std::lock_guard lock(m_lock);
  const auto self = std::find_if(m_threads.begin(), m_threads.end(),
                                 [](const ConnectionThread& record) { return record.serving.IsCurrent(); });
  if (self == m_threads.end()) {
    return;
  }
  if (dataPipe && m_shutDown) {
    dataPipe->Invalidate();
  }
  self->dataPipe = std::move(dataPipe);
}

void CHVXPipeServer::ThreadEnded(std::uint64_t id) {
  std::thread previous;
  {
    std::lock_guard lock(m_lock);
    const auto self = std::find_if(m_threads.begin(), m_threads.end(),
                                   [id](const ConnectionThread& record) { return record.id == id; });
    previous = std::exchange(m_lastEnded, std::move(self->thread));
    m_threads.erase(self);
    // Under the lock: the server may go as soon as Shutdown or the destructor sees the list empty, and
    // they take the lock (and join this thread) before that.
    m_threadEnded.notify_all();
  }
  // That thread has left its body: this join is short.
  if (previous.joinable()) {
    previous.join();
  }
}
