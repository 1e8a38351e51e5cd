/*
 * Plays a manager that fails its clients in one chosen way. One thread accepts connections,
 * replacing the waiting pipe instance after each, and gives every connection a thread that runs
 * the chosen behaviour and then usually parks until the stop. The threads share m_stopping under
 * m_lock; Stop sets it, invalidates the pipes to end blocked calls, and signals m_stopped to end
 * timed or parked waits.
 */
#include "shell/com/testing/HostileManager.h"

#include <chrono>
#include <cstdint>

#include "common/MemoryWrite.h"
#include "ipc/MessageFraming.h"
#include "ipc/messages/ResponseError.h"

namespace ShellTesting {
namespace {

std::string FrameOf(const CHVXRequestBase& message) {
  Common::MemoryWrite bytes(4096);
  WriteMessage(message, bytes);
  const std::vector<unsigned char>& data = bytes.GetData();
  return std::string(data.begin(), data.end());
}

// The length is given because the bytes hold zeros: without it the string would end at the first
// one and be empty.
std::string Handshake() { return std::string("\0\0\0\0\x39\x30\0\0", 8); }

}  // namespace

HostileManager::HostileManager(std::wstring pipeName, Behaviour behaviour)
    : m_pipeName(std::move(pipeName)), m_behaviour(behaviour) {
  // The first instance exists before a client may come: connecting to it then works at once.
  m_waiting = std::make_shared<CNamedPipeAcceptor>(m_pipeName, 255, 4096);
  m_accepting = std::thread([this] { Accept(); });
}

HostileManager::~HostileManager() { Stop(); }

// The accepting thread is joined first, so no server thread can be added once the list is swapped
// out. The joins run without m_lock, which Trickle and Hold must retake before they can return.
void HostileManager::Stop() {
  std::vector<std::thread> servers;
  {
    std::lock_guard lock(m_lock);
    m_stopping = true;
    if (m_waiting) {
      m_waiting->Invalidate();
    }
    for (const auto& connection : m_connections) {
      connection->Invalidate();
    }
  }
  m_stopped.notify_all();
  if (m_accepting.joinable()) {
    m_accepting.join();
  }
  {
    std::lock_guard lock(m_lock);
    servers.swap(m_servers);
  }
  for (std::thread& server : servers) {
    server.join();
  }
  std::lock_guard lock(m_lock);
  m_connections.clear();
  m_waiting.reset();
}

std::size_t HostileManager::Connections() const {
  std::lock_guard lock(m_lock);
  return m_connections.size();
}

void HostileManager::Accept() {
  for (;;) {
    std::shared_ptr<CNamedPipeAcceptor> instance;
    {
      std::lock_guard lock(m_lock);
      if (m_stopping) {
        return;
      }
      instance = m_waiting;
    }
    try {
      instance->Accept();
    } catch (const std::exception&) {
      return;  // stopped
    }
    std::lock_guard lock(m_lock);
    // Checked again because a stop may have come during the accept. Connection and thread are then
    // added under the same lock, so Stop finds both or neither.
    if (m_stopping) {
      return;
    }
    m_connections.push_back(instance);
    m_servers.emplace_back([this, instance] { Serve(instance); });
    try {
      m_waiting = std::make_shared<CNamedPipeAcceptor>(m_pipeName, 255, 4096);
    } catch (const std::exception&) {
      // No further client is served, but the connections already accepted carry on.
      m_waiting.reset();
      return;
    }
  }
}

void HostileManager::Serve(const std::shared_ptr<CNamedPipeAcceptor>& connection) {
  try {
    std::uint32_t command = 0;
    switch (m_behaviour) {
      case Behaviour::kSilent: break;
      case Behaviour::kNoHandshake:
        connection->ReadFull(&command, sizeof command);
        connection->Write(Handshake().data(), 3);
        break;
      case Behaviour::kCutFrame: {
        connection->ReadFull(&command, sizeof command);
        connection->Write(Handshake().data(), 8);
        ReadMessage(*connection);
        const std::string frame = FrameOf(CHVXResponseError(L"never whole"));
        connection->Write(frame.data(), frame.size() / 2);
        break;
      }
      case Behaviour::kTrickle:
        connection->ReadFull(&command, sizeof command);
        if (!Trickle(*connection, Handshake())) {
          return;
        }
        ReadMessage(*connection);
        Trickle(*connection, FrameOf(CHVXResponseError(L"too slow")));
        break;
      case Behaviour::kClosesBeforeHandshake:
        connection->ReadFull(&command, sizeof command);
        connection->Close();
        break;
    }
  } catch (const std::exception&) {
    // Stopped, or the client went: nothing to do either way.
  }
  // Reached after an exception too; a closed connection also keeps its thread here until Stop.
  Hold();
}

// The pause follows every byte, the last included, so the 8-byte handshake takes about 8 seconds.
// Waiting on m_stopped instead of sleeping lets Stop cut a pause short.
bool HostileManager::Trickle(CNamedPipeRW& connection, const std::string& bytes) {
  for (const char byte : bytes) {
    connection.Write(&byte, 1);
    std::unique_lock lock(m_lock);
    if (m_stopped.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; })) {
      return false;
    }
  }
  return true;
}

void HostileManager::Hold() {
  std::unique_lock lock(m_lock);
  m_stopped.wait(lock, [this] { return m_stopping; });
}

}  // namespace ShellTesting
