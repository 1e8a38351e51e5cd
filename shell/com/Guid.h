#pragma once
// GUIDs (class, interface, type-library and application ids) and their registry text
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
//
// Registry keys and values that name a GUID keep the text they were written with: a registration script
// that spells some groups in lower case writes them so, and key names compare ignoring ASCII case, so both
// spellings find the same key. FormatGuid gives the upper-case form that the framework itself writes.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Com {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

using IID = Guid;
using CLSID = Guid;

namespace Detail {

template <class Char>
constexpr int HexDigit(Char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The braced text with its 32 hex digits in either case, or nothing.
template <class Char>
constexpr std::optional<Guid> ParseBraced(std::basic_string_view<Char> text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = HexDigit(text[i]);
    if (value < 0) return std::nullopt;
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] << 4 | value);
    ++digit;
  }
  Guid guid;
  guid.data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (std::size_t i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

}  // namespace Detail

// A GUID written in the code as its registry text; a malformed text does not compile.
consteval Guid GuidLiteral(const char* text) {
  const auto guid = Detail::ParseBraced(std::string_view(text));
  if (!guid) {
    throw std::invalid_argument("not a braced GUID text");
  }
  return *guid;
}

// The GUID of a braced text (digits of either case); nothing for any other text.
std::optional<Guid> ParseGuid(std::wstring_view text);

// "{EA48E794-EDCC-438C-820C-41021374C454}": braces, upper-case digits.
std::wstring FormatGuid(const Guid& guid);

// The interfaces every object and class factory knows.
inline constexpr IID IID_IUnknown = GuidLiteral("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = GuidLiteral("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = GuidLiteral("{00020400-0000-0000-C000-000000000046}");

}  // namespace Com
