#pragma once
// The server side of a pipe of the system (the manager's pipe): it accepts clients, does the handshake with
// each, serves request connections, hands notification connections and stop requests to its owner, and
// turns a failing request into an error answer that carries the failure's text for the user.
//
// Every connection starts with a handshake (integers 32-bit little-endian): the client writes a 4-byte
// command, the server answers {0, its process id} and then acts on the command:
//   0  a request connection: requests and answers follow as framed messages (ipc/MessageFraming.h);
//   1  stop: the server closes every connection it serves and Run returns;
//   2  a notification connection: handed to OnNotificationConnection, which owns it from then on;
//   3  a stop request: OnStopRequest;
//   any other value is answered and nothing else happens (a probe for a running server).
// A command is acted on only once its answer was written.
//
// Every client runs under the server's own account: the pipe endpoints refuse (and log) any other, on the
// pipe and on every data pipe. A client cannot hold the server up: each connection has its own thread, from
// the handshake on, and a client that sends nothing, sends part of a message or does not take its answers
// costs that one thread for at most the client time-out (Timing::client); a malformed message ends its
// connection. A connection thread ends when its client goes, its request handling throws something other
// than a std::runtime_error, or Shutdown; ended threads are joined as others end, so they do not pile up.
// A connection thread waits for its client on the connection alone (CNamedPipeRW::UseBlockingIo); closing
// or ending the input of its connection is what wakes it.
//
// Nor can many clients use the server up. It serves at most Limits::connections connections at once; a
// client that comes when that many are served takes the place of the one that has waited longest for its
// client (for its command or its next request), and is refused (closed) when every served one is busy. A
// connection whose client has already sent its next bytes is busy even before its thread reads them; the
// one that makes room stops taking input only, so that its client's next request fails to be sent (a
// pool then reconnects) while a request that came first is still answered. A
// connection that has answered is closed once its client leaves it idle for Limits::idle. A notification
// connection handed to the owner counts as served until the owner lets it go or it is closed; when no served
// request connection is idle, the oldest of them makes room (its client reconnects). When the process
// runs out of descriptors, the newest waiting client is refused, the longest-idle connection closed, and
// the server pauses briefly before it accepts again; this is logged once, as a warning, until a client is
// served again. Any other failure to accept clients ends Run with false.
//
// The subclass (the manager's dispatcher) says what a request means, where events go and what a stop
// request does; the owner's PipeErrorPresenter says how failures read to the user and which of them are
// shown. Threads: Run on the owner's thread; ProcessRequest, Log, OnError, OnNotificationConnection and
// OnStopRequest come from the connection threads, several at once, so they must be thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/LogIssuer.h"
#include "ipc/NamedPipe.h"
#include "ipc/messages/LogEvent.h"
#include "ipc/messages/RequestBase.h"
#include "ipc/server/PipeErrorPresenter.h"
#include "platform/ThreadRules.h"

class CHVXPipeServer : public Common::LogIssuer {
 public:
  struct Timing {
    // The longest a client may keep the server waiting: for its command after connecting, for its first
    // request after the handshake, for the rest of a message once its first byte came, for taking (each
    // write of) an answer, and for connecting to a data pipe once told its name. A connection that has
    // finished an exchange may stay idle as long as the client likes (clients keep them in a pool).
    std::chrono::milliseconds client{10000};
    // How long Shutdown waits for the connection threads to end.
    std::chrono::milliseconds shutdown{5000};
  };

  struct Limits {
    // How long a request connection that has answered may wait for its client's next request.
    std::chrono::milliseconds idle{60000};
    // The most connections served at once; 0: as many as the process's descriptor quota allows (see
    // ConnectionsForDescriptors).
    std::size_t connections = 0;
  };

  // The connections a process with `descriptors` descriptors may serve at once: a connection holds four
  // (the socket, its cancel event, and its thread's wake-up event and wait set), and part of the quota
  // stays for the rest of the program.
  static std::size_t ConnectionsForDescriptors(std::size_t descriptors);

  // `errors` (not null) presents the failures.
  CHVXPipeServer(std::wstring pipeName, std::shared_ptr<PipeErrorPresenter> errors);
  CHVXPipeServer(std::wstring pipeName, std::shared_ptr<PipeErrorPresenter> errors, Timing timing);
  CHVXPipeServer(std::wstring pipeName, std::shared_ptr<PipeErrorPresenter> errors, Timing timing, Limits limits);
  // Shuts down (when Run has not), then waits for every connection thread. The threads call the subclass:
  // a subclass destroyed without Run having returned calls Shutdown in its own destructor, and no thread
  // may be inside ProcessRequest any more (the owner ends what its requests wait for first).
  ~CHVXPipeServer() override;

