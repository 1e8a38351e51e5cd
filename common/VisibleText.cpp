/*
 * Turns characters that a terminal would act on into visible escapes. AppendVisible picks the form
 * of a single character, and the functions over a whole text loop with it, each making its own
 * exception first: a doubled backslash, a kept tab, or a kept line break followed by an indent.
 * The UTF-8 overloads convert to wide text, call the wide versions and convert back.
 */
#include "common/VisibleText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/Text.h"

namespace Common {

namespace {

// The longest result has ten characters, as in \U00110000, so the buffer has room for every format
// used here. A negative length from snprintf appends nothing.
void AppendHex(std::wstring& out, const char* format, unsigned value) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, format, value);
  out.append(digits, digits + std::max(length, 0));
}

bool NeedsChange(std::wstring_view text, Backslash backslash) {
  return std::any_of(text.begin(), text.end(), [backslash](wchar_t c) {
    return IsControlCharacter(c) || (c == L'\\' && backslash == Backslash::kDoubled);
  });
}

}  // namespace

bool IsControlCharacter(wchar_t wide) {
  // Where wchar_t is signed, the cast makes a negative value a huge one, so it is caught by the
  // test above 0x10FFFF.
  const auto c = static_cast<std::uint32_t>(wide);
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x2028 || c == 0x2029 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF;
}

void AppendVisible(std::wstring& out, wchar_t wide) {
  const auto c = static_cast<std::uint32_t>(wide);
  if (!IsControlCharacter(wide)) {
    out += wide;
  } else if (c == L'\n') {
    out += L"\\n";
  } else if (c == L'\r') {
    out += L"\\r";
  } else if (c == L'\t') {
    out += L"\\t";
  } else if (c < 0x20 || c == 0x7F) {
    AppendHex(out, "\\x%02x", c);
  } else if (c >= 0xDC80 && c <= 0xDCFF) {
    AppendHex(out, "\\x%02x", c - 0xDC00);  // a byte that is not UTF-8
  } else if (c > 0xFFFF) {
    AppendHex(out, "\\U%08x", c);
  } else {
    AppendHex(out, "\\u%04x", c);
  }
}

std::wstring VisibleText(std::wstring_view text, Backslash backslash) {
  if (!NeedsChange(text, backslash)) {
    return std::wstring(text);
  }
  std::wstring out;
  out.reserve(text.size() + 16);
  for (wchar_t c : text) {
    if (c == L'\\' && backslash == Backslash::kDoubled) {
      out += L"\\\\";
    } else {
      AppendVisible(out, c);
    }
  }
  return out;
}

std::wstring VisibleField(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c == L'\t') {
      out += c;
    } else {
      AppendVisible(out, c);
    }
  }
  return out;
}

std::wstring VisibleLines(std::wstring_view text, std::wstring_view indent) {
  if (!NeedsChange(text, Backslash::kAsItIs)) {
    return std::wstring(text);
  }
  std::wstring out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // A CR belongs to a line break only when an LF follows; a lone CR is shown as \r. With an
    // indent of two spaces, "a", CR, LF, "b" becomes "a", LF, two spaces, "b".
    const bool lineBreak = c == L'\n' || (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n');
    if (!lineBreak) {
      AppendVisible(out, c);
      continue;
    }
    if (c == L'\r') {
      ++i;
    }
    out += L'\n';
    // A break that ends the text gets no indent, so the result does not end in stray indent
    // characters.
    if (i + 1 < text.size()) {
      out += indent;
    }
  }
  return out;
}

std::string VisibleText(std::string_view utf8, Backslash backslash) {
  return ToUtf8(VisibleText(FromFileNameBytes(std::string(utf8)), backslash));
}

// The indent is inserted as given, without being made visible, so it must not come from outside
// text.
std::string VisibleLines(std::string_view utf8, std::string_view indent) {
  return ToUtf8(VisibleLines(FromFileNameBytes(std::string(utf8)), FromUtf8(std::string(indent))));
}

}  // namespace Common
