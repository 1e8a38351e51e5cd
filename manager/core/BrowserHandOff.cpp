#include "manager/core/BrowserHandOff.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/Exception.h"
#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/UrlParts.h"
#include "platform/KnownFolders.h"
#include "platform/Launch.h"
#include "platform/SystemError.h"

namespace {

[[noreturn]] void Fail(DWORD error) { throw ExSystemErrorMisc(LoadAppString(kStrErrorGettingSystemPath), error); }

std::string EscapeHtml(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Writes the whole text to a new file of its own (0600, a name no one else could have chosen first).
std::string WritePrivatePage(const std::string& folder, const std::string& text) {
  std::string path = folder + "/page-XXXXXX.html";
  const int file = ::mkostemps(path.data(), 5, O_CLOEXEC);
  if (file < 0) {
    Fail(Platform::Win32ErrorFromErrno(errno));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(file, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      ::close(file);
      ::unlink(path.c_str());
      Fail(Platform::Win32ErrorFromErrno(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(file) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    Fail(Platform::Win32ErrorFromErrno(error));
  }
  return path;
}

}  // namespace

std::string BuildRedirectPage(const std::string& url) {
  const std::string address = EscapeHtml(url);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0; url=" +
         address + "\">\n</head><body><a href=\"" + address + "\">" + address + "</a></body></html>\n";
}

std::wstring OpenUrlThroughPrivatePage(const std::wstring& url) {
  const std::string text = Common::ToUtf8(url);
  const std::optional<std::string> scheme = GetUrlPart(text, UrlPart::Scheme);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    Fail(Platform::kErrorInvalidParameter);
  }
  const std::wstring folder = GetTempFolder();
  if (const DWORD error = Platform::CreatePrivateFolder(folder); error != Platform::kErrorSuccess) {
    Fail(error);
  }
  const std::string page = WritePrivatePage(Common::ToUtf8(folder), BuildRedirectPage(text));
  if (const DWORD error = Platform::StartProgram("xdg-open", {page}); error != Platform::kErrorSuccess) {
    ::unlink(page.c_str());
    Fail(error);
  }
  return Common::FromUtf8(page);
}
