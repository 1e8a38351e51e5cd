/*
 * Turns raw bytes into upper-case hexadecimal text and back, one nibble at a time, with the
 * reverse way throwing on malformed text rather than skipping it.
 */
#include "common/Hex.h"

namespace Common {

wchar_t HexDigitChar(unsigned value) { return L"0123456789ABCDEF"[value & 0xF]; }

int HexDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  throw ExHexadecimal(ExHexadecimal::BadDigit);
}

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

std::wstring ToHex(const std::string& bytes) {
  std::wstring text;
  text.reserve(bytes.size() * 2);
  for (char b : bytes) {
    const auto byte = static_cast<unsigned char>(b);
    text += HexDigitChar(byte >> 4);
    text += HexDigitChar(byte);
  }
  return text;
}

std::string FromHex(const std::wstring& text) {
  // Checked first, so that text[i + 1] below exists for each pair. "4a" gives 4 * 16 + 10 = 74,
  // one byte.
  if (text.size() % 2 != 0) throw ExHexadecimal(ExHexadecimal::OddLength);
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bytes += static_cast<char>(HexDigitValue(text[i]) * 16 + HexDigitValue(text[i + 1]));
  }
  return bytes;
}

}  // namespace Common
