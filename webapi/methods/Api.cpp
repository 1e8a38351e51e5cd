#include "webapi/methods/Api.h"

#include <stdexcept>

#include "common/Text.h"

namespace HVXClient {
namespace {

template <std::size_t N>
int CodeFromText(const std::pair<int, const char*> (&table)[N], const std::wstring& text, const char* failure) {
  const std::string utf8 = Common::ToUtf8(text);
  for (const auto& [code, name] : table) {
    if (utf8 == name) return code;
  }
  throw std::runtime_error(failure + utf8);
}

}  // namespace

int API<wchar_t>::MemberTypeFromText(const std::wstring& text) {
  return CodeFromText(MemberTypes, text, "Invalid member type: ");
}

int API<wchar_t>::LicenseTypeFromText(const std::wstring& text) {
  return CodeFromText(LicenseTypes, text, "Invalid license type: ");
}

}  // namespace HVXClient
