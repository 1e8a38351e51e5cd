#include "ipc/NamedPipe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "common/AsyncIo.h"
#include "common/Text.h"
#include "ipc/PipeNames.h"
#include "platform/Apc.h"
#include "platform/NamedPipe.h"
#include "platform/OverlappedIo.h"
#include "platform/SystemError.h"

namespace {

// The most one read or write asks of the system; longer writes go in several.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

void LogToStandardError(const std::wstring& line) { std::fprintf(stderr, "%s\n", Common::ToUtf8(line).c_str()); }

std::mutex g_logMutex;
std::function<void(const std::wstring&)> g_log = LogToStandardError;  // guarded by g_logMutex

void Log(const std::wstring& line) {
  std::function<void(const std::wstring&)> log;
  {
    std::lock_guard lock(g_logMutex);
    log = g_log;
  }
  if (log) {
    log(line);
  }
}

std::unique_ptr<Platform::Event> CreateCancelEvent() {
  try {
    return std::make_unique<Platform::Event>(false, false);
  } catch (const std::system_error& e) {
    throw ExPipe(ExPipe::kCancelEvent, Platform::Win32ErrorFromErrno(e.code().value()));
  }
}

DWORD ToWaitMilliseconds(CNamedPipeRW::Duration timeout) {
  if (timeout == CNamedPipeRW::kInfiniteTimeout) {
    return Platform::kInfinite;
  }
  return static_cast<DWORD>(std::clamp<CNamedPipeRW::Duration::rep>(timeout.count(), 0, Platform::kInfinite - 1));
}

Platform::PipeScope ScopeOf(const std::wstring& name) {
  return IsMachinePipeName(name) ? Platform::PipeScope::kMachine : Platform::PipeScope::kUser;
}

// An invalidated end releases its connection (`handle`, guarded by `lock`) after its wait.
[[noreturn]] void ReleaseAndThrowInvalid(std::mutex& lock, int& handle) {
  {
    std::lock_guard guard(lock);
    if (handle >= 0) {
      Platform::ClosePipe(handle);
      handle = -1;
    }
  }
  throw Common::ExInvalid();
}

}  // namespace

bool ExPipe::IsOtherEndGone(DWORD error) {
  return error == Platform::kErrorBrokenPipe || error == Platform::kErrorNoData ||
         error == Platform::kErrorPipeNotConnected;
}

std::function<void(const std::wstring&)> SetNamedPipeLog(std::function<void(const std::wstring&)> log) {
  std::lock_guard lock(g_logMutex);
  std::swap(g_log, log);
  return log;
}

CNamedPipeRW::CNamedPipeRW() : m_cancel(CreateCancelEvent()) {}

CNamedPipeRW::~CNamedPipeRW() { Close(); }

void CNamedPipeRW::Attach(int connection) {
  std::lock_guard lock(m_closeLock);
  m_handle = connection;
}

void CNamedPipeRW::Close() {
  std::lock_guard lock(m_closeLock);
  if (m_handle < 0) {
    return;
  }
  if (m_pending) {
    // The owning thread's operation still uses the descriptor: wake it, and let its completion release it.
    Platform::ShutdownPipe(m_handle);
    m_closeRequested = true;
    return;
  }
  Platform::ClosePipe(m_handle);
  m_handle = -1;
}

bool CNamedPipeRW::EndInputUnlessWaiting() {
  std::lock_guard lock(m_closeLock);
  if (m_handle < 0 || m_closeRequested || Platform::PipeInputBytes(m_handle) > 0) {
    return false;
  }
  // Bytes that come between the look and the end are still read: the end only keeps later ones out.
  Platform::EndPipeInput(m_handle);
  return true;
}

void CNamedPipeRW::Invalidate() {
  m_valid = false;
  m_cancel->Set();
  // A blocking operation checks the flag under the lock before it starts: either it sees the flag, or
  // its wait is ended here.
  std::lock_guard lock(m_closeLock);
  if (m_blockingWait && m_handle >= 0) {
    Platform::ShutdownPipe(m_handle);
  }
}

