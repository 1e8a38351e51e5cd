#pragma once
// The log event record: how every part of the system reports a log or status event (the sync engine,
// the managers, the pipe server, the error display, the operation observer). The manager's log turns
// the code into its text; the record crosses the pipes inside the log-event request and inside log
// entries.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "common/Exception.h"
#include "common/LogIssuer.h"
#include "ipc/PipeArchive.h"
#include "ipc/messages/RequestBase.h"

namespace Common {
class Operation;
}

// The request that hands an event to the manager's log: the namespace extension sends it to the
// manager, the server edition's manager to its service. The receiver logs the event under an issuer
// rebuilt from the two texts and confirms with CHVXResLogEvent.
class CHVXReqLogEvent : public CHVXRequestBase {
 public:
  class Event {
   public:
    enum Level : int { Error = 0, Warning = 1, Information = 2, Debug = 3 };

    // Code 0, information.
    Event() = default;
    Event(int code, int level);
    // An error caused by the exception.
    Event(int code, std::shared_ptr<const Common::Exception> exception);
    // The level follows from the code: codes 49 to 76 are errors, all others information.
    Event(int code, std::wstring path);
    // An error about the path, caused by the exception.
    Event(int code, std::wstring path, std::shared_ptr<const Common::Exception> exception);
    // The level follows from the code, as above.
    Event(int code, std::wstring path, std::wstring path2);
    Event(int code, int level, std::wstring path, std::wstring path2, std::wstring text);
    // Free text: code 1, information.
    explicit Event(std::wstring text);
    // The trace of an observed operation (Common::OperationTraceKind): code 19, information, or error for an
    // operation that failed; the text is Common::OperationTraceText.
    Event(const Common::Operation& operation, int kind);

    // The error display's event: code 69, error. (A named function: its arguments are those of the
    // free-text constructor.)
    static Event ForErrorDisplay(std::wstring text);
    // A pipe request whose handler failed: code 68, error, carrying a copy of the exception.
    static Event ForFailedRequest(const std::exception& failure);

    // A copy shares the exception object with the original.
    Event(const Event&) = default;
    Event& operator=(const Event&) = default;
    Event(Event&&) noexcept = default;
    Event& operator=(Event&&) noexcept = default;

    const std::shared_ptr<const Common::Exception>& GetException() const { return m_exception; }
    const std::wstring& GetPath() const { return m_path; }
    // A cause makes the event an error, whatever level it had.
    void SetException(std::shared_ptr<const Common::Exception> exception) {
      m_exception = std::move(exception);
      m_level = Error;
    }
    void SetSize(std::int64_t size) { m_size = size; }

    // The exception does not travel: a record read from the wire has none.
    template <class Archive>
    void Serialize(Archive& ar) {
      ar& m_code& m_level& m_path& m_path2& m_text& m_size;
    }

    int m_code = 0;
    int m_level = Information;
    std::wstring m_path;
    // The second path argument, for example the old name of a rename.
    std::wstring m_path2;
    std::shared_ptr<const Common::Exception> m_exception;
    std::wstring m_text;
    // A byte count, for example the size of a transferred file.
    std::int64_t m_size = 0;
  };

  CHVXReqLogEvent() = default;
  CHVXReqLogEvent(Event event, std::wstring issuerName, std::wstring issuerInstance)
      : m_event(std::move(event)), m_issuerName(std::move(issuerName)), m_issuerInstance(std::move(issuerInstance)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_event& m_issuerName& m_issuerInstance;
  }

  Event m_event;
  std::wstring m_issuerName;
  std::wstring m_issuerInstance;
};

// The manager's confirmation that it logged the event.
class CHVXResLogEvent : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

// One entry of a log as another process hands it over: who logged what, and for an event of a
// synchronized folder the folder's local path, to which the event's paths are relative (empty for other
// events). A copy shares the event's exception object.
struct LogEventData {
  LogEventData() = default;
  LogEventData(Common::LogIssuerInformation issuer, CHVXReqLogEvent::Event event, std::wstring mirrorPath)
      : m_issuer(std::move(issuer)), m_event(std::move(event)), m_mirrorPath(std::move(mirrorPath)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& m_issuer& m_event& m_mirrorPath;
  }

  Common::LogIssuerInformation m_issuer;
  CHVXReqLogEvent::Event m_event;
  std::wstring m_mirrorPath;
};
