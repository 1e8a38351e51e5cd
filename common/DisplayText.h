#pragma once
// Small text builders for display and for addresses. Like the program's other application helpers they
// stand in the global namespace.

#include <cstdint>
#include <map>
#include <string>

// The text itself when it is shorter than `maximum` characters; otherwise its first and last
// maximum / 2 - 5 characters joined by "..." (a maximum below 10 keeps no character of either end).
std::wstring ShortenMiddle(const std::wstring& text, unsigned maximum);

// For a size in kilobytes: above 2048 it becomes whole megabytes (remainder dropped) and the unit is
// "MB"; otherwise it stays and the unit is "KB". One form per type a caller may hold the size in: long and
// long long are distinct types, and std::int64_t is one of them (long on 64-bit Linux).
const wchar_t* SelectSizeUnit(long& size);
const wchar_t* SelectSizeUnit(long long& size);

// `base` followed by `path`, then "?" and the parameters in ascending name order joined by "&", each as
// name "=" value: the name as it is, the value percent-encoded from UTF-8.
std::wstring BuildQueryUrl(const std::wstring& base, const std::wstring& path,
                           const std::map<std::wstring, std::wstring>& parameters);
// The same without a path: `base` is the whole page address.
std::wstring BuildQueryUrl(const std::wstring& base, const std::map<std::wstring, std::wstring>& parameters);
