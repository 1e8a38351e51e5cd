#pragma once
// The two ends of a named-pipe connection: a byte stream that the owning thread reads and writes, and that
// another thread can abort (Invalidate) or close (Close).
//
// CNamedPipeAcceptor is the server end (one instance that waits for one client), CNamedPipeConnector the
// client end; both do their I/O through CNamedPipeRW. Every read and write is overlapped and completes in
// an alertable wait of the thread that started it, so that thread is the one that waits (or, with
// UseBlockingIo, waits on the connection alone); a wait ends when the operation completes, the object is
// invalidated, or a time-out passes, and never leaves the operation outstanding. Pipe names keep their Windows form
// ("\\.\pipe\NAME"); where the pipe lives on this system is the business of platform/NamedPipe.h. Every pipe is the
// user's own (both ends run under the user's account), except the server edition's service pipe (IsMachinePipeName),
// which serves every user and whose server must run as root or as the service's account.
//
// Threads: one object runs one read or write at a time, on one thread (it must not be read on one thread
// while written on another). Invalidate, IsValid and Close may come from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/Exception.h"
#include "common/Invalidable.h"
#include "common/ReadWrite.h"
#include "platform/Types.h"

namespace Platform {
class Event;
class PipeInstance;
}  // namespace Platform

namespace Common {
class AsyncWrite;
}  // namespace Common

// A failure of a pipe end: the step that failed (the reason) and the Win32 error it gave.
class ExPipe final : public Common::ExceptionImpl<ExPipe, Common::ExSystemError> {
 public:
  enum Reason : int {
    kCreateInstance = 0,  // creating the server instance failed
    kConnect = 1,         // waiting for a client failed
    kOpen = 2,            // opening the client end failed: 2 no server, 231 busy, 5 server of another user
    kRead = 3,            // a read failed
    kWrite = 4,           // a write failed: 109, 232 or 233 when the other end has gone
    kWait = 5,            // the wait for a completion failed
    kCancelEvent = 6,     // creating the cancel event failed
    kTimeout = 7,         // a wait ran out of time (error 0)
  };

  ExPipe(int reason, DWORD error) : ExceptionImpl(error), m_reason(reason) {}

  int GetReason() const { return m_reason; }
  // Whether the error is one of a read or write whose other end has gone (109, 232 or 233).
  static bool IsOtherEndGone(DWORD error);
  bool IsOtherEndGone() const { return IsOtherEndGone(GetError()); }
  const char* what() const noexcept override { return "ExPipe"; }

 private:
  int m_reason;
};

// Receives one line for every client refused because it runs under another account (the default writes to
// standard error). Returns the previous receiver. Process-wide; the receiver runs on the accepting thread.
std::function<void(const std::wstring&)> SetNamedPipeLog(std::function<void(const std::wstring&)> log);

class CNamedPipeRW : public Common::IRead, public Common::IWrite, public Common::Invalidable {
 public:
  using Duration = std::chrono::milliseconds;
  // No time limit.
  static constexpr Duration kInfiniteTimeout = Duration::max();

  ~CNamedPipeRW() override;
  CNamedPipeRW(const CNamedPipeRW&) = delete;
  CNamedPipeRW& operator=(const CNamedPipeRW&) = delete;

  // Reads up to n bytes; returns the count, 0 when the other end has gone. Waits at most the read
  // time-out. Throws Common::ExInvalid when invalidated (also during the wait), ExPipe reason 3 for a failed
  // read (6 after Close), 7 with error 0 when the time-out passed (nothing was read), 5 for a failed wait.
  // A read of fewer than kReadAheadBytes takes whatever has arrived, up to that many, and hands out the
  // rest to the next reads; a connection is only read through this object.
  std::size_t Read(void* buffer, std::size_t n) override;
  // The bytes read ahead and not handed out yet: the next Read takes from them without waiting. Owner's
  // thread.
  std::size_t ReadAheadBytes() const { return m_readEnd - m_readStart; }
  // Throws std::runtime_error "You must not call this".
  void Seek(std::uint64_t position) override;

