#include "webapi/transport/ReqHandler.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "common/Text.h"
#include "platform/AddressText.h"
#include "platform/ThreadRules.h"
#include "webapi/transport/ProxyDiscovery.h"
#include "webapi/transport/ProxyRules.h"
#include "webapi/transport/RequestLog.h"

namespace HVXClient {
namespace {

std::atomic<std::uint64_t> g_requestNumber{0};

constexpr int kReceiving = CURLPAUSE_RECV;
constexpr int kSending = CURLPAUSE_SEND;

constexpr long kConnectTimeoutSeconds = 20;
// Without any limit of its own a transfer is aborted after this long below one byte per second.
constexpr long kStallSeconds = 300;

constexpr const char* kRangeIgnoredByWriter = "Can't write full file content when only part is expected.";
constexpr const char* kRangeIgnoredByTarget =
    "Can't write full file content when only part is expected. Use ResettableAsyncWrite for correct processing "
    "this situation.";

// The reason code of the OpenSSL error that libcurl's text of a failed handshake quotes as
// "error:0A000102:SSL routines::unsupported protocol"; 0 when it quotes none of the TLS library.
int QuotedTlsReason(const char* text) {
  const char* quoted = std::strstr(text, "error:");
  if (quoted == nullptr) return 0;
  char* end = nullptr;
  const unsigned long code = std::strtoul(quoted + 6, &end, 16);
  if (end != quoted + 14 || *end != ':' || ERR_GET_LIB(code) != ERR_LIB_SSL) return 0;
  return ERR_GET_REASON(code);
}

// The peer and this client found no TLS version both accept: the peer offered or wanted only an older one.
bool IsVersionRefusal(int tlsReason) {
  switch (tlsReason) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_WRONG_SSL_VERSION: return true;
    default: return false;
  }
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

// Delivers the end of the target's writes or the stream's reads to the handler, with the direction it
// paused.
class Curl::ReqHandler::AsyncCompletion final : public Common::Completion {
 public:
  AsyncCompletion(ReqHandler& handler, int direction) : m_handler(handler), m_direction(direction) {}
  void OnComplete(Common::Operation* operation, int mode) override {
    m_handler.OnAsyncComplete(*operation, m_direction, mode);
  }

 private:
  ReqHandler& m_handler;
  const int m_direction;
};

Curl::ReqHandler::ReqHandler(Curl& transport, RequestCurl& request, std::shared_ptr<Common::Completion> completion)
    : m_transport(transport),
      m_request(request),
      m_completion(std::move(completion)),
      m_registration(std::move(request.m_registration)),
      m_number(++g_requestNumber) {}

Curl::ReqHandler::~ReqHandler() {
  if (m_multi != nullptr) curl_multi_remove_handle(m_multi, m_easy);
  if (m_easy != nullptr) curl_easy_cleanup(m_easy);
  curl_slist_free_all(m_headerList);
  curl_mime_free(m_form);
}

template <class Value>
void Curl::ReqHandler::SetOption(CURLoption option, Value value, int reason, int internal) {
  const CURLcode result = curl_easy_setopt(m_easy, option, value);
  if (result != CURLE_OK) throw ExCurl(reason, result, internal);
}

// --- Preparation (the beginning thread)

void Curl::ReqHandler::Prepare() {
  m_easy = curl_easy_init();
  if (m_easy == nullptr) throw ExCurl(ExCurl::kTransfer, CURLE_FAILED_INIT);
  SetOption(CURLOPT_PRIVATE, static_cast<void*>(this), ExCurl::kOption);
  // No signals from libcurl on any thread; the resolver runs in a thread of its own.
  SetOption(CURLOPT_NOSIGNAL, 1L, ExCurl::kOption);
  SetOption(CURLOPT_ERRORBUFFER, m_errorText, ExCurl::kOption);
  SetOption(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}, ExCurl::kOption);
  if (m_request.m_share) SetOption(CURLOPT_SHARE, m_request.m_share->Get(), ExCurl::kInternal, ExCurl::kShareHandle);
  SetOption(CURLOPT_URL, m_request.m_url.c_str(), ExCurl::kUrl);
  SetOption(CURLOPT_ACCEPT_ENCODING, "gzip,deflate", ExCurl::kInternal, ExCurl::kEncoding);
  SetOption(CURLOPT_USERAGENT, "HVX C++ client", ExCurl::kInternal, ExCurl::kUserAgent);
  if (!m_request.m_customMethod.empty()) {
    SetOption(CURLOPT_CUSTOMREQUEST, m_request.m_customMethod.c_str(), ExCurl::kInternal, ExCurl::kCustomRequest);
  }
  PrepareProxy();
  PrepareHeadersAndCookies();
  SetOption(CURLOPT_HEADERFUNCTION, &ReqHandler::OnHeader, ExCurl::kInternal, ExCurl::kHeaderFunction);
  SetOption(CURLOPT_HEADERDATA, static_cast<void*>(this), ExCurl::kInternal, ExCurl::kHeaderData);
  PrepareAnswer();
  PrepareBody();
  {
    std::lock_guard lock(m_request.m_progressMutex);
    m_request.m_progress.stamp =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }
  PrepareLimits();
  PrepareTls();
}

void Curl::ReqHandler::PrepareProxy() {
  const Settings& settings = m_transport.GetSettings();
  // Always set, also when empty (direct): libcurl would otherwise follow the environment by rules of its own.
  m_proxy = ChooseRequestProxy(settings, m_request.m_url);
  if (!m_proxy.empty()) {
    if (std::unique_ptr<ExCurl> refused = m_transport.FindRefusedProxy(m_proxy)) {
      refused->SetMethodName(m_request.m_methodName);
      throw *refused;
    }
  }
  SetOption(CURLOPT_PROXY, m_proxy.c_str(), ExCurl::kInternal, ExCurl::kProxy);
  switch (settings.GetProxyAuthMode()) {
    case 0:
    case 2:
      // No credentials: the methods that can use the logged-on account do.
      SetOption(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY), ExCurl::kInternal, ExCurl::kProxy);
      SetOption(CURLOPT_PROXYUSERPWD, ":", ExCurl::kInternal, ExCurl::kProxy);
      break;
    case 3:
      SetOption(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY), ExCurl::kInternal, ExCurl::kProxy);
      SetOption(CURLOPT_PROXYUSERNAME, Common::ToUtf8(settings.GetProxyUserName()).c_str(), ExCurl::kInternal,
                ExCurl::kProxy);
      SetOption(CURLOPT_PROXYPASSWORD, Common::ToUtf8(settings.GetProxyPassword()).c_str(), ExCurl::kInternal,
                ExCurl::kProxy);
      break;
    default: break;
  }
}

