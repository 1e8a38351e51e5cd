/*
 * Builds date texts, time-stamped file names, encoded query texts and folder paths. The date
 * functions first pass the UTC value through ToLocal, whose flag tells FormatIn whether a local
 * time came out. FormatIn then uses the locale's own formats or falls back to the plain numeric
 * text. The user's locale and whether it has formats of its own are found once and kept, so a
 * later change of the environment has no effect.
 */
#include "ipc/DatesAndNames.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "common/Text.h"

namespace {

// The local time of a UTC value, by the system's time-zone rules; the value itself when the date
// library refuses it (out of its calendar, before 1970).
Common::DateTime ToLocal(const Common::DateTime& utc, bool& converted) {
  converted = false;
  try {
    boost::posix_time::ptime local =
        boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(Common::DateTimeToPtime(utc));
    Common::DateTime result = Common::DateTimeFromPtime(local);
    converted = true;
    return result;
  } catch (const std::exception&) {
    return utc;
  }
}

}  // namespace

std::wstring DateTimeToCString(const Common::DateTime& value) { return Common::ToWString(value); }

const std::locale& UserTimeLocale() {
  static const std::locale locale = [] {
    try {
      // The empty name asks for the environment's locale and throws when that one is not
      // installed.
      return std::locale("");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return locale;
}

namespace {

std::wstring PutTime(const std::tm& fields, const std::locale& locale) {
  std::wostringstream text;
  text.imbue(locale);
  text << std::put_time(&fields, L"%x %X");
  // An empty result marks failure, which makes FormatIn fall back to the numeric text.
  return text.fail() ? std::wstring() : text.str();
}

// Whether the locale writes dates as the classic locale does: it has no formats of its own.
bool HasClassicFormats(const std::locale& locale) {
  // A day and an hour above 12 show both the order of day and month and a 12-hour clock; the
  // classic text is "03/29/14 21:13:30".
  std::tm probe{};
  probe.tm_year = 2014 - 1900;
  probe.tm_mon = 2;
  probe.tm_mday = 29;
  probe.tm_hour = 21;
  probe.tm_min = 13;
  probe.tm_sec = 30;
  return PutTime(probe, locale) == PutTime(probe, std::locale::classic());
}

std::wstring FormatIn(const Common::DateTime& utc, const std::locale& locale, bool classicFormats) {
  bool converted = false;
  const Common::DateTime local = ToLocal(utc, converted);
  if (converted && !classicFormats) {
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so March 2014 is stored as 114 and 2.
    fields.tm_year = local.date.year - 1900;
    fields.tm_mon = local.date.month - 1;
    fields.tm_mday = local.date.day;
    fields.tm_hour = local.time.hour;
    fields.tm_min = local.time.minute;
    fields.tm_sec = local.time.second;
    fields.tm_isdst = -1;
    if (std::wstring text = PutTime(fields, locale); !text.empty()) {
      return text;
    }
  }
  return DateTimeToCString(local);
}

}  // namespace

std::wstring FormatLocalDateTime(const Common::DateTime& utc) {
  // Asked for every cell of a list: the locale's kind is found once.
  static const bool classicFormats = HasClassicFormats(UserTimeLocale());
  return FormatIn(utc, UserTimeLocale(), classicFormats);
}

std::wstring FormatLocalDateTime(const Common::DateTime& utc, const std::locale& locale) {
  // Probes the locale on each call, since the kept answer of the other overload holds for the
  // user's locale alone.
  return FormatIn(utc, locale, HasClassicFormats(locale));
}

std::wstring AppendTimestampToFileName(const std::wstring& fileName, const Common::DateTime& utc) {
  bool converted = false;
  Common::DateTime local = ToLocal(utc, converted);
  char stamp[64];
  // The last field is milliseconds: a fraction of 250000 gives "250". A usual stamp has 24
  // characters.
  std::snprintf(stamp, sizeof stamp, "-%04d-%02d-%02d-%02d-%02d-%02d-%03d", local.date.year, local.date.month,
                local.date.day, local.time.hour, local.time.minute, local.time.second, local.time.fraction / 1000);
  std::wstring wideStamp = Common::FromUtf8(stamp);
  std::wstring::size_type nameStart = fileName.rfind(L'/');
  nameStart = nameStart == std::wstring::npos ? 0 : nameStart + 1;
  std::wstring::size_type dot = fileName.rfind(L'.');
  // A dot before nameStart belongs to a folder: in "v1.2/readme" the dot is at 2 and the name
  // starts at 5, so the stamp is appended. A name such as ".profile" gets the stamp in front of
  // its dot.
  if (dot == std::wstring::npos || dot < nameStart) {
    return fileName + wideStamp;
  }
  return fileName.substr(0, dot) + wideStamp + fileName.substr(dot);
}

std::wstring UrlEncodeToCString(const std::wstring& text) { return Common::FromUtf8(Common::UrlEncode(text)); }

std::wstring MakeFolderPath(const FolderLocation& location) {
  // A filespace node has the parent path "/" and no name; adding the slash below would make it
  // "//".
  if (location.m_folderName.empty()) {
    return location.m_parentPath;
  }
  return location.GetPath() + L"/";
}
