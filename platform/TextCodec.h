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

#include <string>
#include <string_view>

namespace Platform {

std::string EncodeUtf8(const std::wstring& text);
std::wstring DecodeUtf8Lenient(std::string_view bytes);

std::string FileNameToBytes(const std::wstring& name);
std::wstring FileNameFromBytes(const std::string& bytes);

std::u16string EncodeUtf16(const std::wstring& text);
std::wstring DecodeUtf16(const std::u16string& units);

}  // namespace Platform
