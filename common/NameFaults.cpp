#include "common/NameFaults.h"

#include <cstdint>

namespace Common {

bool IsNameControlCharacter(wchar_t c) {
  const auto code = static_cast<std::uint32_t>(c);
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

NameFault FindNameFault(std::wstring_view name) {
  NameFault found = NameFault::kNone;
  for (const wchar_t c : name) {
    const auto code = static_cast<std::uint32_t>(c);
    // The program's wide strings hold code points: a surrogate can only stand for a byte that was not UTF-8.
    if (code >= 0xD800 && code <= 0xDFFF) return NameFault::kNotUtf8;
    if (IsNameControlCharacter(c)) found = NameFault::kControlCharacter;
  }
  return found;
}

std::wstring NameFaultText(NameFault fault) {
  switch (fault) {
    case NameFault::kNotUtf8: return L"its name is not valid UTF-8 text";
    case NameFault::kControlCharacter: return L"its name holds a control character (a line break, a tab or the like)";
    case NameFault::kUnreadable: return L"its entry in the service's listing cannot be read";
    case NameFault::kNone: break;
  }
  return std::wstring();
}

}  // namespace Common
