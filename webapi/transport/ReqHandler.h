#pragma once
// The run-time companion of a request: exists from Begin until the end of the transfer and holds the
// easy handle, the libcurl lists and the state of the callbacks. Internal to the transport.
//
// Threads: Prepare runs on the thread that begins the request (before the handler is queued). Everything
// else, libcurl's callbacks included, runs on the transport thread, except Release of a handler that
// never reached the queue (on the beginning thread, mode 0) and the completions of the asynchronous
// target's writes and body stream's reads. Those begin on the transport thread; one that ends there (in
// Begin, or later in the thread's alertable wait) resumes the transfer itself, one that ends on another
// thread only leaves its direction and failure in the resume bits under the transport's mutex and wakes
// the thread, which then resumes (or ends) the transfer.
//
// Pausing: while a write of the target or a read of the stream is in progress, that direction of the
// transfer is paused (the callback answers CURL_WRITEFUNC_PAUSE or CURL_READFUNC_PAUSE). On resumption
// libcurl hands the paused answer bytes over again, possibly cut or joined differently: the bytes the
// target has already written are recognised by their count and skipped, so each byte is written once.

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/AsyncIo.h"
#include "common/Event.h"
#include "common/Operation.h"
#include "common/ReadWrite.h"
#include "webapi/transport/Curl.h"
#include "webapi/transport/RequestCurl.h"

namespace HVXClient {

class Curl::ReqHandler {
 public:
  enum State : int { kRunning = 0, kFinished = 1, kFailed = 2, kAborted = 3 };

  ReqHandler(Curl& transport, RequestCurl& request, std::shared_ptr<Common::Completion> completion);
  // Frees what Release did not (a handler dropped without being released delivers nothing).
  ~ReqHandler();
  ReqHandler(const ReqHandler&) = delete;
  ReqHandler& operator=(const ReqHandler&) = delete;

  // Builds the easy handle from the request. Throws ExCurl.
  void Prepare();

  RequestCurl& GetRequest() const { return m_request; }
  const void* Identity() const { return &m_request; }
  CURL* Easy() const { return m_easy; }
  // The request log number (process-wide, from 1).
  std::uint64_t Number() const { return m_number; }

  // Transport thread: writes the request record and adds the easy handle to the multi handle.
  void AddTo(CURLM* multi);
  bool HasEnded() const { return m_state != kRunning; }
  // The proxy's refusal of the login it was given, or of the want of one, once the transfer has ended: its
  // answer to the tunnel request (407, or 401 from some proxies; the service is not reached before the
  // tunnel stands), or its own answer 407 to a plain request. Empty for any other end. Transport thread.
  std::optional<ExCurl> ProxyRefusal() const;
  // What the libcurl error `result` of the ended transfer was: the transfer error, told apart where the TLS
  // layer says more (a TLS version below the floor, a certificate for another host). Transport thread.
  ExCurl TransferFailure(CURLcode result) const;
  // The transfer ended without a libcurl error.
  void Finish();
  // The first failure wins.
  void Fail(const ExCurl& failure);
  void MarkAborted();
  // From now on the end is reported in mode 2 (the handler was queued).
  void ReportElsewhere() { m_mode = Common::kCompletedElsewhere; }

  // Resume bits set by another thread, and the failure of an asynchronous read or write that completed
  // there; guarded by the transport's mutex.
  int& ResumeBits() { return m_resumeBits; }
  std::exception_ptr& LateFailure() { return m_lateFailure; }
  // Transport thread: resumes the paused directions `bits`.
  void Unpause(int bits);
  // Transport thread: ends the transfer with the failure an asynchronous read or write reported on
  // another thread, and asks the transport to take it out.
  void FailLate(const std::exception_ptr& failure);

  // Ends the request: aborts a read or write still in progress (or any, unless the transfer finished) and
  // waits alertably until none is, frees the easy handle (taking it out of the multi handle), marks an
  // unfinished request aborted, writes the answer's log records, and delivers the completion. At most
  // once; the request is not touched after the completion was called.
  void Release();

 private:
  class AsyncCompletion;

