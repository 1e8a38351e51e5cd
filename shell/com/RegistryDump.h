#pragma once
// A key and everything below it as text lines, in the registry editor's export form:
//
//   [HKCR\CLSID\{63F226FD-9070-4026-AB30-3BDA40ECD1CC}]
//   @="HVXPlusShlExt Class"
//   "ThreadingModel"="Apartment"
//   "Attributes"=dword:a8000000
//   "Data"=hex(3):01,ff
//
// Keys depth first, subkeys and values in name order ignoring case; key names as they were created.
// Strings are REG_SZ data up to the first NUL with "\" and the double quote escaped by a backslash.

#include <string>
#include <vector>

#include "shell/com/ShellRegistry.h"

namespace Com {

// 2 when the key does not exist; other errors as the registry gives them.
DWORD DumpKey(ShellRegistry& registry, ShellRoot root, const std::wstring& path, std::vector<std::wstring>* lines);

}  // namespace Com