void Curl::ReqHandler::PrepareHeadersAndCookies() {
  for (const auto& [name, value] : m_request.m_headers) {
    curl_slist* list = curl_slist_append(m_headerList, (name + ": " + value).c_str());
    if (list == nullptr) throw ExCurl(ExCurl::kInternal, 0, ExCurl::kHeaderList);
    m_headerList = list;
  }
  if (m_headerList != nullptr) SetOption(CURLOPT_HTTPHEADER, m_headerList, ExCurl::kInternal, ExCurl::kHttpHeader);
  for (const auto& [name, value] : m_request.m_cookies) {
    if (!m_cookieHeader.empty()) m_cookieHeader += "; ";
    m_cookieHeader += name + "=" + value;
  }
  if (!m_cookieHeader.empty()) SetOption(CURLOPT_COOKIE, m_cookieHeader.c_str(), ExCurl::kInternal, ExCurl::kCookie);
}

void Curl::ReqHandler::PrepareAnswer() {
  m_callerWriter = m_request.m_responseWriter;
  if (!m_callerWriter && m_request.m_responseTarget) {
    m_target = m_request.m_responseTarget;
    m_writeCompletion = std::make_shared<AsyncCompletion>(*this, kReceiving);
    m_resumeOffset = m_target->GetOffset();
  } else {
    m_writer = m_callerWriter ? m_callerWriter.get() : &m_request.m_memoryBody;
    m_resumeOffset = m_writer->GetPosition();
  }
  if (m_resumeOffset > 0) {
    SetOption(CURLOPT_RANGE, (std::to_string(m_resumeOffset) + "-").c_str(), ExCurl::kInternal, ExCurl::kRange);
    std::lock_guard lock(m_request.m_progressMutex);
    m_request.m_progress.done = m_resumeOffset;
  }
  SetOption(CURLOPT_WRITEFUNCTION, &ReqHandler::OnWrite, ExCurl::kInternal, ExCurl::kWriteFunction);
  SetOption(CURLOPT_WRITEDATA, static_cast<void*>(this), ExCurl::kInternal, ExCurl::kWriteData);
}

