#pragma once
// The one date-and-time value of the system: a plain calendar value (year, month, day, hour, minute,
// second, microseconds) without a time zone of its own; the code that fills it decides whether it holds
// UTC or local time. All fields zero means "not set".
//
// The fields are stored as given: construction never validates. Validate checks a value; the parsers
// validate what they read and throw ExDateTime (reason BadDate for the date, BadTime for the time).

#include <compare>
#include <string>
#include <string_view>

#include "platform/FileTime.h"

namespace boost::posix_time {
class ptime;
}

namespace Common {

struct Date {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31

  Date() = default;
  Date(int year_, int month_, int day_) : year(year_), month(month_), day(day_) {}

  bool IsNull() const { return year == 0 && month == 0 && day == 0; }
  // Accepts the null date and the calendar dates of the years 1..4000 (Gregorian leap years);
  // anything else throws ExDateTime(BadDate).
  void Validate() const;

  // Field by field: year, month, day.
  auto operator<=>(const Date&) const = default;
};

struct Time {
  int hour = 0;      // 0..23
  int minute = 0;    // 0..59
  int second = 0;    // 0..59
  int fraction = 0;  // microseconds, 0..999999

  Time() = default;
  Time(int hour_, int minute_, int second_, int fraction_)
      : hour(hour_), minute(minute_), second(second_), fraction(fraction_) {}

  // Fields outside their ranges throw ExDateTime(BadTime).
  void Validate() const;

  // Field by field: hour, minute, second, fraction.
  auto operator<=>(const Time&) const = default;
};

class DateTime {
 public:
  Date date;
  Time time;

  DateTime() = default;
  DateTime(const Date& date_, const Time& time_) : date(date_), time(time_) {}
  // Parses "YYYY-MM-DD hh:mm:ss" with an optional fraction of up to nine digits after a point
  // ("2014-03-29 19:13:30.5"); the character between date and time is not examined. The date part
  // failing throws ExDateTime(BadDate), the time part (missing included) ExDateTime(BadTime).
  explicit DateTime(std::string_view text);
  // The same for a wide text (read through its UTF-8 form).
  explicit DateTime(const std::wstring& text);

  // "Not set" depends on the date alone: a value with a null date and a time counts as not set.
  bool IsNull() const { return date.IsNull(); }
  void Clear() { *this = DateTime(); }

  // The system clock in UTC, with microseconds.
  static DateTime UniversalNow();
  // The same instant in the local time of the system's time zone (TZ is honoured). Before 1970 the
  // conversion refuses with std::out_of_range "Cannot convert dates prior to Jan 1, 1970".
  static DateTime LocalNow();

  // Date first, then time, each field by field.
  auto operator<=>(const DateTime&) const = default;
};

// "%04d-%02d-%02d %02d:%02d:%02d": the fraction is not written.
std::string ToString(const DateTime& value);
std::wstring ToWString(const DateTime& value);

// To the date library's point in time. Values outside its calendar (years 1400..10000, the null value
// included) are refused with its own std::out_of_range errors.
boost::posix_time::ptime DateTimeToPtime(const DateTime& value);
// From the date library's point in time; a special value (not-a-date-time, infinities) throws
// ExDateTime(BadDate).
DateTime DateTimeFromPtime(const boost::posix_time::ptime& value);

// A FILETIME as the UTC date-time it stands for, cut to whole microseconds. FILETIMEs beyond the 63 bits
// that the system accepts throw ExDateTime(BadFileTime).
DateTime DateTimeFromFileTime(const FILETIME& fileTime);
// The FILETIME of a UTC date-time. Values that no FILETIME holds (years outside 1601..30827, impossible
// dates and times, the null value) throw ExDateTime(NotRepresentableAsFileTime).
FILETIME DateTimeToFileTime(const DateTime& value);

}  // namespace Common
