/*
 * Fills the product box when the dialog opens, then answers two kinds of input in WindowProc:
 * presses of the update button and clicks on the two links. The button has two roles told apart by
 * m_checked: the first press runs the check within the message handler, and a later one acts on
 * m_found and on the m_record that the check filled. Clicked links go out through the launcher.
 */
#include "manager/ui/DlgAboutBox.h"

#include <exception>
#include <utility>

#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/Resources.h"

namespace HVXUi {

namespace {

constexpr unsigned kStrVersion = 1072;
constexpr unsigned kStrReleaseNotesLink = 1011;
constexpr unsigned kStrSupport = 1225;
constexpr unsigned kStrNoUpdates = 1293;
constexpr unsigned kStrInstall = 1294;
constexpr const wchar_t* kSupportAddress = L"https://www.orvane.com/support";

}  // namespace

CDlgAboutBox::CDlgAboutBox(UiKit::Launcher& launcher, Setup setup)
    : UiKit::Dialog(kTemplateId), m_launcher(launcher), m_setup(std::move(setup)) {}

bool CDlgAboutBox::OnInitDialog() {
  UiKit::Dialog::OnInitDialog();
  // The caption is read back and prefixed, so a title "App" and a caption "About" give "App -
  // About".
  SetText(GetDesktop().GetResources().ApplicationTitle() + L" - " + GetText());
  if (m_setup.upgradeType == kUpgradeDisabled) {
    GetChild(kCheckId)->Show(false);
  }
  SetIcon(GetApplicationIconId());
  if (const auto icon = GetChild(kIconId)) {
    icon->SetIcon(GetApplicationIconId());
  }
  GetChild(kNameId)->SetText(GetProductNameText());
  GetChild(kVersionId)->SetText(FormatAppString(kStrVersion, {m_setup.runningVersion}));
  GetChild(kBuildDateId)->SetText(GetBuildDateText());
  if (const auto notes = std::dynamic_pointer_cast<UiKit::LinkText>(GetChild(kNotesLinkId))) {
    notes->SetMarkup(FormatAppString(kStrReleaseNotesLink, {GetHelpUrl()}));
  }
  if (const auto support = std::dynamic_pointer_cast<UiKit::LinkText>(GetChild(kSupportLinkId))) {
    support->SetMarkup(LoadAppString(kStrSupport) + L"<a href=\"" + kSupportAddress + L"\">" + kSupportAddress +
                       L"</a>");
  }
  return true;
}

void CDlgAboutBox::OnCheckForUpdates() {
  if (m_checked) {
    if (m_found) {
      EndDialog(UiKit::kResultCancel);
      if (m_setup.install) {
        // The record is passed by reference to a member of this box, so the callback must copy
        // whatever it needs after it returns.
        m_setup.install(m_record);
      }
    }
    return;
  }
  // Set before the check and not cleared again: one box checks once, whatever the outcome.
  m_checked = true;
  BeginWaitCursor();
  // A source that cannot be made (the installation's settings unreadable) is a failed check as well.
  std::unique_ptr<ApplicationInformationSource> source;
  try {
    source = m_setup.makeSource ? m_setup.makeSource() : nullptr;
  } catch (const std::exception&) {
  }
  if (source) {
    m_found = CheckForUpdate(*source, m_setup.channel, m_setup.runningVersion, m_record);
  }
  EndWaitCursor();
  const auto button = GetChild(kCheckId);
  // A missing source, a failed one and a check that found nothing newer all leave m_found false
  // and share the second branch.
  if (m_found) {
    button->SetText(LoadAppString(kStrInstall) + L" " + m_record.version);
  } else {
    button->SetText(LoadAppString(kStrNoUpdates));
    button->Enable(false);
  }
}

std::intptr_t CDlgAboutBox::WindowProc(const UiKit::Message& message) {
  if (message.message == UiKit::kCommandMessage && UiKit::CommandId(message.wParam) == kCheckId) {
    OnCheckForUpdates();
    return 0;
  }
  if (message.message == UiKit::kNotifyMessage) {
    const auto& notification = *reinterpret_cast<const UiKit::Notification*>(message.lParam);
    // Both the id and the code are tested before the downcast, since only a click notification of
    // a link control may be read as LinkText::Click.
    if ((notification.controlId == kNotesLinkId || notification.controlId == kSupportLinkId) &&
        notification.code == UiKit::kNotifyClick) {
      m_launcher.OpenPage(static_cast<const UiKit::LinkText::Click&>(notification).link.url);
      return 0;
    }
  }
  return UiKit::Dialog::WindowProc(message);
}

}  // namespace HVXUi