void Curl::ReqHandler::PrepareBody() {
  m_bodySource = m_request.m_bodySource;
  if (!m_bodySource && m_request.m_bodyStream) {
    m_stream = m_request.m_bodyStream;
    m_readCompletion = std::make_shared<AsyncCompletion>(*this, kSending);
  }
  m_hasBody = m_bodySource != nullptr || m_stream != nullptr;
  const std::int64_t bodySize = m_request.m_bodySize;
  if (m_hasBody) {
    SetOption(CURLOPT_READFUNCTION, &ReqHandler::OnRead, ExCurl::kInternal, ExCurl::kReadFunction);
    SetOption(CURLOPT_READDATA, static_cast<void*>(this), ExCurl::kInternal, ExCurl::kReadData);
    if (!m_request.m_hasForm) SetOption(CURLOPT_UPLOAD, 1L, ExCurl::kInternal, ExCurl::kUpload);
  }
  if (m_request.m_hasForm) {
    m_formFields = std::move(m_request.m_formFields);
    m_form = curl_mime_init(m_easy);
    if (m_form == nullptr) throw ExCurl(ExCurl::kInternal, CURLE_OUT_OF_MEMORY, ExCurl::kForm);
    auto check = [](CURLcode result, int internal) {
      if (result != CURLE_OK) throw ExCurl(ExCurl::kInternal, result, internal);
    };
    for (const auto& [name, value] : m_formFields) {
      curl_mimepart* field = curl_mime_addpart(m_form);
      if (field == nullptr) throw ExCurl(ExCurl::kInternal, CURLE_OUT_OF_MEMORY, ExCurl::kFormField);
      check(curl_mime_name(field, name.c_str()), ExCurl::kFormField);
      check(curl_mime_data(field, value.data(), value.size()), ExCurl::kFormField);
    }
    for (const MethodData::FilePart& part : m_request.m_parts) {
      if (!part.data) continue;
      curl_mimepart* file = curl_mime_addpart(m_form);
      if (file == nullptr) throw ExCurl(ExCurl::kInternal, CURLE_OUT_OF_MEMORY, ExCurl::kFormPart);
      check(curl_mime_name(file, part.partName.c_str()), ExCurl::kFormPart);
      // A buffer part without a type of its own is sent as bytes.
      check(curl_mime_type(file, part.contentType.empty() ? "application/octet-stream" : part.contentType.c_str()),
            ExCurl::kFormPart);
      check(curl_mime_filename(file, part.fileName.c_str()), ExCurl::kFormPart);
      const std::vector<unsigned char>& bytes = *part.data;
      check(curl_mime_data(file, reinterpret_cast<const char*>(bytes.data()), bytes.size()), ExCurl::kFormPart);
    }
    SetOption(CURLOPT_MIMEPOST, m_form, ExCurl::kInternal, ExCurl::kForm);
    SetOption(CURLOPT_NOPROGRESS, 0L, ExCurl::kInternal, ExCurl::kNoProgress);
    SetOption(CURLOPT_XFERINFOFUNCTION, &ReqHandler::OnProgress, ExCurl::kInternal, ExCurl::kProgressFunction);
    SetOption(CURLOPT_XFERINFODATA, static_cast<void*>(this), ExCurl::kInternal, ExCurl::kProgressData);
    m_formProgress = true;
  } else if (bodySize >= 0) {
    SetOption(CURLOPT_INFILESIZE_LARGE, curl_off_t{bodySize}, ExCurl::kInternal, ExCurl::kInFileSize);
    m_bodyRemaining = bodySize;
  }
  if (m_hasBody && bodySize >= 0) {
    std::lock_guard lock(m_request.m_progressMutex);
    m_request.m_progress.total = bodySize;
  }
}

void Curl::ReqHandler::PrepareLimits() {
  // In 64 bits: a limit of 2 GiB per second or more must not wrap.
  std::int64_t lowSpeedTime = m_request.m_lowSpeedTime;
  std::int64_t lowSpeedLimit = m_request.m_lowSpeedLimit * 1024;
  if (lowSpeedTime == 0 && lowSpeedLimit == 0 && m_request.m_totalTimeout == 0) {
    lowSpeedTime = kStallSeconds;
    lowSpeedLimit = 1;
  }
  SetOption(CURLOPT_LOW_SPEED_TIME, static_cast<long>(lowSpeedTime), ExCurl::kOption);
  SetOption(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(lowSpeedLimit), ExCurl::kOption);
  if (m_request.m_sendCap * 1024 > 0) {
    SetOption(CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t{m_request.m_sendCap * 1024}, ExCurl::kOption);
  }
  if (m_request.m_receiveCap * 1024 > 0) {
    SetOption(CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t{m_request.m_receiveCap * 1024}, ExCurl::kOption);
  }
  if (m_request.m_totalTimeout > 0)
    SetOption(CURLOPT_TIMEOUT, static_cast<long>(m_request.m_totalTimeout), ExCurl::kOption);
  SetOption(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds, ExCurl::kOption);
}

