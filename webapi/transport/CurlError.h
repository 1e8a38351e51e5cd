#pragma once
// The failure of the web client's transport: a transfer that libcurl ended with an error, an option or
// URL libcurl refused, a response writer or body reader that failed, or an internal step of the
// transport (reason 6, with the step in `internal`).

#include <memory>
#include <string>

#include "common/Exception.h"

namespace HVXClient {

class ExCurl final : public Common::ExceptionImpl<ExCurl, Common::ExOperation> {
 public:
  enum Reason : int {
    kTransfer = 0,  // the transfer ended with a libcurl error (error: the CURLcode); also pausing or
                    // resuming failed, or no easy handle could be made (error 7)
    kOption = 1,    // a numeric option was refused, or preparing failed (nested: the cause)
    kUrl = 2,       // the URL was refused
    kWriter = 4,    // the response writer or target failed (nested: the failure)
    kReader = 5,    // the body reader or stream failed (nested: the failure)
    kInternal = 6,  // the step named by `internal` failed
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
  };

  ExCurl(int reason, int error, int internal = 0, std::shared_ptr<const Common::Exception> nested = nullptr)
      : m_reason(reason), m_error(error), m_internal(internal), m_nested(std::move(nested)) {}

  int GetReason() const { return m_reason; }
  // The libcurl, system or socket error code; 0 when there is none.
  int GetError() const { return m_error; }
  int GetInternal() const { return m_internal; }
  const Common::Exception* GetNested() const override { return m_nested.get(); }
  // The web API method of the request whose transfer failed; empty otherwise.
  const std::string& GetMethodName() const { return m_methodName; }
  void SetMethodName(std::string methodName) { m_methodName = std::move(methodName); }

  // A failure worth a retry: a transfer error 6 (name not resolved), 7 (no connection), 28 (time limit),
  // 35 (TLS handshake) or 52 (empty answer). A certificate that fails verification (60) is not.
  bool IsTransient() const;

  // "ExCurl: reason = R" (or "internal = I" for reason 6), "; error = E", and "; > " with the nested
  // exception's text.
  const char* what() const noexcept override;

 private:
  int m_reason;
  int m_error;
  int m_internal;
  std::shared_ptr<const Common::Exception> m_nested;
  std::string m_methodName;
  mutable std::string m_text;
};

}  // namespace HVXClient
