#pragma once
// The failure of the web client's transport: a transfer that libcurl ended with an error, an option or
// URL libcurl refused, a response writer or body reader that failed, an internal step of the transport
// (reason 6, with the step in `internal`), or a proxy that wants a login it was not given (reason 7).

#include <memory>
#include <string>

#include "common/Exception.h"

namespace HVXClient {

class ExCurl final : public Common::ExceptionImpl<ExCurl, Common::ExOperation> {
 public:
  enum Reason : int {
    kTransfer = 0,    // the transfer ended with a libcurl error (error: the CURLcode); also pausing or
                      // resuming failed, or no easy handle could be made (error 7)
    kOption = 1,      // a numeric option was refused, or preparing failed (nested: the cause)
    kUrl = 2,         // the URL was refused
    kWriter = 4,      // the response writer or target failed (nested: the failure)
    kReader = 5,      // the body reader or stream failed (nested: the failure)
    kInternal = 6,    // the step named by `internal` failed
    kProxyLogin = 7,  // the proxy refused the tunnel or a plain request for want of a login it accepts (error:
                      // its HTTP status, 407 or 401; the proxy and the login name it was given, if any, are kept)
  };

  // What the TLS layer told of a transfer error (reason 0).
  enum TlsFault : int {
    kNoTlsFault = 0,
    kTlsVersionRefused = 1,  // the peer offered or wanted only a TLS version below the client's floor
    kHostNameMismatch = 2,   // the certificate is trusted but names another host
  };

  // The internal steps (reason 6).
  enum Internal : int {
    kGlobalInit = 1,
    kShareCreate = 2,
    kMultiCreate = 4,
    kMultiAdd = 5,
    kShareOption = 6,
    kHeaderList = 7,
    kMultiPerform = 9,
    kMaxConnects = 10,
    kShareHandle = 11,
    kEncoding = 12,
    kCustomRequest = 13,
    kProxy = 14,
    kHttpHeader = 15,
    kCookie = 16,
    kVerifyHost = 19,
    kVerifyPeer = 20,
    kForm = 21,
    kWriteFunction = 22,
    kWriteData = 23,
    kReadFunction = 24,
    kReadData = 25,
    kUpload = 26,
    kNoProgress = 27,
    kProgressData = 28,
    kProgressFunction = 29,
    kInFileSize = 30,
    kHeaderFunction = 31,
    kHeaderData = 32,
    kUserAgent = 33,
    kResponseCode = 34,
    kFormField = 35,
    kFormPart = 37,
    kRange = 38,
    kPoll = 41,            // the socket wait failed (error: the CURLMcode)
    kWakeDescriptor = 42,  // the thread's wake-up descriptor could not be made (error: errno)
    kLoop = 47,            // any other failure of the transport loop (nested: it)
    kTlsVersion = 48,      // CURLOPT_SSLVERSION
    kTlsContext = 49,      // CURLOPT_SSL_CTX_FUNCTION or its data
  };

  ExCurl(int reason, int error, int internal = 0, std::shared_ptr<const Common::Exception> nested = nullptr)
      : m_reason(reason), m_error(error), m_internal(internal), m_nested(std::move(nested)) {}

  // The proxy `proxy` (as the request named it) answered the tunnel request or a plain request with `status`
  // (407); `userName`: the login it was given, UTF-8, empty when it was given none.
  static ExCurl ProxyLogin(int status, std::string proxy, std::string userName);

  int GetReason() const { return m_reason; }
  // The libcurl, system or socket error code; 0 when there is none.
  int GetError() const { return m_error; }
  int GetInternal() const { return m_internal; }
  const Common::Exception* GetNested() const override { return m_nested.get(); }
  // The web API method of the request whose transfer failed; empty otherwise.
  const std::string& GetMethodName() const { return m_methodName; }
  void SetMethodName(std::string methodName) { m_methodName = std::move(methodName); }
  int GetTlsFault() const { return m_tlsFault; }
  void SetTlsFault(int fault) {
    m_tlsFault = fault;
    m_text.clear();
  }
  // Reason 7: the proxy ("host:port", or as the settings named it) and the login name it was given.
  const std::string& GetProxy() const { return m_proxy; }
  const std::string& GetProxyUserName() const { return m_proxyUserName; }

  // A failure worth a retry: a transfer error 6 (name not resolved), 7 (no connection), 28 (time limit),
  // 35 (TLS handshake) or 52 (empty answer). A certificate that fails verification (60), a TLS version
  // below the floor (35 with kTlsVersionRefused) and a proxy's refused login (reason 7) are not: sent
  // again, they fail again.
  bool IsTransient() const;

  // "ExCurl: reason = R" (or "internal = I" for reason 6), "; error = E", "; TLS = F" for a TLS fault,
  // "; proxy = P" for reason 7, and "; > " with the nested exception's text.
  const char* what() const noexcept override;

 private:
  int m_reason;
  int m_error;
  int m_internal;
  std::shared_ptr<const Common::Exception> m_nested;
  std::string m_methodName;
  int m_tlsFault = kNoTlsFault;
  std::string m_proxy;
  std::string m_proxyUserName;
  mutable std::string m_text;
};

}  // namespace HVXClient