  CHVXPipeServer(const CHVXPipeServer&) = delete;
  CHVXPipeServer& operator=(const CHVXPipeServer&) = delete;

  // Accepts clients until a client sends command 1 (or Shutdown is called), then shuts down and returns
  // true. A failure of the accept loop that waiting cannot mend (no instance of the pipe can be created:
  // another process serves the name, the socket folder was taken from us; the wait for clients failed)
  // goes to OnError and Run shuts down and returns false: the pipe is no longer served. Running out of
  // descriptors or memory is waited out (see above). Once, on the owner's thread.
  bool Run();

  // Stops accepting and closes every connection the server serves (a thread waiting for its client's next
  // message then ends); waits up to Timing::shutdown for the connection threads to end. A thread still
  // inside the dispatcher then is left to end by itself (logged as a warning; no thread is ever killed).
  // Any thread but a connection thread; idempotent.
  void Shutdown();

  // Ends the accept loop as command 1 does: Run shuts down and returns. Returns at once; any thread, a
  // connection thread too (where Shutdown may not be called).
  void RequestStop();

  // Forgets `connection`: Shutdown will not close it. Any thread.
  void RemoveClient(const CNamedPipeRW& connection);

  std::wstring GetPipeName() const { return m_pipeName; }

  // For tests: while one lives, a connection thread runs `hook` each time it has begun to count as idle
  // and has not yet read anything of its client's next message (a thread slow to be scheduled). One at a
  // time, outliving every call of the hook.
  class ScopedIdleHookForTest {
   public:
    explicit ScopedIdleHookForTest(std::function<void()> hook);
    ~ScopedIdleHookForTest();
    ScopedIdleHookForTest(const ScopedIdleHookForTest&) = delete;
    ScopedIdleHookForTest& operator=(const ScopedIdleHookForTest&) = delete;

   private:
    const std::function<void()> m_hook;
  };
  // For tests: while one lives, a connection thread runs `hook` each time a read has taken the first bytes
  // of a message (the command too) from the socket and before the connection counts as busy. One at a
  // time, outliving every call of the hook.
  class ScopedTakenHookForTest {
   public:
    explicit ScopedTakenHookForTest(std::function<void()> hook);
    ~ScopedTakenHookForTest();
    ScopedTakenHookForTest(const ScopedTakenHookForTest&) = delete;
    ScopedTakenHookForTest& operator=(const ScopedTakenHookForTest&) = delete;

   private:
    const std::function<void()> m_hook;
  };

  // ProcessRequest; a std::runtime_error from it is logged (event 68, with a copy of the failure) and
  // answered with a CHVXResponseError carrying its text for the user (PipeErrorPresenter::UserText), and
  // the connection goes on. Other
  // exceptions pass on (they end the connection).
  void ProcessRequestSafely(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                            CNamedPipeRW& connection);

  // The stream exchange, for a request that answers with a stream of bytes: creates the data pipe
  // "\\.\pipe\HVXDataPipe<id of this thread>", tells the client its name with a CHVXResGetFileStreamBegin on
  // `connection`, waits for the client on it (at most Timing::client; else ExPipe reason 7), runs `produce`
  // with it (each write to it waits at most Timing::client for the client to take bytes; else ExPipe
  // reason 7) and closes it, so the client reads the end of the data. The caller then sets the final answer.
  // Throws what these steps throw, and what `produce` throws (the data pipe is closed all the same). On a
  // connection thread, inside ProcessRequest.
  void StreamOverDataPipe(CNamedPipeRW& connection, const std::function<void(CNamedPipeRW& dataPipe)>& produce);

