/*
 * Fills in the parts of a call's description and data that need conversion or a choice. Parameter
 * values become wire text through one visitor over the variant, and absent optional values are
 * dropped before they reach the description. The body can be moved back to a recorded start, which
 * has to happen before the request is sent again.
 */
#include "webapi/transport/MethodInfo.h"

#include <cstdio>
#include <stdexcept>

#include "common/Text.h"

namespace HVXClient {

void MethodInfo::SetTicket(const std::wstring& ticket) { m_ticket = Common::ToUtf8(ticket); }

void MethodData::SetBodySource(std::shared_ptr<Common::IReadWithSize> source) {
  // The size is read before the move empties the pointer, and only once: later growth of the
  // source does not change it.
  m_bodySize = static_cast<std::int64_t>(source->GetSize());
  m_bodySource = std::move(source);
}

void MethodData::RestartBody() {
  // A start of 0 is valid and rewinds to the beginning; only negative values mean no rewind.
  if (m_bodyStart < 0) return;
  // When both are set, the source is moved and the stream keeps its offset.
  if (m_bodySource) {
    m_bodySource->Seek(static_cast<std::uint64_t>(m_bodyStart));
  } else if (m_bodyStream) {
    m_bodyStream->SetOffset(m_bodyStart);
  }
}

void MethodData::Abort() {
  if (m_bodyStream) m_bodyStream->Abort();
  if (m_responseTarget) m_responseTarget->Abort();
}

namespace {

struct WireText {
  std::string operator()(std::monostate) const { throw std::logic_error("Unknown parameter type"); }
  std::string operator()(const std::string& text) const { return text; }
  std::string operator()(const std::wstring& text) const { return Common::ToUtf8(text); }
  std::string operator()(std::int64_t number) const { return std::to_string(number); }
  std::string operator()(bool flag) const { return flag ? "true" : "false"; }
  std::string operator()(const Common::DateTime& time) const {
    char text[64];
    // The fraction is in microseconds and integer division truncates it: 45999 gives 45, written
    // as ".045".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d:%02d:%02d.%03d", time.date.year, time.date.month,
                  time.date.day, time.time.hour, time.time.minute, time.time.second, time.time.fraction / 1000);
    return text;
  }
};

template <class T>
void AddIfPresent(MethodInfo& info, const std::string& name, const std::optional<T>& value) {
  // Tests presence, not the value: a present false is sent as "false", and a present empty text is
  // sent empty.
  if (value) info.AddParameter(name, ParameterValue(*value));
}

}  // namespace

std::string ApiParameters::FormatParameter(const ParameterValue& value) { return std::visit(WireText(), value.Get()); }

void ApiParameters::AddOptionalParameter(MethodInfo& info, const std::string& name, const std::optional<bool>& value) {
  AddIfPresent(info, name, value);
}

void ApiParameters::AddOptionalParameter(MethodInfo& info, const std::string& name,
                                         const std::optional<Common::DateTime>& value) {
  AddIfPresent(info, name, value);
}

void ApiParameters::AddOptionalParameter(MethodInfo& info, const std::string& name,
                                         const std::optional<std::wstring>& value) {
  AddIfPresent(info, name, value);
}

}  // namespace HVXClient