void Curl::ReqHandler::PrepareTls() {
  // The service's certificate and name are always verified, against the system's store or the CA file
  // the settings name.
  SetOption(CURLOPT_SSL_VERIFYHOST, 2L, ExCurl::kInternal, ExCurl::kVerifyHost);
  SetOption(CURLOPT_SSL_VERIFYPEER, 1L, ExCurl::kInternal, ExCurl::kVerifyPeer);
  // TLS 1.2 or later, whatever the system's TLS policy would still allow: the login sends the password.
  SetOption(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}, ExCurl::kInternal, ExCurl::kTlsVersion);
  // An HTTPS proxy's own certificate names the proxy: the contexts are left alone then.
  if (m_proxy.rfind("https://", 0) != 0) {
    m_tlsHost = SplitUrl(m_request.m_url).host;
    SetOption(CURLOPT_SSL_CTX_FUNCTION, &ReqHandler::OnTlsContext, ExCurl::kInternal, ExCurl::kTlsContext);
    SetOption(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this), ExCurl::kInternal, ExCurl::kTlsContext);
  }
  const std::wstring caFile = m_transport.GetSettings().GetCaFile();
  if (!caFile.empty()) {
    SetOption(CURLOPT_CAINFO, Common::ToFileNameBytes(caFile).c_str(), ExCurl::kInternal, ExCurl::kVerifyPeer);
  }
  // The CA bundle alone: libcurl then reads it once and keeps it in the transport's multi handle for every
  // new connection. With the folder of hashed certificates it names by default beside the bundle, it read
  // the whole bundle again for each connection (most of a many-file upload's TLS cost). Either the file the
  // settings name or the system's bundle is trusted, never both.
  const char* bundle = nullptr;
  if (!caFile.empty() || (curl_easy_getinfo(m_easy, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr)) {
    SetOption(CURLOPT_CAPATH, static_cast<const char*>(nullptr), ExCurl::kInternal, ExCurl::kVerifyPeer);
  }
}

CURLcode Curl::ReqHandler::OnTlsContext(CURL*, void* context, void* self) {
  const std::string& host = static_cast<ReqHandler*>(self)->m_tlsHost;
  if (host.empty()) return CURLE_OK;
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(context));
  const bool literal = Platform::ParseIPv4Literal(host) || Platform::ParseIPv6Literal(host);
  int done;
  if (literal) {
    done = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    // As libcurl's own check: a wildcard stands for a whole label.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    done = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  return done == 1 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// --- The transport thread

void Curl::ReqHandler::AddTo(CURLM* multi) {
  HVX_IN_ROLE(m_transport.TransportThread());
  if (m_transport.GetRequestLog()) {
    Log(RequestLog::RequestEvent(m_request.m_hasForm, m_request.m_url, m_cookieHeader, m_formFields));
  }
  const CURLMcode result = curl_multi_add_handle(multi, m_easy);
  if (result != CURLM_OK) throw ExCurl(ExCurl::kInternal, result, ExCurl::kMultiAdd);
  m_multi = multi;
}

std::optional<ExCurl> Curl::ReqHandler::ProxyRefusal() const {
  if (m_proxy.empty()) return std::nullopt;
  long connectStatus = 0;
  if (curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus) != CURLE_OK) return std::nullopt;
  long status = 0;
  if (connectStatus == 407 || connectStatus == 401) {
    // The proxy's answer to the tunnel request: 407 asks for a login, and some proxies answer a login they
    // refuse with 401.
    status = connectStatus;
  } else if (connectStatus == 0 && curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
             status != 407) {
    // A plain request, which the proxy answers itself when it wants a login, often without taking the body
    // (the transfer then ends with a receive error): 407 is only ever the proxy's, a 401 may be the service's.
    status = 0;
  }
  if (status == 0) return std::nullopt;
  const Settings& settings = m_transport.GetSettings();
  const std::string userName =
      settings.GetProxyAuthMode() == 3 ? Common::ToUtf8(settings.GetProxyUserName()) : std::string();
  ExCurl failure = ExCurl::ProxyLogin(static_cast<int>(status), m_proxy, userName);
  failure.SetMethodName(m_request.m_methodName);
  return failure;
}

