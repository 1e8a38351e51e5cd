#pragma once
// Conversions between the program's wide strings (UTF-32 code points in std::wstring) and the byte
// forms of the outside world.
//
// - UTF-8 text (files, log lines, JSON, HTTP): encoding never fails for valid code points; decoding is
//   lenient, every invalid byte becomes U+FFFD.
// - File names read from disk may hold bytes that are not UTF-8. `FileNameFromBytes` keeps them: each
//   invalid byte b becomes the lone surrogate U+DC00+b (U+DC80..U+DCFF), and `FileNameToBytes` turns
//   those back into the byte, so the name survives both ways unchanged.
// - UTF-16 code units, for byte forms that count or store them: non-BMP characters become surrogate
//   pairs and back; an unpaired surrogate is kept as it is.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

std::string EncodeUtf8(const std::wstring& text);
std::wstring DecodeUtf8Lenient(std::string_view bytes);

std::string FileNameToBytes(const std::wstring& name);
std::wstring FileNameFromBytes(const std::string& bytes);

std::u16string EncodeUtf16(const std::wstring& text);
std::wstring DecodeUtf16(const std::u16string& units);

// The same forms as the byte forms write them, each unit low byte first, without a string of units
// between: the archives of the pipes and of item ids hold their texts so, thousands to a listing.
// The number of units EncodeUtf16 makes of `text`.
std::size_t Utf16Length(std::wstring_view text);
// Appends the units of `text` to `out`, two bytes each.
void AppendUtf16Le(std::wstring_view text, std::string& out);
void AppendUtf16Le(std::wstring_view text, std::vector<std::uint8_t>& out);
// The text of the units in `bytes` (two bytes each; an odd last byte is not read), as DecodeUtf16 gives it.
std::wstring DecodeUtf16Le(std::span<const std::uint8_t> bytes);
std::wstring DecodeUtf16Le(std::string_view bytes);

}  // namespace Platform
