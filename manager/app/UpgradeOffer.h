#pragma once
// The program's offers of a newer version: the update check when the main window starts and the About
// box of the tray menu. Either ends in the Upgrade dialog when a newer version is found (the start-up's
// check only when the settings say "prompt"); when the person downloaded and started its installer, the
// manager ends as the tray's Exit ends it.
//
// Every call runs on the user-interface thread that shows the windows.

#include <functional>
#include <memory>
#include <string>

#include "manager/ui/UpdateCheck.h"
#include "ui/kit/Launcher.h"
#include "webapi/transport/Settings.h"

namespace UiKit {
class Desktop;
}

namespace HVXUi {

class UpgradeOffer {
 public:
  struct Sources {
    std::function<int()> upgradeType;  // Settings::LoadUpgradeType: 0 "prompt", 1 "manual", 2 "disabled"
    std::function<int()> channel;      // Settings::LoadChannel
    std::wstring runningVersion;
    std::wstring helpAddress;  // the start-up's Upgrade dialog links to it
    // Where the check reads the released versions, made for each check.
    std::function<std::unique_ptr<ApplicationInformationSource>()> makeSource;
    // The installer download's transport settings.
    std::function<HVXClient::Settings()> transport;
  };

  // The sources of this installation: its settings, version, service and transport.
  static Sources ForThisInstallation();

  // The desktop and the launcher must outlive the offer.
  UpgradeOffer(UiKit::Desktop& desktop, UiKit::Launcher& launcher, Sources sources);

  // The start-up's check; `exit` ends the manager. True when the person installed the newer version.
  bool CheckAtStart(const std::function<void()>& exit) const;
  // The About box; its Install runs the Upgrade dialog at once, and `exit` ends the manager after it.
  void RunAboutBox(const std::function<void()>& exit) const;

 private:
  // The Upgrade dialog; true when the installer was started.
  bool RunUpgrade(const std::wstring& linkAddress, const VersionInformation& record, bool startAtOnce) const;

  UiKit::Desktop& m_desktop;
  UiKit::Launcher& m_launcher;
  const Sources m_sources;
};

}  // namespace HVXUi
