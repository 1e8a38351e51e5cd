/*
 * Runs a pipe server inside a test: it records each request, answers it through the handler set
 * for the request's class, and sends notifications to the clients that connected for them. Start
 * launches the server on its own thread, whose requests reach Dispatch through
 * Server::ProcessRequest. One lock guards the handlers, the journal and the notification
 * connections, and a condition variable tells waiting tests when these grow. Handlers and pipe
 * writes run outside that lock, so a slow one does not block the rest.
 */
#include "shell/com/testing/FakeManager.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/MemoryWrite.h"
#include "ipc/MessageFraming.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/ResponseError.h"
#include "ipc/server/PipeErrorPresenter.h"
#include "ipc/server/PipeServer.h"

namespace ShellTesting {
namespace {

constexpr auto kWaitLimit = std::chrono::seconds(20);

class BytesRead final : public Common::IRead {
 public:
  // Holds a reference, so the vector must outlive the reader. The position never passes the
  // vector's size, which keeps the subtraction in Read from wrapping; at the end Read returns 0.
  explicit BytesRead(const std::vector<unsigned char>& bytes) : m_bytes(bytes) {}
  std::size_t Read(void* buffer, std::size_t n) override {
    const std::size_t count = std::min(n, m_bytes.size() - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, count);
    m_position += count;
    return count;
  }
  void Seek(std::uint64_t position) override { m_position = std::min<std::size_t>(position, m_bytes.size()); }

 private:
  const std::vector<unsigned char>& m_bytes;
  std::size_t m_position = 0;
};

// A copy of a message of any class, through its own byte form.
std::shared_ptr<const CHVXRequestBase> CopyOf(const CHVXRequestBase& message) {
  Common::MemoryWrite bytes(kMaxMessageLength + 4);
  WriteMessage(message, bytes);
  BytesRead source(bytes.GetData());
  return ReadMessage(source);
}

}  // namespace

class FakeManager::Server final : public CHVXPipeServer {
 public:
  Server(FakeManager& owner, std::wstring pipeName)
      : CHVXPipeServer(std::move(pipeName), std::make_shared<PlainPipeErrors>()), m_owner(owner) {}
  // Shuts down while the object is still a Server, before its overrides and m_owner go away. After
  // FakeManager::Stop this is a second call.
  ~Server() override { Shutdown(); }

  std::wstring GetName() const override { return L"FakeManager"; }
  std::wstring GetInformation() const override { return {}; }
  void Log(const CHVXReqLogEvent::Event&) override {}
  void ProcessRequest(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                      CNamedPipeRW& connection) override {
    Reply reply = m_owner.Dispatch(request);
    // A reply has three forms: with a stream, the bytes go over a data pipe before the final
    // answer is set; with neither stream nor answer, the connection is closed; otherwise the
    // answer is simply handed back. An empty stream still goes through the data pipe, just without
    // a write.
    if (reply.stream) {
      const std::string& bytes = *reply.stream;
      StreamOverDataPipe(connection, [&bytes](CNamedPipeRW& dataPipe) {
        if (!bytes.empty()) {
          dataPipe.Write(bytes.data(), bytes.size());
        }
      });
    } else if (!reply.answer) {
      connection.Close();
    }
    answer = std::move(reply.answer);
  }
  void OnNotificationConnection(std::shared_ptr<CNamedPipeAcceptor> connection) override {
    m_owner.AddNotificationConnection(std::move(connection));
  }
  void OnStopRequest() override {}
  void OnError(const std::runtime_error&) override {}

