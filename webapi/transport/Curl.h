#pragma once
// The transport under the web API client: one thread drives every HTTP transfer of a client through one
// libcurl multi handle. A request (Curl::RequestCurl) is prepared on the thread that begins it, queued,
// and from then on handled only on the transport thread until it ends. At most the active-transfer limit
// plus one transfers run at once; the others wait in the start queue in the order they were begun.
//
// The transport thread waits in curl_multi_poll on the transfers' sockets and on its own alertable
// descriptor, so calls queued to it (Platform::QueueApc) and completion routines of overlapped I/O it began
// run inside that wait; curl_multi_wakeup cuts the wait short when a request is queued, aborted or
// unpaused.
//
// Threads:
// - the constructor, the destructor, CreateRequest and Register: any thread (the owner's);
// - StartRequest, CancelRequest and RemoveRequest: called by requests and their handlers from any thread;
//   they only queue under the transport's mutex and wake the thread;
// - every libcurl callback of every transfer, the request log, and the completion of every request that
//   reached the queue: the transport thread. A request that could not be queued completes inside its
//   Begin (mode 0) on the caller's thread.
// - StartTimer and CancelTimer: any thread; the timers' actions run on the transport thread.
//
// Timers let a pause between two requests (a retry's) wait on this thread without blocking it: the socket
// wait lasts at most until the earliest timer is due, and transfers go on while timers are pending.
//
// Shutting down: the destructor aborts every registered request and waits until each has completed
// (while the thread still runs, because ending a running request takes the thread), then stops the
// thread. When the loop fails, every queued and active request ends at once with the loop's error, and
// every later request fails inside Begin with a copy of it; the transport stays unusable. Pending timers
// end early (their actions run with `elapsed` false) when the thread stops and when the loop fails.

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/LogText.h"
#include "common/Operation.h"
#include "common/Threadable.h"
#include "platform/ThreadRules.h"
#include "webapi/transport/CurlError.h"
#include "webapi/transport/Settings.h"

namespace HVXClient {

class Curl : public Common::Threadable {
 public:
  class Share;
  class RequestCurl;
  class ReqHandler;

  // Copies the settings, makes sure libcurl is initialised for the process, creates the multi handle
  // (ExCurl reason 6, internal 4) and starts the thread (its failure leaves as ExInternalError).
  explicit Curl(const Settings& settings);
  // Aborts and awaits every registered request, then stops the thread. Must not run on the transport
  // thread while requests are registered (it would wait for itself).
  ~Curl() override;
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;

  // A new request on this transport, without share, with the URL set (downloads and probes). Throws
  // Common::ExAbort once the destructor has begun.
  std::shared_ptr<RequestCurl> CreateRequest(const std::string& url);
  // Keeps an operation of this transport (a request, a re-login wrapper) in its registry while the
  // registration lives. Throws Common::ExAbort once the destructor has begun.
  std::unique_ptr<Common::OperationRegistry::Registration> Register(Common::Operation& operation);
  const Settings& GetSettings() const { return m_settings; }

  // Called by RequestCurl::Begin: prepares the request's easy handle on the calling thread and queues it.
  // Returns true when the request has already completed (mode 0): it could not be prepared, the loop has
  // failed, or it was aborted while it was being prepared.
  bool StartRequest(RequestCurl& request, const std::shared_ptr<Common::Completion>& completion);
  // Called by RequestCurl::Abort: a queued request is cancelled, an active one removed.
  void CancelRequest(RequestCurl& request);
  // Asks the thread to take an active request out (it ends aborted unless it ended otherwise).
  void RemoveRequest(const void* identity);
  // Asks the thread to resume the paused directions `bits` (CURLPAUSE_RECV, CURLPAUSE_SEND) of a handler.
  // Any thread.
  void ResumeLater(ReqHandler& handler, int bits);

  // --- Timers.
  using TimerId = std::uint64_t;
  using TimerAction = std::function<void(bool elapsed)>;
  // Runs `action(true)` on the transport thread once `delay` has passed, or `action(false)` there as
  // soon as the timer is cancelled, the thread stops or the loop fails, whichever comes first. Every
  // action of a started timer runs exactly once, outside the transport's lock; it should not throw (what
  // it throws is dropped). Throws, keeping nothing, a copy of the loop's failure once the loop has failed,
  // and Common::ExAbort once the thread has stopped.
  TimerId StartTimer(std::chrono::milliseconds delay, TimerAction action);
  // Makes a pending timer's action run at once with `elapsed` false; nothing when it has run or runs.
  void CancelTimer(TimerId id);

