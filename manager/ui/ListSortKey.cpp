/*
 * Reads cell texts into typed keys and compares those keys. The column kind picks a reader for
 * integers, numbers or dates, or a conversion to UTF-16 units, and the result goes into a variant
 * whose alternative then decides the comparison. The readers report unreadable text through a
 * value (0 or no date) rather than an error, so a cell without a number or date still has its
 * place in the order.
 */
#include "manager/ui/ListSortKey.h"

#include <charconv>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "common/Text.h"
#include "ipc/DatesAndNames.h"
#include "platform/CaseFold.h"

namespace ManagerUi {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

std::size_t SkipBlanks(const std::wstring& text, std::size_t at = 0) {
  while (at < text.size() && IsBlank(text[at])) {
    ++at;
  }
  return at;
}

// Adds a digit to a magnitude that stops growing once it is past every 32-bit value.
std::int64_t AddDigit(std::int64_t value, wchar_t digit) {
  // At most 2^40 - 1 is multiplied, so the result stays far inside 64 bits, and a longer run of
  // digits keeps a value that the 32-bit clamp still catches.
  constexpr std::int64_t kPastRange = std::int64_t{1} << 40;
  return value >= kPastRange ? value : value * 10 + (digit - L'0');
}

std::string Narrow(const std::wstring& text, std::size_t from, std::size_t to) {
  std::string narrow;
  narrow.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    narrow.push_back(static_cast<char>(text[i]));  // ASCII digits, signs, "." and "e" only
  }
  return narrow;
}

