/*
 * Supplies the program's version, build date, time span texts, help address, icon number and
 * temporary paths, and opens web addresses. Wording comes from LoadAppString, and the edition
 * picks the help address and icon. MakeTempFilePath checks its parts, then creates a folder below
 * GetTempFolder. OpenUrl launches xdg-open once WebAddress has accepted the address. Both report
 * failure by throwing ExSystemErrorMisc with an error code.
 */
#include "ipc/AppInfo.h"

#include <cstdio>
#include <optional>

#include "common/Exception.h"
#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "ipc/UrlParts.h"
#include "platform/KnownFolders.h"
#include "platform/Launch.h"
#include "platform/SystemError.h"

namespace {

constexpr char kBuildStamp[] = "2014-03-29 19:13:30";
constexpr wchar_t kDesktopHelpUrl[] = L"https://www.orvane.com/site/rerudoriva/HVXCentral/HVX%20Zavidazi";
constexpr wchar_t kServerHelpUrl[] = L"https://www.orvane.com/site/HVXTeam/apps/Quillon";

// Fills the first "%s" and does not interpret the value; a format without "%s" comes back
// unchanged.
std::wstring FormatWithText(const std::wstring& format, const std::wstring& value) {
  std::wstring::size_type at = format.find(L"%s");
  return at == std::wstring::npos ? format : format.substr(0, at) + value + format.substr(at + 2);
}

// A name that passes adds exactly one step to a path: no slash, no "." or "..", and no NUL to cut
// it short.
bool IsPlainName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos &&
         name.find(L'\0') == std::wstring::npos;
}

// Compares whole steps: "/a/../b" is caught, "/a..b" is not.
bool HasParentStep(const std::wstring& path) {
  std::wstring::size_type start = 0;
  for (;;) {
    std::wstring::size_type slash = path.find(L'/', start);
    if (path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start) == L"..") {
      return true;
    }
    if (slash == std::wstring::npos) {
      return false;
    }
    start = slash + 1;
  }
}

// The address as libcurl normalises it, when it is an http or https URL; else empty.
std::string WebAddress(const std::wstring& address) {
  std::string text = Common::ToUtf8(address);
  std::optional<std::string> scheme = GetUrlPart(text, UrlPart::Scheme);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    return {};
  }
  return GetUrlPart(text, UrlPart::Whole).value_or(std::string());
}

}  // namespace

std::string FormatFileVersionText(int major, int minor, int build, int revision) {
  // Four ints of up to 11 characters, three dots, " BETA" and the final NUL need 53.
  char text[80];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d%s", major, minor, build, revision, major == 0 ? " BETA" : "");
  return text;
}

std::string GetFileVersionText() {
  return FormatFileVersionText(HVX_VERSION_MAJOR, HVX_VERSION_MINOR, HVX_VERSION_BUILD, HVX_VERSION_REVISION);
}

std::wstring GetVersionText() { return Common::FromUtf8(GetFileVersionText()); }

std::wstring GetProductNameText() { return LoadAppString(kStrProductNameText); }

std::wstring GetBuildDateText() { return FormatWithText(LoadAppString(kStrBuildOn), Common::FromUtf8(kBuildStamp)); }

std::wstring FormatTimeSpan(const boost::posix_time::time_duration& span) {
  // Special values, such as infinity, and negative spans count as zero.
  long long seconds = (span.is_special() || span.is_negative()) ? 0 : span.total_seconds();
  long long hours = seconds / 3600;
  long long count;
  unsigned unit;
  // 168 hours still show as 7 days, 169 as 1 week. Adding half a unit rounds to the nearest: 252
  // hours give 336 / 168 = 2 weeks.
  if (hours >= 169) {
    count = (hours + 84) / 168;
    unit = kStrTimeSpanWeeks;
  } else if (hours >= 25) {
    count = (hours + 12) / 24;
    unit = kStrTimeSpanDays;
  } else if (seconds >= 3601) {
    // 3600 seconds still show as 60 minutes, 3601 as 1 hour.
    count = (seconds + 1800) / 3600;
    unit = kStrTimeSpanHours;
  } else if (seconds < 61) {
    count = seconds;
    unit = kStrTimeSpanSeconds;
  } else {
    count = (seconds + 30) / 60;
    unit = kStrTimeSpanMinutes;
  }
  return std::to_wstring(count) + L" " + LoadAppString(unit);
}

std::wstring GetHelpUrl() { return IsQuillonEdition() ? kServerHelpUrl : kDesktopHelpUrl; }

int GetApplicationIconId() { return IsQuillonEdition() ? 1111 : 1004; }

std::wstring GetTempFolder() {
  std::wstring folder;
  if (DWORD error = Platform::GetUserTempFolder(folder); error != Platform::kErrorSuccess) {
    throw ExSystemErrorMisc(LoadAppString(kStrErrorGettingTempPath), error);
  }
  return folder + L"/Orvane/HVX";
}

std::wstring MakeTempFilePath(const std::wstring& filespaceId, const std::wstring& remotePath,
                              const std::wstring& fileName) {
  if (!IsPlainName(filespaceId) || !IsPlainName(fileName) || HasParentStep(remotePath) ||
      remotePath.find(L'\0') != std::wstring::npos) {
    throw ExSystemErrorMisc(LoadAppString(kStrInvalidNameSymbols), Platform::kErrorInvalidName);
  }
  // No separator is put before remotePath, so it must be empty or begin with a slash: "id" and
  // "/docs" end in "/id/docs".
  std::wstring folder = GetTempFolder() + L"/" + filespaceId + remotePath;
  if (DWORD error = Platform::CreatePrivateFolder(folder); error != Platform::kErrorSuccess) {
    throw ExSystemErrorMisc(LoadAppString(kStrErrorGettingTempPath), error);
  }
  if (remotePath.empty() || remotePath.back() != L'/') {
    folder += L"/";
  }
  return folder + fileName;
}

void OpenUrl(const std::wstring& address) {
  std::string url = WebAddress(address);
  if (url.empty()) {
    throw ExSystemErrorMisc(LoadAppString(kStrErrorGettingSystemPath), Platform::kErrorInvalidParameter);
  }
  // Passes on the normalised address, not the caller's text.
  if (DWORD error = Platform::StartProgram("xdg-open", {url}); error != Platform::kErrorSuccess) {
    throw ExSystemErrorMisc(LoadAppString(kStrErrorGettingSystemPath), error);
  }
}
