/*
 * Checks how DateTime is read from text, validated, ordered, written back, and converted to
 * Boost's ptime and to FILETIME ticks. Many tests are tables whose expected values come from Make,
 * which validates nothing, so impossible dates can be built and handed to the function under test.
 * ParseFailureReason turns a refused text into its reason number for comparison. Fractions are
 * held in microseconds, and finer input is cut, not rounded. Two of the tests for the current time
 * install a manual clock first; the last one brackets the result between two readings of the real
 * system clock.
 */
#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/Exception.h"
#include "platform/Clock.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/ScopedEnvironment.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

// Passes the fields on without calling Validate, so a table can hold month 13 or second 60. The
// last argument counts microseconds: 500'000 is half a second.
DateTime Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int f = 0) {
  return DateTime(Date(y, mo, d), Time(h, mi, s, f));
}

// An accepted text gives nullopt, which compares unequal to any reason number, so wrongly
// accepting a text fails the test. Exceptions of other types are not caught here and fail the test
// as well, instead of passing for a parse failure.
std::optional<int> ParseFailureReason(const std::string& text) {
  try {
    DateTime parsed(text);
    return std::nullopt;
  } catch (const ExDateTime& e) {
    return e.GetReason();
  }
}

// 2014-03-29 19:13:30.5 UTC as FILETIME ticks.
constexpr std::uint64_t kKnownInstantTicks = 130'405'940'105'000'000;

