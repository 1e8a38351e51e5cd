/*
 * Sends a library's questions, error boxes and clipboard writes to the shell's site and clipboard.
 * Window handles given by callers are ignored, so boxes have no owner window.
 * InstallShellDesktopServices has to run before the shared helpers are used, since they reach this
 * object only through SetDesktopServices.
 */
#include "shell/com/ShellDesktopServices.h"

#include "shell/com/Clipboard.h"
#include "shell/com/ShellSite.h"
#include "shell/com/UiService.h"

namespace Com {

namespace {

class ShellDesktopServices final : public IDesktopServices {
 public:
  std::wstring GetWindowTitle(WindowHandle, size_t) override { return {}; }
  void SetWindowTitle(WindowHandle, const std::wstring&) override {}
  bool AskYesNo(WindowHandle, const std::wstring& text, const std::wstring& caption) override {
    // Any answer other than IDYES counts as No.
    return Site().Ui().MessageBox(nullptr, text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
  }
  void ShowErrorBox(WindowHandle, const std::wstring& text, const std::wstring& caption) override {
    Site().Ui().MessageBox(nullptr, text, caption, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
  }
  bool SetClipboardBytes(WindowHandle, const void* bytes, size_t length, unsigned format) override {
    // A clipboard that cannot be opened is left untouched; once it is open, both paths below close
    // it before returning.
    if (!OpenClipboard(nullptr)) {
      return false;
    }
    EmptyClipboard();
    HGLOBAL block = GlobalFromBytes(bytes, length);
    if (block == nullptr) {
      CloseClipboard();
      return false;
    }
    SetClipboardData(static_cast<CLIPFORMAT>(format), block);
    CloseClipboard();
    return true;
  }
  void AllowForeground(std::uint32_t) override {}
};

}  // namespace

std::shared_ptr<IDesktopServices> CreateShellDesktopServices() { return std::make_shared<ShellDesktopServices>(); }

void InstallShellDesktopServices() { SetDesktopServices(CreateShellDesktopServices()); }

}  // namespace Com
