#include "ipc/server/PipeServer.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "common/CrashCallStack.h"
#include "common/Exception.h"
#include "ipc/AppStrings.h"
#include "ipc/Display.h"
#include "ipc/MessageFraming.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/ResponseError.h"
#include "platform/Account.h"
#include "platform/SystemError.h"
#include "platform/ThreadName.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/CurlError.h"

namespace {

using Clock = std::chrono::steady_clock;
using Duration = CNamedPipeRW::Duration;

constexpr DWORD kMaxInstances = 255;
constexpr DWORD kBufferBytes = 4096;
// A failed wait for a client is tried again after this pause, so that a lasting failure (no descriptors
// left, say) does not spin.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

constexpr std::uint32_t kRequestConnection = 0;
constexpr std::uint32_t kStop = 1;
constexpr std::uint32_t kNotificationConnection = 2;
constexpr std::uint32_t kStopRequest = 3;

// The text-less fallback when even the failure's text cannot be made.
constexpr unsigned kStrCannotPerform = 2062;

void PutLittleEndian(std::uint32_t value, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

std::uint32_t GetLittleEndian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The text for the user, also when making it fails (the service address is missing, say).
std::wstring UserTextOf(const std::exception& failure) {
  try {
    return ExceptionToUserText(failure);
  } catch (const std::exception& formatting) {
    try {
      return ExceptionToUserText(formatting);
    } catch (const std::exception&) {
      return LoadAppString(kStrCannotPerform);
    }
  }
}

}  // namespace

// Reads the messages of one connection within the client time limits: the first byte of a message may
// take its own time (none while an idle connection waits for its next request), the rest must follow
// within the limit of that first byte.
class CHVXPipeServer::FrameReader final : public Common::IRead {
 public:
  explicit FrameReader(CNamedPipeRW& connection) : m_connection(connection) {}

  // The next bytes, all of them, must come within `limit` from now.
  void ExpectWithin(Duration limit) {
    m_started = true;
    m_deadline = Clock::now() + limit;
  }
  // The next message: its first byte within `firstByte` (kInfiniteTimeout: no limit), the rest within
  // `rest` of it.
  void ExpectMessage(Duration firstByte, Duration rest) {
    m_started = false;
    m_firstByte = firstByte;
    m_rest = rest;
  }

  std::size_t Read(void* buffer, std::size_t n) override {
    Duration limit = m_firstByte;
    if (m_started) {
      limit = std::chrono::ceil<Duration>(m_deadline - Clock::now());
      if (limit <= Duration::zero()) {
        throw ExPipe(ExPipe::kTimeout, 0);
      }
    }
    m_connection.SetReadTimeout(limit);
    const std::size_t got = m_connection.Read(buffer, n);
    if (!m_started && got > 0) {
      ExpectWithin(m_rest);
    }
    return got;
  }
  void Seek(std::uint64_t) override { throw std::runtime_error("You must not call this"); }