bool CNamedPipeRW::IsValid() const { return m_valid; }

bool CNamedPipeRW::WaitUntilPeerLeaves(Platform::Event& until) {
  int handle = -1;
  {
    std::lock_guard lock(m_closeLock);
    if (m_handle < 0 || m_closeRequested || !m_valid) {
      return true;
    }
    handle = m_handle;  // not released while the wait is pending
    m_pending = true;
    m_blockingWait = true;  // Invalidate shuts the connection down, which ends the wait
  }
  Platform::Event* const events[] = {&until, m_cancel.get()};
  // Asking for nothing: only a hang-up or a failure of the connection ends the wait, never bytes.
  const Platform::FdWait connection[] = {{handle, 0}};
  const DWORD result = Platform::WaitAny(events, connection, Platform::kInfinite, false);
  {
    std::lock_guard lock(m_closeLock);
    m_pending = false;
    m_blockingWait = false;
    if (m_closeRequested && m_handle >= 0) {
      Platform::ClosePipe(m_handle);
      m_handle = -1;
    }
  }
  return result == Platform::kWaitObject0 + 1 || result == Platform::kWaitObject0 + 2;
}

void CNamedPipeRW::ThrowIfInvalid() {
  if (!m_valid) {
    throw Common::ExInvalid();
  }
}

bool CNamedPipeRW::IsPending() {
  std::lock_guard lock(m_closeLock);
  return m_pending;
}

std::size_t CNamedPipeRW::Read(void* buffer, std::size_t n) {
  ThrowIfInvalid();
  if (m_readStart < m_readEnd && n > 0 && IsOpen()) {
    const std::size_t count = std::min(n, m_readEnd - m_readStart);
    std::memcpy(buffer, m_readAhead.get() + m_readStart, count);
    m_readStart += count;
    return count;
  }
  m_readStart = 0;
  m_readEnd = 0;
  if (n == 0 || n >= kReadAheadBytes) {
    return ReadFromConnection(buffer, n);
  }
  // A small read takes what has arrived, up to the read-ahead buffer: a whole message in most cases, so
  // that the reads of its length and of its text cost one transfer.
  if (!m_readAhead) {
    m_readAhead = std::make_unique<unsigned char[]>(kReadAheadBytes);
  }
  const std::size_t arrived = ReadFromConnection(m_readAhead.get(), kReadAheadBytes);
  const std::size_t count = std::min(n, arrived);
  std::memcpy(buffer, m_readAhead.get(), count);
  m_readStart = count;
  m_readEnd = arrived;
  return count;
}

std::size_t CNamedPipeRW::ReadFromConnection(void* buffer, std::size_t n) {
  RunOperation(Direction::kRead, buffer, static_cast<DWORD>(std::min(n, kMaxTransfer)),
               LimitedByDeadline(m_readTimeout));
  if (ExPipe::IsOtherEndGone(m_lastError)) {
    return 0;
  }
  if (m_lastError != Platform::kErrorSuccess) {
    throw ExPipe(ExPipe::kRead, m_lastError);
  }
  return m_lastCount;
}

bool CNamedPipeRW::IsOpen() {
  std::lock_guard lock(m_closeLock);
  return m_handle >= 0;
}

void CNamedPipeRW::Write(const void* buffer, std::size_t n) {
  ThrowIfInvalid();
  const auto* rest = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    RunOperation(Direction::kWrite, const_cast<unsigned char*>(rest), static_cast<DWORD>(std::min(n, kMaxTransfer)),
                 LimitedByDeadline(m_writeTimeout));
    // Unlike a read, a write to a connection whose reader has gone is an error: callers detect a stale
    // connection by it.
    if (m_lastError != Platform::kErrorSuccess) {
      throw ExPipe(ExPipe::kWrite, m_lastError);
    }
    rest += m_lastCount;
    n -= m_lastCount;
  }
}

