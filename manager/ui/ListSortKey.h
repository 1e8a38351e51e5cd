#pragma once
// The keys by which a sortable list orders its rows, one per row, made once from the cell text of the
// sorted column. Each kind of column reads its texts its own way (numbers, texts with or without case,
// dates and times); keys of one kind form a strict weak order, so that any sort of them is defined
// whatever the texts hold.

#include <compare>
#include <cstdint>
#include <locale>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

namespace ManagerUi {

// How a column's texts compare.
enum ListSortKind : int {
  kSortInteger = 1,               // a leading decimal integer
  kSortNumber = 2,                // a leading decimal number with fraction and exponent
  kSortText = 3,                  // the texts, UTF-16 code unit by code unit (also every kind not listed)
  kSortClampedInteger = 4,        // as kSortInteger
  kSortTextNoCase = 5,            // the upper-case forms of the texts, as kSortText
  kSortClampedIntegerNoCase = 6,  // as kSortInteger
  kSortDateTime = 7,              // a date and time as the program writes them
};

// The integer at the start of the text: blanks skipped, an optional sign, then decimal digits up to the
// first other character (none: 0). Values beyond the 32-bit range are clamped to its limits.
std::int32_t ReadLeadingInteger(const std::wstring& text);

// The decimal number at the start of the text: blanks skipped, an optional sign, digits with an optional
// "." and fraction, an optional exponent; reading stops at the first character that cannot continue it
// (none: 0). Too large a number is an infinity, too small a zero; never NaN. Any locale: "." is the
// decimal point.
double ReadLeadingNumber(const std::wstring& text);

// A local date and time, field by field, comparable as it reads.
struct ListDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend auto operator<=>(const ListDateTime&, const ListDateTime&) = default;
};

// The text read back as FormatLocalDateTime writes it: the date and the time of the person's locale
// ("%x %X" of UserTimeLocale; hours may lack their leading zero), or "YYYY-MM-DD hh:mm:ss"; blanks around
// are allowed, anything else is not a date. Thread-safe.
std::optional<ListDateTime> ParseListDateTime(const std::wstring& text);
// The same with the formats of `locale`.
std::optional<ListDateTime> ParseListDateTime(const std::wstring& text, const std::locale& locale);

class ListSortKey {
 public:
  ListSortKey() = default;
  // The key of `text` in a column of `kind`.
  static ListSortKey Make(int kind, const std::wstring& text);

  // Keys of one kind: a text that is not a date orders after every date and equal to other such texts.
  friend std::weak_ordering operator<=>(const ListSortKey& a, const ListSortKey& b);
  friend bool operator==(const ListSortKey& a, const ListSortKey& b) { return (a <=> b) == 0; }

 private:
  // An integer, a number, UTF-16 units, a date or none.
  std::variant<std::int64_t, double, std::u16string, std::optional<ListDateTime>> m_value;
};

}  // namespace ManagerUi