 private:
  CNamedPipeRW& m_connection;
  bool m_started = false;
  Clock::time_point m_deadline;
  Duration m_firstByte = CNamedPipeRW::kInfiniteTimeout;
  Duration m_rest = CNamedPipeRW::kInfiniteTimeout;
};

CHVXPipeServer::CHVXPipeServer(std::wstring pipeName) : CHVXPipeServer(std::move(pipeName), Timing{}) {}

CHVXPipeServer::CHVXPipeServer(std::wstring pipeName, Timing timing)
    : m_pipeName(std::move(pipeName)), m_timing(timing) {}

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

void CHVXPipeServer::Run() {
  std::shared_ptr<CNamedPipeAcceptor> next;
  try {
    next = CreateInstance();
  } catch (const std::runtime_error& e) {
    OnError(e);
    Shutdown();
    return;
  }
  while (next) {
    std::shared_ptr<CNamedPipeAcceptor> connection = std::move(next);
    {
      std::lock_guard lock(m_lock);
      if (m_stopping) {
        break;
      }
      m_waiting = connection;
    }
    bool accepted = false;
    try {
      connection->Accept();
      accepted = true;
    } catch (const std::runtime_error& e) {
      if (!IsStopping()) {
        OnError(e);
        std::this_thread::sleep_for(kAcceptRetryPause);
      }
    }
    {
      std::lock_guard lock(m_lock);
      m_waiting.reset();
      if (m_stopping) {
        break;
      }
    }
    // The next instance exists before this one is handed on, so the name never disappears between clients.
    try {
      next = CreateInstance();
    } catch (const std::runtime_error& e) {
      OnError(e);
    }
    if (accepted && next) {
      try {
        StartConnectionThread(std::move(connection));
      } catch (const std::runtime_error& e) {
        OnError(e);
      }
    }
  }
  Shutdown();
}

void CHVXPipeServer::StartConnectionThread(std::shared_ptr<CNamedPipeAcceptor> connection) {
  std::lock_guard lock(m_lock);
  ConnectionThread& record = m_threads.emplace_back();
  record.id = ++m_nextId;
  record.connection = connection;
  try {
    // The thread finds its record under the lock, so not before the record holds it.
    record.thread = std::thread([this, id = record.id, connection] { ServeConnection(id, connection); });
  } catch (const std::system_error& e) {
    m_threads.pop_back();
    throw ExInternalError(0, Platform::Win32ErrorFromErrno(e.code().value()));
  }
}

void CHVXPipeServer::ServeConnection(std::uint64_t id, std::shared_ptr<CNamedPipeAcceptor> connection) {
  Common::InstallCrashHandler();
  Platform::SetCurrentThreadName("pipe-connection");
  try {
    FrameReader reader(*connection);
    connection->SetWriteTimeout(m_timing.client);
    reader.ExpectWithin(m_timing.client);
    // A client that went before sending its command leaves the command 0; the answer then fails.
    std::array<unsigned char, 4> command{};
    reader.ReadFull(command.data(), command.size());
    std::array<unsigned char, 8> answer{};
    PutLittleEndian(0, answer.data());
    PutLittleEndian(static_cast<std::uint32_t>(Platform::ProcessHandle::Current().GetProcessId()), answer.data() + 4);
    connection->Write(answer.data(), answer.size());
    // Once the server stops, nothing more is handed to its owner.
    const std::uint32_t commandWord = GetLittleEndian(command.data());
    switch (IsStopping() ? kStop : commandWord) {
      case kRequestConnection: ServeRequests(*connection, reader); break;
      case kStop: StopAccepting(); break;
      case kNotificationConnection:
        RemoveClient(*connection);
        connection->SetReadTimeout(CNamedPipeRW::kInfiniteTimeout);
        connection->SetWriteTimeout(CNamedPipeRW::kInfiniteTimeout);
        OnNotificationConnection(std::move(connection));
        break;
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

void CHVXPipeServer::ServeRequests(CNamedPipeAcceptor& connection, FrameReader& reader) {
  try {
    // A pool's connection sends its first request at once; after that it may idle as long as it likes.
    Duration firstByte = m_timing.client;
    for (;;) {
      reader.ExpectMessage(firstByte, m_timing.client);
      firstByte = CNamedPipeRW::kInfiniteTimeout;
      const std::unique_ptr<CHVXRequestBase> request = ReadMessage(reader);
      std::shared_ptr<CHVXRequestBase> answer;
      ProcessRequestSafely(answer, *request, connection);
      if (answer) {
        WriteMessage(*answer, connection);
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
    answer = std::make_shared<CHVXResponseError>(UserTextOf(e));
  }
}

void CHVXPipeServer::StreamOverDataPipe(CNamedPipeRW& connection,
                                        const std::function<void(CNamedPipeRW& dataPipe)>& produce) {
  const std::wstring name = L"\\\\.\\pipe\\HVXDataPipe" + std::to_wstring(Platform::GetCurrentThreadId());
  auto dataPipe = std::make_shared<CNamedPipeAcceptor>(name, kMaxInstances, kBufferBytes);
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
  if (const auto* curl = dynamic_cast<const HVXClient::ExCurl*>(&error); curl != nullptr && curl->IsTransient()) {
    return;
  }
  if (const WindowHandle window = GetMainWindow(); window != kNoWindow) {
    ShowError(window, UserTextOf(error));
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
  if (running > 0) {
    Log(CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Warning, L"", L"",
                               std::to_wstring(running) + L" pipe connection thread(s) still running at shutdown"));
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
  const auto self = std::find_if(m_threads.begin(), m_threads.end(), [](const ConnectionThread& record) {
    return record.thread.get_id() == std::this_thread::get_id();
  });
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
