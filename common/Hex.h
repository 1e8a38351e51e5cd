#pragma once
// Hexadecimal text of bytes: two upper-case digits per byte, high nibble first. Reading accepts both
// cases.

#include <cstdint>
#include <string>

#include "common/Exception.h"

namespace Common {

class ExHexadecimal final : public ExceptionImpl<ExHexadecimal, Exception> {
 public:
  enum Code { BadDigit = 0, OddLength = 1 };
  explicit ExHexadecimal(std::int32_t code) : m_code(code) {}
  std::int32_t GetCode() const { return m_code; }
  const char* what() const noexcept override { return "ExHexadecimal"; }

 private:
  std::int32_t m_code;
};

// The digit of the low 4 bits of `value`.
wchar_t HexDigitChar(unsigned value);
// 0-15 for 0-9, a-f and A-F; anything else throws ExHexadecimal (BadDigit).
int HexDigitValue(wchar_t c);
bool IsHexDigit(wchar_t c);

// `bytes` holds raw bytes.
std::wstring ToHex(const std::string& bytes);
// An odd length throws ExHexadecimal (OddLength), a character that is no digit ExHexadecimal (BadDigit).
std::string FromHex(const std::wstring& text);

}  // namespace Common
