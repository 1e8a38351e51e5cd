#pragma once
// The request/answer client of one pipe: it sends one request message and returns the answer message,
// keeping a pool of open connections so that consecutive requests pay for neither a new connection nor
// its handshake. Every program's client of a pipe server derives from CHVXPipeClientManager and adds one
// method per request.
//
// Every connection starts with a handshake (integers 32-bit little-endian): the client writes a 4-byte
// command (the pool always sends 0, a request connection) and the server answers with 8 bytes, a word
// that is not used and the server's process id. Then requests and answers go as framed messages
// (ipc/MessageFraming.h). A request waits as long as the server takes, unless the client manager was given
// a response time-out or the request a limit of its own: a limit holds for the whole exchange (the
// handshake of a new connection, the request, the whole answer), so a server that trickles its answer
// byte by byte cannot hold the caller past it either.
//
// Threads: CHVXPipeClientManager::Send and the pool may be used from any number of threads at once; each
// request has a connection of its own for the whole exchange. A connection (CHVXPipeClient) is used by
// one thread at a time, and a pooled one may next be used by another thread. CancelRequests may come
// from any thread.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "ipc/NamedPipe.h"
#include "ipc/messages/RequestBase.h"

// A request that failed in the server, as the server's error answer (CHVXResponseError) told it; also
// raised by the shell libraries for local failures with a text of their own. Not a Common::Exception: its
// what() is empty, and the text for the user is the message itself.
class ExErrorResponse : public std::runtime_error {
 public:
  explicit ExErrorResponse(std::wstring message, std::string detail = {})
      : std::runtime_error(std::string()), m_message(std::move(message)), m_detail(std::move(detail)) {}

  // The text for the user.
  const std::wstring& GetMessage() const { return m_message; }
  // The error id of a failed web API call, where the server gave one ("MAX_LOGINS_EXCEEDS"...), else empty.
  const std::string& GetDetail() const { return m_detail; }

 private:
  std::wstring m_message;
  std::string m_detail;
};

// Ends the waits of the connections tied to it, from any thread: those waiting now and, from then on,
// every one that would wait. The clients' way to stop a request that a caller must not wait for any more
// (the library that runs it is being unloaded).
class CHVXPipeCanceller {
 public:
  // Invalidates every tied connection (its wait ends with Common::ExInvalid) and every one tied later.
  void CancelAll();
  bool IsCancelled() const;

 private:
  friend class CHVXPipeClient;
  // Ties `connection` until Untie; one tied after CancelAll is invalidated at once.
  void Tie(CNamedPipeRW* connection);
  void Untie(CNamedPipeRW* connection);

  mutable std::mutex m_lock;
  // Guarded by m_lock.
  std::set<CNamedPipeRW*> m_tied;
  bool m_cancelled = false;
};

// One connection to a pipe server, from its handshake on.
class CHVXPipeClient {
 public:
  using Clock = CNamedPipeRW::Clock;
  using Deadline = std::optional<Clock::time_point>;

  // Opens a connection on `pipeName` (waiting for room while the server is busy, as CNamedPipeConnector
  // does), writes `command` and reads the server's answer. Besides request connections (command 0), the
  // manager's start-up and exit use it with command 4 (is a manager running?) and 1 (stop the server).
  // Throws ExPipe: reason 2 when the pipe cannot be opened (2 when no server runs, 5 for a server of an
  // account we do not talk to), reason 3 with error 109 when the server ends the connection before its
  // whole answer, or the failure of the write or read. `timeout` limits each read and each write on the
  // connection, the handshake's too (ExPipe reason 7 when it passes). The handshake, the wait for room
  // included, ends by `deadline` (ExPipe reason 7 after it). A connection tied to `canceller` stays tied
  // for its life (Common::ExInvalid once cancelled).
  CHVXPipeClient(const std::wstring& pipeName, std::uint32_t command,
                 CNamedPipeRW::Duration timeout = CNamedPipeRW::kInfiniteTimeout, Deadline deadline = std::nullopt,
                 std::shared_ptr<CHVXPipeCanceller> canceller = nullptr);
  ~CHVXPipeClient();

  CHVXPipeClient(const CHVXPipeClient&) = delete;
  CHVXPipeClient& operator=(const CHVXPipeClient&) = delete;

  // The process id the server gave in the handshake.
  std::uint32_t GetServerProcessId() const { return m_serverProcessId; }
  // True until an exchange on the connection failed.
  bool IsUsable() const { return m_usable; }
  // The moment by which every later read and write ends (CNamedPipeRW::SetDeadline); none by default.
  void SetDeadline(Deadline deadline) { m_connection.SetDeadline(deadline); }

  // Writes `request` and reads the answer. Any failure (ExPipe, the framing's errors: ExInternalError
  // reason 5 when the server closed the connection instead of answering) marks the connection unusable
  // and passes on.
  std::shared_ptr<CHVXRequestBase> Exchange(const CHVXRequestBase& request);
  // Writes one request message. Failures as in Exchange; when it throws, the request did not reach the
  // server whole.
  void WriteRequest(const CHVXRequestBase& request);
  // Reads one answer message (for exchanges that answer more than once). Failures as in Exchange.
  std::shared_ptr<CHVXRequestBase> ReadResponse();

