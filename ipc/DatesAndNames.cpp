#include "ipc/DatesAndNames.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <ctime>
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

std::wstring FormatLocalDateTime(const Common::DateTime& utc) {
  bool converted = false;
  Common::DateTime local = ToLocal(utc, converted);
  if (converted) {
    std::tm fields{};
    fields.tm_year = local.date.year - 1900;
    fields.tm_mon = local.date.month - 1;
    fields.tm_mday = local.date.day;
    fields.tm_hour = local.time.hour;
    fields.tm_min = local.time.minute;
    fields.tm_sec = local.time.second;
    fields.tm_isdst = -1;
    char date[40];
    char time[40];
    if (std::strftime(date, sizeof date, "%x", &fields) > 0 && std::strftime(time, sizeof time, "%X", &fields) > 0) {
      return Common::FromUtf8(std::string(date) + " " + time);
    }
  }
  return DateTimeToCString(local);
}

std::wstring AppendTimestampToFileName(const std::wstring& fileName, const Common::DateTime& utc) {
  bool converted = false;
  Common::DateTime local = ToLocal(utc, converted);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "-%04d-%02d-%02d-%02d-%02d-%02d-%03d", local.date.year, local.date.month,
                local.date.day, local.time.hour, local.time.minute, local.time.second, local.time.fraction / 1000);
  std::wstring wideStamp = Common::FromUtf8(stamp);
  std::wstring::size_type nameStart = fileName.rfind(L'/');
  nameStart = nameStart == std::wstring::npos ? 0 : nameStart + 1;
  std::wstring::size_type dot = fileName.rfind(L'.');
  if (dot == std::wstring::npos || dot < nameStart) {
    return fileName + wideStamp;
  }
  return fileName.substr(0, dot) + wideStamp + fileName.substr(dot);
}

std::wstring UrlEncodeToCString(const std::wstring& text) { return Common::FromUtf8(Common::UrlEncode(text)); }

std::wstring MakeFolderPath(const FolderLocation& location) {
  if (location.m_folderName.empty()) {
    return location.m_parentPath;
  }
  return location.GetPath() + L"/";
}
