#pragma once
// The desktop services (ipc/DesktopServices.h) while the manager's windows run: the error boxes and the
// yes/no questions of the shared helpers are the desktop's message boxes instead of lines on standard
// error. Window titles, the clipboard and the foreground stay with the services it replaced.

#include <memory>
#include <string>

#include "ipc/DesktopServices.h"

namespace UiKit {
class Desktop;
}

namespace HVXUi {

class KitDesktopServices final : public IDesktopServices {
 public:
  // The desktop must outlive the services; `rest` serves what is not a box.
  KitDesktopServices(UiKit::Desktop& desktop, std::shared_ptr<IDesktopServices> rest);

  std::wstring GetWindowTitle(WindowHandle window, size_t maxLength) override;
  void SetWindowTitle(WindowHandle window, const std::wstring& title) override;
  bool AskYesNo(WindowHandle owner, const std::wstring& text, const std::wstring& caption) override;
  void ShowErrorBox(WindowHandle owner, const std::wstring& text, const std::wstring& caption) override;
  bool SetClipboardBytes(WindowHandle window, const void* bytes, size_t length, unsigned format) override;
  void AllowForeground(std::uint32_t processId) override;

 private:
  UiKit::Desktop& m_desktop;
  const std::shared_ptr<IDesktopServices> m_rest;
};

}  // namespace HVXUi
