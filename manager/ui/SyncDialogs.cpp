/*
 * Asks for a new filespace in a modal dialog, with the web page inside it if the presenter can
 * show pages, or else with the address handed to OpenUrlThroughPrivatePage beside a plain dialog.
 * RunCreateFilespaceDialog makes the choice, RunWithUrl deals with the address before entering
 * DoModal, and RunAndDestroy removes the window afterwards. The button map of the restricted
 * permissions dialog is here too.
 */
#include "manager/ui/SyncDialogs.h"

#include "ipc/AppInfo.h"
#include "manager/core/BrowserHandOff.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Presenter.h"
#include "ui/kit/Resources.h"

namespace ManagerUi {

const UiKit::MessageTable* CHVXRestrictedPermissionsDlg::GetMessageMap() const {
  // Built on the first call and shared by all instances, so it must hold nothing that belongs to
  // one dialog.
  static const auto map = UiKit::MessageMap<CHVXRestrictedPermissionsDlg>(UiKit::Dialog::GetMessageMap())
                              .OnCommand(kYesTwoWayId, &CHVXRestrictedPermissionsDlg::OnYes)
                              .OnCommand(kNoOneWayId, &CHVXRestrictedPermissionsDlg::OnNo);
  return &map;
}

namespace {

std::wstring NewFilespaceCaption(const UiKit::Window& dialog) {
  return dialog.GetDesktop().GetResources().ApplicationTitle() + L" - New Filespace";
}

// Runs `dialog` with RunWithUrl(url) and destroys it, also when the run throws.
template <class D>
int RunAndDestroy(const std::shared_ptr<D>& dialog, const std::wstring& url) {
  try {
    const int result = dialog->RunWithUrl(url);
    dialog->Destroy();
    return result;
  } catch (...) {
    dialog->Destroy();
    throw;
  }
}

}  // namespace

int HVXDlgCreateFilespace::RunWithUrl(const std::wstring& url) {
  CheckWebPageAddress(url);
  // Has to be stored before DoModal, since OnInitDialog navigates to it.
  m_url = url;
  return DoModal();
}

bool HVXDlgCreateFilespace::OnInitDialog() {
  const bool result = HVXUi::CResizableDialog::OnInitDialog();
  SetText(NewFilespaceCaption(*this));
  SetIcon(GetApplicationIconId());
  // If the child is absent or is no web page, the dialog still opens, without navigating.
  if (const auto page = std::dynamic_pointer_cast<UiKit::WebPage>(GetChild(kPageId))) {
    page->Navigate(m_url);
  }
  SaveMinimumSize();
  AddAnchor(kPageId, HVXUi::kAnchorStretchWidth | HVXUi::kAnchorStretchHeight);
  return result;
}

const UiKit::MessageTable* HVXDlgCreateFilespace::GetMessageMap() const {
  static const auto map = UiKit::MessageMap<HVXDlgCreateFilespace>(HVXUi::CResizableDialog::GetMessageMap())
                              .OnNotify(kPageId, UiKit::kNotifyPageClosed, &HVXDlgCreateFilespace::OnPageClosed);
  return &map;
}

// The page closing itself ends the dialog, and RunWithUrl then returns kResultOk.
std::intptr_t HVXDlgCreateFilespace::OnPageClosed(const UiKit::Notification&) {
  EndDialog(UiKit::kResultOk);
  return 0;
}

int CreateFilespaceInBrowserDlg::RunWithUrl(const std::wstring& url) {
  // Comes before DoModal, which returns only when the dialog ends; if it throws, the dialog is
  // never shown.
  OpenUrlThroughPrivatePage(url);
  return DoModal();
}

bool CreateFilespaceInBrowserDlg::OnInitDialog() {
  const bool result = UiKit::Dialog::OnInitDialog();
  SetText(NewFilespaceCaption(*this));
  SetIcon(GetApplicationIconId());
  return result;
}

int RunCreateFilespaceDialog(UiKit::Desktop& desktop, const std::wstring& url) {
  UiKit::Presenter* presenter = desktop.GetPresenter();
  // Without a presenter the browser variant is used.
  if (presenter && presenter->CanShowWebPages()) {
    return RunAndDestroy(desktop.Create<HVXDlgCreateFilespace>(nullptr, 0), url);
  }
  return RunAndDestroy(desktop.Create<CreateFilespaceInBrowserDlg>(nullptr, 0), url);
}

}  // namespace ManagerUi