std::optional<CNamedPipeRW::Peer> CNamedPipeRW::GetPeer() const {
  std::lock_guard lock(m_closeLock);
  Platform::PipePeer peer;
  if (m_handle < 0 || m_closeRequested || Platform::GetPipePeer(m_handle, peer) != Platform::kErrorSuccess) {
    return std::nullopt;
  }
  return Peer{peer.processId, peer.userId};
}

void CNamedPipeRW::Seek(std::uint64_t) { throw std::runtime_error("You must not call this"); }

std::int64_t CNamedPipeRW::GetPosition() { throw std::runtime_error("You must not call this"); }

std::shared_ptr<Common::AsyncWrite> CNamedPipeRW::CreateAsyncWrite() {
  std::lock_guard lock(m_closeLock);
  return std::make_shared<Common::SysHandleAsyncWrite>(m_handle);
}

CNamedPipeRW::Duration CNamedPipeRW::LimitedByDeadline(Duration timeout) const {
  if (!m_deadline) {
    return timeout;
  }
  const auto left = std::chrono::ceil<Duration>(*m_deadline - Clock::now());
  if (left <= Duration::zero()) {
    throw ExPipe(ExPipe::kTimeout, 0);
  }
  return std::min(timeout, left);
}

void CNamedPipeRW::RunOperation(Direction direction, void* buffer, DWORD size, Duration timeout) {
  m_lastError = Platform::kErrorSuccess;
  m_lastCount = 0;
  if (m_blockingIo) {
    RunBlockingOperation(direction, buffer, size, timeout);
    return;
  }
  DWORD issued = Platform::kErrorInvalidHandle;
  {
    std::lock_guard lock(m_closeLock);
    if (m_handle >= 0) {
      auto routine = [this](DWORD error, DWORD bytes) { OnIoComplete(error, bytes); };
      issued = direction == Direction::kRead ? Platform::ReadFileEx(m_handle, buffer, size, 0, routine)
                                             : Platform::WriteFileEx(m_handle, buffer, size, 0, routine);
      m_pending = issued == Platform::kErrorSuccess;
    }
  }
  if (issued != Platform::kErrorSuccess) {
    m_lastError = issued;
    return;
  }
  WaitForCompletion(timeout);
}

void CNamedPipeRW::RunBlockingOperation(Direction direction, void* buffer, DWORD size, Duration timeout) {
  int handle = -1;
  {
    std::lock_guard lock(m_closeLock);
    if (m_handle < 0) {
      m_lastError = Platform::kErrorInvalidHandle;
      return;
    }
    if (m_valid) {
      handle = m_handle;  // not released while the operation is pending
      m_pending = true;
      m_blockingWait = true;
    }
  }
  DWORD error = Platform::kErrorSuccess;
  if (handle >= 0) {
    const DWORD limit = ToWaitMilliseconds(timeout);
    DWORD count = 0;
    error = direction == Direction::kRead ? Platform::ReceiveFromPipe(handle, buffer, size, limit, count)
                                          : Platform::SendToPipe(handle, buffer, size, limit, count);
    OnIoComplete(error, count);
  }
  if (!m_valid) {
    ReleaseAndThrowInvalid(m_closeLock, m_handle);
  }
  if (error == Platform::kErrorWaitTimeout) {
    throw ExPipe(ExPipe::kTimeout, 0);
  }
}

// Runs on the owning thread, inside its alertable wait (or right after a blocking operation).
void CNamedPipeRW::OnIoComplete(DWORD error, DWORD bytes) {
  m_lastError = error;
  m_lastCount = bytes;
  std::lock_guard lock(m_closeLock);
  m_pending = false;
  m_blockingWait = false;
  if (m_closeRequested && m_handle >= 0) {
    Platform::ClosePipe(m_handle);
    m_handle = -1;
  }
}

