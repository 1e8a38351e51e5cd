#pragma once
// The three small dialogs around a synchronization that the manager runs for others: the confirmation of
// removing one (1071), the question whether a viewer's synchronization may be two-way (1122), and the wait
// while the person creates a filespace on the service's page in their browser (1084).

#include <string>

#include "ui/kit/Dialog.h"

namespace ManagerUi {

// "Remove Synchronization" gives kResultOk; Cancel, Escape and the close box kResultCancel.
class CHVXBreakSyncConfirmDlg final : public UiKit::Dialog {
 public:
  static constexpr int kTemplateId = 1071;
  CHVXBreakSyncConfirmDlg() : UiKit::Dialog(kTemplateId) {}
};

// "Yes, create 2 way sync" gives kResultYes, "No, create 1 way sync" (the default) kResultNo, Escape
// kResultCancel; the manager makes the synchronization two-way only for kResultYes.
class CHVXRestrictedPermissionsDlg final : public UiKit::Dialog {
 public:
  static constexpr int kTemplateId = 1122;
  static constexpr int kYesTwoWayId = 1139;
  static constexpr int kNoOneWayId = 1138;

  CHVXRestrictedPermissionsDlg() : UiKit::Dialog(kTemplateId) {}

 protected:
  const UiKit::MessageTable* GetMessageMap() const override;

 private:
  void OnYes() { EndDialog(UiKit::kResultYes); }
  void OnNo() { EndDialog(UiKit::kResultNo); }
};

// The service's New Filespace page opens in the person's browser (the address carries the login ticket, so
// it goes there through a private page, never on a command line); the dialog waits until they click Done
// (kResultOk) or close it (kResultCancel).
class HVXDlgCreateFilespace final : public UiKit::Dialog {
 public:
  static constexpr int kTemplateId = 1084;

  HVXDlgCreateFilespace() : UiKit::Dialog(kTemplateId) {}

  // Opens the page at `url` and runs the dialog on the calling thread; returns its result. Throws what
  // OpenUrlThroughPrivatePage throws when the page cannot be handed to the browser (nothing shows then).
  int RunWithUrl(const std::wstring& url);
  const std::wstring& GetUrl() const { return m_url; }

 protected:
  bool OnInitDialog() override;

 private:
  std::wstring m_url;
};

}  // namespace ManagerUi
