#pragma once
// One HTTP request on the transport: an operation that holds everything the request needs (URL,
// headers, cookies, form fields and parts, body, where the answer goes, time and speed limits), prepares
// a libcurl easy handle when it is begun, and, once the transport has run it, reports its status, its
// body and its failure.
//
// Threads: the setters and Begin run on the caller's thread, before and at Begin. From Begin on, the
// transfer and every callback belong to the transport thread. Abort may come from any thread at any time
// and only queues. The completion runs on the transport thread (mode 2), or inside Begin (mode 0) when the
// request could not be queued. GetProgress may be called from any thread; GetStatusCode and GetBody after
// the completion. The owner keeps the request alive until its completion has run; destroying a request
// that runs aborts it and waits until it has ended.
//
// End reports, in this order: an abort (Common::ExAbort), the request's own failure (ExCurl; the first
// one wins), the transport loop's failure. An answer whose status is neither 200 nor 206 is no failure
// here: its body is kept in memory (never given to the caller's writer) for the answer envelope to read.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/AsyncIo.h"
#include "common/MemoryWrite.h"
#include "common/Operation.h"
#include "common/ReadWrite.h"
#include "webapi/transport/Curl.h"
#include "webapi/transport/MethodInfo.h"

namespace HVXClient {

class Curl::RequestCurl : public Common::Operation {
 public:
  // The largest answer kept in memory (512 MiB); a longer one fails the request (ExCurl reason 4).
  static constexpr std::uint32_t kMemoryBodyLimit = 536870912;

  // Registers with the transport: throws Common::ExAbort once the transport shuts down. `share` may be
  // null.
  RequestCurl(Curl& transport, std::shared_ptr<Share> share);
  ~RequestCurl() override;
  RequestCurl(const RequestCurl&) = delete;
  RequestCurl& operator=(const RequestCurl&) = delete;

  // --- Setters (caller's thread, before Begin).
  void SetUrl(const std::string& url) { m_url = url; }
  // The web API method, named in the failures of the finished transfer.
  void SetMethodName(const std::string& name) { m_methodName = name; }
  // Sent as "name: value" lines, in name order.
  void SetHeaders(std::map<std::string, std::string> headers) { m_headers = std::move(headers); }
  // Sent as one Cookie header, "name=value" pairs in name order joined by "; ".
  void SetCookies(std::map<std::string, std::string> cookies) { m_cookies = std::move(cookies); }
  void SetCustomMethod(const std::string& method) { m_customMethod = method; }
  // A form field or part makes the request a multipart form post.
  void AddFormField(const std::string& name, const std::string& value);
  // A part without data (null) is left out; an empty one is sent.
  void AddPart(const MethodData::FilePart& part);
  // A synchronous body of `size` bytes (-1: not announced, sent chunked). Without form fields the
  // request becomes an upload (PUT, or the custom method).
  void SetBodySource(std::shared_ptr<Common::IReadWithSize> source, std::int64_t size);
  // The same with an asynchronous body (it replaces a body source, and the other way round): the stream is read on the
  // transport thread, one piece at a time, and the transfer's sending pauses while a read is in progress. Its reads
  // complete in Begin, later on the transport thread (in its alertable wait) or on any other thread.
  void SetBodyStream(std::shared_ptr<Common::AsyncRead> stream, std::int64_t size);
  // Where the answer goes. A writer that already holds data is refused with std::runtime_error "Cannot
  // append data without resume" unless `resume`; with resume the answer is asked for from the writer's
  // position on. When the service ignores that range and sends the whole file (200), a writer that can
  // reset (Common::IResettableWrite) starts again from 0; any other fails the request (ExCurl reason 4)
  // and keeps only what it held.
  void SetResponseWriter(std::shared_ptr<Common::IWrite> writer, bool resume);
  // The same with an asynchronous target (it replaces a writer, and the other way round), written on the transport
  // thread while the transfer's receiving pauses; `resume` goes by the target's offset. A target that can reset
  // (Common::ResettableAsyncWrite) starts again from 0 when the range is ignored; any other fails the request. Every
  // byte of the answer reaches the target exactly once and in order, whichever thread completes its writes.
  void SetResponseTarget(std::shared_ptr<Common::AsyncWrite> target, bool resume);
  // Seconds; 0 = none.
  void SetTotalTimeout(std::int64_t seconds) { m_totalTimeout = seconds; }
  // KB (1024 bytes) per second; 0 = none.
  void SetReceiveCap(std::int64_t kbPerSecond) { m_receiveCap = kbPerSecond; }
  void SetSendCap(std::int64_t kbPerSecond) { m_sendCap = kbPerSecond; }
  // A transfer that stays below the limit (KB per second) for the time (seconds) is aborted. With both 0
  // and no total time limit, 300 seconds below 1 byte per second abort it.
  void SetLowSpeedTime(std::int64_t seconds) { m_lowSpeedTime = seconds; }
  void SetLowSpeedLimit(std::int64_t kbPerSecond) { m_lowSpeedLimit = kbPerSecond; }
  // The answer's "Content-Length" becomes the progress total (requests without body); for the rest of a
  // resumed download, the offset plus that length.
  void TrackContentLength() { m_trackContentLength = true; }
  // The payload the caller expects to move; progress is scaled to it. -1 = no scaling.
  void SetExpectedPayload(std::int64_t bytes) { m_expectedPayload = bytes; }
  // The method data's body size when it has no parts, else the sum of its parts' sizes.
  void SetExpectedPayload(const MethodData& data);

