#include "common/Text.h"

#include <cstdio>
#include <cwchar>

#include "platform/TextCodec.h"

namespace Common {

std::string ToUtf8(const std::wstring& text) { return text.empty() ? std::string() : Platform::EncodeUtf8(text); }

std::wstring FromUtf8(const std::string& text) {
  return text.empty() ? std::wstring() : Platform::DecodeUtf8Lenient(text);
}

std::u16string ToUtf16(const std::wstring& text) { return Platform::EncodeUtf16(text); }
std::wstring FromUtf16(const std::u16string& units) { return Platform::DecodeUtf16(units); }

std::string ToFileNameBytes(const std::wstring& name) { return Platform::FileNameToBytes(name); }
std::wstring FromFileNameBytes(const std::string& bytes) { return Platform::FileNameFromBytes(bytes); }

std::string ToString(int value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return buffer;
}

std::string ToString(long long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld", value);
  return buffer;
}

std::wstring ToWString(int value) {
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"%d", value);
  return buffer;
}

std::wstring ToWString(long long value) {
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"%lld", value);
  return buffer;
}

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
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::string UrlEncode(const std::wstring& text) { return UrlEncode(ToUtf8(text)); }

}  // namespace Common
