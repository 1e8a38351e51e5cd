/*
 * Builds exception texts and brings foreign exceptions into the common tree. CloneException copies
 * members of the tree and wraps others, whose text is put together on the first call of what().
 */
#include "common/Exception.h"

#include <cxxabi.h>

#include <cstdlib>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Common {

// Reason 3 with the field "error = 5" gives "Name: reason = 3; error = 5" for a class called Name.
std::string BuildExceptionText(const char* className, int reason, std::initializer_list<std::string> fields,
                               const Exception* nested) {
  std::string text = className;
  text += ": reason = ";
  text += std::to_string(reason);
  for (const std::string& field : fields) {
    text += "; ";
    text += field;
  }
  if (nested != nullptr) {
    text += "; > ";
    text += nested->what();
  }
  return text;
}

std::string ReadableTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates the result with malloc, hence the copy into a string and the free
  // below.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) {
    return type.name();
  }
  std::string name = demangled;
  std::free(demangled);
  return name;
}

// typeid on the reference yields the dynamic type. Its type_info lives as long as the program, so
// the pointer outlasts e.
ExUnknownStdException::ExUnknownStdException(const std::exception& e) : m_type(&typeid(e)), m_wrappedText(e.what()) {}

const char* ExUnknownStdException::what() const noexcept {
  // Kept in a member because the returned pointer must stay valid after the call.
  if (m_text.empty()) {
    m_text = ReadableTypeName(*m_type) + ": " + m_wrappedText;
  }
  return m_text.c_str();
}

std::wstring ExSystemError::GetSystemText() const { return Platform::SystemMessageText(m_error, m_errno); }

bool IsAbort(const Exception& e) { return dynamic_cast<const ExAbort*>(&e) != nullptr; }

std::unique_ptr<Exception> CloneException(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) {
    return own->Clone();
  }
  return std::make_unique<ExUnknownStdException>(e);
}

}  // namespace Common

ExInternalError::ExInternalError(int reason, const std::wstring& text, const std::wstring& secondText)
    : ExInternalError(reason, Platform::EncodeUtf8(text), Platform::EncodeUtf8(secondText)) {}

const char* ExInternalError::what() const noexcept {
  if (m_text.empty()) {
    m_text = Common::BuildExceptionText("ExInternalError", m_reason, {"error = " + std::to_string(GetError())});
  }
  return m_text.c_str();
}