  // --- Common::Operation
  // Throws std::logic_error "Attempt to call Begin() twice" on a second call.
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override;
  void End() override;
  void Abort() noexcept override;
  std::uint32_t GetId() const override { return m_id; }
  Common::Progress GetProgress() const override;
  std::wstring GetDescription() const override { return std::wstring(); }

  // --- The answer (after the completion).
  // The HTTP status; 0 when no answer arrived.
  int GetStatusCode() const { return m_status; }
  // The bytes kept in memory.
  const std::vector<unsigned char>& GetBody() const { return m_memoryBody.GetData(); }

 private:
  friend class Curl;
  friend class Curl::ReqHandler;

  // Constant after construction.
  Curl& m_transport;
  const std::shared_ptr<Share> m_share;
  const std::uint32_t m_id = Common::NewOperationId();

  // Set before Begin; read by the preparation, then by the transport thread.
  std::string m_url;
  std::string m_methodName;
  std::map<std::string, std::string> m_headers;
  std::map<std::string, std::string> m_cookies;
  std::string m_customMethod;
  bool m_hasForm = false;
  std::vector<std::pair<std::string, std::string>> m_formFields;
  std::vector<MethodData::FilePart> m_parts;
  std::shared_ptr<Common::IReadWithSize> m_bodySource;
  std::int64_t m_bodySize = -1;
  std::shared_ptr<Common::AsyncRead> m_bodyStream;
  std::shared_ptr<Common::IWrite> m_responseWriter;
  std::shared_ptr<Common::AsyncWrite> m_responseTarget;
  bool m_resume = false;
  bool m_trackContentLength = false;
  std::int64_t m_expectedPayload = -1;
  std::int64_t m_totalTimeout = 0;
  std::int64_t m_receiveCap = 0;
  std::int64_t m_sendCap = 0;
  std::int64_t m_lowSpeedTime = 0;
  std::int64_t m_lowSpeedLimit = 0;

  // Written by the transport thread while the request runs; read after the completion.
  Common::MemoryWrite m_memoryBody{kMemoryBodyLimit};
  int m_status = 0;
  std::unique_ptr<ExCurl> m_error;
  bool m_aborted = false;

  // Any thread.
  std::atomic<bool> m_begun{false};
  std::atomic<bool> m_abortRequested{false};
  mutable std::mutex m_progressMutex;
  Common::Progress m_progress;  // guarded by m_progressMutex

  std::unique_ptr<Common::OperationRegistry::Registration> m_registration;
  Common::BeginGuard m_beginGuard;
};

}  // namespace HVXClient