std::optional<ListDateTime> ParseWith(const std::wstring& text, const wchar_t* format, const std::locale& locale) {
  const std::size_t begin = text.find_first_not_of(L" \t\n\v\f\r");
  if (begin == std::wstring::npos) {
    return std::nullopt;
  }
  const std::size_t end = text.find_last_not_of(L" \t\n\v\f\r") + 1;
  // The stream's reading of a format stops without a failure where the text ends ("03/29/14" passes for
  // "%x %X"): a mark after both makes the whole format be read.
  constexpr wchar_t kEnd = L'\x1';
  std::wistringstream in(text.substr(begin, end - begin) + kEnd);
  in.imbue(locale);
  std::tm fields{};
  in >> std::get_time(&fields, (std::wstring(format) + kEnd).c_str());
  if (in.fail() || in.peek() != std::char_traits<wchar_t>::eof()) {
    return std::nullopt;
  }
  // The tm fields count years from 1900 and months from 0: 114 and 2 become 2014 and 3.
  return ListDateTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                      fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

// Strict weak order of two doubles that are never NaN.
std::weak_ordering CompareNumbers(double a, double b) {
  // The built-in <=> of doubles gives a partial ordering, which does not convert to the weak one
  // needed here.
  return a < b ? std::weak_ordering::less : b < a ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

}  // namespace

std::int32_t ReadLeadingInteger(const std::wstring& text) {
  std::size_t at = SkipBlanks(text);
  bool negative = false;
  if (at < text.size() && (text[at] == L'-' || text[at] == L'+')) {
    negative = text[at] == L'-';
    ++at;
  }
  std::int64_t magnitude = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    magnitude = AddDigit(magnitude, text[at]);
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  // The clamp works on the 64-bit value, before the narrowing cast: "3000000000" gives 2147483647.
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

double ReadLeadingNumber(const std::wstring& text) {
  const std::size_t start = SkipBlanks(text);
  std::size_t at = start;
  bool negative = false;
  if (at < text.size() && (text[at] == L'-' || text[at] == L'+')) {
    negative = text[at] == L'-';
    ++at;
  }
  // The sign stays out of the text given to from_chars, which accepts no leading "+"; it is
  // applied at the end.
  const std::size_t mantissa = at;
  // Where the first significant digit stands relative to the decimal point: the decimal exponent of the
  // number's first digit, plus one.
  std::int64_t magnitude = 0;
  // "123.4" ends with 3 and "0.005" with -2: zeros before the first significant digit count down
  // once the point has passed.
  bool significant = false;
  bool point = false;
  std::size_t digits = 0;
  for (; at < text.size(); ++at) {
    if (IsDigit(text[at])) {
      ++digits;
      if (!significant && text[at] != L'0') {
        significant = true;
      }
      if (!point && significant) {
        ++magnitude;
      } else if (point && !significant) {
        --magnitude;
      }
    } else if (text[at] == L'.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) {
    return 0;
  }
  std::size_t end = at;
  std::int64_t exponent = 0;
  if (at < text.size() && (text[at] == L'e' || text[at] == L'E')) {
    std::size_t e = at + 1;
    bool negativeExponent = false;
    if (e < text.size() && (text[e] == L'-' || text[e] == L'+')) {
      negativeExponent = text[e] == L'-';
      ++e;
    }
    // Only an exponent with a digit moves the end: "5e+" is read as 5.
    if (e < text.size() && IsDigit(text[e])) {
      for (; e < text.size() && IsDigit(text[e]); ++e) {
        exponent = AddDigit(exponent, text[e]);
      }
      exponent = negativeExponent ? -exponent : exponent;
      end = e;
    }
  }
  // A zero stays zero whatever its exponent says; CompareNumbers treats -0.0 and 0.0 as
  // equivalent.
  if (!significant) {
    return negative ? -0.0 : 0.0;
  }
  const std::string narrow = Narrow(text, mantissa, end);
  double value = 0;
  const auto [ptr, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  if (error == std::errc::result_out_of_range) {
    // from_chars reports too large and too small alike and leaves the value alone, so the first
    // digit's place decides: "1e999" gives 1 + 999, an infinity, and "1e-999" gives 1 - 999, a
    // zero.
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc()) {
    value = 0;
  }
  return negative ? -value : value;
}

std::optional<ListDateTime> ParseListDateTime(const std::wstring& text) {
  return ParseListDateTime(text, UserTimeLocale());
}

std::optional<ListDateTime> ParseListDateTime(const std::wstring& text, const std::locale& locale) {
  // The locale's reading goes first, so a text that fits both formats takes its meaning from the
  // locale.
  if (std::optional<ListDateTime> local = ParseWith(text, L"%x %X", locale)) {
    return local;
  }
  return ParseWith(text, L"%Y-%m-%d %H:%M:%S", std::locale::classic());
}

ListSortKey ListSortKey::Make(int kind, const std::wstring& text) {
  ListSortKey key;
  switch (kind) {
    case kSortInteger:
    case kSortClampedInteger:
    case kSortClampedIntegerNoCase: key.m_value = std::int64_t{ReadLeadingInteger(text)}; break;
    case kSortNumber: key.m_value = ReadLeadingNumber(text); break;
    case kSortTextNoCase: {
      std::wstring upper = text;
      for (wchar_t& c : upper) {
        c = Platform::FoldCase(c);
      }
      // Compared as UTF-16 units, not code points: U+1F600 starts with unit D83D and so orders
      // before U+FF21.
      key.m_value = Common::ToUtf16(upper);
      break;
    }
    case kSortDateTime: key.m_value = ParseListDateTime(text); break;
    default: key.m_value = Common::ToUtf16(text); break;
  }
  return key;
}

std::weak_ordering operator<=>(const ListSortKey& a, const ListSortKey& b) {
  if (a.m_value.index() != b.m_value.index()) {
    // Keys of different kinds still get a fixed order, by the position of their alternative in the
    // variant.
    return a.m_value.index() <=> b.m_value.index();
  }
  switch (a.m_value.index()) {
    case 0: return std::get<0>(a.m_value) <=> std::get<0>(b.m_value);
    case 1: return CompareNumbers(std::get<1>(a.m_value), std::get<1>(b.m_value));
    case 2: return std::get<2>(a.m_value) <=> std::get<2>(b.m_value);
    default: {
      const std::optional<ListDateTime>& x = std::get<3>(a.m_value);
      const std::optional<ListDateTime>& y = std::get<3>(b.m_value);
      if (!x || !y) {
        // False orders before true and y stands on the left: with a date in x only, false <=> true
        // is less; with neither, the keys are equivalent.
        return static_cast<bool>(y) <=> static_cast<bool>(x);  // a date before a text that is none
      }
      return *x <=> *y;
    }
  }
}

}  // namespace ManagerUi
