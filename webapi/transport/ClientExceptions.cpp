/*
 * Builds the exceptions' texts on first use and looks up the details of a failure the service
 * reported.
 */
#include "webapi/transport/ClientExceptions.h"

namespace HVXClient {

const char* ExClient::what() const noexcept {
  // The text is cached in a mutable member, so the returned pointer stays valid as long as the
  // exception, but the first call writes to it without a lock.
  if (m_text.empty()) m_text = Common::BuildExceptionText("ExClient", m_reason, {}, m_nested.get());
  return m_text.c_str();
}

std::wstring ExAPIFailure::GetData(const std::string& name) const {
  const auto found = m_data.find(name);
  if (found == m_data.end()) throw ExNotFound();
  return found->second;
}

const char* ExAPIFailure::what() const noexcept {
  if (m_text.empty()) {
    m_text = Common::BuildExceptionText(
        "ExAPIFailure", m_reason,
        {"HTTP status = " + std::to_string(m_statusCode), "errorid = " + m_errorId, "message = " + m_message});
  }
  return m_text.c_str();
}

bool IsAPIFailureWithErrorId(const Common::Exception& failure, const std::string& errorId) {
  const auto* apiFailure = dynamic_cast<const ExAPIFailure*>(&failure);
  return apiFailure != nullptr && apiFailure->GetErrorId() == errorId;
}

}  // namespace HVXClient
