// The keys of the sortable list's columns: numbers read from the start of a text, texts with and without
// case, dates read back as the program writes them; every kind a strict weak order.
#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "ipc/DatesAndNames.h"
#include "manager/ui/ListSortKey.h"
#include "testing/support/CompiledLocale.h"
#include "testing/support/ScopedEnvironment.h"

namespace ManagerUi {
namespace {

// Reading never fails: a text without leading digits gives 0, and a value outside 32 bits takes
// the nearest limit instead of wrapping. A thousands separator ends the number like any other
// character, so "1,234" reads as 1.
TEST(ListSortKeyReading, LeadingIntegersSkipBlanksStopAtTheFirstOtherCharacterAndClampTo32Bits) {
  struct Case {
    std::wstring text;
    std::int32_t value;
  };
  const Case cases[] = {
      {L"10", 10},
      {L"  \t42 KB", 42},
      {L"-17", -17},
      {L"+5x", 5},
      {L"1,234", 1},
      {L"", 0},
      {L"KB 12", 0},
      {L"2147483647", 2147483647},
      {L"2147483648", 2147483647},
      {L"99999999999999999999999999", 2147483647},
      {L"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {L"-99999999999999999999", std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& test : cases) {
    // The text is narrowed character by character for the failure message, which is enough for the
    // ASCII texts of this table.
    EXPECT_EQ(ReadLeadingInteger(test.text), test.value)
        << "\"" << std::string(test.text.begin(), test.text.end()) << "\"";
  }
}

TEST(ListSortKeyReading, LeadingNumbersReadFractionsAndExponentsAndNeverGiveNaN) {
  struct Case {
    std::wstring text;
    double value;
  };
  // Values beyond a double's range become an infinity of the right sign, values too small become
  // 0, and a zero mantissa stays 0 however large its exponent. "0x10" gives 0 because reading
  // stops at the x.
  const Case cases[] = {
      {L"1.5 MB", 1.5},
      {L"  -0.25", -0.25},
      {L".5", 0.5},
      {L"3.", 3.0},
      {L"2e3", 2000.0},
      {L"2e", 2.0},  // an exponent without digits is not read
      {L"1.2.3", 1.2},
      {L"nan", 0.0},  // only decimal numbers: no NaN, no infinity by name
      {L"inf", 0.0},
      {L"0x10", 0.0},
      {L"", 0.0},
      {L"1e999", std::numeric_limits<double>::infinity()},
      {L"-1e999", -std::numeric_limits<double>::infinity()},
      {L"1e-999", 0.0},
      {L"0.000e99999999999999999", 0.0},
  };
  for (const Case& test : cases) {
    const double read = ReadLeadingNumber(test.text);
    // NaN is neither less than nor greater than any number, so a single one among the keys would
    // break the strict weak order that sorting needs.
    EXPECT_FALSE(std::isnan(read));
    EXPECT_EQ(read, test.value) << "\"" << std::string(test.text.begin(), test.text.end()) << "\"";
  }
}

TEST(ListSortKeyReading, DatesAreReadInTheFormsTheProgramWritesAndNothingElse) {
  struct Case {
    std::wstring text;
    std::optional<ListDateTime> value;
  };
  // A two-digit year lands in a century: 14 becomes 2014 and 99 becomes 1999. Blanks around the
  // text are allowed, but a missing time, further words, month 13 or the all-zero date give no
  // value at all rather than a partial one.
  const Case cases[] = {
      {L"03/29/14 21:13:30", ListDateTime{2014, 3, 29, 21, 13, 30}},
      {L"03/29/14 9:05:00", ListDateTime{2014, 3, 29, 9, 5, 0}},  // an hour without its leading zero
      {L" 12/31/99 23:59:59 ", ListDateTime{1999, 12, 31, 23, 59, 59}},
      {L"2014-03-29 21:13:30", ListDateTime{2014, 3, 29, 21, 13, 30}},  // the fallback form
      {L"0000-00-00 00:00:00", std::nullopt},
      {L"03/29/14", std::nullopt},
      {L"03/29/14 21:13:30 and more", std::nullopt},
      {L"13/29/14 21:13:30", std::nullopt},
      {L"Saturday", std::nullopt},
      {L"", std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(ParseListDateTime(test.text, std::locale::classic()), test.value)
        << std::string(test.text.begin(), test.text.end());
  }
}

// In the C locale and in a national one, what the lists show sorts by its time.
TEST(ListSortKeyReading, WhatFormatLocalDateTimeWritesReadsBackInTheSameOrder) {
  // Pins the time zone, so that the hours expected below do not depend on the machine running the
  // test.
  const TestSupport::ScopedTimeZone zone("UTC");
  const TestSupport::CompiledLocale german("de_DE");
  // The times are picked to catch a comparison of texts: 9:05 without padding would sort after
  // 10:00, and the next day's 1:00 has the smallest hour but must come last.
  const Common::DateTime earlier(Common::Date(2026, 12, 14), Common::Time(9, 5, 0, 0));
  const Common::DateTime later(Common::Date(2026, 12, 14), Common::Time(10, 0, 0, 0));
  const Common::DateTime nextDay(Common::Date(2026, 12, 15), Common::Time(1, 0, 0, 0));
  for (const std::locale& locale : {std::locale::classic(), german.Get()}) {
    const std::optional<ListDateTime> a = ParseListDateTime(FormatLocalDateTime(earlier, locale), locale);
    const std::optional<ListDateTime> b = ParseListDateTime(FormatLocalDateTime(later, locale), locale);
    const std::optional<ListDateTime> c = ParseListDateTime(FormatLocalDateTime(nextDay, locale), locale);
    // Must stop here on failure, since the values are dereferenced below.
    ASSERT_TRUE(a && b && c) << FormatLocalDateTime(earlier, locale);
    EXPECT_EQ(*a, (ListDateTime{2026, 12, 14, 9, 5, 0}));
    EXPECT_LT(*a, *b);
    EXPECT_LT(*b, *c);
  }
  // Called without a locale, writer and reader must still agree on the form.
  EXPECT_EQ(ParseListDateTime(FormatLocalDateTime(later)), (ListDateTime{2026, 12, 14, 10, 0, 0}));
}

// Sorted keys of each kind, from lowest to highest; neighbours joined by `equal` compare equal.
struct OrderCase {
  const char* name;
  int kind;
  std::vector<std::wstring> texts;
  // One entry fewer than the texts: entry i is about texts i and i + 1.
  std::vector<bool> equalToNext;
};

TEST(ListSortKeyOrder, EachKindOrdersItsTextsAsItsRuleSays) {
  // The large integers are equal because they all clamp to 2147483647. In UTF-16 U+1F600 starts
  // with the surrogate 0xD83D, which is below 0xFFFD, so it sorts first; comparing whole code
  // points would turn the two round. Texts that are no date sort after the dates and equal each
  // other.
  const OrderCase cases[] = {
      {"integers: 9 before 10", kSortInteger, {L"-3", L"9", L"10", L"100"}, {false, false, false}},
      {"integers: clamped large numbers equal",
       kSortClampedInteger,
       {L"5", L"2147483647", L"2147483648", L"99999999999"},
       {false, true, true}},
      {"integers of the upper-case kind", kSortClampedIntegerNoCase, {L"9 kb", L"10 KB"}, {false}},
      {"numbers", kSortNumber, {L"-1e999", L"-2.5", L"0.5", L"1.25", L"1e999"}, {false, false, false, false}},
      {"ordinal: upper case first, then lower", kSortText, {L"B", L"a", L"b"}, {false, false}},
      {"ordinal: code unit order, U+FFFD after a character beyond the basic plane",
       kSortText,
       {L"a", L"\U0001F600", L"\uFFFD"},
       {false, false}},
      {"no case: a equals A", kSortTextNoCase, {L"a", L"A", L"b", L"\u00E9", L"\u00C9"}, {true, false, false, true}},
      {"dates of two days, hours not padded",
       kSortDateTime,
       {L"12/14/26 9:05:00", L"12/14/26 10:00:00", L"12/15/26 1:00:00", L"not a date", L""},
       {false, false, false, true}},
      {"a kind not listed is ordinal", 42, {L"A", L"a"}, {false}},
  };
  for (const OrderCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<ListSortKey> keys;
    for (const std::wstring& text : test.texts) {
      keys.push_back(ListSortKey::Make(test.kind, text));
    }
    // Written as i + 1 < size because size() - 1 would wrap round for an empty list.
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
      if (test.equalToNext[i]) {
        EXPECT_TRUE(keys[i] == keys[i + 1]) << i;
      } else {
        // Both directions are checked, as a faulty order could call each of two keys less than the
        // other.
        EXPECT_TRUE(keys[i] < keys[i + 1]) << i;
        EXPECT_FALSE(keys[i + 1] < keys[i]) << i;
      }
    }
    // Transitive over the whole run, and irreflexive.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_FALSE(keys[i] < keys[i]);
      for (std::size_t j = i + 1; j < keys.size(); ++j) {
        // Holds for equal keys too: a later key may equal an earlier one but never be less. Four
        // keys make six such pairs.
        EXPECT_FALSE(keys[j] < keys[i]) << i << " " << j;
      }
    }
  }
}

}  // namespace
}  // namespace ManagerUi