TEST(DateTimeParse, AcceptsTheWrittenFormsAndScalesTheFraction) {
  // The digits after the point are scaled to microseconds by their position: "1" gives 100'000 and
  // "000001" gives 1. Digits past the sixth are cut: .123456789 gives 123'456, where rounding
  // would give 123'457. A point with no digits after it counts as zero.
  const struct {
    const char* text;
    DateTime expected;
  } cases[] = {
      {"2014-03-29 19:13:30", Make(2014, 3, 29, 19, 13, 30)},
      {"2014-03-29T19:13:30.5", Make(2014, 3, 29, 19, 13, 30, 500'000)},
      {"2000-02-29 23:59:59.123456789", Make(2000, 2, 29, 23, 59, 59, 123'456)},
      {"2000-02-29 23:59:59.123456", Make(2000, 2, 29, 23, 59, 59, 123'456)},
      {"2000-02-29 23:59:59.1", Make(2000, 2, 29, 23, 59, 59, 100'000)},
      {"2000-02-29 23:59:59.000001", Make(2000, 2, 29, 23, 59, 59, 1)},
      {"2000-02-29 23:59:59.", Make(2000, 2, 29, 23, 59, 59, 0)},
      {"0000-00-00 00:00:00", DateTime()},
      {"4000-12-31 00:00:00", Make(4000, 12, 31)},
      {"0001-01-01 00:00:00", Make(1, 1, 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTime(std::string(c.text)), c.expected) << c.text;
  }
}

TEST(DateTimeParse, NullTextGivesTheNullValue) {
  const DateTime parsed(std::string("0000-00-00 00:00:00"));
  EXPECT_TRUE(parsed.IsNull());
  // The all-zero date passes Validate although its month and day are 0, which are refused next to
  // a real year, as 2014-00-10 shows in the next test.
  EXPECT_NO_THROW(parsed.date.Validate());
}

TEST(DateTimeParse, RefusesBadDatesWithReason0AndBadTimesWithReason1) {
  // Literal numbers pin the reason values themselves, so renumbering the reasons fails here. Year
  // 4001 is refused where 4000 is accepted above, and year 0 is refused unless month and day are 0
  // too. 1900 is no leap year, since a century has to be divisible by 400. A fraction may have
  // nine digits but not ten, and even a single trailing space makes the time bad.
  const struct {
    const char* text;
    int reason;
  } cases[] = {
      {"", 0},
      {"2014-3-29 19:13:30", 0},
      {"2014/03/29 19:13:30", 0},
      {"1900-02-29 00:00:00", 0},
      {"2014-02-30 00:00:00", 0},
      {"2014-13-01 00:00:00", 0},
      {"2014-00-10 00:00:00", 0},
      {"2014-01-00 00:00:00", 0},
      {"4001-01-01 00:00:00", 0},
      {"0000-01-01 00:00:00", 0},
      {"2014-03-29 24:00:00", 1},
      {"2014-03-29 23:60:00", 1},
      {"2014-03-29 23:59:60", 1},
      {"2014-03-29 23:59:59,5", 1},
      {"2014-03-29 23:59:59.1234567890", 1},
      {"2014-03-29 23:59:59.12a", 1},
      {"2014-03-29 23:59:5", 1},
      {"2014-03-29 ", 1},
      {"2014-03-29 19:13:30 ", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseFailureReason(c.text), c.reason) << '"' << c.text << '"';
  }
}

// A text that is only a date once escaped as std::out_of_range from the substring call.
TEST(DateTimeParse, DateWithoutTimeIsABadTimeNotAnOutOfRangeError) {
  EXPECT_EQ(ParseFailureReason("2014-03-29"), ExDateTime::BadTime);
}

TEST(DateTimeParse, APartOfALongerTextIsReadToItsOwnEnd) {
  const std::string_view text = "2014-03-29 19:13:30.25 and more";
  // The first 22 characters end right after ".25". The view has no terminator there, so the parser
  // has to stop by length; reading on would meet " and more" and refuse the text.
  EXPECT_EQ(DateTime(text.substr(0, 22)), Make(2014, 3, 29, 19, 13, 30, 250'000));
  // The seconds stand in the longer text, not in the part.
  ExpectThrows<ExDateTime>([&] { DateTime cut(text.substr(0, 16)); },
                           [&](const ExDateTime& e) { EXPECT_EQ(e.GetReason(), ExDateTime::BadTime); });
}

TEST(DateTimeParse, WideTextParsesLikeNarrowText) {
  EXPECT_EQ(DateTime(std::wstring(L"2014-03-29 19:13:30.25")), Make(2014, 3, 29, 19, 13, 30, 250'000));
  // The non-ASCII letter stands where the second digit of the seconds belongs. It must be refused
  // as a bad time, not narrowed to some other character.
  ExpectThrows<ExDateTime>([&] { DateTime bad(std::wstring(L"2014-03-29 19:13:3\u00e9")); },
                           [&](const ExDateTime& e) { EXPECT_EQ(e.GetReason(), ExDateTime::BadTime); });
}

TEST(DateValidate, LeapYearsAndMonthLengths) {
  // 2000 is divisible by 400 and so has a February 29, while 1900 is divisible only by 100 and has
  // none. The default date counts as valid, but year 0 with a real month and day does not.
  const struct {
    Date date;
    bool valid;
  } cases[] = {
      {Date(), true},
      {Date(2000, 2, 29), true},
      {Date(2012, 2, 29), true},
      {Date(1900, 2, 29), false},
      {Date(2013, 2, 29), false},
      {Date(2013, 4, 30), true},
      {Date(2013, 4, 31), false},
      {Date(2013, 12, 31), true},
      {Date(0, 1, 1), false},
      {Date(-1, 1, 1), false},
      {Date(2013, 1, 32), false},
  };
  for (const auto& c : cases) {
    if (c.valid) {
      EXPECT_NO_THROW(c.date.Validate()) << c.date.year << "-" << c.date.month << "-" << c.date.day;
    } else {
      EXPECT_THROW(c.date.Validate(), ExDateTime) << c.date.year << "-" << c.date.month << "-" << c.date.day;
    }
  }
}

TEST(TimeValidate, EachFieldWithinItsRange) {
  // The fraction runs from 0 to 999'999, so a full million microseconds is refused instead of
  // carrying into the seconds. Second 60 is refused as well, which leaves no room for leap
  // seconds.
  const struct {
    Time time;
    bool valid;
  } cases[] = {
      {Time(), true},
      {Time(23, 59, 59, 999'999), true},
      {Time(24, 0, 0, 0), false},
      {Time(-1, 0, 0, 0), false},
      {Time(0, 60, 0, 0), false},
      {Time(0, 0, 60, 0), false},
      {Time(0, 0, 0, 1'000'000), false},
      {Time(0, 0, 0, -1), false},
  };
  for (const auto& c : cases) {
    const std::string shown = std::to_string(c.time.hour) + ":" + std::to_string(c.time.minute) + ":" +
                              std::to_string(c.time.second) + "." + std::to_string(c.time.fraction);
    if (c.valid) {
      EXPECT_NO_THROW(c.time.Validate()) << shown;
    } else {
      EXPECT_THROW(c.time.Validate(), ExDateTime) << shown;
    }
  }
}

TEST(DateTimeValue, NotSetDependsOnTheDateOnly) {
  // Noon on the null date is still null: a time alone does not make the value set.
  DateTime value(Date(), Time(12, 0, 0, 0));
  EXPECT_TRUE(value.IsNull());
  value = Make(2014, 3, 29);
  EXPECT_FALSE(value.IsNull());
  value.Clear();
  EXPECT_EQ(value, DateTime());
}

TEST(DateTimeValue, OrdersDateFirstThenTimeFieldByField) {
  // Several steps raise one field while a lesser one falls back, as from fraction 1 at second 0 to
  // fraction 0 at second 1. Comparing the fields in the wrong order would break such a pair.
  const DateTime ascending[] = {
      DateTime(),
      Make(1999, 12, 31, 23, 59, 59, 999'999),
      Make(2000, 1, 1),
      Make(2000, 1, 1, 0, 0, 0, 1),
      Make(2000, 1, 1, 0, 0, 1),
      Make(2000, 1, 1, 0, 1, 0),
      Make(2000, 1, 1, 1, 0, 0),
      Make(2000, 1, 2),
      Make(2000, 2, 1),
  };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(ascending[i], ascending[i + 1]) << i;
    EXPECT_GT(ascending[i + 1], ascending[i]) << i;
    EXPECT_NE(ascending[i], ascending[i + 1]) << i;
  }
  // Date and Time are compared on their own too: the day falls from 2 to 1 here, but the higher
  // month decides.
  EXPECT_LT(Date(2000, 1, 2), Date(2000, 2, 1));
  EXPECT_GT(Time(1, 0, 0, 0), Time(0, 59, 59, 999'999));
}

TEST(DateTimeText, WritesWithoutFractionSoARoundTripLosesIt) {
  // The largest fraction shows that writing cuts: the text ends in 03, where rounding would give
  // 04. The year is padded to four digits, the width the parser requires.
  const DateTime value = Make(7, 4, 3, 1, 2, 3, 999'999);
  EXPECT_EQ(ToString(value), "0007-04-03 01:02:03");
  EXPECT_EQ(ToWString(value), L"0007-04-03 01:02:03");
  EXPECT_EQ(DateTime(ToString(value)), Make(7, 4, 3, 1, 2, 3, 0));

  const DateTime whole = Make(2014, 3, 29, 19, 13, 30);
  EXPECT_EQ(DateTime(ToString(whole)), whole);
  EXPECT_EQ(DateTime(ToWString(whole)), whole);
  EXPECT_EQ(ToString(DateTime()), "0000-00-00 00:00:00");
}

TEST(DateTimePtime, RoundTripsWithMicroseconds) {
  const DateTime value = Make(2014, 3, 29, 19, 13, 30, 123'456);
  const boost::posix_time::ptime point = DateTimeToPtime(value);
  EXPECT_EQ(boost::posix_time::to_iso_extended_string(point), "2014-03-29T19:13:30.123456");
  EXPECT_EQ(DateTimeFromPtime(point), value);
  // From 19:13:30.123456 to midnight are 4:46:29.876544, that is 17'189 seconds and 876'544
  // microseconds, so the fraction also takes part in ptime arithmetic.
  EXPECT_EQ((DateTimeToPtime(Make(2014, 3, 30)) - point).total_microseconds(), 17'189'876'544LL);
}

TEST(DateTimePtime, RefusesValuesOutsideTheLibraryCalendar) {
  // Boost's calendar starts in 1400, far later than the year 1 that DateTime accepts. The null
  // value has year, month and day all out of range, yet the day's message is expected, so the
  // table also fixes which complaint comes first.
  const struct {
    DateTime value;
    const char* text;
  } cases[] = {
      {DateTime(), "Day of month value is out of range 1..31"},
      {Make(1399, 1, 1), "Year is out of valid range: 1400..9999"},
      {Make(2014, 13, 1), "Month number is out of range 1..12"},
      {Make(2014, 1, 32), "Day of month value is out of range 1..31"},
      {Make(2014, 2, 30), "Day of month is not valid for year"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToString(c.value));
    ExpectThrows<std::out_of_range>([&] { DateTimeToPtime(c.value); },
                                    [&](const std::out_of_range& e) { EXPECT_EQ(std::string(e.what()), c.text); });
  }
  // A default ptime is not_a_date_time and has no fields to copy. This direction reports
  // ExDateTime, while the other lets std::out_of_range through.
  EXPECT_THROW(DateTimeFromPtime(boost::posix_time::ptime()), ExDateTime);
}

TEST(DateTimeFileTime, ConvertsAKnownInstantBothWays) {
  // A tick is 100 nanoseconds, counted from 1601-01-01, so ten ticks make a microsecond. The last
  // row is ten ticks before 2001-01-01 and gives fraction 999'999. Each tick count here is a
  // multiple of ten; otherwise the way back could not return the same number.
  const struct {
    std::uint64_t ticks;
    DateTime value;
  } cases[] = {
      {0, Make(1601, 1, 1)},
      {Platform::kUnixEpochAsFileTimeTicks, Make(1970, 1, 1)},
      {kKnownInstantTicks, Make(2014, 3, 29, 19, 13, 30, 500'000)},
      {126'227'808'000'000'000, Make(2001, 1, 1)},
      {125'911'583'990'000'000, Make(1999, 12, 31, 23, 59, 59)},
      {126'227'807'999'999'990, Make(2000, 12, 31, 23, 59, 59, 999'999)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeFromFileTime(Platform::FileTimeFromTicks(c.ticks)), c.value) << c.ticks;
    EXPECT_EQ(Platform::FileTimeToTicks(DateTimeToFileTime(c.value)), c.ticks) << ToString(c.value);
  }
  // Ticks below a microsecond are cut.
  EXPECT_EQ(DateTimeFromFileTime(Platform::FileTimeFromTicks(kKnownInstantTicks + 9)),
            Make(2014, 3, 29, 19, 13, 30, 500'000));
}

TEST(DateTimeFileTime, RefusesWhatNoFileTimeHolds) {
  // Reading reaches further than writing. The largest signed tick count falls in September 30828,
  // but DateTimeToFileTime stops at the end of 30827, so values read from those last months cannot
  // be converted back.
  EXPECT_EQ(DateTimeFromFileTime(Platform::FileTimeFromTicks(INT64_MAX)), Make(30828, 9, 14, 2, 48, 5, 477'580));
  ExpectThrows<ExDateTime>(
      [&] { DateTimeFromFileTime(Platform::FileTimeFromTicks(static_cast<std::uint64_t>(INT64_MAX) + 1)); },
      [&](const ExDateTime& e) { EXPECT_EQ(e.GetReason(), ExDateTime::BadFileTime); });

  EXPECT_NO_THROW(DateTimeToFileTime(Make(30827, 12, 31, 23, 59, 59, 999'999)));
  // Impossible dates and times get the same reason here as real ones outside the range, not the
  // bad date or bad time reasons of the parser.
  const DateTime refused[] = {
      DateTime(),
      Make(1600, 12, 31, 23, 59, 59),
      Make(30828, 1, 1),
      Make(2014, 2, 29),
      Make(2014, 0, 1),
      Make(2014, 1, 1, 24, 0, 0),
      Make(2014, 1, 1, 0, 0, 60),
      Make(2014, 1, 1, 0, 0, 0, 1'000'000),
      Make(2014, 1, 1, 0, 0, 0, -1),
  };
  for (const DateTime& value : refused) {
    SCOPED_TRACE(ToString(value));
    ExpectThrows<ExDateTime>([&] { DateTimeToFileTime(value); },
                             [&](const ExDateTime& e) {
                               EXPECT_EQ(e.GetReason(), ExDateTime::NotRepresentableAsFileTime) << ToString(value);
                             });
  }
}

using TestSupport::ScopedTimeZone;

TEST(DateTimeNow, ReadsTheSystemClockInUtcAndInTheTimeZone) {
  // The override reads this object each time, as the Advance below shows, so the clock has to be
  // declared first and thereby destroyed last.
  Platform::ManualClock clock(0, kKnownInstantTicks);
  Platform::ScopedClockOverrideForTest useClock(clock);
  ScopedTimeZone zone("HVX-05:30");  // POSIX form: 5:30 east of UTC.

  EXPECT_EQ(DateTime::UniversalNow(), Make(2014, 3, 29, 19, 13, 30, 500'000));
  EXPECT_EQ(DateTime::LocalNow(), Make(2014, 3, 30, 0, 43, 30, 500'000));

  // 1500 milliseconds after 30.5 seconds is exactly 32, so the fraction must carry into the
  // seconds.
  clock.Advance(1500);
  EXPECT_EQ(DateTime::UniversalNow(), Make(2014, 3, 29, 19, 13, 32));
}

TEST(DateTimeNow, LocalTimeBefore1970IsRefused) {
  // Ten ticks before 1970 is one microsecond before it. UTC still works there, while the local
  // conversion throws std::out_of_range, not ExDateTime.
  Platform::ManualClock clock(0, Platform::kUnixEpochAsFileTimeTicks - 10);
  Platform::ScopedClockOverrideForTest useClock(clock);
  EXPECT_EQ(DateTime::UniversalNow(), Make(1969, 12, 31, 23, 59, 59, 999'999));
  ExpectThrows<std::out_of_range>([&] { DateTime::LocalNow(); },
                                  [&](const std::out_of_range& e) {
                                    EXPECT_EQ(std::string(e.what()), "Cannot convert dates prior to Jan 1, 1970");
                                  });
}

// std::time reads the coarse clock, which may still show the last second
// after the precise clock has passed into the next; compare against the
// precise clock the system time is read from.
TEST(DateTimeNow, SystemClockIsNearTheCTime) {
  const auto microsecondsNow = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The two readings enclose the call. All three values are cut to whole microseconds, which keeps
  // their order, so the bounds need no tolerance.
  const long long before = microsecondsNow();
  const boost::posix_time::ptime now = DateTimeToPtime(DateTime::UniversalNow());
  const long long after = microsecondsNow();
  const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  EXPECT_GE((now - epoch).total_microseconds(), before);
  EXPECT_LE((now - epoch).total_microseconds(), after);
  const std::time_t cTime = std::time(nullptr);
  // One second of difference is allowed either way: the coarse clock may lag, or a new second may
  // begin between the two readings.
  EXPECT_LE(std::abs(static_cast<long long>(cTime) - after / 1'000'000), 1);
}

}  // namespace
}  // namespace Common
