#pragma once
// Opens a local file or folder, or a page of the service, in the desktop's default application.
//
// DesktopLauncher hands them to the desktop's opener (xdg-open) as its one argument, in an argument vector,
// never through a shell: no character of a name means anything to anyone. A path is made absolute first,
// so that a name beginning with "-" can never be read as an option of the opener, and only http and https
// addresses are opened as pages. The opener is not waited for: it reports nothing back.

#include <string>

#include "platform/Types.h"

namespace UiKit {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // A local file or folder. Returns 0, or an error: 87 for an empty path, 2 or 3 when it does not exist,
  // 2 when no opener is installed. Any thread.
  virtual DWORD OpenPath(const std::wstring& path) = 0;
  // A page: an http or https address (87 for any other). Any thread.
  virtual DWORD OpenPage(const std::wstring& url) = 0;
};

class DesktopLauncher final : public Launcher {
 public:
  DWORD OpenPath(const std::wstring& path) override;
  DWORD OpenPage(const std::wstring& url) override;
};

// Whether `url` is an http or https address (the scheme in any case), the only pages a launcher opens.
bool IsWebAddress(const std::wstring& url);

}  // namespace UiKit
