/*
 * Checks what is to be opened, turns it into a single UTF-8 argument and starts the desktop's
 * opener with it. A path or address that fails its check returns an error before any program is
 * started.
 */
#include "ui/kit/Launcher.h"

#include <cwctype>

#include "platform/Launch.h"
#include "platform/TextCodec.h"

namespace UiKit {

namespace {

constexpr char kOpener[] = "xdg-open";

// Only `text` is folded, so `prefix` must be given in lower case.
bool StartsWithFolded(const std::wstring& text, const std::wstring& prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsWebAddress(const std::wstring& url) {
  // Beyond the scheme an address needs a host; a NUL would cut the argument short.
  const bool web =
      (StartsWithFolded(url, L"http://") && url.size() > 7) || (StartsWithFolded(url, L"https://") && url.size() > 8);
  return web && url.find(L'\0') == std::wstring::npos;
}

DWORD DesktopLauncher::OpenPath(const std::wstring& path) {
  std::string argument;
  // The prepared argument is used only on success; otherwise the error goes to the caller
  // unchanged.
  if (const DWORD error = Platform::OpenerPathArgument(path, argument); error != Platform::kErrorSuccess) {
    return error;
  }
  return Platform::StartProgram(kOpener, {argument});
}

DWORD DesktopLauncher::OpenPage(const std::wstring& url) {
  if (!IsWebAddress(url)) {
    return Platform::kErrorInvalidParameter;
  }
  return Platform::StartProgram(kOpener, {Platform::EncodeUtf8(url)});
}

}  // namespace UiKit
