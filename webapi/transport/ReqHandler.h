#pragma once
// The run-time companion of a request: exists from Begin until the end of the transfer and holds the
// easy handle, the libcurl lists and the state of the callbacks. Internal to the transport.
//
// Threads: Prepare runs on the thread that begins the request (before the handler is queued). Everything
// else, libcurl's callbacks included, runs on the transport thread, except Release of a handler that
// never reached the queue (on the beginning thread, mode 0) and the resume bits, which any thread sets
// under the transport's mutex.

#include <curl/curl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  // The transfer ended without a libcurl error.
  void Finish();
  // The first failure wins.
  void Fail(const ExCurl& failure);
  void MarkAborted();
  // From now on the end is reported in mode 2 (the handler was queued).
  void ReportElsewhere() { m_mode = Common::kCompletedElsewhere; }

  // Resume bits set by another thread; guarded by the transport's mutex.
  int& ResumeBits() { return m_resumeBits; }
  // Transport thread: resumes the paused directions `bits`.
  void Unpause(int bits);

  // Ends the request: frees the easy handle (taking it out of the multi handle), marks an unfinished
  // request aborted, writes the answer's log records, and delivers the completion. At most once; the
  // request is not touched after the completion was called.
  void Release();

 private:
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnRead(char* data, std::size_t size, std::size_t count, void* self);
  static int OnProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                        curl_off_t uploaded);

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

  // Where the answer's body goes: the caller's writer, or the request's memory.
  Common::IWrite* m_writer = nullptr;
  std::shared_ptr<Common::IWrite> m_callerWriter;
  std::shared_ptr<Common::IReadWithSize> m_bodySource;
};

}  // namespace HVXClient
