#pragma once
// Text conversions used everywhere: wide strings inside the program, UTF-8 outside, UTF-16 where a byte
// form counts code units; decimal texts of numbers; percent-encoding of URL parts; unit roundings.

#include <cstdint>
#include <string>
#include <string_view>

namespace Common {

// Wide string to UTF-8. The whole string is converted, embedded NULs included.
std::string ToUtf8(const std::wstring& text);
// UTF-8 to wide string. Lenient: an invalid byte becomes U+FFFD. The whole string is converted.
std::wstring FromUtf8(std::string_view text);

// UTF-16 code units, with surrogate pairs for characters outside the BMP.
std::u16string ToUtf16(const std::wstring& text);
std::wstring FromUtf16(const std::u16string& units);

// File names as the file system holds them. A name read from disk that is not valid UTF-8 keeps its
// invalid bytes (as U+DC80..U+DCFF), so it can still be opened, moved and deleted.
std::string ToFileNameBytes(const std::wstring& name);
std::wstring FromFileNameBytes(const std::string& bytes);

// Decimal texts, one overload per integer type, so that every integer (std::int64_t, std::size_t,
// unsigned, long long ...) finds its own without ambiguity.
std::string ToString(int value);
std::string ToString(unsigned value);
std::string ToString(long value);
std::string ToString(unsigned long value);
std::string ToString(long long value);
std::string ToString(unsigned long long value);
std::wstring ToWString(int value);
std::wstring ToWString(unsigned value);
std::wstring ToWString(long value);
std::wstring ToWString(unsigned long value);
std::wstring ToWString(long long value);
std::wstring ToWString(unsigned long long value);

// Rounded to the nearest unit, half up for non-negative counts.
std::int64_t BytesToKilobytes(std::int64_t bytes);
std::int64_t BytesToMegabytes(std::int64_t bytes);

// The unreserved characters of RFC 3986: A-Z, a-z, 0-9, "-", ".", "_", "~".
bool IsUrlUnreserved(char c);
// Every other byte becomes "%" and two upper-case hex digits (a blank is "%20", never "+").
std::string UrlEncode(const std::string& text);
// The same, applied to the UTF-8 form.
std::string UrlEncode(const std::wstring& text);

constexpr long long MinutesToSeconds(long long minutes) { return minutes * 60; }
constexpr long long MinutesToMilliseconds(long long minutes) { return minutes * 60000; }
constexpr long long SecondsToMilliseconds(long long seconds) { return seconds * 1000; }

}  // namespace Common