void CNamedPipeRW::CancelAndDrain() {
  int handle;
  {
    std::lock_guard lock(m_closeLock);
    handle = m_handle;  // not released while the operation is pending
  }
  Platform::CancelIo(handle);
  std::exception_ptr foreign;
  while (IsPending()) {
    try {
      Platform::SleepEx(Platform::kInfinite, true);
    } catch (...) {
      // A call queued by someone else failed: ours must still complete before anything leaves.
      if (!foreign) {
        foreign = std::current_exception();
      }
    }
  }
  if (foreign) {
    std::rethrow_exception(foreign);
  }
}

void CNamedPipeRW::WaitForCompletion(Duration timeout) {
  using Clock = std::chrono::steady_clock;
  const DWORD limit = ToWaitMilliseconds(timeout);
  // Read once, and only for a wait with a limit: a connection answers many requests a second.
  const Clock::time_point deadline =
      limit != Platform::kInfinite ? Clock::now() + std::chrono::milliseconds(limit) : Clock::time_point();
  Platform::Event* const events[] = {m_cancel.get()};
  DWORD result;
  DWORD waitError = 0;
  try {
    for (bool again = false;; again = true) {
      DWORD wait = limit;
      if (limit != Platform::kInfinite && again) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait = left > 0 ? static_cast<DWORD>(left) : 0;
      }
      result = Platform::WaitAny(events, {}, wait, true);
      // Other calls queued to this thread may end the wait before our completion came.
      if (result == Platform::kWaitIoCompletion && IsPending()) {
        continue;
      }
      break;
    }
    if (result == Platform::kWaitFailed) {
      waitError = Platform::LastWaitError();
    }
  } catch (...) {
    CancelAndDrain();
    throw;
  }
  if (IsPending()) {
    CancelAndDrain();
  }
  if (result == Platform::kWaitFailed) {
    throw ExPipe(ExPipe::kWait, waitError);
  }
  // An operation that completed before its cancellation took effect stands: its bytes were transferred.
  if (result == Platform::kWaitTimeout && m_lastError == Platform::kErrorOperationAborted) {
    throw ExPipe(ExPipe::kTimeout, 0);
  }
  if (!m_valid) {
    ReleaseAndThrowInvalid(m_closeLock, m_handle);
  }
}

CNamedPipeAcceptor::CNamedPipeAcceptor(const std::wstring& name, DWORD, DWORD bufferSize) : m_name(name) {
  if (DWORD error = Platform::CreatePipeInstance(name, bufferSize, m_instance, ScopeOf(name));
      error != Platform::kErrorSuccess) {
    throw ExPipe(ExPipe::kCreateInstance, error);
  }
}

CNamedPipeAcceptor::~CNamedPipeAcceptor() {
  // Bytes already written sit with the client and stay readable after the close: there is nothing to
  // flush first.
  Close();
}

void CNamedPipeAcceptor::Accept(Duration timeout) {
  ThrowIfInvalid();
  auto logRefused = [this](const Platform::RefusedPipeClient& client) {
    Log(L"Refused a client of user " + std::to_wstring(client.uid) + L" (process " + std::to_wstring(client.pid) +
        L") on " + m_name);
  };
  int connection = -1;
  const DWORD error = m_instance->Connect(&CancelEvent(), ToWaitMilliseconds(timeout), logRefused, connection);
  if (error == Platform::kErrorSuccess) {
    Attach(connection);
    m_connected = true;
    return;
  }
  ThrowIfInvalid();
  if (error == Platform::kErrorWaitTimeout) {
    throw ExPipe(ExPipe::kTimeout, 0);
  }
  throw ExPipe(ExPipe::kConnect, error);
}

CNamedPipeConnector::CNamedPipeConnector(const std::wstring& name, Duration busyWait) {
  int connection = -1;
  if (DWORD error = Platform::ConnectPipe(name, ToWaitMilliseconds(busyWait), connection, ScopeOf(name));
      error != Platform::kErrorSuccess) {
    throw ExPipe(ExPipe::kOpen, error);
  }
  Attach(connection);
}
