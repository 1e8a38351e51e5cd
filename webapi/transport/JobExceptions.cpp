/*
 * Builds the text of an upload or copy/move failure on the first what() call and keeps it in the
 * exception, so the returned pointer stays valid afterwards.
 */
#include "webapi/transport/JobExceptions.h"

#include "common/Text.h"

namespace HVXClient {

// The path is not part of this text; GetPath gives it.
const char* ExUpload::what() const noexcept {
  if (m_text.empty()) m_text = Common::BuildExceptionText("ExUpload", m_reason, {}, m_nested.get());
  return m_text.c_str();
}

ExBatchCopyMove::ExBatchCopyMove(int reason, const std::wstring& path, std::shared_ptr<const Common::Exception> nested)
    : m_reason(reason), m_path(Common::ToUtf8(path)), m_nested(std::move(nested)) {}

const char* ExBatchCopyMove::what() const noexcept {
  if (m_text.empty())
    m_text = Common::BuildExceptionText("ExBatchCopyMove", m_reason, {"path = " + m_path}, m_nested.get());
  return m_text.c_str();
}

}  // namespace HVXClient
