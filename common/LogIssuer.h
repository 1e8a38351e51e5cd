#pragma once
// Who wrote a log event, and the names of the log levels.
//
// Every object that writes log events (a mirror, the pipe server, the open-file cache, the main events
// handler) is a LogIssuer: its name says what kind of object it is ("PipeServer", "SimpleSync",
// "MainEventHandler"), its information which instance (a mirror's folder, for example). An issuer travels
// with an event between threads and processes as a LogIssuerInformation, a plain copy of the two texts.

#include <string>

namespace Common {

// The texts have two names, both virtual: GetName and GetInformation, and GetLogIssuerName and
// GetLogIssuerInstance, as the engines and the manager call them. GetName and GetInformation are the
// operations; each name of the other pair answers with them unless an issuer overrides it. An issuer
// overrides one pair: an issuer that overrides neither recurses without end.
class LogIssuer {
 public:
  virtual std::wstring GetName() const { return GetLogIssuerName(); }
  virtual std::wstring GetInformation() const { return GetLogIssuerInstance(); }
  virtual ~LogIssuer() = default;

  virtual std::wstring GetLogIssuerName() const { return GetName(); }
  virtual std::wstring GetLogIssuerInstance() const { return GetInformation(); }
};

class LogIssuerInformation final : public LogIssuer {
 public:
  LogIssuerInformation() = default;
  LogIssuerInformation(std::wstring name, std::wstring information)
      : m_name(std::move(name)), m_information(std::move(information)) {}
  // A copy of what another issuer says of itself now.
  explicit LogIssuerInformation(const LogIssuer& issuer)
      : m_name(issuer.GetName()), m_information(issuer.GetInformation()) {}

  std::wstring GetName() const override { return m_name; }
  std::wstring GetInformation() const override { return m_information; }

  // On the pipes an issuer is its two texts, name first.
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& m_name& m_information;
  }

  friend bool operator==(const LogIssuerInformation& a, const LogIssuerInformation& b) {
    return a.m_name == b.m_name && a.m_information == b.m_information;
  }

 private:
  std::wstring m_name;
  std::wstring m_information;
};

// Level numbers as the log event record carries them.
enum LogLevel : int {
  kLogLevelError = 0,
  kLogLevelWarning = 1,
  kLogLevelInformation = 2,
  kLogLevelDebug = 3,
};

// "ERROR", "WARNING", "INFORMATION", "DEBUG" for 0 to 3; the empty text for any other number.
std::wstring LogLevelToText(int level);
// The number of one of the four names, compared exactly (case included); any other text gives 0.
int LogLevelFromText(const std::wstring& text);
// Whether a log line carries the debug level field: it contains "] [DEBUG] " anywhere. Debug lines go to
// the log files but are never held in memory.
bool IsDebugLogLine(const std::wstring& line);
// Whether a log line is a record of the error or the warning level: "[" a time of 19 characters "] ["
// then "ERROR] " or "WARNING] ", as the synchronization log writes its records.
bool IsErrorOrWarningLogLine(const std::wstring& line);

}  // namespace Common