  // The end of an asynchronous write (kReceiving) or read (kSending), in the mode it was delivered in.
  void OnAsyncComplete(Common::Operation& operation, int direction, int mode);
  // The transfer's state for the reads and writes in progress: their directions, and the idle event.
  void MarkBusy(int direction);
  void MarkIdle(int direction);
  bool IsBusy();
  // Fails (or aborts) the handler with what a writer, reader, target or stream threw (`reason` for
  // foreign exceptions).
  void FailWith(const std::exception_ptr& failure, int reason);
  // What the service's whole file means for a writer or target that expected the rest from an offset.
  void RestartAnswer();
  // Begins the target's write or the stream's read; true when it completed inside Begin, else the direction
  // is paused.
  bool BeginAsync(Common::Operation& operation, const std::shared_ptr<AsyncCompletion>& completion, int direction);
  std::size_t WriteToTarget(const char* data, std::size_t n);
  std::size_t BeginTargetWrite(std::size_t start, std::size_t n);
  std::size_t ReadFromStream(char* data, std::size_t n);
  // How much of the body libcurl may have now.
  std::size_t AllowedBody(std::size_t n) const;
  // The failure of a body that ended before its announced size, `lastRead` bytes after the last count.
  std::runtime_error ShortBody(std::size_t lastRead) const;
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnRead(char* data, std::size_t size, std::size_t count, void* self);
  static int OnProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                        curl_off_t uploaded);
  // libcurl hands each new TLS context of the transfer's own connection over here: OpenSSL is told the host
  // too, so a trusted certificate made out to another host fails with a verification result of its own.
  static CURLcode OnTlsContext(CURL* easy, void* context, void* self);

  std::size_t Header(const char* data, std::size_t n);
  std::size_t Write(const char* data, std::size_t n);
  std::size_t Read(char* data, std::size_t n);
  int Progress(curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded);
  // What a callback does with the failure of its writer or reader (`reason` for foreign exceptions).
  void FailInCallback(int reason);
  // Counts bytes moved in the direction that the progress reports.
  void Account(std::size_t n, bool sent);
  // The status of the answer, on its first body chunk; chooses where the body goes.
  void OnFirstChunk();
  void LogHeaders();
  void LogAnswerBody();
  void Log(const std::wstring& event) const;

  void PrepareProxy();
  void PrepareHeadersAndCookies();
  void PrepareAnswer();
  void PrepareBody();
  void PrepareLimits();
  void PrepareTls();
  template <class Value>
  void SetOption(CURLoption option, Value value, int reason, int internal = 0);

  Curl& m_transport;
  RequestCurl& m_request;
  std::shared_ptr<Common::Completion> m_completion;
  std::unique_ptr<Common::OperationRegistry::Registration> m_registration;  // dropped at release
  const std::uint64_t m_number;
  int m_state = kRunning;
  int m_mode = Common::kCompletedInBegin;
  bool m_released = false;

  CURL* m_easy = nullptr;
  CURLM* m_multi = nullptr;  // once added
  curl_slist* m_headerList = nullptr;
  curl_mime* m_form = nullptr;
  std::string m_cookieHeader;
  std::string m_proxy;                     // the proxy the request goes through; empty: direct
  std::string m_tlsHost;                   // the host the service's certificate must name
  char m_errorText[CURL_ERROR_SIZE] = {};  // libcurl's words on a failed transfer
  std::vector<std::pair<std::string, std::string>> m_formFields;
  std::map<std::string, std::string> m_receivedHeaders;
  bool m_headersLogged = false;
  bool m_firstChunk = true;
  bool m_hasBody = false;
  bool m_formProgress = false;
  std::int64_t m_bodyRemaining = -1;
  std::int64_t m_resumeOffset = 0;
  int m_pausedBits = 0;
  int m_resumeBits = 0;  // guarded by the transport's mutex

  // Where the answer's body goes: the caller's writer, the request's memory, or (no writer) the caller's
  // target.
  Common::IWrite* m_writer = nullptr;
  std::shared_ptr<Common::IWrite> m_callerWriter;
  std::shared_ptr<Common::AsyncWrite> m_target;
  std::shared_ptr<Common::IReadWithSize> m_bodySource;
  std::shared_ptr<Common::AsyncRead> m_stream;

  // The asynchronous target: the bytes of the last write begun (kept until libcurl has taken them), whether
  // libcurl is to hand them over again, and how many bytes of its next chunks were written already.
  std::shared_ptr<AsyncCompletion> m_writeCompletion;
  std::vector<unsigned char> m_writeBuffer;
  bool m_resumedWrite = false;
  std::size_t m_skipBytes = 0;
  // The asynchronous body: the piece read last, its unsent part from m_readFront, and whether the read's
  // count was taken.
  std::shared_ptr<AsyncCompletion> m_readCompletion;
  std::vector<unsigned char> m_readBuffer;
  bool m_readFilled = false;
  bool m_readCounted = false;
  std::size_t m_readFront = 0;
  std::size_t m_readAvailable = 0;

  // Guarded by the transport's mutex: the directions with a read or write in progress, and the failure of
  // one that completed on another thread. Once Release waits for them (m_idleAwaited), the event is set
  // when none is in progress any more; it is left alone before, since a read or write begins and ends for
  // every piece of the transfer and each change of the event costs a system call.
  int m_busyBits = 0;
  std::exception_ptr m_lateFailure;
  bool m_idleAwaited = false;
  Common::Event m_idleEvent{false, false};
};

}  // namespace HVXClient
