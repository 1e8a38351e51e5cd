#include "platform/TextCodec.h"

#include <cstdint>

namespace Platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one well-formed UTF-8 sequence at bytes[i]; returns its length, or 0 when the bytes there
// are not a well-formed sequence (overlong forms, surrogates and values above U+10FFFF included).
std::size_t DecodeOne(std::string_view bytes, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  std::size_t len;
  char32_t c;
  char32_t min;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > bytes.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || IsSurrogate(c)) return 0;
  out = c;
  return len;
}

template <class OnInvalidByte>
std::wstring Decode(std::string_view bytes, OnInvalidByte onInvalid) {
  std::wstring out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c;
    std::size_t len = DecodeOne(bytes, i, c);
    if (len == 0) {
      out += static_cast<wchar_t>(onInvalid(static_cast<unsigned char>(bytes[i])));
      ++i;
    } else {
      out += static_cast<wchar_t>(c);
      i += len;
    }
  }
  return out;
}

}  // namespace

std::string EncodeUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<char32_t>(wc);
    if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
    AppendUtf8(out, c);
  }
  return out;
}

std::wstring DecodeUtf8Lenient(std::string_view bytes) {
  return Decode(bytes, [](unsigned char) { return kReplacement; });
}

std::string FileNameToBytes(const std::wstring& name) {
  std::string out;
  out.reserve(name.size());
  for (wchar_t wc : name) {
    auto c = static_cast<char32_t>(wc);
    if (c >= 0xDC80 && c <= 0xDCFF) {
      out += static_cast<char>(c - 0xDC00);
    } else {
      if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::wstring FileNameFromBytes(const std::string& bytes) {
  // Only bytes >= 0x80 can be invalid, so the escapes always land in U+DC80..U+DCFF.
  return Decode(bytes, [](unsigned char b) { return static_cast<char32_t>(0xDC00 + b); });
}

namespace {

// The units of one character: one, or a surrogate pair; the count. A value past U+10FFFF has no units of its
// own and is written as the replacement character.
int Utf16Units(wchar_t wide, char16_t units[2]) {
  auto c = static_cast<char32_t>(wide);
  if (c > 0x10FFFF) c = kReplacement;
  if (c < 0x10000) {
    units[0] = static_cast<char16_t>(c);
    return 1;
  }
  c -= 0x10000;
  units[0] = static_cast<char16_t>(0xD800 + (c >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

// The characters of `count` units read by `unitAt(i)`: a pair of surrogates makes one character, a lone
// surrogate stays as it is, so that any units come back as they went.
template <class UnitAt>
std::wstring DecodeUnits(std::size_t count, UnitAt unitAt) {
  // Written in place and cut to size at the end.
  std::wstring out(count, L'\0');
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = unitAt(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00);
      ++i;
    }
    out[length++] = static_cast<wchar_t>(c);
  }
  out.resize(length);
  return out;
}

template <class Bytes>
void AppendUnitsLe(std::wstring_view text, Bytes& out) {
  const std::size_t start = out.size();
  out.resize(start + 2 * Utf16Length(text));
  auto* at = reinterpret_cast<unsigned char*>(out.data()) + start;
  char16_t units[2];
  for (wchar_t wide : text) {
    const int count = Utf16Units(wide, units);
    for (int i = 0; i < count; ++i) {
      *at++ = static_cast<unsigned char>(units[i] & 0xFF);
      *at++ = static_cast<unsigned char>(units[i] >> 8);
    }
  }
}

std::wstring DecodeUnitsLe(const unsigned char* bytes, std::size_t count) {
  return DecodeUnits(count, [bytes](std::size_t i) -> char32_t { return bytes[2 * i] | bytes[2 * i + 1] << 8; });
}

}  // namespace

std::u16string EncodeUtf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(Utf16Length(text));
  char16_t units[2];
  for (wchar_t wide : text) out.append(units, static_cast<std::size_t>(Utf16Units(wide, units)));
  return out;
}

std::wstring DecodeUtf16(const std::u16string& units) {
  return DecodeUnits(units.size(), [&units](std::size_t i) -> char32_t { return units[i]; });
}

std::size_t Utf16Length(std::wstring_view text) {
  std::size_t length = text.size();
  for (wchar_t wide : text) {
    const auto c = static_cast<char32_t>(wide);
    if (c >= 0x10000 && c <= 0x10FFFF) ++length;
  }
  return length;
}

void AppendUtf16Le(std::wstring_view text, std::string& out) { AppendUnitsLe(text, out); }
void AppendUtf16Le(std::wstring_view text, std::vector<std::uint8_t>& out) { AppendUnitsLe(text, out); }

std::wstring DecodeUtf16Le(std::span<const std::uint8_t> bytes) {
  return DecodeUnitsLe(bytes.data(), bytes.size() / 2);
}

std::wstring DecodeUtf16Le(std::string_view bytes) {
  return DecodeUnitsLe(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() / 2);
}

}  // namespace Platform
