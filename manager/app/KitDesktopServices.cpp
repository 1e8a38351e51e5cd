/*
 * Sends questions and error boxes to the kit's message box on m_desktop and passes the other calls
 * on to m_rest with their arguments unchanged. m_rest is fixed at construction and must not be
 * null, since those calls go straight through it.
 */
#include "manager/app/KitDesktopServices.h"

#include "ui/kit/Desktop.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/MessageBox.h"

namespace HVXUi {

KitDesktopServices::KitDesktopServices(UiKit::Desktop& desktop, std::shared_ptr<IDesktopServices> rest)
    : m_desktop(desktop), m_rest(std::move(rest)) {}

std::wstring KitDesktopServices::GetWindowTitle(WindowHandle window, size_t maxLength) {
  return m_rest->GetWindowTitle(window, maxLength);
}

void KitDesktopServices::SetWindowTitle(WindowHandle window, const std::wstring& title) {
  m_rest->SetWindowTitle(window, title);
}

bool KitDesktopServices::AskYesNo(WindowHandle owner, const std::wstring& text, const std::wstring& caption) {
  // Only the Yes result gives true; whatever else the box returns counts as a no, so callers can
  // act on true alone.
  return UiKit::MessageBox(m_desktop, static_cast<UiKit::WindowId>(owner), text, caption,
                           UiKit::kBoxYesNo | UiKit::kBoxIconQuestion) == UiKit::kResultYes;
}

void KitDesktopServices::ShowErrorBox(WindowHandle owner, const std::wstring& text, const std::wstring& caption) {
  UiKit::MessageBox(m_desktop, static_cast<UiKit::WindowId>(owner), text, caption,
                    UiKit::kBoxOk | UiKit::kBoxIconExclamation);
}

bool KitDesktopServices::SetClipboardBytes(WindowHandle window, const void* bytes, size_t length, unsigned format) {
  return m_rest->SetClipboardBytes(window, bytes, length, format);
}

void KitDesktopServices::AllowForeground(std::uint32_t processId) { m_rest->AllowForeground(processId); }

}  // namespace HVXUi
