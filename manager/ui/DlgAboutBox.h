#pragma once
// The About box (1007): the product's name, version and build date, links to the release notes and to
// support, and "Check for updates". The first press runs the update check (UpdateCheck.h) with the wait
// cursor; when it finds a newer version the button offers "Install <version>", and a press on that ends the
// box and hands the found record on (the caller runs the Upgrade dialog); otherwise the button says "No
// updates found" and is disabled. The button is hidden when updates are disabled.

#include <functional>
#include <memory>
#include <string>

#include "manager/ui/UpdateCheck.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Launcher.h"

namespace HVXUi {

class CDlgAboutBox final : public UiKit::Dialog {
 public:
  static constexpr int kTemplateId = 1007;
  static constexpr int kIconId = 1135;
  static constexpr int kNameId = 1047;
  static constexpr int kVersionId = 12291;
  static constexpr int kBuildDateId = 1017;
  static constexpr int kNotesLinkId = 1055;
  static constexpr int kSupportLinkId = 1054;
  static constexpr int kCheckId = 1072;
  // Settings::LoadUpgradeType's "disabled".
  static constexpr int kUpgradeDisabled = 2;

  struct Setup {
    int upgradeType = 0;  // Settings::LoadUpgradeType
    int channel = kChannelCurrent;
    std::wstring runningVersion;
    // Makes the source of the check when the button is first pressed.
    std::function<std::unique_ptr<ApplicationInformationSource>()> makeSource;
    // After the box ended on "Install": runs the Upgrade dialog for the record.
    std::function<void(const VersionInformation&)> install;
  };

  // `launcher` must outlive the box.
  CDlgAboutBox(UiKit::Launcher& launcher, Setup setup);

 protected:
  bool OnInitDialog() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  void OnCheckForUpdates();

  UiKit::Launcher& m_launcher;
  const Setup m_setup;
  bool m_checked = false;
  bool m_found = false;
  VersionInformation m_record;
};

}  // namespace HVXUi
