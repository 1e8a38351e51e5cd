/*
 * Converts calendar fields to and from text, Boost's ptime and FILETIME ticks. Parsing first
 * matches the text against a digit mask, which lets the digit reader go without checks, and then
 * validates the ranges. The FILETIME conversions work with a day count from 1601-01-01 plus the
 * ticks within the day. Both clock functions read the same system FILETIME, but LocalNow goes
 * through Boost, which does the time zone shift. Failed checks here throw ExDateTime, while
 * Boost's own calendar errors pass through.
 */
#include "common/DateTime.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "common/Exception.h"
#include "common/Text.h"
#include "platform/Clock.h"

namespace Common {
namespace {

constexpr std::string_view kDateMask = "####-##-##";
constexpr std::string_view kTimeMask = "##:##:##";
constexpr std::string_view kFractionMask = ".#########";
// The date takes positions 0 to 9 and the unexamined separator position 10.
constexpr std::string::size_type kTimeStart = 11;

// A FILETIME tick is 100 nanoseconds.
constexpr std::int64_t kTicksPerMicrosecond = 10;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerDay = kTicksPerSecond * 86'400;

// "#" takes one digit, any other mask character itself; both must end together.
bool MatchesMask(std::string_view text, std::string_view mask) {
  if (text.size() != mask.size()) {
    return false;
  }
  for (std::string_view::size_type i = 0; i < text.size(); ++i) {
    const bool ok = mask[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == mask[i];
    if (!ok) {
      return false;
    }
  }
  return true;
}

// The caller must have matched the range against a mask, since neither bounds nor characters are
// checked here. Nine digits, the longest fraction, still fit an int.
int Digits(std::string_view text, std::string_view::size_type pos, std::string_view::size_type count) {
  int value = 0;
  for (std::string_view::size_type i = pos; i < pos + count; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, as it indexes the table; callers test it first.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

Date ParseDate(std::string_view text) {
  // substr cuts a short text without throwing, so the mask's length comparison rejects it as a bad
  // date.
  const std::string_view head = text.substr(0, kDateMask.size());
  if (!MatchesMask(head, kDateMask)) {
    throw ExDateTime(ExDateTime::BadDate);
  }
  Date date(Digits(head, 0, 4), Digits(head, 5, 2), Digits(head, 8, 2));
  date.Validate();
  return date;
}

Time ParseTime(std::string_view text) {
  const std::string_view head = text.substr(0, kTimeMask.size());
  if (!MatchesMask(head, kTimeMask)) {
    throw ExDateTime(ExDateTime::BadTime);
  }
  Time time(Digits(head, 0, 2), Digits(head, 3, 2), Digits(head, 6, 2), 0);
  time.Validate();

  const std::string_view rest = text.substr(head.size());
  if (rest.empty()) {
    return time;
  }
  // The fraction mask is cut to the length of the rest, so one to nine digits pass. A lone "."
  // passes too and counts as zero microseconds.
  if (rest.size() > kFractionMask.size() || !MatchesMask(rest, kFractionMask.substr(0, rest.size()))) {
    throw ExDateTime(ExDateTime::BadTime);
  }
  // Scale whatever number of digits was given to microseconds.
  int digits = static_cast<int>(rest.size()) - 1;
  // ".5" gives 5 with one digit and grows to 500000; ".123456789" loses three digits and becomes
  // 123456, cut rather than rounded.
  int fraction = Digits(rest, 1, rest.size() - 1);
  for (; digits < 6; ++digits) {
    fraction *= 10;
  }
  for (; digits > 6; --digits) {
    fraction /= 10;
  }
  time.fraction = fraction;
  return time;
}

std::chrono::sys_days FileTimeEpoch() {
  using namespace std::chrono;
  return sys_days{year{1601} / January / 1};
}

}  // namespace

void Date::Validate() const {
  if (IsNull()) {
    return;
  }
  // The month test stands before DaysInMonth, so short-circuiting keeps a bad month away from its
  // table.
  if (year < 1 || year > 4000 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    throw ExDateTime(ExDateTime::BadDate);
  }
}

void Time::Validate() const {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || fraction < 0 ||
      fraction > 999'999) {
    throw ExDateTime(ExDateTime::BadTime);
  }
}

DateTime::DateTime(std::string_view text) : date(ParseDate(text)) {
  // A text that ends with the date has no time part at all: that is a bad time, like any other.
  if (text.size() < kTimeStart) {
    throw ExDateTime(ExDateTime::BadTime);
  }
  // A text of exactly 11 characters leaves an empty rest here, which fails the time mask and so is
  // a bad time.
  time = ParseTime(text.substr(kTimeStart));
}

DateTime::DateTime(const std::wstring& text) : DateTime(ToUtf8(text)) {}

DateTime DateTime::UniversalNow() { return DateTimeFromFileTime(Platform::GetSystemTimeAsFileTime()); }

DateTime DateTime::LocalNow() {
  using namespace boost::posix_time;
  const std::uint64_t ticks = Platform::FileTimeToTicks(Platform::GetSystemTimeAsFileTime());
  const ptime universal =
      ptime(boost::gregorian::date(1601, 1, 1)) + microseconds(static_cast<std::int64_t>(ticks) / kTicksPerMicrosecond);
  // The adjustor takes the zone rules from the C runtime, so the result follows the process's time
  // zone setting.
  return DateTimeFromPtime(boost::date_time::c_local_adjustor<ptime>::utc_to_local(universal));
}

std::string ToString(const DateTime& value) {
  // Fields may hold unvalidated values. Six ints of up to 11 characters, five separators and the
  // terminator need 72 bytes, so even extreme values fit.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", value.date.year, value.date.month, value.date.day,
                value.time.hour, value.time.minute, value.time.second);
  return text;
}

std::wstring ToWString(const DateTime& value) {
  const std::string narrow = ToString(value);
  // The text is plain ASCII, so widening it character by character is enough.
  return std::wstring(narrow.begin(), narrow.end());
}

boost::posix_time::ptime DateTimeToPtime(const DateTime& value) {
  using namespace boost::posix_time;
  const boost::gregorian::date day(value.date.year, value.date.month, value.date.day);
  // The time fields are not range-checked: they are summed into one duration, so hour 24 becomes
  // midnight of the next day.
  return ptime(day, hours(value.time.hour) + minutes(value.time.minute) + seconds(value.time.second) +
                        microseconds(value.time.fraction));
}

DateTime DateTimeFromPtime(const boost::posix_time::ptime& value) {
  // Special values have no calendar fields to read.
  if (value.is_special()) {
    throw ExDateTime(ExDateTime::BadDate);
  }
  const boost::gregorian::date day = value.date();
  const boost::posix_time::time_duration timeOfDay = value.time_of_day();
  // The library counts in microseconds: the fractional seconds are microseconds already.
  return DateTime(Date(day.year(), day.month(), day.day()),
                  Time(static_cast<int>(timeOfDay.hours()), static_cast<int>(timeOfDay.minutes()),
                       static_cast<int>(timeOfDay.seconds()), static_cast<int>(timeOfDay.fractional_seconds())));
}

DateTime DateTimeFromFileTime(const FILETIME& fileTime) {
  const std::uint64_t ticks = Platform::FileTimeToTicks(fileTime);
  // Larger counts would turn negative in the signed arithmetic below.
  if (ticks > static_cast<std::uint64_t>(INT64_MAX)) {
    throw ExDateTime(ExDateTime::BadFileTime);
  }
  // Example: 900,000,000,015 ticks are 1 day and 36,000,000,015 ticks. The rest is second 3600
  // plus 15 ticks, which gives 1601-01-02 01:00:00 and 1 microsecond; the last 5 ticks are
  // dropped.
  const std::int64_t days = static_cast<std::int64_t>(ticks) / kTicksPerDay;
  const std::int64_t rest = static_cast<std::int64_t>(ticks) % kTicksPerDay;
  const std::chrono::year_month_day ymd(FileTimeEpoch() + std::chrono::days(days));
  const std::int64_t secondOfDay = rest / kTicksPerSecond;
  return DateTime(
      Date(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
           static_cast<int>(static_cast<unsigned>(ymd.day()))),
      Time(static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
           static_cast<int>(secondOfDay % 60), static_cast<int>(rest % kTicksPerSecond / kTicksPerMicrosecond)));
}

FILETIME DateTimeToFileTime(const DateTime& value) {
  const Date& d = value.date;
  const Time& t = value.time;
  // Validate would not do here: it accepts the null date, stops at year 4000 and throws other
  // reasons. The year range keeps the tick count non-negative and within 63 bits, which the casts
  // below rely on.
  if (d.year < 1601 || d.year > 30827 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > DaysInMonth(d.year, d.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
      t.second < 0 || t.second > 59 || t.fraction < 0 || t.fraction > 999'999) {
    throw ExDateTime(ExDateTime::NotRepresentableAsFileTime);
  }
  using namespace std::chrono;
  const sys_days day{year{d.year} / month{static_cast<unsigned>(d.month)} / static_cast<unsigned>(d.day)};
  const std::int64_t days = (day - FileTimeEpoch()).count();
  const std::int64_t ticks = days * kTicksPerDay + (t.hour * 3600LL + t.minute * 60LL + t.second) * kTicksPerSecond +
                             t.fraction * kTicksPerMicrosecond;
  return Platform::FileTimeFromTicks(static_cast<std::uint64_t>(ticks));
}

}  // namespace Common