  // What the subclass says. The issuer's name and information (GetName, GetInformation) too.
  std::wstring GetName() const override = 0;
  std::wstring GetInformation() const override = 0;
  // Records one event in the owner's log under this issuer.
  virtual void Log(const CHVXReqLogEvent::Event& event) = 0;
  // Executes one request that came on `connection` and sets `answer` (left empty: nothing is sent back).
  virtual void ProcessRequest(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                              CNamedPipeRW& connection) = 0;
  // Takes over a connection that asked for notifications (no time limits set on it). To make room for a
  // newer client the server may later invalidate and close it: the owner then drops it.
  virtual void OnNotificationConnection(std::shared_ptr<CNamedPipeAcceptor> connection) = 0;
  // Another program asked the owner to stop.
  virtual void OnStopRequest() = 0;
  // A failure of the accept loop or of a handshake. The base hands it to the PipeErrorPresenter; what
  // the presenter leaves to the server is logged as event 68 when it is a Common::Exception.
  virtual void OnError(const std::runtime_error& error);

 private:
  using Clock = std::chrono::steady_clock;

  // Reads a connection's messages, each within its time limits.
  class FrameReader;

  // When a connection started waiting for its client (steady-clock ticks), or kBusy.
  using IdleSince = std::atomic<Clock::rep>;
  static constexpr Clock::rep kBusy = 0;

  // One connection thread and what Shutdown closes for it.
  struct ConnectionThread {
    std::uint64_t id = 0;
    std::thread thread;
    std::shared_ptr<CNamedPipeAcceptor> connection;  // empty once removed or handed over
    std::shared_ptr<CNamedPipeAcceptor> dataPipe;    // while a stream exchange runs
    IdleSince idleSince{kBusy};                      // written by the thread, read by the accept loop
    std::atomic<bool> answered{false};               // has answered: its idle time is Limits::idle
    bool evicted = false;                            // closed to make room for a newer client
    Platform::ThreadRole serving;                    // played by the thread while it serves its connection
  };

  // A notification connection handed to the owner; served while the owner holds it.
  struct HandedOver {
    std::weak_ptr<CNamedPipeAcceptor> connection;
  };

  std::shared_ptr<CNamedPipeAcceptor> CreateInstance();
  // Room for one more connection: true when fewer than `most` are served or the longest-idle one was
  // closed; false when all are busy.
  bool MakeRoom(std::size_t most);
  // Closes the connection that has waited longest for its client, else the oldest notification
  // connection; false when there is neither.
  bool EvictLongestIdleLocked();
  // The notification connections the owner still holds open, after forgetting the others.
  std::size_t CountHandedOverLocked();
  // Hands a notification connection to the owner, unless it was closed to make room meanwhile.
  void HandOverNotificationConnection(std::shared_ptr<CNamedPipeAcceptor> connection);
  // Out of descriptors or memory: logged once per episode; room is made and the loop pauses.
  void WaitOutExhaustion(const std::runtime_error& failure, bool& reported);
  static bool IsExhaustion(const std::runtime_error& failure);
  // Throws ExInternalError reason 0 when no thread can be started.
  void StartConnectionThread(std::shared_ptr<CNamedPipeAcceptor> connection);
  void ServeConnection(std::uint64_t id, std::shared_ptr<CNamedPipeAcceptor> connection, IdleSince& idleSince,
                       std::atomic<bool>& answered, const Platform::ThreadRole& serving);
  void ServeRequests(CNamedPipeAcceptor& connection, FrameReader& reader, std::atomic<bool>& answered);
  // Ends the input of connections that have answered and waited Limits::idle for their next request, each
  // when its time comes: one timer for all of them, so that a connection waits for its client without one.
  void CloseIdleConnections();
  void OnConnectionFailure(const std::exception& failure);
  void StopAccepting();
  bool IsStopping();
  // On a connection thread: the data pipe of its stream exchange (null when it ends). Nothing on another thread.
  void SetDataPipe(std::shared_ptr<CNamedPipeAcceptor> dataPipe);
  void ThreadEnded(std::uint64_t id);

  const std::wstring m_pipeName;
  const std::shared_ptr<PipeErrorPresenter> m_errors;
  const Timing m_timing;
  const Limits m_limits;

  std::mutex m_lock;
  std::condition_variable m_threadEnded;
  // Guarded by m_lock.
  bool m_stopping = false;
  bool m_shutDown = false;
  std::shared_ptr<CNamedPipeAcceptor> m_waiting;  // the instance the accept loop waits on
  std::list<ConnectionThread> m_threads;          // running connection threads
  std::list<HandedOver> m_handedOver;             // notification connections, oldest first
  std::thread m_lastEnded;                        // an ended thread, joined by the next one to end or by Shutdown
  std::thread m_idleCloser;                       // CloseIdleConnections, while Run runs; joined by Shutdown
  std::uint64_t m_nextId = 0;
};