ExCurl Curl::ReqHandler::TransferFailure(CURLcode result) const {
  ExCurl failure(ExCurl::kTransfer, result);
  failure.SetMethodName(m_request.m_methodName);
  if (result == CURLE_PEER_FAILED_VERIFICATION) {
    long verifyResult = X509_V_OK;
    curl_easy_getinfo(m_easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    if (verifyResult == X509_V_ERR_HOSTNAME_MISMATCH || verifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      failure.SetTlsFault(ExCurl::kHostNameMismatch);
    }
  } else if (result == CURLE_SSL_CONNECT_ERROR && IsVersionRefusal(QuotedTlsReason(m_errorText))) {
    failure.SetTlsFault(ExCurl::kTlsVersionRefused);
  }
  return failure;
}

void Curl::ReqHandler::Finish() {
  long status = 0;
  curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
  m_request.m_status = static_cast<int>(status);
  try {
    // An empty whole file for a resumed download: what the writer or target held is not the file either.
    if (m_firstChunk && status == 200 && m_resumeOffset > 0) RestartAnswer();
    if (m_writer != nullptr) m_writer->Finish();
    m_state = kFinished;
  } catch (...) {
    FailWith(std::current_exception(), ExCurl::kWriter);
  }
}

void Curl::ReqHandler::Fail(const ExCurl& failure) {
  if (!m_request.m_error) m_request.m_error = std::make_unique<ExCurl>(failure);
  if (m_state == kRunning) m_state = kFailed;
}

void Curl::ReqHandler::MarkAborted() {
  if (m_state == kRunning) m_state = kAborted;
}

void Curl::ReqHandler::Unpause(int bits) {
  HVX_IN_ROLE(m_transport.TransportThread());
  if (HasEnded()) return;
  const int paused = m_pausedBits & ~bits;
  if (paused == m_pausedBits) return;
  m_pausedBits = paused;
  CURLcode result;
  {
    // Resuming the answer hands the paused bytes over at once: the write callback runs inside.
    const InsideCurl inside(m_transport);
    result = curl_easy_pause(m_easy, paused);
  }
  if (result != CURLE_OK) {
    Fail(ExCurl(ExCurl::kTransfer, result));
    m_transport.RemoveRequest(Identity());
  }
}

void Curl::ReqHandler::FailLate(const std::exception_ptr& failure) {
  HVX_IN_ROLE(m_transport.TransportThread());
  if (HasEnded()) return;
  FailWith(failure, ExCurl::kWriter);
  m_transport.RemoveRequest(Identity());
}

// --- Asynchronous target and stream

void Curl::ReqHandler::MarkBusy(int direction) {
  std::lock_guard lock(m_transport.m_mutex);
  m_busyBits |= direction;
}

void Curl::ReqHandler::MarkIdle(int direction) {
  std::lock_guard lock(m_transport.m_mutex);
  m_busyBits &= ~direction;
  if (m_busyBits == 0 && m_idleAwaited) m_idleEvent.Set();
}

bool Curl::ReqHandler::IsBusy() {
  std::lock_guard lock(m_transport.m_mutex);
  return m_busyBits != 0;
}

void Curl::ReqHandler::OnAsyncComplete(Common::Operation& operation, int direction, int mode) {
  const int reason = direction == kReceiving ? ExCurl::kWriter : ExCurl::kReader;
  std::exception_ptr failure;
  try {
    operation.End();
  } catch (...) {
    failure = std::current_exception();
  }
  if (mode == Common::kCompletedElsewhere) {
    // Another thread: the transport thread takes it from here. Its failure is made an ExCurl (or kept as
    // the abort) now, where the reason is known.
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const Common::ExAbort&) {
        // Kept: the handler ends as aborted.
      } catch (const ExCurl&) {
        // Kept: the handler fails with it.
      } catch (const std::exception& e) {
        failure = std::make_exception_ptr(ExCurl(reason, 0, 0, Common::CloneException(e)));
      } catch (...) {
        failure = std::make_exception_ptr(ExCurl(reason, 0));
      }
    }
    // Everything under the lock, the wake-up too: once the handler is idle, Release may go on and the
    // transport may end, and Release takes this lock before it does.
    std::lock_guard lock(m_transport.m_mutex);
    m_resumeBits |= direction;
    // Moved, so that this thread holds no share of the exception the transport thread goes on to read.
    if (failure && !m_lateFailure) m_lateFailure = std::move(failure);
    m_busyBits &= ~direction;
    if (m_busyBits == 0 && m_idleAwaited) m_idleEvent.Set();
    m_transport.Wake();
    return;
  }
  // The transport thread. Idle first: resuming may begin the next write at once.
  MarkIdle(direction);
  if (HasEnded()) return;  // being released, or ended by a failure of its own
  if (failure) {
    FailWith(failure, reason);
    // Inside Begin the callback ends the transfer itself.
    if (mode == Common::kCompletedByApc) m_transport.RemoveRequest(Identity());
    return;
  }
  if (mode != Common::kCompletedByApc) return;  // inside Begin: the callback goes on by itself
  if (m_transport.IsInsideCurl()) {
    // A wait inside a callback (of this or another transfer): libcurl must not be entered again here.
    m_transport.ResumeLater(*this, direction);
  } else {
    Unpause(direction);
  }
}