  // Writes all n bytes. Each single write waits at most the write time-out. Throws Common::ExInvalid when
  // invalidated, ExPipe reason 4 for a failed write (109, 232 or 233 when the other end has gone), 7 with
  // error 0 when the time-out passed, 5 for a failed wait.
  void Write(const void* buffer, std::size_t n) override;
  // Does nothing.
  void Finish() override {}
  // Throws std::runtime_error "You must not call this".
  std::int64_t GetPosition() override;

  // Aborts the wait in progress (its operation is cancelled, the connection closed, ExInvalid thrown on
  // the waiting thread) and makes every later Read and Write throw ExInvalid at once. Any thread.
  void Invalidate() override;
  bool IsValid() const override;

  // Closes the connection. A read or write that another thread is waiting for ends (a read with the end of
  // the data); the descriptor itself is released once that operation has completed, so a close never races
  // the waiting thread's use of it. Later reads and writes fail with error 6. Any thread; idempotent.
  void Close();

  // Ends the connection's input unless its client has sent bytes that were not read yet, so that a
  // question already on its way is never cut off: the client's later writes fail as on a closed connection
  // (error 109, before anything of them arrives), the bytes it sent before stay readable and are followed
  // by the end of the data, and answers can still be written. Returns false, changing nothing, when bytes
  // are waiting or the connection is closed. Any thread.
  bool EndInputUnlessWaiting();

  // Waits, without reading, until the other end has gone (closed its end, or its process ended) or `until`
  // is signalled: true when the other end has gone, false when `until` came first (or the wait failed).
  // Bytes the other end sends meanwhile stay unread and do not end the wait; a connection closed or
  // invalidated meanwhile (its server stops) counts as gone. For an owner that carries out a long request
  // while nothing is read or written on its connection (an upload whose sender waits for it): the owner's
  // thread, or one other thread while the owner neither reads nor writes.
  bool WaitUntilPeerLeaves(Platform::Event& until);

  // How the owner's reads and writes wait. By default they are overlapped: each completes in an alertable
  // wait, in which calls queued to the thread run too. With blocking I/O they wait in the system's read
  // and write on the connection alone, and Invalidate and Close end such a wait by shutting the connection
  // down: fewer calls and descriptors for a thread that does nothing else while its connection is idle.
  // Calls queued to the thread then wait for its next alertable wait. Results, errors and time-outs are
  // the same either way. Owner's thread, between reads and writes.
  void UseBlockingIo(bool blocking) { m_blockingIo = blocking; }

  // The limit of each single write (kInfiniteTimeout by default). Owner's thread.
  void SetWriteTimeout(Duration timeout) { m_writeTimeout = timeout; }
  // The limit of each Read (kInfiniteTimeout by default). Owner's thread.
  void SetReadTimeout(Duration timeout) { m_readTimeout = timeout; }

  using Clock = std::chrono::steady_clock;
  // A moment after which no read or write waits any more, whatever the time-outs above say: one that is
  // waiting then fails with ExPipe reason 7 (error 0), and one that starts later fails so at once (bytes
  // already read ahead are still handed out). So a whole exchange, however its bytes trickle in, ends by
  // then. Nothing (the default) sets no such moment. Owner's thread.
  void SetDeadline(std::optional<Clock::time_point> deadline) { m_deadline = deadline; }

  // The process at the other end of the connection and its account, as they were when the connection was
  // made; nothing once the connection is closed. Any thread.
  struct Peer {
    int processId = 0;
    unsigned userId = 0;
  };
  std::optional<Peer> GetPeer() const;

  // A writer that streams to this connection as an operation (common/AsyncIo.h). The connection keeps the
  // descriptor: keep this object open and alive while the writer is in use. Owner's thread.
  std::shared_ptr<Common::AsyncWrite> CreateAsyncWrite();

 protected:
  // Creates the cancel event; throws ExPipe reason 6 when it cannot.
  CNamedPipeRW();

  // Takes a connected descriptor (from the subclass).
  void Attach(int connection);
  // Throws Common::ExInvalid once invalidated.
  void ThrowIfInvalid();
  // The cancel event, signalled by Invalidate.
  Platform::Event& CancelEvent() { return *m_cancel; }

 private:
  enum class Direction { kRead, kWrite };

