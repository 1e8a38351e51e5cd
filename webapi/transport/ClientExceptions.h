#pragma once
// The failures of the web API client that its transport, its method catalogue and their users share:
// an answer the client cannot use (ExClient), a failure the service reported (ExAPIFailure, with the
// service's own exception as ExAPIInternalError), a refused login, a password that must be changed, an
// expired ticket and a missing item. Like every exception of the system they clone and rethrow
// themselves with their exact type, so a failure caught on the transport thread is raised again,
// unchanged, wherever its operation is ended.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Exception.h"

namespace HVXClient {

// An answer the client cannot use, or a call it cannot make.
class ExClient final : public Common::ExceptionImpl<ExClient, Common::ExOperation> {
 public:
  enum Reason : int {
    kUnusableAnswer = 0,  // an item the method needs is missing or unknown (nested: a reader's failure)
    kUnexpectedType = 1,  // a value had an unexpected type
    kNotJson = 2,         // a successful answer whose body is not JSON
    kNeedsLogin = 4,      // the method needs a login and the client has none
  };

  explicit ExClient(int reason, std::shared_ptr<const Common::Exception> nested = nullptr)
      : m_reason(reason), m_nested(std::move(nested)) {}

  int GetReason() const { return m_reason; }
  const Common::Exception* GetNested() const override { return m_nested.get(); }
  // "ExClient: reason = " and the reason, then "; > " and the nested exception's text.
  const char* what() const noexcept override;

 private:
  int m_reason;
  std::shared_ptr<const Common::Exception> m_nested;
  mutable std::string m_text;
};

// A failure the service reported inside an answer (its errorid) or by the answer's HTTP status.
class ExAPIFailure final : public Common::ExceptionImpl<ExAPIFailure, Common::ExOperation> {
 public:
  enum Reason : int {
    kErrorId = 0,      // the answer named an error
    kHttpStatus = 1,   // the status is neither 200 nor 206
    kNotConfirmed = 2  // the method needs "success" and the answer did not confirm it
  };

  ExAPIFailure(int reason, int statusCode, std::string errorId = std::string(), std::string message = std::string(),
               std::map<std::string, std::wstring> data = {}, std::shared_ptr<const Common::Exception> nested = nullptr)
      : m_reason(reason),
        m_statusCode(statusCode),
        m_errorId(std::move(errorId)),
        m_message(std::move(message)),
        m_nested(std::move(nested)),
        m_data(std::move(data)) {}

  int GetReason() const { return m_reason; }
  int GetStatusCode() const { return m_statusCode; }
  std::string GetErrorId() const { return m_errorId; }
  // UTF-8.
  std::string GetMessage() const { return m_message; }
  const std::map<std::string, std::wstring>& GetDataMap() const { return m_data; }
  // The text of the answer's "data" member `name`; a name the answer did not have throws ExNotFound.
  std::wstring GetData(const std::string& name) const;
  // The service's own exception (an ExAPIInternalError), when the answer described one.
  const Common::Exception* GetNested() const override { return m_nested.get(); }
  // "ExAPIFailure: reason = R; HTTP status = S; errorid = E; message = M" (the nested exception is not
  // part of it).
  const char* what() const noexcept override;

 private:
  int m_reason;
  int m_statusCode;
  std::string m_errorId;
  std::string m_message;
  std::shared_ptr<const Common::Exception> m_nested;
  mutable std::string m_text;
  std::map<std::string, std::wstring> m_data;
};

// A failure inside the service, as its answer described it.
class ExAPIInternalError final : public Common::ExceptionImpl<ExAPIInternalError, Common::Exception> {
 public:
  // The answer described no exception.
  ExAPIInternalError() = default;
  ExAPIInternalError(std::string className, std::string message, std::vector<std::string> trace)
      : m_className(std::move(className)), m_message(std::move(message)), m_trace(std::move(trace)), m_absent(false) {}

  const std::string& GetClassName() const { return m_className; }
  const std::string& GetMessage() const { return m_message; }
  const std::vector<std::string>& GetTrace() const { return m_trace; }
  bool IsAbsent() const { return m_absent; }
  const char* what() const noexcept override { return "ExAPIInternalError"; }

 private:
  std::string m_className;
  std::string m_message;
  std::vector<std::string> m_trace;
  bool m_absent = true;
};

// The service refused the login.
class ExLoginFailed final : public Common::ExceptionImpl<ExLoginFailed, Common::ExOperation> {
 public:
  // The code is 0: only the server edition's own login gives one.
  ExLoginFailed(std::wstring reasonText, std::string userName, std::string organization)
      : ExLoginFailed(std::move(reasonText), std::move(userName), std::move(organization), 0) {}
  ExLoginFailed(std::wstring reasonText, std::string userName, std::string organization, std::int32_t code)
      : m_reasonText(std::move(reasonText)),
        m_userName(std::move(userName)),
        m_organization(std::move(organization)),
        m_code(code) {}

  const std::wstring& GetReasonText() const { return m_reasonText; }
  const std::string& GetUserName() const { return m_userName; }
  const std::string& GetOrganization() const { return m_organization; }
  std::int32_t GetCode() const { return m_code; }
  const char* what() const noexcept override { return "ExLoginFailed"; }

 private:
  std::wstring m_reasonText;
  std::string m_userName;
  std::string m_organization;
  std::int32_t m_code;
};

// The member must change the password before logging in.
class ExShouldChangePassword final : public Common::ExceptionImpl<ExShouldChangePassword, Common::ExOperation> {
 public:
  const char* what() const noexcept override { return "ExShouldChangePassword"; }
};

// The login ticket is no longer accepted.
class ExTicketExpired final : public Common::ExceptionImpl<ExTicketExpired, Common::ExOperation> {
 public:
  const char* what() const noexcept override { return "ExTicketExpired"; }
};

// An item that was asked for is not there.
class ExNotFound final : public Common::ExceptionImpl<ExNotFound, Common::ExOperation> {
 public:
  const char* what() const noexcept override { return "ExNotFound"; }
};

// True when `failure` is an ExAPIFailure whose error id is exactly `errorId`.
bool IsAPIFailureWithErrorId(const Common::Exception& failure, const std::string& errorId);

}  // namespace HVXClient
