/*
 * Fills the three settings pages from one shared settings record and writes them back when a page
 * is applied. OnInitDialog copies the record into the page's members, UpdateData(false) pushes
 * them through DoDataExchange into the controls, and UpdateData(true) pulls them back before a
 * click handler acts on them. OnApply turns the members into record values and saves through
 * SaveShowingErrors, whose result it returns. Check boxes travel as int, 1 meaning checked, and
 * controls are enabled from the members, so these must be current first. The Proxy page also
 * writes to the secret store, and does so before it touches the record.
 */
#include "manager/ui/SettingsSheet.h"

#include <cstdlib>
#include <filesystem>

#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/ServiceAddress.h"
#include "manager/core/ClientSettings.h"
#include "manager/core/Settings.h"
#include "manager/core/SystemProxies.h"
#include "ui/kit/Choosers.h"
#include "ui/kit/Controls.h"
#include "ui/kit/DataExchange.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/Resources.h"
#include "usertext/ExceptionText.h"

namespace HVXUi {

namespace {

enum : unsigned {
  kStrDetectorFolderTitle = 1019,
  kStrAllFiles = 1020,
  kStrUpgradeAutomatic = 1028,
  kStrUpgradeManual = 1029,
  kStrUpgradeDisabled = 1030,
  kStrChannelStable = 1034,
  kStrChannelBeta = 1051,
  kStrOneMinute = 1303,
  kStrFiveMinutes = 1304,
  kStrTenMinutes = 1305,
  kStrDetectorLogWarning = 1316,
};

constexpr unsigned kBoxIconError = 0x10;
constexpr unsigned kBoxSecondButtonDefault = 0x100;
constexpr int kIdYes = 6;

// Said when the proxy password cannot be remembered: the page keeps it in no other place.
constexpr const wchar_t* kNoKeyringText =
    L"The proxy password cannot be remembered: this desktop has no keyring (Secret Service). Choose another "
    L"authentication or start the desktop's keyring, then try again.";

void ShowError(UiKit::Window& owner, const std::wstring& text) {
  UiKit::MessageBox(owner.GetDesktop(), owner.GetId(), text, owner.GetDesktop().GetResources().ApplicationTitle(),
                    UiKit::kBoxOk | kBoxIconError);
}

// Ids the dialog has no control for are skipped, so one list can serve a template that lacks some
// of them.
void EnableControls(UiKit::Window& dialog, std::initializer_list<int> ids, bool enable) {
  for (const int id : ids) {
    if (const std::shared_ptr<UiKit::Window> control = dialog.GetChild(id)) {
      control->Enable(enable);
    }
  }
}

void ShowControls(UiKit::Window& dialog, std::initializer_list<int> ids, bool show) {
  for (const int id : ids) {
    if (const std::shared_ptr<UiKit::Window> control = dialog.GetChild(id)) {
      control->Show(show);
    }
  }
}

// The order of the strings is part of the settings' meaning: the combo's index is what the pages
// exchange and store, or translate to minutes. Reordering a list changes what a stored index
// selects. Clearing first keeps a second fill from doubling the entries.
void FillCombo(UiKit::Window& dialog, int id, std::initializer_list<unsigned> strings) {
  if (auto combo = std::dynamic_pointer_cast<UiKit::ComboBox>(dialog.GetChild(id))) {
    combo->ResetContent();
    for (const unsigned string : strings) {
      combo->AddString(LoadAppString(string));
    }
  }
}

// The notification code shares wParam with the control id, so other notifications of the same
// control must be ruled out before the id is looked at.
bool IsClick(const UiKit::Message& message) {
  return message.message == UiKit::kCommandMessage &&
         UiKit::CommandNotification(message.wParam) == UiKit::kButtonClicked;
}

bool IsServer(const Settings& settings) { return settings.GetEdition() == Settings::Edition::Server; }

// Saves the record; a refused value or a store that failed is shown and keeps the sheet open.
bool SaveShowingErrors(Settings& settings, UiKit::Window& page) {
  // Only the save is covered here: the caller has already loaded the record and put its values on
  // it.
  try {
    settings.Save();
    return true;
  } catch (const ExValueException& e) {
    ShowError(page, e.GetUserText());
  } catch (const std::exception& e) {
    ShowError(page, ExceptionToUserText(e));
  }
  return false;
}

// The numeric rows of the Network page: the setting, its edit, its "Use default" box and the controls that
// are enabled with it.
struct NumericRow {
  // A row's position in the table is also its index in the Network page's m_values, and the loops
  // over the rows rely on that match.
  Settings::Numeric which;
  int edit;
  int useDefault;
  // The list does not own its ids. They stay valid because the table is brace-initialized at
  // namespace scope; a row built inside a function would lose them when it returns.
  std::initializer_list<int> group;
};

const NumericRow kNumericRows[] = {
    {Settings::Numeric::ApiTimeout, 1036, 1099, {1037, 1036, 1038}},
    {Settings::Numeric::ApiLongTimeout, 1039, 1100, {1040, 1039, 1041}},
    {Settings::Numeric::MaxSendSpeed, 1023, 1102, {1031, 1033, 1023, 1029}},
    {Settings::Numeric::MaxReceiveSpeed, 1024, 1103, {1032, 1034, 1024, 1030}},
    {Settings::Numeric::TimeoutTime, 1021, 1104, {1025, 1021, 1027}},
    {Settings::Numeric::TimeoutSpeed, 1022, 1105, {1026, 1022, 1028}},
};
// This count bounds the loops over m_values, which the header fixes at six entries. A seventh row
// here needs a larger array there, or the loops run past its end.
constexpr int kNumericRowCount = static_cast<int>(std::size(kNumericRows));

}  // namespace

SettingsSheetServices ProcessSettingsSheetServices(std::shared_ptr<Common::SecretStore> secrets) {
  SettingsSheetServices services;
  services.settings = Settings::Instance();
  services.secrets = std::move(secrets);
  services.systemProxies = [](const std::string& url) {
    // A lookup without a result becomes an empty list, so the Proxy page has a single "nothing
    // found" case to handle.
    return FindSystemProxies(url).value_or(std::vector<std::string>());
  };
  // The address is asked for when the page needs it, not now, so that an exception surfaces inside
  // the Proxy page's reset, which catches it.
  services.serviceUrl = [] { return GetServiceUrl(); };
  return services;
}

// --- The sheet ---

CDlgSettings::CDlgSettings(std::shared_ptr<const SettingsSheetServices> services, int startPage)
    : UiKit::PropertySheet(LoadAppString(kStrProductName), startPage), m_services(std::move(services)) {}

bool CDlgSettings::OnInitDialog() {
  // The order of these calls gives the page indexes that startPage counts: 0 is General, 1 is
  // Network, 2 is Proxy.
  AddTemplatePage<CPropPageGeneral>(kGeneralPage, m_services);
  AddTemplatePage<CPropPageNetwork>(kNetworkPage, m_services);
  AddTemplatePage<CPropPageProxy>(kProxyPage, m_services);
  const bool focused = UiKit::PropertySheet::OnInitDialog();
  // The pages are saved by OK only.
  if (const std::shared_ptr<UiKit::Window> apply = GetChild(UiKit::kApplyNowId)) {
    apply->Destroy();
  }
  // Replaces the caption that the constructor set for the desktop edition.
  if (IsServer(*m_services->settings)) {
    SetText(LoadAppString(kStrServerProductName));
  }
  SetIcon(GetApplicationIconId());
  return focused;
}

// --- General ---

CPropPageGeneral::CPropPageGeneral(int templateId, std::shared_ptr<const SettingsSheetServices> services)
    : UiKit::PropertyPage(templateId), m_services(std::move(services)) {}

bool CPropPageGeneral::OnInitDialog() {
  Settings& settings = *m_services->settings;
  settings.Load();
  m_server = IsServer(settings);
  m_httpLogPath = settings.GetRequestLogPath();
  // There is no separate on/off setting for a log: an empty path means off. The box is therefore
  // derived from the path here, and OnApply stores an empty path for an unchecked box.
  m_httpLogEnabled = m_httpLogPath.empty() ? 0 : 1;
  m_detectorPath = settings.GetDetectorLogPath();
  m_detectorEnabled = m_detectorPath.empty() ? 0 : 1;
  // The combos are filled before UpdateData(false), since an index can only be selected once its
  // entry exists.
  FillCombo(*this, kUpgradeMode, {kStrUpgradeAutomatic, kStrUpgradeManual, kStrUpgradeDisabled});
  m_upgradeMode = settings.GetUpgradeType();
  FillCombo(*this, kChannel, {kStrChannelStable, kStrChannelBeta});
  m_channel = settings.GetChannel();
  m_showHidden = settings.GetShowHidden() ? 1 : 0;
  if (m_server) {
    ShowControls(*this, {kAutoStart}, false);
    // With the box hidden, the member is held at 0, and OnApply writes false for the server
    // edition whatever the member says.
    m_autoStart = 0;
  } else {
    m_autoStart = settings.LoadAutoStart() ? 1 : 0;
  }
  UpdateData(false);
  UpdateGroups();
  return true;
}

// One table for both directions: UpdateData(false) writes the members to the controls,
// UpdateData(true) reads the controls into the members.
void CPropPageGeneral::DoDataExchange(UiKit::DataExchange& exchange) {
  exchange.Check(kHttpLogEnabled, m_httpLogEnabled);
  exchange.Text(kHttpLogPath, m_httpLogPath);
  exchange.Check(kDetectorEnabled, m_detectorEnabled);
  exchange.Text(kDetectorPath, m_detectorPath);
  exchange.ComboIndex(kUpgradeMode, m_upgradeMode);
  exchange.ComboIndex(kChannel, m_channel);
  exchange.Check(kShowHidden, m_showHidden);
  exchange.Check(kAutoStart, m_autoStart);
}

// Looks at the members, not at the boxes, so a caller has to exchange or set them first.
void CPropPageGeneral::UpdateGroups() {
  EnableControls(*this, {kHttpLogLabel, kHttpLogPath, kHttpLogBrowse}, m_httpLogEnabled == 1);
  EnableControls(*this, {kDetectorLabel, kDetectorPath, kDetectorBrowse}, m_detectorEnabled == 1);
}

void CPropPageGeneral::OnHttpLogEnabled() {
  if (!UpdateData(true)) {
    return;
  }
  UpdateGroups();
  // Checking the box leads straight to the file chooser. Cancelling it leaves the box checked and
  // the path as it was.
  if (m_httpLogEnabled == 1) {
    OnHttpLogBrowse();
  }
}

void CPropPageGeneral::OnHttpLogBrowse() {
  // Reads the whole page first, because the UpdateData(false) at the end rewrites every exchanged
  // control and would otherwise undo edits made since the last exchange.
  if (!UpdateData(true)) {
    return;
  }
  const std::vector<UiKit::FileFilter> filters{{LoadAppString(kStrAllFiles) + L" (*.*)", {L"*.*"}}};
  const std::optional<std::wstring> chosen = UiKit::ChooseSaveFile(GetDesktop(), GetId(), L"", L"", L"", filters);
  if (!chosen) {
    return;
  }
  std::wstring path = *chosen;
  // A name typed without an extension gets the log's. The path is looked at in its bytes: made from the wide
  // text, a path converts by the process's locale, which throws on a name that is not UTF-8 (or on any name
  // beyond ASCII in the "C" locale).
  if (std::filesystem::path(Common::ToFileNameBytes(path)).extension().empty()) {
    // "trace" becomes "trace.log", while "trace.txt" stays. A name that only starts with a dot,
    // such as ".trace", counts as having no extension and becomes ".trace.log".
    path += L".log";
  }
  m_httpLogPath = path;
  UpdateData(false);
}

void CPropPageGeneral::OnDetectorEnabled() {
  if (!UpdateData(true)) {
    return;
  }
  // Switching off needs no question. The path stays in the member and is shown again if the box is
  // checked once more before OK.
  if (m_detectorEnabled != 1) {
    UpdateGroups();
    return;
  }
  // The second button, No, is the default, so pressing Enter without reading does not switch the
  // log on.
  const int answer = UiKit::MessageBox(GetDesktop(), GetId(), LoadAppString(kStrDetectorLogWarning),
                                       GetDesktop().GetResources().ApplicationTitle(),
                                       UiKit::kBoxYesNo | UiKit::kBoxIconExclamation | kBoxSecondButtonDefault);
  if (answer == kIdYes) {
    UpdateGroups();
    OnDetectorBrowse();
  } else {
    // The box is already checked on screen, so the refusal has to be written back to it. The group
    // needs no update: it was not enabled before the question.
    m_detectorEnabled = 0;
    UpdateData(false);
  }
}

void CPropPageGeneral::OnDetectorBrowse() {
  if (!UpdateData(true)) {
    return;
  }
  const std::optional<std::wstring> chosen =
      UiKit::ChooseFolder(GetDesktop(), GetId(), LoadAppString(kStrDetectorFolderTitle), m_detectorPath);
  if (chosen) {
    m_detectorPath = *chosen;
    UpdateData(false);
  }
}

std::intptr_t CPropPageGeneral::WindowProc(const UiKit::Message& message) {
  if (IsClick(message)) {
    switch (UiKit::CommandId(message.wParam)) {
      case kHttpLogEnabled: OnHttpLogEnabled(); return 0;
      case kHttpLogBrowse: OnHttpLogBrowse(); return 0;
      case kDetectorEnabled: OnDetectorEnabled(); return 0;
      case kDetectorBrowse: OnDetectorBrowse(); return 0;
      default: break;
    }
  }
  return UiKit::PropertyPage::WindowProc(message);
}

// The record is loaded again before the fields go on it, so settings this page does not show keep
// their stored values instead of those from when the page opened.
bool CPropPageGeneral::OnApply() {
  Settings& settings = *m_services->settings;
  settings.Load();
  settings.SetRequestLogPath(m_httpLogEnabled == 1 ? m_httpLogPath : L"");
  settings.SetDetectorLogPath(m_detectorEnabled == 1 ? m_detectorPath : L"");
  // A negative index means that no entry is selected; a fixed choice is stored in its place, here
  // and for the channel.
  settings.SetUpgradeType(m_upgradeMode < 0 ? Settings::UpgradePrompt : m_upgradeMode);
  settings.SetChannel(m_channel < 0 ? Settings::ChannelCurrentVersion : m_channel);
  settings.SetShowHidden(m_showHidden == 1);
  settings.SetAutoStart(!m_server && m_autoStart == 1);
  return SaveShowingErrors(settings, *this);
}

// --- Network ---

CPropPageNetwork::CPropPageNetwork(int templateId, std::shared_ptr<const SettingsSheetServices> services)
    : UiKit::PropertyPage(templateId), m_services(std::move(services)) {}

// Must agree with the order in which OnInitDialog fills the combo. A stored value other than 1 or
// 10 shows as five minutes: 7 gives index 1, which IntervalMinutes turns into 5 if the page is
// applied without "Use default".
int CPropPageNetwork::IntervalIndex(int minutes) {
  switch (minutes) {
    case 1: return 0;
    case 10: return 2;
    default: return 1;
  }
}

// The inverse of IntervalIndex for the three entries, so 10 goes to index 2 and back to 10. An
// index of -1, no selection, gives 5.
int CPropPageNetwork::IntervalMinutes(int index) {
  switch (index) {
    case 0: return 1;
    case 2: return 10;
    default: return 5;
  }
}

bool CPropPageNetwork::OnInitDialog() {
  Settings& settings = *m_services->settings;
  settings.Load();
  m_server = IsServer(settings);
  FillCombo(*this, kInterval, {kStrOneMinute, kStrFiveMinutes, kStrTenMinutes});
  for (int row = 0; row < kNumericRowCount; ++row) {
    const SettingValue loaded = settings.GetValue(kNumericRows[row].which);
    // The default is kept beside the value so that the row can return to it without asking the
    // record again.
    m_values[row] = {loaded.value, loaded.isDefault ? 1 : 0, loaded.defaultValue};
  }
  const SettingValue interval = settings.GetValue(Settings::Numeric::SyncInternal);
  m_interval = IntervalIndex(interval.value);
  m_intervalDefault = interval.isDefault ? 1 : 0;
  m_intervalDefaultMinutes = interval.defaultValue;
  UpdateData(false);
  for (int row = 0; row < kNumericRowCount; ++row) {
    UpdateRow(row);
  }
  UpdateInterval();
  // The controls are hidden only after they are filled. The interval members stay valid, and
  // OnApply still writes them.
  if (m_server) {
    ShowControls(*this, {kIntervalLabel, kInterval, kIntervalDefault}, false);
  }
  return true;
}

void CPropPageNetwork::DoDataExchange(UiKit::DataExchange& exchange) {
  for (int row = 0; row < kNumericRowCount; ++row) {
    exchange.Integer(kNumericRows[row].edit, m_values[row].value);
    exchange.Check(kNumericRows[row].useDefault, m_values[row].useDefault);
  }
  exchange.ComboIndex(kInterval, m_interval);
  exchange.Check(kIntervalDefault, m_intervalDefault);
}

void CPropPageNetwork::UpdateRow(int row) {
  Value& value = m_values[row];
  const bool byDefault = value.useDefault == 1;
  if (byDefault) {
    // The typed number is overwritten, not set aside. With a default of 30 and 90 typed, checking
    // the box shows 30, and unchecking it leaves 30 there to edit.
    value.value = value.defaultValue;
    if (const std::shared_ptr<UiKit::Window> edit = GetChild(kNumericRows[row].edit)) {
      edit->SetText(std::to_wstring(value.value));
    }
  }
  EnableControls(*this, kNumericRows[row].group, !byDefault);
}

void CPropPageNetwork::UpdateInterval() {
  const bool byDefault = m_intervalDefault == 1;
  if (byDefault) {
    // The default goes through the same mapping as a stored value, so one that the combo does not
    // offer is shown as five minutes.
    m_interval = IntervalIndex(m_intervalDefaultMinutes);
    if (auto combo = std::dynamic_pointer_cast<UiKit::ComboBox>(GetChild(kInterval))) {
      combo->SetCurSel(m_interval);
    }
  }
  EnableControls(*this, {kIntervalLabel, kInterval}, !byDefault);
}

std::intptr_t CPropPageNetwork::WindowProc(const UiKit::Message& message) {
  if (IsClick(message)) {
    const int id = UiKit::CommandId(message.wParam);
    if (id == kResetToDefaults) {
      // The controls are not read first: each row and the interval take their defaults, so
      // whatever was typed is dropped, even text that would not convert.
      for (Value& value : m_values) {
        value.useDefault = 1;
      }
      m_intervalDefault = 1;
      for (int row = 0; row < kNumericRowCount; ++row) {
        UpdateRow(row);
      }
      UpdateInterval();
      // UpdateRow and UpdateInterval write the edits and the combo but not the "Use default"
      // boxes; this exchange checks those.
      UpdateData(false);
      return 0;
    }
    if (id == kIntervalDefault) {
      if (UpdateData(true)) {
        UpdateInterval();
      }
      return 0;
    }
    for (int row = 0; row < kNumericRowCount; ++row) {
      if (id == kNumericRows[row].useDefault) {
        // If the exchange fails, the row keeps its state and the click still counts as handled.
        if (UpdateData(true)) {
          UpdateRow(row);
        }
        return 0;
      }
    }
  }
  return UiKit::PropertyPage::WindowProc(message);
}

bool CPropPageNetwork::OnApply() {
  Settings& settings = *m_services->settings;
  settings.Load();
  for (int row = 0; row < kNumericRowCount; ++row) {
    // A default is stored as such rather than as its current number, so the row opens with "Use
    // default" checked next time.
    if (m_values[row].useDefault == 1) {
      settings.SetValueToDefault(kNumericRows[row].which);
    } else {
      settings.SetValue(kNumericRows[row].which, m_values[row].value);
    }
  }
  if (m_intervalDefault == 1) {
    settings.SetValueToDefault(Settings::Numeric::SyncInternal);
  } else {
    settings.SetValue(Settings::Numeric::SyncInternal, IntervalMinutes(m_interval));
  }
  return SaveShowingErrors(settings, *this);
}

// --- Proxy ---

CPropPageProxy::CPropPageProxy(int templateId, std::shared_ptr<const SettingsSheetServices> services)
    : UiKit::PropertyPage(templateId), m_services(std::move(services)) {}

bool CPropPageProxy::OnInitDialog() {
  Settings& settings = *m_services->settings;
  settings.Load();
  m_server = IsServer(settings);
  if (m_server) {
    EnableControls(*this, {kSystemProxy}, false);
    // The choice is forced, not read, and the disabled system button keeps it from being changed
    // by a click.
    m_manual = 1;
  } else {
    m_manual = settings.GetManualProxy() ? 1 : 0;
  }
  m_host = settings.GetProxyHost();
  // Negative ports are raised to 0 before the cast, which would otherwise turn -1 into 4294967295.
  m_port = static_cast<unsigned>(std::max(0, settings.GetProxyPort()));
  m_mode = settings.GetProxyAuthMode();
  m_userName = settings.GetProxyUserName();
  // Remembered so that RememberPassword can find the secret kept under the old name after the user
  // has typed another.
  m_loadedUserName = m_userName;
  // A password an older version left in the settings store counts until the next save moves it.
  m_password = settings.GetProxyPassword();
  // The secret store is asked only when the record holds no password, and under the name just
  // loaded. Without a store or an entry the field stays empty.
  if (m_password.empty() && m_services->secrets) {
    m_password = m_services->secrets->Lookup(ProxySecretName(m_userName)).value_or(L"");
  }
  UpdateData(false);
  UpdateGroups();
  return true;
}

void CPropPageProxy::DoDataExchange(UiKit::DataExchange& exchange) {
  // The index counts within the group that starts at the system button: 0 is the system's proxy, 1
  // the manual one.
  exchange.Radio(kSystemProxy, m_manual);
  exchange.Text(kHost, m_host);
  exchange.Unsigned(kPort, m_port);
  exchange.Radio(kFirstMode, m_mode);
  exchange.Text(kUserName, m_userName);
  exchange.Text(kPassword, m_password);
}

void CPropPageProxy::UpdateGroups() {
  EnableControls(*this, {kHost, 1079, kPort, 1080}, m_manual == 1);
  // Mode 3 is the one that takes a name and password; RememberPassword tests for the same number,
  // so the two must change together.
  EnableControls(*this, {kUserName, 1114, kPassword, 1115}, m_mode == 3);
}

void CPropPageProxy::OnResetToDefaults() {
  m_mode = 0;
  m_userName.clear();
  m_password.clear();
  // The server edition stays on its manual proxy and keeps its host unless a system proxy is found
  // below.
  if (!m_server) {
    m_manual = 0;
    m_host.clear();
  }
  // The system's proxy for the service is shown as the proxy to use; without one nothing changes.
  try {
    const std::vector<std::string> proxies = m_services->systemProxies(Common::ToUtf8(m_services->serviceUrl()));
    if (!proxies.empty()) {
      const std::string& first = proxies.front();
      // Only the first proxy is used, split at its first colon: "proxy:8080" gives the host
      // "proxy" and port 8080. An entry without a colon is ignored, and a port that does not start
      // with a number becomes 0.
      const std::string::size_type colon = first.find(':');
      if (colon != std::string::npos) {
        m_host = Common::FromUtf8(first.substr(0, colon));
        m_port = static_cast<unsigned>(std::max(0, std::atoi(first.c_str() + colon + 1)));
      }
    }
  } catch (const std::exception&) {
    // No system proxy to show.
  }
  // Runs after a failed lookup too, so the cleared fields reach the controls in any case.
  UpdateData(false);
  UpdateGroups();
}

std::intptr_t CPropPageProxy::WindowProc(const UiKit::Message& message) {
  if (IsClick(message)) {
    const int id = UiKit::CommandId(message.wParam);
    if (id == kResetToDefaults) {
      OnResetToDefaults();
      return 0;
    }
    // These buttons decide which groups are enabled, so the new choice is read before the groups
    // are updated.
    if (id == kSystemProxy || id == kManualProxy || (id >= 1110 && id <= 1113)) {
      if (UpdateData(true)) {
        UpdateGroups();
      }
      return 0;
    }
  }
  return UiKit::PropertyPage::WindowProc(message);
}

bool CPropPageProxy::RememberPassword(int mode) {
  Common::SecretStore* secrets = m_services->secrets.get();
  const bool keep = mode == 3 && !m_password.empty();
  // Storing comes first, and a failure returns before anything is forgotten, so the old secret
  // survives. With nothing to keep, a missing store is no failure.
  if (keep && (secrets == nullptr || !secrets->Store(ProxySecretName(m_userName), m_password))) {
    return false;
  }
  if (secrets != nullptr) {
    // The credentials are remembered only while they are used, under the name they are used with.
    if (!keep) {
      secrets->Forget(ProxySecretName(m_userName));
    }
    // Going from user "old" to "new" in mode 3 stores under "new" and forgets "old". With the name
    // unchanged nothing may be forgotten, since that would erase the password just stored. In the
    // other modes, or with an empty password, both names are forgotten.
    if (!keep || m_loadedUserName != m_userName) {
      secrets->Forget(ProxySecretName(m_loadedUserName));
    }
  }
  return true;
}

bool CPropPageProxy::OnApply() {
  // A mode outside 0 to 3, such as -1 for no selection, is stored as 0, and RememberPassword then
  // treats the credentials as unused.
  const int mode = m_mode >= 0 && m_mode <= 3 ? m_mode : 0;
  // The password must be in the secret store before the record's copy is blanked below; in the
  // other order a failed store would lose it.
  if (!RememberPassword(mode)) {
    ShowError(*this, kNoKeyringText);
    return false;
  }
  Settings& settings = *m_services->settings;
  settings.Load();
  settings.SetManualProxy(m_server || m_manual == 1);
  settings.SetProxyHost(m_host);
  settings.SetProxyPort(static_cast<int>(m_port));
  settings.SetProxyAuthMode(mode);
  settings.SetProxyUserName(m_userName);
  settings.SetProxyPassword(L"");
  if (!SaveShowingErrors(settings, *this)) {
    return false;
  }
  // Moves on only after a successful save, so a later apply compares against the name last saved.
  m_loadedUserName = m_userName;
  return true;
}

}  // namespace HVXUi
