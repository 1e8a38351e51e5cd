#pragma once
// Why a login failed, as the manager or the server edition's service reports it with the login state:
// the text for the user and a reason code. The web client's login and the pipe messages both carry it,
// so it lives where the shell libraries can include it without the web client.

#include <string>
#include <utility>

namespace HVXClient {

class LoginError {
 public:
  // The code of a login error that says nothing (no failure, or none known).
  static constexpr int kDefaultCode = 5;
  // The manager's answer that nobody is logged in and nobody can log in at it: it has no display and no
  // terminal to ask on (the text says how to log in). Asking it for a login again is no use.
  static constexpr int kNobodyToAskCode = 100;

  LoginError() = default;
  LoginError(std::wstring message, int code) : m_message(std::move(message)), m_code(code) {}

  const std::wstring& GetMessage() const { return m_message; }
  int GetCode() const { return m_code; }

  bool operator==(const LoginError&) const = default;

 private:
  std::wstring m_message;
  int m_code = kDefaultCode;
};

}  // namespace HVXClient
