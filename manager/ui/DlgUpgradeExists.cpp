/*
 * Tells the person that a newer version exists, downloads its installer and hands the file to the
 * desktop's opener. m_download carries the state: it is set while a download runs or waits to be
 * finished, and null otherwise. StartDownload creates it with callbacks that only post messages,
 * so OnDownloadProgress and OnDownloadDone read the worker's state on the dialog's own thread.
 * Posted messages can arrive after the download was dropped, which is why both handlers check for
 * null first. Resetting m_download deletes the file unless Keep was called before.
 */
#include "manager/ui/DlgUpgradeExists.h"

#include <utility>

#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/Resources.h"
#include "usertext/ExceptionText.h"

namespace HVXUi {

namespace {

constexpr unsigned kStrReleaseNotesLink = 1011;
constexpr unsigned kStrUpdateAvailable = 1017;
constexpr unsigned kStrInstallsAfterDownload = 1018;
constexpr unsigned kBoxIconError = 0x10;

}  // namespace

CHVXDlgUpgradeExists::CHVXDlgUpgradeExists(UiKit::Launcher& launcher, HVXClient::Settings transport,
                                           std::wstring linkAddress, std::wstring installerAddress,
                                           std::wstring newVersion, bool startAtOnce)
    : UiKit::Dialog(kTemplateId),
      m_launcher(launcher),
      m_transport(std::move(transport)),
      m_linkAddress(std::move(linkAddress)),
      m_installerAddress(std::move(installerAddress)),
      m_newVersion(std::move(newVersion)),
      m_startAtOnce(startAtOnce) {}

// A download still running here is cancelled, joined and removed by its own destructor.
CHVXDlgUpgradeExists::~CHVXDlgUpgradeExists() = default;

bool CHVXDlgUpgradeExists::OnInitDialog() {
  UiKit::Dialog::OnInitDialog();
  // Puts the application's title before the template's caption: "App" and "Update" become "App -
  // Update".
  SetText(GetDesktop().GetResources().ApplicationTitle() + L" - " + GetText());
  SetIcon(GetApplicationIconId());
  if (const auto bar = std::dynamic_pointer_cast<UiKit::ProgressBar>(GetChild(kBarId))) {
    bar->SetRange32(0, 100);
  }
  if (const auto icon = GetChild(kIconId)) {
    icon->SetIcon(GetApplicationIconId());
  }
  GetChild(kMessageId)->SetText(LoadAppString(kStrUpdateAvailable));
  GetChild(kCurrentVersionId)->SetText(GetVersionText());
  GetChild(kNewVersionId)->SetText(m_newVersion);
  if (const auto link = std::dynamic_pointer_cast<UiKit::LinkText>(GetChild(kLinkId))) {
    link->SetMarkup(FormatAppString(kStrReleaseNotesLink, {m_linkAddress}));
  }
  // Last, because it changes the message text and the visible controls that the lines above have
  // just set.
  if (m_startAtOnce) {
    StartDownload();
  }
  return true;
}

void CHVXDlgUpgradeExists::OnOK() {
  // Enter during a download does nothing; a second StartDownload would replace the running one.
  // The base OnOK is not called, so the dialog stays open.
  if (!m_download) {
    StartDownload();
  }
}

void CHVXDlgUpgradeExists::OnCancel() {
  // Cancelled, joined and its file deleted before the dialog ends.
  m_download.reset();
  EndDialog(UiKit::kResultCancel);
}

// The bar and the cancel button are visible exactly when the other two buttons are hidden, and the
// message text changes with them.
void CHVXDlgUpgradeExists::ShowDownloadLayout(bool downloading) {
  GetChild(kBarId)->Show(downloading);
  GetChild(kCancelDownloadId)->Show(downloading);
  GetChild(kUpgradeId)->Show(!downloading);
  GetChild(kContinueId)->Show(!downloading);
  GetChild(kMessageId)->SetText(LoadAppString(downloading ? kStrInstallsAfterDownload : kStrUpdateAvailable));
}

void CHVXDlgUpgradeExists::StartDownload() {
  // No real value is -1, so the first progress message updates both the bar and the amount, even
  // at 0.
  m_lastPercentage = -1;
  m_lastAmount = -1;
  if (const auto bar = std::dynamic_pointer_cast<UiKit::ProgressBar>(GetChild(kBarId))) {
    bar->SetPos(0);
  }
  ShowDownloadLayout(true);
  UiKit::Desktop& desktop = GetDesktop();
  // The callbacks hold the window's id and not `this`, so they never touch the dialog from the
  // worker; the desktop is held by reference and must outlive the download.
  const UiKit::WindowId id = GetId();
  // The worker only posts; a message to a dialog that is gone is dropped.
  m_download = std::make_unique<InstallerDownload>(
      m_installerAddress, m_transport,
      [&desktop, id] {
        desktop.Post(id, {kDownloadProgressMessage, 0, 0});
      },
      [&desktop, id] {
        desktop.Post(id, {kDownloadDoneMessage, 0, 0});
      });
}

void CHVXDlgUpgradeExists::OnDownloadProgress() {
  if (!m_download) {
    return;
  }
  const InstallerDownload::State state = m_download->GetState();
  // Multiplied before dividing, as whole numbers would otherwise give 0: 512 of 2048 is 51200 /
  // 2048 = 25. An unknown total of 0 keeps the bar at 0.
  const int percentage = state.total > 0 ? static_cast<int>(state.downloaded * 100 / state.total) : 0;
  if (percentage != m_lastPercentage) {
    m_lastPercentage = percentage;
    if (const auto bar = std::dynamic_pointer_cast<UiKit::ProgressBar>(GetChild(kBarId))) {
      bar->SetPos(percentage);
    }
  }
  // Compared apart from the percentage, since in a large file many different amounts share one
  // percent.
  if (state.downloaded != m_lastAmount) {
    m_lastAmount = state.downloaded;
    GetChild(kAmountId)->SetText(FormatDownloadProgress(state.downloaded, state.total));
  }
}

void CHVXDlgUpgradeExists::OnDownloadDone() {
  if (!m_download) {
    return;
  }
  if (const auto bar = std::dynamic_pointer_cast<UiKit::ProgressBar>(GetChild(kBarId))) {
    bar->SetPos(100);
  }
  GetChild(kAmountId)->SetText(L"");
  // Joined before the state is read, so the success flag, path and error are final.
  m_download->Join();
  const InstallerDownload::State state = m_download->GetState();
  const bool cancelled = m_download->IsCancelled();
  std::wstring error = state.error;
  // A cancel wins even if the download had just completed: the file is then dropped and not
  // opened.
  if (!cancelled && state.success) {
    // Handed to the opener, never run from here; an opener that refuses is a failure, not an upgrade.
    if (const DWORD failure = m_launcher.OpenPath(state.path); failure == 0) {
      // Keep must come before the reset, or the destructor would delete the installer that the
      // opener has just been given.
      m_download->Keep();
      m_download.reset();
      EndDialog(UiKit::kResultOk);
      return;
    } else {
      error = ExceptionToUserText(ExSystemErrorMisc(state.path, failure));
    }
  }
  // Done before the error box, so the file is already gone while the box is open, and a late
  // progress message finds no download.
  m_download.reset();  // deletes the partial or refused file
  if (!cancelled) {
    UiKit::MessageBox(GetDesktop(), GetId(), error, GetDesktop().GetResources().ApplicationTitle(),
                      UiKit::kBoxOk | kBoxIconError);
  }
  // Back to the first layout, with m_download null, so that OnOK can start a new attempt.
  ShowDownloadLayout(false);
}

std::intptr_t CHVXDlgUpgradeExists::WindowProc(const UiKit::Message& message) {
  switch (message.message) {
    case kDownloadProgressMessage: OnDownloadProgress(); return 0;
    case kDownloadDoneMessage: OnDownloadDone(); return 0;
    case UiKit::kCommandMessage:
      if (UiKit::CommandId(message.wParam) == kCancelDownloadId) {
        if (m_download) {
          // Only asks the worker to stop. The clean-up and the change of layout are left to
          // OnDownloadDone, which sees the cancel and shows no error.
          m_download->Cancel();
        }
        return 0;
      }
      break;
    case UiKit::kNotifyMessage: {
      const auto& notification = *reinterpret_cast<const UiKit::Notification*>(message.lParam);
      // Both the control and the code are checked before the cast, because only a click of the
      // link text carries a LinkText::Click.
      if (notification.controlId == kLinkId && notification.code == UiKit::kNotifyClick) {
        m_launcher.OpenPage(static_cast<const UiKit::LinkText::Click&>(notification).link.url);
        return 0;
      }
      break;
    }
    // Ends the download when the window is destroyed without OnCancel; the message still goes on
    // to the base class.
    case UiKit::kDestroyMessage: m_download.reset(); break;
    default: break;
  }
  return UiKit::Dialog::WindowProc(message);
}

}  // namespace HVXUi
