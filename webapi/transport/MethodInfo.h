#pragma once
// What one web API call sends: its method description (name, parameters, request kind, time-limit
// class, content type and ticket) and its method data (multipart parts, request body, where the answer
// goes). A method definition of the catalogue fills both; the request encoding turns them into one HTTP
// request; every request of a call (its re-sends included) shares them.
//
// Threads: the records lock nothing. The definition fills them on the thread that constructs the call,
// a request reads them when it is built; the bodies, writers and targets they point to are then used on
// the transport thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/AsyncIo.h"
#include "common/DateTime.h"
#include "common/ReadWrite.h"

namespace HVXClient {

// One parameter value. Each kind has a fixed wire text (ApiParameters::FormatParameter); a value made by
// the default constructor has no kind and cannot be sent.
class ParameterValue {
 public:
  ParameterValue() = default;
  // A narrow text goes out as its bytes (counts and enumerated texts).
  ParameterValue(std::string text) : m_value(std::move(text)) {}
  ParameterValue(const char* text) : m_value(std::string(text)) {}
  // A wide text goes out as UTF-8.
  ParameterValue(std::wstring text) : m_value(std::move(text)) {}
  ParameterValue(const wchar_t* text) : m_value(std::wstring(text)) {}
  ParameterValue(bool flag) : m_value(flag) {}
  ParameterValue(int number) : m_value(static_cast<std::int64_t>(number)) {}
  ParameterValue(long number) : m_value(static_cast<std::int64_t>(number)) {}
  ParameterValue(long long number) : m_value(static_cast<std::int64_t>(number)) {}
  ParameterValue(const Common::DateTime& time) : m_value(time) {}

  using Variant = std::variant<std::monostate, std::string, std::wstring, std::int64_t, bool, Common::DateTime>;
  const Variant& Get() const { return m_value; }

  friend bool operator==(const ParameterValue&, const ParameterValue&) = default;

 private:
  Variant m_value;
};

class MethodInfo {
 public:
  using Parameters = std::vector<std::pair<std::string, ParameterValue>>;

  enum Kind : int {
    kQueryGet = 0,   // parameters in the query string, HTTP GET
    kQueryPost = 1,  // parameters in the query string, HTTP POST with the method data's body
    kForm = 2,       // multipart form post, parameters as form fields
  };
  enum TimeoutClass : int {
    kNormalTimeout = 1,  // the API time limit
    kLongTimeout = 2,    // the long API time limit
    kSpeedCaps = 3,      // no total time limit; the upload and download speed caps instead
  };

  void SetName(const std::string& name) { m_name = name; }
  // Appends; names may repeat.
  void AddParameter(const std::string& name, ParameterValue value) {
    m_parameters.emplace_back(name, std::move(value));
  }
  void SetKind(int kind) { m_kind = kind; }
  void SetContentType(const std::string& contentType) { m_contentType = contentType; }
  void SetTimeoutClass(int timeoutClass) { m_timeoutClass = timeoutClass; }
  // Stores the ticket as UTF-8; a non-empty ticket is sent as the cookie "ticket".
  void SetTicket(const std::wstring& ticket);

  const std::string& GetName() const { return m_name; }
  const Parameters& GetParameters() const { return m_parameters; }
  int GetKind() const { return m_kind; }
  const std::string& GetContentType() const { return m_contentType; }
  int GetTimeoutClass() const { return m_timeoutClass; }
  const std::string& GetTicket() const { return m_ticket; }

 private:
  std::string m_name;
  Parameters m_parameters;
  int m_kind = kForm;
  std::string m_ticket;
  std::string m_contentType;  // of a kind-1 body; empty = "application/octet-stream"
  int m_timeoutClass = kNormalTimeout;
};

class MethodData {
 public:
  // One part of a multipart form post, held whole in memory.
  struct FilePart {
    std::string partName;
    std::string fileName;
    std::string contentType;  // empty: "application/octet-stream"
    std::shared_ptr<std::vector<unsigned char>> data;
  };

  void AddPart(FilePart part) { m_parts.push_back(std::move(part)); }
  // A synchronous body; the body size becomes the source's size.
  void SetBodySource(std::shared_ptr<Common::IReadWithSize> source);
  // An asynchronous body of `size` bytes (-1: not announced).
  void SetBodyStream(std::shared_ptr<Common::AsyncRead> stream, std::int64_t size) {
    m_bodyStream = std::move(stream);
    m_bodySize = size;
  }
  // Where the body begins again when the request is sent once more: a synchronous source is moved to
  // `position`, a stream's next read to `position`. Without it a re-sent body goes on from where the
  // failed attempt left its source.
  void SetBodyStart(std::int64_t position) { m_bodyStart = position; }
  // Moves the body back to its start before a re-send; nothing without a start.
  void RestartBody();
  void SetResponseWriter(std::shared_ptr<Common::IWrite> writer) { m_responseWriter = std::move(writer); }
  void SetResponseTarget(std::shared_ptr<Common::AsyncWrite> target) { m_responseTarget = std::move(target); }
  // A writer or target that already holds data is continued (a range request) instead of refused.
  void SetResume(bool resume) { m_resume = resume; }
  // Aborts the body stream and the response target, when set; the synchronous source and writer stay
  // alone. Called when reading an answer failed.
  void Abort();

  const std::vector<FilePart>& GetParts() const { return m_parts; }
  const std::shared_ptr<Common::IReadWithSize>& GetBodySource() const { return m_bodySource; }
  const std::shared_ptr<Common::AsyncRead>& GetBodyStream() const { return m_bodyStream; }
  // -1: no body; 0: a form post with one empty part.
  std::int64_t GetBodySize() const { return m_bodySize; }
  const std::shared_ptr<Common::IWrite>& GetResponseWriter() const { return m_responseWriter; }
  const std::shared_ptr<Common::AsyncWrite>& GetResponseTarget() const { return m_responseTarget; }
  bool GetResume() const { return m_resume; }

 private:
  std::vector<FilePart> m_parts;
  std::shared_ptr<Common::IReadWithSize> m_bodySource;
  std::int64_t m_bodyStart = -1;  // -1: the body is not moved back before a re-send
  std::shared_ptr<Common::AsyncRead> m_bodyStream;
  std::int64_t m_bodySize = -1;
  std::shared_ptr<Common::IWrite> m_responseWriter;
  std::shared_ptr<Common::AsyncWrite> m_responseTarget;
  bool m_resume = false;
};

// The parameter functions of the catalogue, offered under its name (HVXClient::API<wchar_t>).
struct ApiParameters {
  // The wire text of a value: a narrow text as it is, a wide text as UTF-8, an integer in signed decimal,
  // a flag as "true" or "false", a date-time as "YYYY-MM-DD-hh:mm:ss.mmm" (a hyphen between date and
  // time, milliseconds truncated, no time-zone conversion). A value of no kind throws std::logic_error
  // "Unknown parameter type".
  static std::string FormatParameter(const ParameterValue& value);
  // Adds the parameter only when the value is present (a present date-time is sent even when it holds no
  // time).
  static void AddOptionalParameter(MethodInfo& info, const std::string& name, const std::optional<bool>& value);
  static void AddOptionalParameter(MethodInfo& info, const std::string& name,
                                   const std::optional<Common::DateTime>& value);
  static void AddOptionalParameter(MethodInfo& info, const std::string& name, const std::optional<std::wstring>& value);
};

}  // namespace HVXClient
