#include "manager/ui/SyncDialogs.h"

#include "manager/core/BrowserHandOff.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/Resources.h"

namespace ManagerUi {

const UiKit::MessageTable* CHVXRestrictedPermissionsDlg::GetMessageMap() const {
  static const auto map = UiKit::MessageMap<CHVXRestrictedPermissionsDlg>(UiKit::Dialog::GetMessageMap())
                              .OnCommand(kYesTwoWayId, &CHVXRestrictedPermissionsDlg::OnYes)
                              .OnCommand(kNoOneWayId, &CHVXRestrictedPermissionsDlg::OnNo);
  return &map;
}

int HVXDlgCreateFilespace::RunWithUrl(const std::wstring& url) {
  m_url = url;
  OpenUrlThroughPrivatePage(m_url);
  return DoModal();
}

bool HVXDlgCreateFilespace::OnInitDialog() {
  const bool result = UiKit::Dialog::OnInitDialog();
  SetText(GetDesktop().GetResources().ApplicationTitle() + L" - New Filespace");
  return result;
}

}  // namespace ManagerUi