 private:
  CNamedPipeConnector m_connection;
  const std::shared_ptr<CHVXPipeCanceller> m_canceller;
  bool m_usable = true;
  std::uint32_t m_serverProcessId = 0;
};

// The idle request connections of one pipe, oldest first.
class CHVXPipeClientPool {
 public:
  // New connections wait at most `timeout` for each read and write, and are tied to `canceller` (if any).
  explicit CHVXPipeClientPool(std::wstring pipeName, CNamedPipeRW::Duration timeout = CNamedPipeRW::kInfiniteTimeout,
                              std::shared_ptr<CHVXPipeCanceller> canceller = nullptr)
      : m_pipeName(std::move(pipeName)), m_timeout(timeout), m_canceller(std::move(canceller)) {}

  CHVXPipeClientPool(const CHVXPipeClientPool&) = delete;
  CHVXPipeClientPool& operator=(const CHVXPipeClientPool&) = delete;

  // Takes the connection that has been idle longest, or opens a new request connection when none is idle,
  // whose handshake ends by `deadline`. The pool's lock is not held while a connection is opened, so a
  // caller with a short limit never waits behind another's opening. Throws what CHVXPipeClient's
  // constructor throws.
  std::shared_ptr<CHVXPipeClient> Acquire(CHVXPipeClient::Deadline deadline = std::nullopt);
  // Gives a connection back: a usable one goes to the end of the idle list (without a deadline), an
  // unusable one is closed. Empties `connection` either way.
  void Release(std::shared_ptr<CHVXPipeClient>& connection);
  // Closes every idle connection.
  void Clear();

 private:
  const std::wstring m_pipeName;
  const CNamedPipeRW::Duration m_timeout;
  const std::shared_ptr<CHVXPipeCanceller> m_canceller;

  std::mutex m_lock;
  std::list<std::shared_ptr<CHVXPipeClient>> m_idle;  // guarded by m_lock; oldest first
};

class CHVXPipeClientManager {
 public:
  // A client of `pipeName`. `allowForeground` false keeps the server from ever being allowed to take the
  // foreground, whatever a Send asks (the server edition's client of its service).
  // With `responseTimeout`, a server that takes longer for any part of an answer (or to take a request)
  // fails the request with ExPipe reason 7, error 0, and the connection is dropped: a hung server cannot
  // hold the caller. Without it a request waits as long as the server takes.
  CHVXPipeClientManager(std::wstring pipeName, bool allowForeground,
                        CNamedPipeRW::Duration responseTimeout = CNamedPipeRW::kInfiniteTimeout);
  virtual ~CHVXPipeClientManager();

  CHVXPipeClientManager(const CHVXPipeClientManager&) = delete;
  CHVXPipeClientManager& operator=(const CHVXPipeClientManager&) = delete;

  // Sends `request` on a pooled connection and returns the answer. With `allowForeground` (and the
  // manager's flag) the server may bring a window of its own to the front while it handles the request
  // (IDesktopServices::AllowForeground with the server's process id).
  //
  // A pooled connection that the server has closed meanwhile (a restarted manager) fails its write with
  // ExPipe error 109, 232 or 233: then every idle connection is presumed dead as well, the pool is
  // emptied and the request goes once more on a new connection. Only a failed write is retried, once: a
  // request that was written whole may have been carried out, so a connection that breaks while the
  // answer is awaited fails the request (a synchronized folder must never be added twice). Throws:
  // - ExPipe reason 2 at once when no connection can be opened (error 2: no server runs);
  // - ExErrorResponse with the server's text and detail when the server answered with its error answer
  //   (the connection stays in the pool);
  // - whatever else the exchange throws (the connection is dropped); ExPipe reason 7 (error 0) when the
  //   whole exchange took longer than `limit` (the retry included), and Common::ExInvalid once
  //   CancelRequests was called.
  std::shared_ptr<CHVXRequestBase> Send(const CHVXRequestBase& request, bool allowForeground,
                                        CNamedPipeRW::Duration limit = CNamedPipeRW::kInfiniteTimeout);

  // Ends every request in progress at once (each throws Common::ExInvalid) and makes every later one
  // throw so before it waits for anything: for a client whose callers are going away. Any thread; for
  // good.
  void CancelRequests();

  // The pool, for exchanges that take a connection themselves (an answer streamed in several messages).
  CHVXPipeClientPool& GetPool() { return *m_pool; }
  const std::wstring& GetPipeName() const { return m_pipeName; }

 private:
  const std::shared_ptr<CHVXPipeCanceller> m_canceller;
  const std::unique_ptr<CHVXPipeClientPool> m_pool;
  const bool m_allowForeground;
  const std::wstring m_pipeName;
};
