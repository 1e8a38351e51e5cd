#pragma once
// The one exception tree of the system.
//
// Every failure is a Common::Exception. Each concrete class can copy itself with its exact dynamic type
// (Clone) and throw a copy of itself as that type (Rethrow): the failure of an asynchronous operation is
// caught on one thread, stored as a clone and raised again, unchanged, on the thread that collects it.
// `what` of a concrete class is a fixed text (as a rule its class name) built once and kept; the text a
// user sees is made elsewhere, by type.
//
// To add a concrete class, derive from ExceptionImpl<Class, Base>: it supplies Clone and Rethrow.

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "platform/Types.h"

namespace Common {

class Exception : public std::runtime_error {
 public:
  Exception() : std::runtime_error(std::string()) {}
  ~Exception() override = default;

  virtual std::unique_ptr<Exception> Clone() const = 0;
  [[noreturn]] virtual void Rethrow() const = 0;
  // The inner exception, or null.
  virtual const Exception* GetNested() const { return nullptr; }
};

// Supplies Clone and Rethrow for the concrete class Derived.
template <class Derived, class Base>
class ExceptionImpl : public Base {
 public:
  using Base::Base;

  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  [[noreturn]] void Rethrow() const override { throw static_cast<const Derived&>(*this); }
};

// Builds a `what` text by the system's rule: the class name, ": reason = " and the reason in decimal,
// each further field after "; " (fields come formatted, for example "error = 5"), and "; > " followed by
// the inner exception's text where there is one.
std::string BuildExceptionText(const char* className, int reason, std::initializer_list<std::string> fields = {},
                               const Exception* nested = nullptr);

// The readable (demangled) name of a type.
std::string ReadableTypeName(const std::type_info& type);

// Failure of an operation on an outside resource (system calls, the web service).
class ExOperation : public Exception {};

// Failure of a system call; carries the Win32 error number and, where the failure came from one, the
// errno beside it (0 when none): several system reasons share one Win32 number, and some have none of
// their own (1). Subclasses add the operation code ("reason").
class ExSystemError : public ExOperation {
 public:
  explicit ExSystemError(DWORD error, int systemErrno = 0) : m_error(error), m_errno(systemErrno) {}

  DWORD GetError() const { return m_error; }
  int GetErrno() const { return m_errno; }
  // The system's text for the error, naming the errno's reason where the Win32 number has none.
  std::wstring GetSystemText() const;
  // A sharing or lock violation counts as "access denied": callers that skip or retry files in use rely on it.
  bool IsAccessDenied() const { return m_error == 5 || m_error == 32 || m_error == 33; }
  bool IsNotFound() const { return m_error == 2 || m_error == 3; }
  bool IsAlreadyExists() const { return m_error == 183 || m_error == 80; }

 private:
  DWORD m_error;
  int m_errno;
};

// Marks cancellation: an operation or engine was asked to stop.
class ExAbort final : public ExceptionImpl<ExAbort, Exception> {
 public:
  const char* what() const noexcept override { return "ExAbort"; }
};

// A standard exception from outside the tree, wrapped into it.
class ExUnknownStdException final : public ExceptionImpl<ExUnknownStdException, Exception> {
 public:
  explicit ExUnknownStdException(const std::exception& e);

  const std::type_info& GetWrappedType() const { return *m_type; }
  const std::string& GetWrappedText() const { return m_wrappedText; }
  const char* what() const noexcept override;

 private:
  const std::type_info* m_type;
  std::string m_wrappedText;
  mutable std::string m_text;
};

class ExDateTime final : public ExceptionImpl<ExDateTime, Exception> {
 public:
  enum Reason { BadDate = 0, BadTime = 1, BadFileTime = 2, NotRepresentableAsFileTime = 3 };
  explicit ExDateTime(int reason) : m_reason(reason) {}
  int GetReason() const { return m_reason; }
  const char* what() const noexcept override { return "ExDateTime"; }

 private:
  int m_reason;
};

class ExApplicationVersion final : public ExceptionImpl<ExApplicationVersion, Exception> {
 public:
  enum Reason { MalformedText = 0, NegativeNumber = 1 };
  explicit ExApplicationVersion(int reason) : m_reason(reason) {}
  int GetReason() const { return m_reason; }
  const char* what() const noexcept override { return "ExApplicationVersion"; }

 private:
  int m_reason;
};

class ExSSLCrypto final : public ExceptionImpl<ExSSLCrypto, Exception> {
 public:
  explicit ExSSLCrypto(int reason) : m_reason(reason) {}
  int GetReason() const { return m_reason; }
  const char* what() const noexcept override { return "ExSSLCrypto"; }

 private:
  int m_reason;
};

// True exactly when e is an ExAbort: tells cancellation from failure.
bool IsAbort(const Exception& e);

// The one way a foreign exception enters the tree: a Common::Exception is cloned, anything else is
// wrapped into an ExUnknownStdException.
std::unique_ptr<Exception> CloneException(const std::exception& e);

}  // namespace Common

// A failure that is not the user's (a thread that cannot be created, a pipe message that ends early,
// a reply of an unexpected type). The detail text is never part of `what`.
class ExInternalError final : public Common::ExceptionImpl<ExInternalError, Common::ExSystemError> {
 public:
  ExInternalError(int reason, DWORD error) : ExceptionImpl(error), m_reason(reason) {}
  // A failure with no system error, described by texts (the request whose answer had an unexpected class,
  // for example): the first becomes the detail text, the second is kept beside it. Wide texts are kept as
  // UTF-8.
  ExInternalError(int reason, std::string text, std::string secondText = {})
      : ExceptionImpl(0), m_reason(reason), m_detail(std::move(text)), m_secondDetail(std::move(secondText)) {}
  ExInternalError(int reason, const std::wstring& text, const std::wstring& secondText = {});

  int GetReason() const { return m_reason; }
  const std::string& GetDetail() const { return m_detail; }
  void SetDetail(std::string detail) { m_detail = std::move(detail); }
  const std::string& GetSecondDetail() const { return m_secondDetail; }
  const char* what() const noexcept override;

 private:
  int m_reason;
  std::string m_detail;
  std::string m_secondDetail;
  mutable std::string m_text;
};

// A system failure whose text for the user is given by the thrower.
class ExSystemErrorMisc final : public Common::ExceptionImpl<ExSystemErrorMisc, Common::ExSystemError> {
 public:
  ExSystemErrorMisc(std::wstring userText, DWORD error) : ExceptionImpl(error), m_userText(std::move(userText)) {}

  const std::wstring& GetUserText() const { return m_userText; }
  const char* what() const noexcept override { return "ExSystemErrorMisc"; }

 private:
  std::wstring m_userText;
};