void Curl::ReqHandler::Release() {
  if (m_released) return;
  m_released = true;
  const bool ran = m_multi != nullptr;
  // The target and the stream stop before their buffers and the easy handle go away. A completion on
  // another thread may still hold the transport's lock after setting the event: taking it waits for that.
  if (m_target || m_stream) {
    if (m_state != kFinished || IsBusy()) {
      if (m_target) m_target->Abort();
      if (m_stream) m_stream->Abort();
    }
    bool busy;
    {
      std::lock_guard lock(m_transport.m_mutex);
      busy = m_busyBits != 0;
      m_idleAwaited = busy;
    }
    if (busy) m_idleEvent.Wait();
    { std::lock_guard lock(m_transport.m_mutex); }
    m_target.reset();
    m_stream.reset();
  }
  if (ran) {
    curl_multi_remove_handle(m_multi, m_easy);
    m_multi = nullptr;
    if (m_request.m_status == 0) {
      // A transfer that broke off after the answer's header still tells its status.
      long status = 0;
      curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
      m_request.m_status = static_cast<int>(status);
    }
    if (m_transport.GetRequestLog()) LogAnswerBody();
  }
  if (m_easy != nullptr) {
    curl_easy_cleanup(m_easy);
    m_easy = nullptr;
  }
  curl_slist_free_all(m_headerList);
  m_headerList = nullptr;
  curl_mime_free(m_form);
  m_form = nullptr;
  if (m_state == kRunning || m_state == kAborted) m_request.m_aborted = true;

  // The request ends here. The registry forgets it first (its shutdown must not reach a request that is
  // gone); the transport's destructor still waits for this completion, because it joins this thread. From
  // the guard's release on, the request may be destroyed (also by the completion), so nothing of it is
  // touched after that.
  std::shared_ptr<Common::Completion> completion = std::move(m_completion);
  m_registration.reset();
  RequestCurl& request = m_request;
  request.m_beginGuard.Completed();
  try {
    completion->OnComplete(&request, m_mode);
  } catch (const std::exception&) {
    // A receiver's failure must not end the transport.
  }
}

// --- Callbacks (the transport thread)

std::size_t Curl::ReqHandler::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<ReqHandler*>(self)->Header(data, size * count);
}

std::size_t Curl::ReqHandler::OnWrite(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<ReqHandler*>(self)->Write(data, size * count);
}

std::size_t Curl::ReqHandler::OnRead(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<ReqHandler*>(self)->Read(data, size * count);
}

int Curl::ReqHandler::OnProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                                 curl_off_t uploaded) {
  return static_cast<ReqHandler*>(self)->Progress(downloadTotal, downloaded, uploadTotal, uploaded);
}

void Curl::ReqHandler::FailInCallback(int reason) { FailWith(std::current_exception(), reason); }

void Curl::ReqHandler::FailWith(const std::exception_ptr& failure, int reason) {
  try {
    std::rethrow_exception(failure);
  } catch (const Common::ExAbort&) {
    MarkAborted();
  } catch (const ExCurl& e) {
    Fail(e);
  } catch (const std::exception& e) {
    Fail(ExCurl(reason, 0, 0, Common::CloneException(e)));
  } catch (...) {
    Fail(ExCurl(reason, 0));
  }
}

void Curl::ReqHandler::Account(std::size_t n, bool sent) {
  if (m_formProgress || sent != m_hasBody) return;
  std::lock_guard lock(m_request.m_progressMutex);
  Common::Progress& progress = m_request.m_progress;
  progress.done = progress.done < 0 ? static_cast<std::int64_t>(n) : progress.done + static_cast<std::int64_t>(n);
}

std::size_t Curl::ReqHandler::Header(const char* data, std::size_t n) {
  HVX_IN_ROLE(m_transport.TransportThread());
  const std::string line(data, n);
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return n;  // the status line, the empty line
  const std::string name = line.substr(0, colon);
  const std::string value = Trim(line.substr(colon + 1));
  m_receivedHeaders[name] = value;
  if (m_request.m_trackContentLength && !m_hasBody && strcasecmp(name.c_str(), "Content-Length") == 0) {
    // The rest of a resumed file follows the part already there: the total is the whole file.
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    const std::int64_t before = status == 206 ? m_resumeOffset : 0;
    std::lock_guard lock(m_request.m_progressMutex);
    if (m_request.m_progress.total < 0) {
      try {
        m_request.m_progress.total = before + std::stoll(value);
      } catch (const std::exception&) {
        // Not a number: the total stays unknown.
      }
    }
  }
  return n;
}

