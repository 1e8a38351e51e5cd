/*
 * Carries requests and their answers over a named pipe, reusing idle connections. Send takes a
 * connection from the pool, sets its deadline, writes, reads and gives it back; the pool opens a
 * new one only when none is idle. Manager, pool and connections share one canceller, so a single
 * call reaches connections in use and idle ones alike. A failed write or read marks its connection
 * unusable, and the pool refuses to keep one so marked.
 */
#include "ipc/PipeClient.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <utility>

#include "ipc/DesktopServices.h"
#include "ipc/MessageFraming.h"
#include "ipc/messages/ResponseError.h"
#include "platform/SystemError.h"

namespace {

// Least significant byte first, whatever the machine's own order: 0x0102 becomes 02 01 00 00.
std::array<unsigned char, 4> LittleEndian(std::uint32_t value) {
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

std::uint32_t FromLittleEndian(const unsigned char* bytes) {
  // Each byte is widened before its shift: a plain byte promotes to signed int, where 0x80 or more
  // shifted by 24 does not fit.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// How long a new connection may wait for room in a busy server's queue: the usual wait, cut short by the
// deadline of its handshake.
CNamedPipeRW::Duration BusyWaitUntil(const CHVXPipeClient::Deadline& deadline) {
  if (!deadline) {
    return CNamedPipeConnector::kBusyWait;
  }
  // Rounded up, so a remainder shorter than one unit of Duration does not become a wait of zero. A
  // deadline already past gives zero or less, which the clamp raises to zero.
  const auto left = std::chrono::ceil<CNamedPipeRW::Duration>(*deadline - CHVXPipeClient::Clock::now());
  return std::clamp(left, CNamedPipeRW::Duration::zero(), CNamedPipeConnector::kBusyWait);
}

}  // namespace

void CHVXPipeCanceller::CancelAll() {
  std::lock_guard lock(m_lock);
  m_cancelled = true;
  // Holding the lock makes Untie wait for this loop, so no tied connection is destroyed while it
  // is being invalidated.
  for (CNamedPipeRW* connection : m_tied) {
    connection->Invalidate();
  }
}

bool CHVXPipeCanceller::IsCancelled() const {
  std::lock_guard lock(m_lock);
  return m_cancelled;
}

void CHVXPipeCanceller::Tie(CNamedPipeRW* connection) {
  std::lock_guard lock(m_lock);
  m_tied.insert(connection);
  // Checked under the lock that guards the insertion, so a connection is caught either here or by
  // the loop in CancelAll, never missed between them.
  if (m_cancelled) {
    connection->Invalidate();
  }
}

void CHVXPipeCanceller::Untie(CNamedPipeRW* connection) {
  std::lock_guard lock(m_lock);
  m_tied.erase(connection);
}

CHVXPipeClient::CHVXPipeClient(const std::wstring& pipeName, std::uint32_t command, CNamedPipeRW::Duration timeout,
                               Deadline deadline, std::shared_ptr<CHVXPipeCanceller> canceller)
    : m_connection(pipeName, BusyWaitUntil(deadline)), m_canceller(std::move(canceller)) {
  if (m_canceller) {
    m_canceller->Tie(&m_connection);
  }
  // A constructor that throws gets no destructor call, so the handler must untie; otherwise the
  // canceller would keep a pointer to a destroyed connection.
  try {
    m_connection.SetReadTimeout(timeout);
    m_connection.SetWriteTimeout(timeout);
    m_connection.SetDeadline(deadline);
    const std::array<unsigned char, 4> commandBytes = LittleEndian(command);
    m_connection.Write(commandBytes.data(), commandBytes.size());
    std::array<unsigned char, 8> answer{};
    std::size_t got = 0;
    // One read may bring only part of the answer, say 3 bytes and then 5, so each continues where
    // the last stopped.
    while (got < answer.size()) {
      const std::size_t n = m_connection.Read(answer.data() + got, answer.size() - got);
      if (n == 0) {
        // The server went before its whole answer: the connection is of no use.
        throw ExPipe(ExPipe::kRead, Platform::kErrorBrokenPipe);
      }
      got += n;
    }
    m_serverProcessId = FromLittleEndian(answer.data() + 4);
    m_connection.SetDeadline(std::nullopt);
  } catch (...) {
    if (m_canceller) {
      m_canceller->Untie(&m_connection);
    }
    throw;
  }
}

// Unties in the body, which runs before m_connection is destroyed.
CHVXPipeClient::~CHVXPipeClient() {
  if (m_canceller) {
    m_canceller->Untie(&m_connection);
  }
}

std::shared_ptr<CHVXRequestBase> CHVXPipeClient::Exchange(const CHVXRequestBase& request) {
  WriteRequest(request);
  return ReadResponse();
}

void CHVXPipeClient::WriteRequest(const CHVXRequestBase& request) {
  try {
    WriteMessage(request, m_connection);
  } catch (const std::exception&) {
    // Part of a message may already be in the pipe, so another request written after it would be
    // misread.
    m_usable = false;
    throw;
  }
}

std::shared_ptr<CHVXRequestBase> CHVXPipeClient::ReadResponse() {
  try {
    return ReadMessage(m_connection);
  } catch (const std::exception&) {
    // The rest of this answer could still arrive and be taken for the answer to the next request.
    m_usable = false;
    throw;
  }
}

std::shared_ptr<CHVXPipeClient> CHVXPipeClientPool::Acquire(CHVXPipeClient::Deadline deadline) {
  {
    std::lock_guard lock(m_lock);
    if (!m_idle.empty()) {
      std::shared_ptr<CHVXPipeClient> connection = std::move(m_idle.front());
      m_idle.pop_front();
      return connection;
    }
  }
  return std::make_shared<CHVXPipeClient>(m_pipeName, 0, m_timeout, deadline, m_canceller);
}

void CHVXPipeClientPool::Release(std::shared_ptr<CHVXPipeClient>& connection) {
  std::shared_ptr<CHVXPipeClient> released = std::move(connection);
  if (!released || !released->IsUsable()) {
    return;
  }
  released->SetDeadline(std::nullopt);
  std::lock_guard lock(m_lock);
  m_idle.push_back(std::move(released));
}

void CHVXPipeClientPool::Clear() {
  // Declared before the lock and so destroyed after it: the connections close with the pool
  // unlocked.
  std::list<std::shared_ptr<CHVXPipeClient>> dropped;
  std::lock_guard lock(m_lock);
  dropped.swap(m_idle);
}

CHVXPipeClientManager::CHVXPipeClientManager(std::wstring pipeName, bool allowForeground,
                                             CNamedPipeRW::Duration responseTimeout)
    : m_canceller(std::make_shared<CHVXPipeCanceller>()),
      m_pool(std::make_unique<CHVXPipeClientPool>(pipeName, responseTimeout, m_canceller)),
      m_allowForeground(allowForeground),
      m_pipeName(std::move(pipeName)) {}

CHVXPipeClientManager::~CHVXPipeClientManager() = default;

std::shared_ptr<CHVXRequestBase> CHVXPipeClientManager::Send(const CHVXRequestBase& request, bool allowForeground,
                                                             CNamedPipeRW::Duration limit) {
  if (m_canceller->IsCancelled()) {
    throw Common::ExInvalid();
  }
  CHVXPipeClient::Deadline deadline;
  if (limit != CNamedPipeRW::kInfiniteTimeout) {
    // Fixed once for both attempts: with a limit of 2 s, a first attempt that used 0.5 s leaves
    // 1.5 s for the retry.
    deadline = CHVXPipeClient::Clock::now() + limit;
  }
  std::shared_ptr<CHVXRequestBase> answer;
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<CHVXPipeClient> connection = m_pool->Acquire(deadline);
    // Needed for new connections too, since their constructor clears the deadline after the
    // handshake.
    connection->SetDeadline(deadline);
    if (allowForeground && m_allowForeground) {
      GetDesktopServices()->AllowForeground(connection->GetServerProcessId());
    }
    try {
      connection->WriteRequest(request);
    } catch (const ExPipe& failure) {
      // A server that closed the connection since it went idle never saw the whole request: one new
      // connection may still reach it (or its successor).
      if (attempt == 0 && failure.IsOtherEndGone()) {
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
  // Checked after the release, because an error answer is still a complete exchange and leaves the
  // connection fit for reuse.
  if (const auto* error = dynamic_cast<const CHVXResponseError*>(answer.get())) {
    throw ExErrorResponse(error->m_message, error->m_detail);
  }
  return answer;
}

void CHVXPipeClientManager::CancelRequests() {
  // Cancelling comes first, so a Send already past its check that opens a connection after the
  // pool is emptied finds it invalidated as soon as it is tied.
  m_canceller->CancelAll();
  m_pool->Clear();
}