 private:
  FakeManager& m_owner;
};

FakeManager::Reply FakeManager::Reply::Answer(std::shared_ptr<CHVXRequestBase> answer) {
  return Reply{std::move(answer), std::nullopt};
}

FakeManager::Reply FakeManager::Reply::Error(std::wstring text) {
  return Reply{std::make_shared<CHVXResponseError>(std::move(text)), std::nullopt};
}

// An empty reply is the signal to close, so Answer with a null pointer has the same effect.
FakeManager::Reply FakeManager::Reply::Close() { return Reply{}; }

FakeManager::Reply FakeManager::Reply::Stream(std::string bytes, std::shared_ptr<CHVXRequestBase> finalAnswer) {
  return Reply{std::move(finalAnswer), std::move(bytes)};
}

FakeManager::FakeManager(std::wstring pipeName) : m_pipeName(std::move(pipeName)) {}

FakeManager::~FakeManager() { Stop(); }

void FakeManager::Start() {
  // Ends an earlier run first: assigning to a std::thread that is still joinable would terminate
  // the process.
  Stop();
  m_server = std::make_unique<Server>(*this, m_pipeName);
  // The thread uses a bare pointer to the server, which is why Stop joins it before destroying the
  // server.
  m_serving = std::thread([server = m_server.get()] { server->Run(); });
  // Serving once a client gets the handshake: a probe (a command the server only answers) comes through.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      CNamedPipeConnector probe(m_pipeName);
      const std::uint32_t command = 0x7fffffff;
      probe.Write(&command, sizeof command);
      std::uint32_t answer[2];
      if (probe.ReadFull(answer, sizeof answer)) {
        return;
      }
    } catch (const std::exception&) {
      // Not listening yet.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Joins the thread before throwing, so a failed Start leaves nothing running.
  Stop();
  throw std::runtime_error("The fake manager could not serve its pipe");
}

// Can be called at any stage, even twice or before Start, as each step checks whether there is
// something to end. Handlers and journal are left alone, so they carry over to the next Start.
void FakeManager::Stop() {
  if (m_server) {
    m_server->Shutdown();
  }
  if (m_serving.joinable()) {
    m_serving.join();
  }
  m_server.reset();
  std::vector<std::shared_ptr<CNamedPipeAcceptor>> connections;
  {
    std::lock_guard lock(m_lock);
    // Swapping the list out lets the connections be closed without holding the lock.
    connections.swap(m_notificationConnections);
  }
  for (const auto& connection : connections) {
    connection->Close();
  }
  m_changed.notify_all();
}

void FakeManager::SetHandler(std::type_index requestClass, Handler handler) {
  std::lock_guard lock(m_lock);
  m_handlers.insert_or_assign(requestClass, std::move(handler));
}

void FakeManager::ClearHandlers() {
  std::lock_guard lock(m_lock);
  m_handlers.clear();
}

FakeManager::Reply FakeManager::Dispatch(const CHVXRequestBase& request) {
  std::shared_ptr<const CHVXRequestBase> copy = CopyOf(request);
  Handler handler;
  {
    std::lock_guard lock(m_lock);
    m_journal.push_back(std::move(copy));
    // The lookup uses the exact dynamic class, so a handler set for a base class is not found for
    // a derived request.
    if (const auto found = m_handlers.find(typeid(request)); found != m_handlers.end()) {
      // Copied so that it can run after the lock is released: the handler may itself call
      // SetHandler or Journal, and replacing it meanwhile does not destroy the running copy.
      handler = found->second;
    }
  }
  // The request is in the journal before its handler runs, so WaitForRequests may return while the
  // answer is still being made.
  m_changed.notify_all();
  if (!handler) {
    return Reply::Error(L"Unknown request");
  }
  return handler(request);
}

void FakeManager::AddNotificationConnection(std::shared_ptr<CNamedPipeAcceptor> connection) {
  // A client that stops reading must not hold up the test that notifies.
  connection->SetWriteTimeout(std::chrono::seconds(1));
  {
    std::lock_guard lock(m_lock);
    m_notificationConnections.push_back(std::move(connection));
  }
  m_changed.notify_all();
}

std::size_t FakeManager::Notify(const CHVXRequestBase& notification) {
  // One notification at a time, so two never mix on a connection; requests go on meanwhile.
  std::lock_guard notifying(m_notifyLock);
  std::vector<std::shared_ptr<CNamedPipeAcceptor>> connections;
  {
    std::lock_guard lock(m_lock);
    // Works on a copy, so the slow writes need no m_lock and the erase below cannot disturb the
    // loop.
    connections = m_notificationConnections;
  }
  std::size_t delivered = 0;
  for (const auto& connection : connections) {
    try {
      WriteMessage(notification, *connection);
      // Counts writes that did not throw, not messages a client has read. With three connections
      // of which one fails, the result is 2 and the failed one is dropped.
      ++delivered;
    } catch (const std::exception&) {
      connection->Close();
      std::lock_guard lock(m_lock);
      std::erase(m_notificationConnections, connection);
    }
  }
  return delivered;
}

std::size_t FakeManager::NotificationConnectionCount() const {
  std::lock_guard lock(m_lock);
  return m_notificationConnections.size();
}

bool FakeManager::WaitForNotificationConnections(std::size_t count) {
  std::unique_lock lock(m_lock);
  // Counts the connections held now, including one whose client has gone, until a Notify fails on
  // it. False means the 20 seconds passed.
  return m_changed.wait_for(lock, kWaitLimit, [&] { return m_notificationConnections.size() >= count; });
}

std::vector<std::shared_ptr<const CHVXRequestBase>> FakeManager::Journal() const {
  std::lock_guard lock(m_lock);
  return m_journal;
}

std::size_t FakeManager::CountOf(std::type_index requestClass) const {
  std::lock_guard lock(m_lock);
  // Matches the exact class, as Dispatch does, so requests of derived classes are not counted.
  return static_cast<std::size_t>(
      std::count_if(m_journal.begin(), m_journal.end(),
                    [&](const std::shared_ptr<const CHVXRequestBase>& r) { return typeid(*r) == requestClass; }));
}

bool FakeManager::WaitForRequests(std::size_t count) {
  std::unique_lock lock(m_lock);
  // The count is the journal's total since it was last cleared, not the number of new requests:
  // after three requests, waiting for one more takes a count of 4.
  return m_changed.wait_for(lock, kWaitLimit, [&] { return m_journal.size() >= count; });
}

void FakeManager::ClearJournal() {
  std::lock_guard lock(m_lock);
  m_journal.clear();
}

}  // namespace ShellTesting