void Curl::ReqHandler::OnFirstChunk() {
  m_firstChunk = false;
  long status = 0;
  const CURLcode result = curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK) throw ExCurl(ExCurl::kInternal, result, ExCurl::kResponseCode);
  m_request.m_status = static_cast<int>(status);
  if (status != 200 && status != 206) {
    // An error answer goes to memory for the answer envelope, never to the caller's writer.
    m_writer = &m_request.m_memoryBody;
  } else if (m_resumeOffset > 0 && status != 206) {
    RestartAnswer();
  }
}

void Curl::ReqHandler::RestartAnswer() {
  // The service ignored the range and sends its whole file: appended to the part already there, it would
  // corrupt the file. Start again from 0 where the writer or target can.
  if (m_target) {
    auto* resettable = dynamic_cast<Common::ResettableAsyncWrite*>(m_target.get());
    if (resettable == nullptr) throw std::runtime_error(kRangeIgnoredByTarget);
    resettable->Reset();
  } else {
    auto* resettable = dynamic_cast<Common::IResettableWrite*>(m_writer);
    if (resettable == nullptr) throw std::runtime_error(kRangeIgnoredByWriter);
    resettable->Reset();
  }
  m_resumeOffset = 0;
  std::lock_guard lock(m_request.m_progressMutex);
  m_request.m_progress.done = 0;
}

std::size_t Curl::ReqHandler::Write(const char* data, std::size_t n) {
  HVX_IN_ROLE(m_transport.TransportThread());
  try {
    if (!m_headersLogged) LogHeaders();
    if (m_firstChunk) OnFirstChunk();
    if (m_writer == nullptr) return WriteToTarget(data, n);
    if (m_request.m_status != 0) m_writer->Write(data, n);
    Account(n, false);
    return n;
  } catch (...) {
    FailInCallback(ExCurl::kWriter);
    return n == 0 ? 1 : 0;  // anything but n ends the transfer
  }
}

std::size_t Curl::ReqHandler::WriteToTarget(const char* data, std::size_t n) {
  const std::size_t failed = n == 0 ? 1 : 0;
  if ((m_pausedBits & kReceiving) != 0) return CURL_WRITEFUNC_PAUSE;
  if (HasEnded()) return failed;  // nothing reaches the target of a transfer that has ended
  if (n == 0) return 0;
  std::size_t start;
  if (m_resumedWrite) {
    // libcurl hands over again what it offered when the write began; the target has written all of that.
    m_resumedWrite = false;
    const std::size_t written = m_writeBuffer.size();
    if (n <= written) {
      // Cut shorter this time: the rest of what was written comes with the next chunks.
      m_skipBytes = written - n;
      Account(n, false);
      return n;
    }
    // Joined with bytes that arrived meanwhile: only those are new.
    m_writeBuffer.insert(m_writeBuffer.end(), data + written, data + n);
    start = written;
  } else {
    if (m_skipBytes >= n) {
      m_skipBytes -= n;
      Account(n, false);
      return n;
    }
    m_writeBuffer.assign(data, data + n);
    start = std::exchange(m_skipBytes, 0);
  }
  return BeginTargetWrite(start, n);
}

std::size_t Curl::ReqHandler::BeginTargetWrite(std::size_t start, std::size_t n) {
  const std::size_t size = m_writeBuffer.size() - start;
  if (size > UINT32_MAX) throw std::runtime_error("Too much data for one write");
  m_target->SetBuffer(m_writeBuffer.data() + start, static_cast<std::uint32_t>(size));
  if (!BeginAsync(*m_target, m_writeCompletion, kReceiving)) {
    // libcurl offers the same bytes again when the write has completed.
    m_resumedWrite = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (HasEnded()) return 0;
  Account(n, false);
  return n;
}

bool Curl::ReqHandler::BeginAsync(Common::Operation& operation, const std::shared_ptr<AsyncCompletion>& completion,
                                  int direction) {
  MarkBusy(direction);
  bool completed;
  try {
    completed = operation.Begin(completion);
  } catch (...) {
    MarkIdle(direction);
    throw;
  }
  // Until it completes, libcurl holds this direction (the callback answers a pause).
  if (!completed) m_pausedBits |= direction;
  return completed;
}

std::size_t Curl::ReqHandler::AllowedBody(std::size_t n) const {
  if (m_request.m_bodySize <= 0 || m_bodyRemaining < 0) return n;
  return static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), m_bodyRemaining));
}

std::runtime_error Curl::ReqHandler::ShortBody(std::size_t lastRead) const {
  const std::int64_t sent = m_request.m_bodySize - m_bodyRemaining + static_cast<std::int64_t>(lastRead);
  return std::runtime_error("the request's body ended after " + std::to_string(sent) + " of the " +
                            std::to_string(m_request.m_bodySize) + " bytes announced for it");
}

