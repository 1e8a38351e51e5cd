/*
 * Converts between the program's wide strings and UTF-8, UTF-16 or file-name bytes, writes
 * integers as decimal text, rounds byte counts and percent-encodes URL text. The encodings
 * themselves are left to the platform codec. Each number overload forwards to one template, and
 * the wide form widens the narrow digits. Nothing here keeps state between calls.
 */
#include "common/Text.h"

#include <charconv>
#include <cstdio>
#include <cwchar>

#include "platform/TextCodec.h"

namespace Common {

std::string ToUtf8(const std::wstring& text) { return text.empty() ? std::string() : Platform::EncodeUtf8(text); }

std::wstring FromUtf8(std::string_view text) {
  return text.empty() ? std::wstring() : Platform::DecodeUtf8Lenient(text);
}

std::u16string ToUtf16(const std::wstring& text) { return Platform::EncodeUtf16(text); }
std::wstring FromUtf16(const std::u16string& units) { return Platform::DecodeUtf16(units); }

std::string ToFileNameBytes(const std::wstring& name) { return Platform::FileNameToBytes(name); }
std::wstring FromFileNameBytes(const std::string& bytes) { return Platform::FileNameFromBytes(bytes); }

namespace {

// Locale-independent decimal text of any integer.
template <class Integer>
std::string Decimal(Integer value) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room and its error code is not checked.
  char buffer[24];
  const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminator; the end pointer alone gives the length.
  return std::string(buffer, end.ptr);
}

template <class Integer>
std::wstring WideDecimal(Integer value) {
  const std::string digits = Decimal(value);
  // Digits and the minus sign are ASCII, so widening char by char is enough.
  return std::wstring(digits.begin(), digits.end());
}

}  // namespace

std::string ToString(int value) { return Decimal(value); }
std::string ToString(unsigned value) { return Decimal(value); }
std::string ToString(long value) { return Decimal(value); }
std::string ToString(unsigned long value) { return Decimal(value); }
std::string ToString(long long value) { return Decimal(value); }
std::string ToString(unsigned long long value) { return Decimal(value); }
std::wstring ToWString(int value) { return WideDecimal(value); }
std::wstring ToWString(unsigned value) { return WideDecimal(value); }
std::wstring ToWString(long value) { return WideDecimal(value); }
std::wstring ToWString(unsigned long value) { return WideDecimal(value); }
std::wstring ToWString(long long value) { return WideDecimal(value); }
std::wstring ToWString(unsigned long long value) { return WideDecimal(value); }

// Adding half a unit before the truncating division rounds: 1535 gives 2047 / 1024 = 1, 1536 gives
// 2048 / 1024 = 2.
std::int64_t BytesToKilobytes(std::int64_t bytes) { return (bytes + 512) / 1024; }
std::int64_t BytesToMegabytes(std::int64_t bytes) { return (bytes + 524288) / 1048576; }

bool IsUrlUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    if (IsUrlUnreserved(c)) {
      out += c;
    } else {
      // Where char is signed, bytes from 0x80 up are negative and would index outside kHex; as
      // unsigned, 0xE9 gives 14 and 9, so "%E9".
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// A character outside ASCII becomes several escapes: U+00E9 is C3 A9 in UTF-8, so "%C3%A9".
std::string UrlEncode(const std::wstring& text) { return UrlEncode(ToUtf8(text)); }

}  // namespace Common
