#pragma once
// The Upgrade dialog (1087): offers a newer release, downloads its installer with progress and Cancel
// (InstallerDownload.h), hands the installer to the desktop's opener and ends with kResultOk, after which
// the caller ends the manager. A failed download is told once and the offer comes back; a cancelled one
// comes back without a word. Either way the partial file is gone.
//
// Closing the dialog while the download runs (Escape, the close box) cancels it, waits for the worker and
// deletes what it wrote before the dialog ends with kResultCancel.

#include <memory>
#include <string>

#include "manager/ui/InstallerDownload.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Launcher.h"
#include "webapi/transport/Settings.h"

namespace HVXUi {

class CHVXDlgUpgradeExists final : public UiKit::Dialog {
 public:
  static constexpr int kTemplateId = 1087;
  static constexpr int kIconId = 1135;
  static constexpr int kMessageId = 1119;
  static constexpr int kCurrentVersionId = 1064;
  static constexpr int kNewVersionId = 1065;
  static constexpr int kLinkId = 1067;
  static constexpr int kBarId = 1059;
  static constexpr int kAmountId = 1073;
  static constexpr int kUpgradeId = 1;
  static constexpr int kContinueId = 2;
  static constexpr int kCancelDownloadId = 7;
  static constexpr unsigned kDownloadProgressMessage = 32785;
  static constexpr unsigned kDownloadDoneMessage = 32786;

  // `launcher` must outlive the dialog; `transport`: the download's transport settings (the CA it trusts).
  CHVXDlgUpgradeExists(UiKit::Launcher& launcher, HVXClient::Settings transport, std::wstring linkAddress,
                       std::wstring installerAddress, std::wstring newVersion, bool startAtOnce);
  ~CHVXDlgUpgradeExists() override;

  // Whether a download runs. The dialog's thread.
  bool IsDownloading() const { return m_download != nullptr; }

 protected:
  bool OnInitDialog() override;
  // Upgrade: starts the download.
  void OnOK() override;
  // Continue without upgrading, Escape and the close box; a running download is cancelled and removed.
  void OnCancel() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  void StartDownload();
  void ShowDownloadLayout(bool downloading);
  void OnDownloadProgress();
  void OnDownloadDone();

  UiKit::Launcher& m_launcher;
  const HVXClient::Settings m_transport;
  const std::wstring m_linkAddress;
  const std::wstring m_installerAddress;
  const std::wstring m_newVersion;
  const bool m_startAtOnce;
  std::unique_ptr<InstallerDownload> m_download;
  int m_lastPercentage = -1;
  std::int64_t m_lastAmount = -1;
};

}  // namespace HVXUi