std::size_t Curl::ReqHandler::Read(char* data, std::size_t n) {
  HVX_IN_ROLE(m_transport.TransportThread());
  try {
    if (m_stream) return ReadFromStream(data, n);
    const std::size_t allowed = AllowedBody(n);
    const std::size_t count = m_bodySource->ReadUpTo(data, allowed);
    // ReadUpTo stops short only at the source's end: a body that ends before the size announced for it (a
    // file cut shorter while it is sent) would leave the service waiting for the rest, and the transfer
    // with it. It fails at once instead.
    if (count < allowed && m_request.m_bodySize > 0 && m_bodyRemaining > 0) throw ShortBody(count);
    if (m_bodyRemaining > 0) m_bodyRemaining -= static_cast<std::int64_t>(count);
    Account(count, true);
    if (m_transport.GetRequestLog()) Log(RequestLog::SendingEvent(1, count));
    return count;
  } catch (...) {
    FailInCallback(ExCurl::kReader);
    return CURL_READFUNC_ABORT;
  }
}

std::size_t Curl::ReqHandler::ReadFromStream(char* data, std::size_t n) {
  if ((m_pausedBits & kSending) != 0) return CURL_READFUNC_PAUSE;
  if (HasEnded()) return CURL_READFUNC_ABORT;
  if (!m_readFilled) {
    const std::size_t allowed = AllowedBody(n);
    m_readBuffer.resize(n);
    m_readFront = 0;
    m_readAvailable = 0;
    m_readFilled = true;
    m_readCounted = allowed == 0;  // the announced body is complete: nothing to read
    if (allowed > 0) {
      m_stream->SetBuffer(m_readBuffer.data(), static_cast<std::uint32_t>(std::min<std::size_t>(allowed, UINT32_MAX)));
      if (!BeginAsync(*m_stream, m_readCompletion, kSending)) return CURL_READFUNC_PAUSE;
    }
  }
  if (HasEnded()) return CURL_READFUNC_ABORT;
  if (!m_readCounted) {
    m_readCounted = true;
    m_readAvailable = m_stream->GetBytesRead();
    if (m_bodyRemaining > 0) m_bodyRemaining -= static_cast<std::int64_t>(m_readAvailable);
  }
  const bool logging = m_transport.GetRequestLog() != nullptr;
  if (n < m_readAvailable) {
    // libcurl takes less this time than was read: the rest waits in the buffer.
    std::memcpy(data, m_readBuffer.data() + m_readFront, n);
    m_readFront += n;
    m_readAvailable -= n;
    Account(n, true);
    if (logging) Log(RequestLog::SendingEvent(4, n));
    return n;
  }
  m_readFilled = false;
  const std::size_t count = m_readAvailable;
  if (count == 0 && m_request.m_bodySize > 0 && m_bodyRemaining > 0) {
    // The stream ended before the size announced for the body (see Read).
    FailWith(std::make_exception_ptr(ShortBody(0)), ExCurl::kReader);
    return CURL_READFUNC_ABORT;
  }
  std::memcpy(data, m_readBuffer.data() + m_readFront, count);
  Account(count, true);
  if (logging) Log(RequestLog::SendingEvent(count > 0 ? 3 : 2, count));
  return count;  // 0 ends the body
}

int Curl::ReqHandler::Progress(curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                               curl_off_t uploaded) {
  HVX_IN_ROLE(m_transport.TransportThread());
  const std::int64_t done = uploaded + downloaded;
  const std::int64_t total = uploadTotal + downloadTotal;
  {
    std::lock_guard lock(m_request.m_progressMutex);
    Common::Progress& progress = m_request.m_progress;
    if (progress.done == done && progress.total == total) return 0;
    progress.done = done;
    progress.total = total;
  }
  if (m_transport.GetRequestLog()) Log(RequestLog::ProgressEvent(uploaded, uploadTotal, downloaded, downloadTotal));
  return 0;
}

// --- Request log

void Curl::ReqHandler::Log(const std::wstring& event) const {
  RequestLog::Write(*m_transport.GetRequestLog(), m_number, event);
}

void Curl::ReqHandler::LogHeaders() {
  m_headersLogged = true;
  if (m_transport.GetRequestLog()) Log(RequestLog::HeadersEvent(m_receivedHeaders));
}

void Curl::ReqHandler::LogAnswerBody() {
  // Only bodies kept in memory: a file's bytes are the user's data, not a log's.
  if (m_writer == &m_request.m_memoryBody && !m_request.m_memoryBody.GetData().empty()) {
    Log(RequestLog::BodyEvent(m_request.m_memoryBody.GetData()));
  }
}

}  // namespace HVXClient
