/*
 * Builds log events: a numeric code and a level, with whichever paths, text or exception the
 * constructor receives. The level is given by the caller, fixed by the constructor, or derived
 * from the code or the kind of operation. The two factories supply their own codes and go through
 * these constructors.
 */
#include "ipc/messages/LogEvent.h"

#include <utility>

#include "common/Observer.h"

namespace {

// Codes 49 to 76 are the error events of the manager's event table.
int LevelOfCode(int code) {
  // Both ends are included: 49 and 76 give Error, 48 and 77 give Information.
  return code >= 49 && code <= 76 ? CHVXReqLogEvent::Event::Error : CHVXReqLogEvent::Event::Information;
}

constexpr int kTextCode = 1;
constexpr int kOperationTraceCode = 19;
constexpr int kFailedRequestCode = 68;
constexpr int kErrorDisplayCode = 69;

}  // namespace

CHVXReqLogEvent::Event::Event(int code, int level) : m_code(code), m_level(level) {}

// An event with an exception is an Error whatever its code; LevelOfCode is not asked.
CHVXReqLogEvent::Event::Event(int code, std::shared_ptr<const Common::Exception> exception)
    : m_code(code), m_level(Error), m_exception(std::move(exception)) {}

CHVXReqLogEvent::Event::Event(int code, std::wstring path)
    : m_code(code), m_level(LevelOfCode(code)), m_path(std::move(path)) {}

CHVXReqLogEvent::Event::Event(int code, std::wstring path, std::shared_ptr<const Common::Exception> exception)
    : m_code(code), m_level(Error), m_path(std::move(path)), m_exception(std::move(exception)) {}

CHVXReqLogEvent::Event::Event(int code, std::wstring path, std::wstring path2)
    : m_code(code), m_level(LevelOfCode(code)), m_path(std::move(path)), m_path2(std::move(path2)) {}

CHVXReqLogEvent::Event::Event(int code, int level, std::wstring path, std::wstring path2, std::wstring text)
    : m_code(code), m_level(level), m_path(std::move(path)), m_path2(std::move(path2)), m_text(std::move(text)) {}

CHVXReqLogEvent::Event::Event(std::wstring text) : m_code(kTextCode), m_level(Information), m_text(std::move(text)) {}

// Only kOperationFailure makes the trace an Error; other kinds are Information, and the code is
// the same for both.
CHVXReqLogEvent::Event::Event(const Common::Operation& operation, int kind)
    : m_code(kOperationTraceCode),
      m_level(kind == Common::kOperationFailure ? Error : Information),
      m_text(Common::OperationTraceText(operation, kind)) {}

CHVXReqLogEvent::Event CHVXReqLogEvent::Event::ForErrorDisplay(std::wstring text) {
  // The two empty strings fill the path parameters, so that the message lands in m_text and not in
  // m_path.
  return Event(kErrorDisplayCode, Error, std::wstring(), std::wstring(), std::move(text));
}

CHVXReqLogEvent::Event CHVXReqLogEvent::Event::ForFailedRequest(const std::exception& failure) {
  // The event shares ownership of what CloneException returns and keeps no reference to `failure`,
  // which may end with the caller's catch block.
  return Event(kFailedRequestCode, std::shared_ptr<const Common::Exception>(Common::CloneException(failure)));
}
