#pragma once
// The three small dialogs around a synchronization that the manager runs for others: the confirmation of
// removing one (1071), the question whether a viewer's synchronization may be two-way (1122), and the
// service's New Filespace page shown in a dialog (1084) or, where the desktop cannot show it there, in the
// person's browser while a dialog waits (1184).

#include <string>

#include "manager/ui/ResizableDialog.h"
#include "ui/kit/Desktop.h"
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

// The service's New Filespace page in the dialog. The page's own script closing its window ends the dialog
// with kResultOk; the close box ends it with kResultCancel. The dialog can be sized, never below its first
// size, and the page fills it. Only where the presenter shows web pages (UiKit::Presenter::CanShowWebPages).
class HVXDlgCreateFilespace final : public HVXUi::CResizableDialog {
 public:
  static constexpr int kTemplateId = 1084;
  static constexpr int kPageId = 1137;

  HVXDlgCreateFilespace() : HVXUi::CResizableDialog(kTemplateId) {}

  // Sends the page to `url` and runs the dialog on the calling thread; returns its result. The address
  // carries the login ticket: it goes to the page in this process only. Throws what CheckWebPageAddress
  // throws for an address that is not http or https (nothing shows then).
  int RunWithUrl(const std::wstring& url);
  const std::wstring& GetUrl() const { return m_url; }

 protected:
  bool OnInitDialog() override;
  const UiKit::MessageTable* GetMessageMap() const override;

 private:
  std::intptr_t OnPageClosed(const UiKit::Notification&);

  std::wstring m_url;
};

// The New Filespace page in the person's browser (the address carries the login ticket, so it goes there
// through a private page, never on a command line); the dialog waits until they click Done (kResultOk) or
// close it (kResultCancel).
class CreateFilespaceInBrowserDlg final : public UiKit::Dialog {
 public:
  static constexpr int kTemplateId = 1184;

  CreateFilespaceInBrowserDlg() : UiKit::Dialog(kTemplateId) {}

  // Opens the page at `url` and runs the dialog on the calling thread; returns its result. Throws what
  // OpenUrlThroughPrivatePage throws when the page cannot be handed to the browser (nothing shows then).
  int RunWithUrl(const std::wstring& url);

 protected:
  bool OnInitDialog() override;
};

// Runs the New Filespace page for `url` on the calling thread and returns the dialog's result: in
// HVXDlgCreateFilespace where the desktop's presenter shows web pages, else in the browser with
// CreateFilespaceInBrowserDlg (whose failure to reach the browser it throws). The dialog is destroyed
// before it returns.
int RunCreateFilespaceDialog(UiKit::Desktop& desktop, const std::wstring& url);

}  // namespace ManagerUi
