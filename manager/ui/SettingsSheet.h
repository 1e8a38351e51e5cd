#pragma once
// The manager's settings sheet: the pages General (template 1110), Network (107) and Proxy (1091) over the
// manager's settings record.
//
// Each page reads the record afresh from the settings store when it opens, and again when OK applies it,
// then puts its own fields on top and saves the whole record: a page that was never opened writes nothing,
// and what another page or program saved meanwhile stays. Cancel writes nothing. A value the record refuses
// or a store that cannot be written is shown, and the sheet stays open with the page's values.
//
// The proxy password is kept with the remembered secrets (ProxySecretName of the proxy user), never in the
// settings store; a password an older version left there is moved on the next save.
//
// The server edition (the record's edition) has no start-up shortcut and no sync interval of its own, and
// always uses a manual proxy.
//
// The sheet and its pages run on the calling user-interface thread, modal.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/SecretStore.h"
#include "ui/kit/PropertySheet.h"

class Settings;

namespace HVXUi {

// What the pages work on.
struct SettingsSheetServices {
  // The record the pages edit (Settings::Instance in the manager).
  std::shared_ptr<Settings> settings;
  // Where the proxy password is remembered.
  std::shared_ptr<Common::SecretStore> secrets;
  // The system's proxies for a URL (UTF-8), "host:port" each; may throw.
  std::function<std::vector<std::string>(const std::string& url)> systemProxies;
  // The address of the service; may throw.
  std::function<std::wstring()> serviceUrl;
};

// The manager's services: the process's record, the system proxy lookup and the installed service address.
SettingsSheetServices ProcessSettingsSheetServices(std::shared_ptr<Common::SecretStore> secrets);

class CDlgSettings final : public UiKit::PropertySheet {
 public:
  static constexpr int kGeneralPage = 1110;
  static constexpr int kNetworkPage = 107;
  static constexpr int kProxyPage = 1091;

  // Made with Desktop::Create; `services` must hold a record. `startPage`: the index of the page it opens on.
  explicit CDlgSettings(std::shared_ptr<const SettingsSheetServices> services, int startPage = 0);

 protected:
  // Adds the pages and takes the edition's caption and icon; the sheet has no Apply button.
  bool OnInitDialog() override;

 private:
  const std::shared_ptr<const SettingsSheetServices> m_services;
};

// Page "General": hidden entries, starting at login, automatic updates and the two diagnostic logs.
class CPropPageGeneral final : public UiKit::PropertyPage {
 public:
  static constexpr int kShowHidden = 1128;
  static constexpr int kAutoStart = 1052;
  static constexpr int kUpgradeMode = 1126;
  static constexpr int kChannel = 1127;
  static constexpr int kHttpLogLabel = 1131;
  static constexpr int kHttpLogPath = 1120;
  static constexpr int kHttpLogBrowse = 1121;
  static constexpr int kHttpLogEnabled = 1122;
  static constexpr int kDetectorLabel = 1132;
  static constexpr int kDetectorPath = 1123;
  static constexpr int kDetectorBrowse = 1124;
  static constexpr int kDetectorEnabled = 1125;

  CPropPageGeneral(int templateId, std::shared_ptr<const SettingsSheetServices> services);

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(UiKit::DataExchange& exchange) override;
  bool OnApply() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  void OnHttpLogEnabled();
  void OnHttpLogBrowse();
  void OnDetectorEnabled();
  void OnDetectorBrowse();
  void UpdateGroups();

  const std::shared_ptr<const SettingsSheetServices> m_services;
  bool m_server = false;
  int m_httpLogEnabled = 0;
  std::wstring m_httpLogPath;
  int m_detectorEnabled = 0;
  std::wstring m_detectorPath;
  int m_upgradeMode = 0;
  int m_channel = 0;
  int m_showHidden = 0;
  int m_autoStart = 0;
};

// Page "Network": time-outs, the sync interval and the transfer speed limits, each with "Use default".
class CPropPageNetwork final : public UiKit::PropertyPage {
 public:
  static constexpr int kInterval = 1081;
  static constexpr int kIntervalLabel = 1043;
  static constexpr int kIntervalDefault = 1101;
  static constexpr int kResetToDefaults = 1035;

  CPropPageNetwork(int templateId, std::shared_ptr<const SettingsSheetServices> services);

  // The combo's index for a stored interval in minutes, and the minutes an index stores.
  static int IntervalIndex(int minutes);
  static int IntervalMinutes(int index);

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(UiKit::DataExchange& exchange) override;
  bool OnApply() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  // One numeric setting as the page holds it, in the order of the page's rows: ApiTimeout, ApiLongTimeout,
  // MaxSendSpeed, MaxReceiveSpeed, TimeoutTime, TimeoutSpeed.
  struct Value {
    int value = 0;
    int useDefault = 0;
    int defaultValue = 0;
  };

  // Shows the row's default and disables it while "Use default" is checked, else enables it.
  void UpdateRow(int row);
  void UpdateInterval();

  const std::shared_ptr<const SettingsSheetServices> m_services;
  bool m_server = false;
  Value m_values[6];
  int m_interval = 1;
  int m_intervalDefault = 0;
  int m_intervalDefaultMinutes = 5;
};

// Page "Proxy": the system's or a manual proxy, and how to authenticate to it.
class CPropPageProxy final : public UiKit::PropertyPage {
 public:
  static constexpr int kSystemProxy = 1077;
  static constexpr int kManualProxy = 1078;
  static constexpr int kHost = 1070;
  static constexpr int kPort = 1071;
  static constexpr int kFirstMode = 1111;
  static constexpr int kUserName = 1073;
  static constexpr int kPassword = 1074;
  static constexpr int kResetToDefaults = 1072;

  CPropPageProxy(int templateId, std::shared_ptr<const SettingsSheetServices> services);

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(UiKit::DataExchange& exchange) override;
  bool OnApply() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  void OnResetToDefaults();
  void UpdateGroups();
  // Keeps the password under the user's name and forgets the one of the name loaded; false when the
  // remembered secrets cannot take it.
  bool RememberPassword(int mode);

  const std::shared_ptr<const SettingsSheetServices> m_services;
  bool m_server = false;
  int m_manual = 0;
  std::wstring m_host;
  unsigned m_port = 0;
  int m_mode = 0;
  std::wstring m_userName;
  std::wstring m_password;
  std::wstring m_loadedUserName;
};

}  // namespace HVXUi
