/*
 * Converts GUIDs to and from braced registry text, sharing its parser with GuidLiteral.
 */
#include "shell/com/Guid.h"

#include <cwchar>

namespace Com {

std::optional<Guid> ParseGuid(std::wstring_view text) { return Detail::ParseBraced(text); }

std::wstring FormatGuid(const Guid& guid) {
  // Room for 38 characters and the terminating zero.
  wchar_t text[39];
  std::swprintf(text, 39, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2, guid.data3,
                guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6],
                guid.data4[7]);
  return text;
}

}  // namespace Com