  // Size of the read-ahead buffer (allocated by the first small read).
  static constexpr std::size_t kReadAheadBytes = 16 * 1024;

  // One read of the connection into `buffer`, with Read's results.
  std::size_t ReadFromConnection(void* buffer, std::size_t n);
  bool IsOpen();

  // Starts one read or write, waits for it and returns its error and count in m_lastError and m_lastCount.
  void RunOperation(Direction direction, void* buffer, DWORD size, Duration timeout);
  // `timeout`, shortened to what is left before the deadline; throws ExPipe reason 7 when nothing is left.
  Duration LimitedByDeadline(Duration timeout) const;
  // RunOperation with blocking I/O.
  void RunBlockingOperation(Direction direction, void* buffer, DWORD size, Duration timeout);
  void OnIoComplete(DWORD error, DWORD bytes);
  // Waits until the pending operation completed (cancelling it when the wait ends otherwise).
  void WaitForCompletion(Duration timeout);
  // Cancels the pending operation and waits alertably until its completion ran.
  void CancelAndDrain();
  bool IsPending();

  const std::unique_ptr<Platform::Event> m_cancel;  // manual reset; released with the object

  std::atomic<bool> m_valid{true};

  mutable std::mutex m_closeLock;
  // Guarded by m_closeLock.
  int m_handle = -1;              // the connection; -1 when there is none
  bool m_pending = false;         // an operation was started and its completion has not run
  bool m_closeRequested = false;  // Close came while an operation was pending: release once it completes
  bool m_blockingWait = false;    // the pending operation is a blocking one: Invalidate shuts it down

  // Owner's thread only.
  std::unique_ptr<unsigned char[]> m_readAhead;
  std::size_t m_readStart = 0;  // the bytes read ahead and not handed out yet: [m_readStart, m_readEnd)
  std::size_t m_readEnd = 0;
  DWORD m_lastError = 0;
  DWORD m_lastCount = 0;
  Duration m_writeTimeout = kInfiniteTimeout;
  Duration m_readTimeout = kInfiniteTimeout;
  std::optional<Clock::time_point> m_deadline;
  bool m_blockingIo = false;
};

// The server end: one instance of the pipe that serves exactly one client.
class CNamedPipeAcceptor final : public CNamedPipeRW {
 public:
  // Creates an instance of `name` ("\\.\pipe\NAME"). `bufferSize` is the connection's send buffer (so a
  // writer waits once the client lags by about that much). `maxInstances` is accepted for the callers'
  // sake: instances are not limited. Throws ExPipe reason 0 (123 for a bad name, 5 for a refused socket
  // folder or, for the service pipe, a process that is neither root nor the service's account, 231 when
  // another process serves the name), 6.
  CNamedPipeAcceptor(const std::wstring& name, DWORD maxInstances, DWORD bufferSize);
  // Closes the connection; bytes already written stay readable by the client.
  ~CNamedPipeAcceptor() override;

  // Waits for a client (a client that came before the call counts); clients of another account are
  // refused, logged and not counted (the service pipe serves every account). Throws ExPipe reason 7 with error 0 when
  // `timeout` passed, reason 1 when the wait failed, Common::ExInvalid when invalidated. Owner's thread; once only.
  void Accept(Duration timeout = kInfiniteTimeout);
  bool IsConnected() const { return m_connected; }

 private:
  std::wstring m_name;
  std::unique_ptr<Platform::PipeInstance> m_instance;
  bool m_connected = false;
};

// The client end, connected once constructed.
class CNamedPipeConnector final : public CNamedPipeRW {
 public:
  // How long a connector waits by default for room in a busy server's queue.
  static constexpr Duration kBusyWait{5000};

  // Connects to `name`, waiting up to `busyWait` for room while the server's queue of clients is full.
  // Throws ExPipe reason 2: error 2 when no server listens, 231 when the server stayed busy, 5 when it
  // runs under another account (for the service pipe: neither root nor the service's account) or the
  // socket folder is refused, 123 for a bad name; reason 6. Nothing has been sent when it throws.
  explicit CNamedPipeConnector(const std::wstring& name, Duration busyWait = kBusyWait);
};
