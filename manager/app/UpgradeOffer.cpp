#include "manager/app/UpgradeOffer.h"

#include <optional>
#include <stdexcept>

#include "ipc/AppInfo.h"
#include "manager/core/ClientSettings.h"
#include "manager/core/Settings.h"
#include "manager/ui/DlgAboutBox.h"
#include "manager/ui/DlgUpgradeExists.h"
#include "ui/kit/Desktop.h"

namespace HVXUi {

namespace {

constexpr int kUpgradePrompt = 0;

// Runs a dialog modal on the calling thread and takes it away after.
template <class D>
int RunModal(const std::shared_ptr<D>& dialog) {
  int result = UiKit::kResultCancel;
  try {
    result = dialog->DoModal();
  } catch (...) {
    dialog->Destroy();
    throw;
  }
  dialog->Destroy();
  return result;
}

}  // namespace

UpgradeOffer::Sources UpgradeOffer::ForThisInstallation() {
  Sources sources;
  sources.upgradeType = [] { return Settings::Instance()->LoadUpgradeType(); };
  sources.channel = [] { return Settings::Instance()->LoadChannel(); };
  sources.runningVersion = GetVersionText();
  sources.helpAddress = GetHelpUrl();
  sources.makeSource = []() -> std::unique_ptr<ApplicationInformationSource> {
    // The edition's source: the web service, or the sync service for the server edition. An installation
    // without a service address (or settings that do not read) has nothing to ask: no newer version, as
    // for any failure of the check.
    try {
      return MakeApplicationInformationSource();
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  sources.transport = [] {
    HVXClient::Settings settings = BuildClientSettings(false);
    settings.SetRequestLog(nullptr);
    return settings;
  };
  return sources;
}

UpgradeOffer::UpgradeOffer(UiKit::Desktop& desktop, UiKit::Launcher& launcher, Sources sources)
    : m_desktop(desktop), m_launcher(launcher), m_sources(std::move(sources)) {}

bool UpgradeOffer::CheckAtStart(const std::function<void()>& exit) const {
  if (!m_sources.upgradeType || m_sources.upgradeType() != kUpgradePrompt || !m_sources.makeSource) {
    return false;
  }
  VersionInformation found;
  bool newer = false;
  if (const std::unique_ptr<ApplicationInformationSource> source = m_sources.makeSource()) {
    newer = CheckForUpdate(*source, m_sources.channel ? m_sources.channel() : kChannelCurrent, m_sources.runningVersion,
                           found);
  }
  if (!newer || !RunUpgrade(m_sources.helpAddress, found, false)) {
    return false;
  }
  exit();
  return true;
}

void UpgradeOffer::RunAboutBox(const std::function<void()>& exit) const {
  CDlgAboutBox::Setup setup;
  setup.upgradeType = m_sources.upgradeType ? m_sources.upgradeType() : kUpgradePrompt;
  setup.channel = m_sources.channel ? m_sources.channel() : kChannelCurrent;
  setup.runningVersion = m_sources.runningVersion;
  setup.makeSource = m_sources.makeSource;
  // The box ends on Install; the Upgrade dialog runs once it is gone.
  std::optional<VersionInformation> install;
  setup.install = [&install](const VersionInformation& record) { install = record; };
  RunModal(m_desktop.Create<CDlgAboutBox>(nullptr, 0, m_launcher, std::move(setup)));
  if (install && RunUpgrade(install->releaseNotesUrl, *install, true)) {
    exit();
  }
}

bool UpgradeOffer::RunUpgrade(const std::wstring& linkAddress, const VersionInformation& record,
                              bool startAtOnce) const {
  HVXClient::Settings transport = m_sources.transport ? m_sources.transport() : HVXClient::Settings();
  return RunModal(m_desktop.Create<CHVXDlgUpgradeExists>(nullptr, 0, m_launcher, std::move(transport), linkAddress,
                                                         record.installUrl, record.version, startAtOnce)) ==
         UiKit::kResultOk;
}

}  // namespace HVXUi