  // A copy of the loop's failure; null while the loop runs. Any thread.
  std::unique_ptr<ExCurl> GetFatalError() const;

  // --- Proxies that refused the login. The settings never change for a transport, so a proxy that
  // refused the login it was given (or the want of one) would refuse it again: it is not asked again.
  // Notes the refusal (reason 7) of the proxy it names. Transport thread.
  void NoteRefusedProxy(const ExCurl& refusal);
  // The refusal noted for `proxy`, or null. Any thread.
  std::unique_ptr<ExCurl> FindRefusedProxy(const std::string& proxy) const;

  // The part the transport's thread plays while it runs its loop: what belongs to it checks HVX_IN_ROLE.
  const Platform::ThreadRole& TransportThread() const { return m_transportThread; }
  const std::shared_ptr<Common::ILogText>& GetRequestLog() const { return m_requestLog; }
  // Whether the thread is inside libcurl (a transfer's callback runs): what completes in a wait there must
  // not call libcurl again, and resumes its transfer through the resume bits instead.
  bool IsInsideCurl() const { return m_insideCurl > 0; }

 private:
  // Marks a call into libcurl that may run transfer callbacks (transport thread).
  class InsideCurl {
   public:
    explicit InsideCurl(Curl& transport) : m_transport(transport) { ++m_transport.m_insideCurl; }
    ~InsideCurl() { --m_transport.m_insideCurl; }
    InsideCurl(const InsideCurl&) = delete;
    InsideCurl& operator=(const InsideCurl&) = delete;

   private:
    Curl& m_transport;
  };

  void Run() override;
  void Loop();
  void Wait();
  void ResumePaused();
  void UpdateQueues();
  // Ends the finished transfers; true when any ended.
  bool ReadMessages();
  // Ends every queued and active request with the loop's failure and closes the start queue.
  void FailEverything(const ExCurl& failure);
  void Wake();
  // Runs the actions of the cancelled timers and of those that are due.
  void RunTimers();
  // How long the socket wait may last: the settings' wait, cut short by the earliest timer.
  int WaitMs() const;
  // Takes every pending timer (none can start afterwards) and runs its action with `elapsed` false.
  void EndTimers();

  // Constant after construction.
  const Settings m_settings;
  const std::shared_ptr<Common::ILogText> m_requestLog;
  CURLM* const m_multi;

  mutable std::mutex m_mutex;
  // Guarded by m_mutex (and every handler's resume bits, late failure and busy directions).
  std::deque<std::shared_ptr<ReqHandler>> m_startQueue;
  std::deque<std::shared_ptr<ReqHandler>> m_cancelQueue;
  std::deque<const void*> m_removeQueue;
  std::unique_ptr<ExCurl> m_fatalError;
  bool m_closed = false;  // the loop has failed: nothing is queued any more
  // Pending timers by due time, their due times by id, and the actions of cancelled timers.
  using TimerKey = std::pair<std::chrono::steady_clock::time_point, TimerId>;
  std::map<TimerKey, TimerAction> m_timers;
  std::unordered_map<TimerId, std::chrono::steady_clock::time_point> m_timerDue;
  std::vector<TimerAction> m_cancelledTimers;
  TimerId m_lastTimerId = 0;
  bool m_timersEnded = false;                      // the thread has stopped: no timer starts any more
  std::map<std::string, ExCurl> m_refusedProxies;  // by the proxy as requests name it

  std::atomic<bool> m_stop{false};
  Platform::ThreadRole m_transportThread;  // played by the thread in Run

  // Transport thread only.
  std::map<const void*, std::shared_ptr<ReqHandler>> m_active;
  int m_insideCurl = 0;

  Common::OperationRegistry m_registry;
};

// One libcurl share handle: the transfers that attach it share a DNS cache (or, without that, cookies).
// Used from the threads that prepare requests and from the transport thread, so every kind of shared
// data has a lock of its own.
class Curl::Share {
 public:
  // ExCurl reason 6: internal 2 when the handle cannot be made, 6 when the option is refused.
  Share(bool shareDns, bool shareCookies);
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* Get() const { return m_handle; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* m_handle;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
};

// Initialises libcurl once per process (and makes a broken connection never raise SIGPIPE). ExCurl
// reason 6, internal 1, when libcurl refuses.
void EnsureCurlInitialised();

}  // namespace HVXClient
