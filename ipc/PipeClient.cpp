#include "ipc/PipeClient.h"

#include <array>
#include <exception>
#include <utility>

#include "ipc/DesktopServices.h"
#include "ipc/MessageFraming.h"
#include "ipc/messages/ResponseError.h"
#include "platform/SystemError.h"

namespace {

std::array<unsigned char, 4> LittleEndian(std::uint32_t value) {
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

std::uint32_t FromLittleEndian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The errors of a write to a connection whose server end has gone.
bool IsStaleConnection(const ExPipe& failure) {
  const DWORD error = failure.GetError();
  return error == Platform::kErrorBrokenPipe || error == Platform::kErrorNoData ||
         error == Platform::kErrorPipeNotConnected;
}

}  // namespace

CHVXPipeClient::CHVXPipeClient(const std::wstring& pipeName, std::uint32_t command, CNamedPipeRW::Duration timeout)
    : m_connection(pipeName) {
  m_connection.SetReadTimeout(timeout);
  m_connection.SetWriteTimeout(timeout);
  const std::array<unsigned char, 4> commandBytes = LittleEndian(command);
  m_connection.Write(commandBytes.data(), commandBytes.size());
  std::array<unsigned char, 8> answer{};
  std::size_t got = 0;
  while (got < answer.size()) {
    const std::size_t n = m_connection.Read(answer.data() + got, answer.size() - got);
    if (n == 0) {
      // The server went before its whole answer: the connection is of no use.
      throw ExPipe(ExPipe::kRead, Platform::kErrorBrokenPipe);
    }
    got += n;
  }
  m_serverProcessId = FromLittleEndian(answer.data() + 4);
}

std::shared_ptr<CHVXRequestBase> CHVXPipeClient::Exchange(const CHVXRequestBase& request) {
  WriteRequest(request);
  return ReadResponse();
}

void CHVXPipeClient::WriteRequest(const CHVXRequestBase& request) {
  try {
    WriteMessage(request, m_connection);
  } catch (const std::exception&) {
    m_usable = false;
    throw;
  }
}

std::shared_ptr<CHVXRequestBase> CHVXPipeClient::ReadResponse() {
  try {
    return ReadMessage(m_connection);
  } catch (const std::exception&) {
    m_usable = false;
    throw;
  }
}

std::shared_ptr<CHVXPipeClient> CHVXPipeClientPool::Acquire() {
  std::lock_guard lock(m_lock);
  if (m_idle.empty()) {
    return std::make_shared<CHVXPipeClient>(m_pipeName, 0, m_timeout);
  }
  std::shared_ptr<CHVXPipeClient> connection = std::move(m_idle.front());
  m_idle.pop_front();
  return connection;
}

void CHVXPipeClientPool::Release(std::shared_ptr<CHVXPipeClient>& connection) {
  std::shared_ptr<CHVXPipeClient> released = std::move(connection);
  if (!released || !released->IsUsable()) {
    return;
  }
  std::lock_guard lock(m_lock);
  m_idle.push_back(std::move(released));
}

void CHVXPipeClientPool::Clear() {
  std::list<std::shared_ptr<CHVXPipeClient>> dropped;
  std::lock_guard lock(m_lock);
  dropped.swap(m_idle);
}

CHVXPipeClientManager::CHVXPipeClientManager(std::wstring pipeName, bool allowForeground,
                                             CNamedPipeRW::Duration responseTimeout)
    : m_pool(std::make_unique<CHVXPipeClientPool>(pipeName, responseTimeout)),
      m_allowForeground(allowForeground),
      m_pipeName(std::move(pipeName)) {}

CHVXPipeClientManager::~CHVXPipeClientManager() = default;

std::shared_ptr<CHVXRequestBase> CHVXPipeClientManager::Send(const CHVXRequestBase& request, bool allowForeground) {
  std::shared_ptr<CHVXRequestBase> answer;
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<CHVXPipeClient> connection = m_pool->Acquire();
    if (allowForeground && m_allowForeground) {
      GetDesktopServices()->AllowForeground(connection->GetServerProcessId());
    }
    try {
      connection->WriteRequest(request);
    } catch (const ExPipe& failure) {
      // A server that closed the connection since it went idle never saw the whole request: one new
      // connection may still reach it (or its successor).
      if (attempt == 0 && IsStaleConnection(failure)) {
        m_pool->Clear();
        continue;
      }
      throw;
    }
    // From here on the server may have acted on the request: whatever breaks now is not retried.
    answer = connection->ReadResponse();
    m_pool->Release(connection);
    break;
  }
  if (const auto* error = dynamic_cast<const CHVXResponseError*>(answer.get())) {
    throw ExErrorResponse(error->m_message, error->m_detail);
  }
  return answer;
}
