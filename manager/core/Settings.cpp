/*
 * Moves the settings between an in-memory record and the settings store, with a shortcut file
 * standing in for one stored flag. Load builds a fresh record from the store and swaps it in, Save
 * writes a copy of the record, and the getters and setters touch the record alone. m_storeMutex is
 * held across a whole store operation, m_mutex just while the record is copied or changed, so a
 * getter does not wait for the store. Where both are needed, m_storeMutex is taken first; the
 * reverse order could deadlock. The edition decides whether the manual proxy is forced and whether
 * the shortcut is used.
 */
#include "manager/core/Settings.h"

#include <iterator>
#include <string_view>

#include "common/File.h"
#include "common/FileUtils.h"
#include "common/Singleton.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryValues.h"
#include "platform/CaseFold.h"
#include "platform/KnownFolders.h"
#include "platform/Registry.h"
#include "platform/ShellLink.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace {

using RegistryValues::DwordValue;
using RegistryValues::StringValue;

// The shortcut's name in the Startup folder: the program's own name.
constexpr wchar_t kShortcutName[] = L"hvxmanager";

// An int, so that WriteNumeric's range check compares signed with signed and sees -1 as below
// zero.
constexpr int kNumericMax = static_cast<int>(RegistryValues::kNetworkValueMax);

constexpr const wchar_t* kYes = L"yes";
constexpr const wchar_t* kNo = L"no";
// The default choices have no constant here: their texts are the default values in RegistryValues.
constexpr const wchar_t* kUpgradeManual = L"manual";
constexpr const wchar_t* kUpgradeDisabled = L"disabled";
constexpr const wchar_t* kChannelDeveloper = L"developerversion";

bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
  const std::wstring other(b);
  return Platform::CompareNoCase(a.data(), a.size(), other.data(), other.size()) == 0;
}

// Settings::Numeric indexes the store's table of the seven numbers.
static_assert(std::size(RegistryValues::kNetworkValues) == 7);
// The names at 0, 2 and 6 are checked against the enum's order, so a table whose entries shift
// there stops the build. Entries 1, 3, 4 and 5 rest on the enum and the table being edited
// together.
static_assert(std::wstring_view(RegistryValues::kNetworkValues[0].name) == L"ApiTimeout");
static_assert(std::wstring_view(RegistryValues::kNetworkValues[2].name) == L"SyncInternal");
static_assert(std::wstring_view(RegistryValues::kNetworkValues[6].name) == L"TimeoutSpeed");

const DwordValue& StoredNumeric(Settings::Numeric which) {
  return RegistryValues::kNetworkValues[static_cast<int>(which)];
}

std::wstring ReadText(IRegistryAccessor& registry, const StringValue& value) {
  return registry.ReadUserString(value.name, value.defaultValue);
}

// A text that is neither of the two known ones counts as the prompt, so an unknown word in the
// store never fails a load: "Manual" gives UpgradeManual, "later" gives UpgradePrompt.
int ReadUpgradeType(IRegistryAccessor& registry) {
  const std::wstring text = ReadText(registry, RegistryValues::kUpgradeType);
  if (EqualNoCase(text, kUpgradeManual)) return Settings::UpgradeManual;
  if (EqualNoCase(text, kUpgradeDisabled)) return Settings::UpgradeDisabled;
  return Settings::UpgradePrompt;
}

// The inverse of ReadUpgradeType. A number outside the enum, say 7, is stored as the default text
// instead of being refused.
const wchar_t* UpgradeTypeText(int type) {
  switch (type) {
    case Settings::UpgradeManual: return kUpgradeManual;
    case Settings::UpgradeDisabled: return kUpgradeDisabled;
    default: return RegistryValues::kUpgradeType.defaultValue;
  }
}

int ReadChannel(IRegistryAccessor& registry) {
  return EqualNoCase(ReadText(registry, RegistryValues::kChannel), kChannelDeveloper)
             ? Settings::ChannelDeveloperVersion
             : Settings::ChannelCurrentVersion;
}

}  // namespace

std::shared_ptr<Settings> Settings::Instance() { return SingletonAutoCreate<Settings>::instance(); }

Settings::Settings()
    : Settings(CRegistryAccessor::instance(), IsQuillonEdition() ? Edition::Server : Edition::Desktop) {}

Settings::Settings(std::shared_ptr<IRegistryAccessor> registry, Edition edition)
    : m_registry(std::move(registry)), m_edition(edition) {
  // Fills in the defaults alone, so that SetValueToDefault works before a load. The values stay
  // -1, and a Save of a record neither loaded nor set therefore stops at the first number, before
  // anything is written.
  for (int i = 0; i < kNumericCount; ++i) {
    m_record.numbers[i].defaultValue = static_cast<int>(RegistryValues::kNetworkValues[i].defaultValue);
  }
  m_record.manualProxy = m_edition == Edition::Server;
}

// ---------------------------------------------------------------------------------------------------
// Load and Save

void Settings::Load() {
  std::lock_guard store(m_storeMutex);
  // Reads into a local record without m_mutex: getters keep answering from the old record
  // meanwhile, and if the read throws, the old record stays whole.
  Record loaded = ReadStore();
  std::lock_guard lock(m_mutex);
  // ReadStore reports false for the server edition, which has no shortcut to look at; the flag set
  // in memory is kept instead of being lost at each load.
  if (m_edition == Edition::Server) loaded.autoStart = m_record.autoStart;
  m_record = std::move(loaded);
}

void Settings::Save() {
  std::lock_guard store(m_storeMutex);
  Record record;
  {
    std::lock_guard lock(m_mutex);
    // The copy fixes what this Save writes. A setter called while the store is being written
    // changes the record only and waits for the next Save.
    record = m_record;
  }
  WriteStore(record);
}

Settings::Record Settings::ReadStore() {
  // Must come before the numbers are read: a pending reset deletes them, and the loop below then
  // finds the defaults.
  RegistryValues::ApplyResetNetworkSettings(*m_registry);
  Record record;
  for (int i = 0; i < kNumericCount; ++i) {
    record.numbers[i] = ReadNumeric(static_cast<Numeric>(i));
  }

  if (m_edition == Edition::Server) {
    record.manualProxy = true;
  } else {
    // Starts as a number other than 0 because the result of the read is not looked at: only a
    // stored 0 chooses the manual proxy, and a missing value must not pass for one.
    DWORD proxySystem = static_cast<DWORD>(-1);
    m_registry->TryReadUserDword(RegistryValues::kProxySystem.name, proxySystem);
    record.manualProxy = proxySystem == 0;
  }
  record.proxyHost = ReadText(*m_registry, RegistryValues::kProxyHost);
  record.proxyPort = static_cast<int>(m_registry->ReadUserDword(RegistryValues::kProxyPort.name, 0));

  const int authMode =
      static_cast<int>(m_registry->ReadUserDword(RegistryValues::kProxyAuthMode.name, static_cast<DWORD>(-1)));
  // A missing mode arrives as 0xFFFFFFFF, which is -1 as an int and becomes 0; a stored 7 becomes
  // 0 as well, while 3 stays 3. The lower bound is needed because large stored numbers turn
  // negative in the cast.
  record.proxyAuthMode = authMode < 0 || authMode > 3 ? 0 : authMode;
  record.proxyUserName = ReadText(*m_registry, RegistryValues::kProxyUserName);
  record.proxyPassword = ReadText(*m_registry, RegistryValues::kProxyPassword);

  record.requestLogPath = ReadText(*m_registry, RegistryValues::kRequestLogPath);
  record.detectorLogPath = ReadText(*m_registry, RegistryValues::kDetectorLogPath);
  record.showHidden = EqualNoCase(ReadText(*m_registry, RegistryValues::kShowHidden), kYes);
  record.autoStart = m_edition == Edition::Desktop && ShortcutExists();
  record.upgradeType = ReadUpgradeType(*m_registry);
  record.channel = ReadChannel(*m_registry);
  return record;
}

void Settings::WriteStore(const Record& record) {
  // The numbers go first and are the only values checked for their range. When the third is
  // refused, the first two are already written, and the proxy, the log paths and the shortcut are
  // still as they were.
  for (int i = 0; i < kNumericCount; ++i) {
    WriteNumeric(static_cast<Numeric>(i), record.numbers[i]);
  }

  m_registry->WriteUserDword(RegistryValues::kProxySystem.name, record.manualProxy ? 0 : 1);
  if (record.manualProxy) {
    m_registry->WriteUserString(RegistryValues::kProxyHost.name, record.proxyHost);
    m_registry->WriteUserDword(RegistryValues::kProxyPort.name, static_cast<DWORD>(record.proxyPort));
  } else {
    // Choosing the system's proxy drops the stored host and port. The record in memory keeps them
    // until the next Load, so switching back before that and saving restores them.
    m_registry->TryDeleteUserValue(RegistryValues::kProxyHost.name);
    m_registry->TryDeleteUserValue(RegistryValues::kProxyPort.name);
  }

  m_registry->WriteUserDword(RegistryValues::kProxyAuthMode.name, static_cast<DWORD>(record.proxyAuthMode));
  if (record.proxyAuthMode == 3) {
    m_registry->WriteUserString(RegistryValues::kProxyUserName.name, record.proxyUserName);
    // The settings sheet keeps the password with the remembered secrets and leaves it empty here.
    if (record.proxyPassword.empty()) {
      m_registry->TryDeleteUserValue(RegistryValues::kProxyPassword.name);
    } else {
      m_registry->WriteUserString(RegistryValues::kProxyPassword.name, record.proxyPassword);
    }
  } else {
    // The credentials are kept only while they are used.
    m_registry->TryDeleteUserValue(RegistryValues::kProxyUserName.name);
    m_registry->TryDeleteUserValue(RegistryValues::kProxyPassword.name);
  }

  // Both log paths follow one rule: an empty path removes the stored value, so "no log" is a
  // missing value and not an empty text. The pairs hold pointers, so neither path is copied.
  for (const auto& [value, path] : {std::pair{&RegistryValues::kRequestLogPath, &record.requestLogPath},
                                    std::pair{&RegistryValues::kDetectorLogPath, &record.detectorLogPath}}) {
    if (path->empty()) {
      m_registry->DeleteUserValue(value->name);
    } else {
      m_registry->WriteUserString(value->name, *path);
    }
  }

  m_registry->WriteUserString(RegistryValues::kShowHidden.name, record.showHidden ? kYes : kNo);
  // A failure to make the shortcut leaves Save here: the values above are stored by then, the
  // upgrade type and the channel are not.
  if (m_edition == Edition::Desktop) WriteShortcut(record.autoStart);
  m_registry->WriteUserString(RegistryValues::kUpgradeType.name, UpgradeTypeText(record.upgradeType));
  m_registry->WriteUserString(RegistryValues::kChannel.name, record.channel == ChannelDeveloperVersion
                                                                 ? kChannelDeveloper
                                                                 : RegistryValues::kChannel.defaultValue);
}

// isDefault tells a missing value from a stored one that equals the default: with no "ApiTimeout"
// the result is 28800 and isDefault true, with a stored 28800 it is 28800 and false. The range is
// not checked here but in WriteNumeric.
SettingValue Settings::ReadNumeric(Numeric which) {
  const DwordValue& stored = StoredNumeric(which);
  SettingValue value;
  value.defaultValue = static_cast<int>(stored.defaultValue);
  DWORD number = 0;
  if (m_registry->TryReadUserDword(stored.name, number)) {
    value.Set(static_cast<int>(number));
  } else {
    value.SetToDefault();
  }
  return value;
}

void Settings::WriteNumeric(Numeric which, const SettingValue& value) {
  const DwordValue& stored = StoredNumeric(which);
  // Checked before the default is considered, so a number still at its unloaded -1 is refused and
  // neither written nor deleted.
  if (value.value < 0 || value.value > kNumericMax) {
    throw ExValueException(LoadAppString(kStrInvalidValueAtField));
  }
  if (value.isDefault) {
    m_registry->TryDeleteUserValue(stored.name);
  } else {
    m_registry->WriteUserDword(stored.name, static_cast<DWORD>(value.value));
  }
}

// ---------------------------------------------------------------------------------------------------
// Single values

int Settings::LoadSyncInterval() {
  std::lock_guard store(m_storeMutex);
  // Reads this one number and does not apply a pending reset request; that happens in ReadStore.
  const SettingValue loaded = ReadNumeric(Numeric::SyncInternal);
  std::lock_guard lock(m_mutex);
  m_record.numbers[static_cast<int>(Numeric::SyncInternal)] = loaded;
  return loaded.value;
}

// `read` runs with m_storeMutex held and m_mutex free. The mutex is not recursive, so `read` must
// use the store or the file system directly and never call Load, Save, ApplyAutoStart or another
// Load form, which would lock it again.
template <class Value, class Read>
Value Settings::LoadOne(Value Record::*field, const Read& read) {
  std::lock_guard store(m_storeMutex);
  Value value = read();
  std::lock_guard lock(m_mutex);
  m_record.*field = value;
  return value;
}

std::wstring Settings::LoadRequestLogPath() {
  return LoadOne(&Record::requestLogPath, [this] { return ReadText(*m_registry, RegistryValues::kRequestLogPath); });
}

std::wstring Settings::LoadDetectorLogPath() {
  return LoadOne(&Record::detectorLogPath, [this] { return ReadText(*m_registry, RegistryValues::kDetectorLogPath); });
}

int Settings::LoadUpgradeType() {
  return LoadOne(&Record::upgradeType, [this] { return ReadUpgradeType(*m_registry); });
}

int Settings::LoadChannel() {
  return LoadOne(&Record::channel, [this] { return ReadChannel(*m_registry); });
}

bool Settings::LoadAutoStart() {
  if (m_edition == Edition::Server) return false;
  return LoadOne(&Record::autoStart, [this] { return ShortcutExists(); });
}

void Settings::ApplyAutoStart(bool autoStart) {
  std::lock_guard store(m_storeMutex);
  {
    std::lock_guard lock(m_mutex);
    // Set before the shortcut is touched: if WriteShortcut throws, the record already holds the
    // new wish and the next Save tries it again. m_storeMutex stays held over both steps, so two
    // callers cannot leave the flag and the shortcut telling different stories.
    m_record.autoStart = autoStart;
  }
  if (m_edition == Edition::Desktop) WriteShortcut(autoStart);
}

// ---------------------------------------------------------------------------------------------------
// The start-up shortcut

std::wstring Settings::ShortcutPath() const {
  std::wstring folder;
  if (DWORD error = Platform::GetKnownFolderPath(Platform::KnownFolder::Startup, false, folder);
      error != Platform::kErrorSuccess) {
    throw Common::ExFileUtils(Common::ExFileUtils::SpecialFolder, std::wstring(), std::wstring(), error);
  }
  return folder + Common::kLocalSeparator + kShortcutName + Platform::kShellLinkExtension;
}

bool Settings::ShortcutExists() const {
  // ShortcutPath throws when there is no Startup folder, and that must not make a Load fail.
  try {
    return Common::FileUtils::Exists(ShortcutPath(), false);
  } catch (const std::exception&) {
    return false;
  }
}

void Settings::WriteShortcut(bool autoStart) const {
  const std::wstring path = ShortcutPath();
  if (!autoStart) {
    Common::FileUtils::TryDeleteFile(path);
    return;
  }
  // Looked up at each call, and the shortcut is written again even where one exists, so every Save
  // with the flag set brings it up to the program's present path.
  const std::wstring program = GetModulePath();
  if (program.empty()) return;  // nothing to start; as when no shortcut can be made, nothing is written
  // Cuts the path at its last separator: with "/" as separator, "/opt/app/manager" gives
  // "/opt/app". Without a separator rfind returns npos and the whole text is kept.
  const std::wstring folder = program.substr(0, program.rfind(Common::kLocalSeparator));
  // The manager the session starts finds the settings this one works with, also where the environment
  // moved them.
  std::vector<std::wstring> environment;
  for (const std::string& variable : Platform::MovedHiveVariables()) {
    environment.push_back(Platform::FileNameFromBytes(variable));
  }
  if (DWORD error = Platform::SaveShellLink({program, folder, GetProductNameText(), std::move(environment)}, path);
      error != Platform::kErrorSuccess) {
    throw Common::ExFile(Common::ExFile::Write, path, error);
  }
}

// ---------------------------------------------------------------------------------------------------
// The record

SettingValue Settings::GetValue(Numeric which) const {
  std::lock_guard lock(m_mutex);
  return m_record.numbers[static_cast<int>(which)];
}

void Settings::SetValue(Numeric which, int value) {
  std::lock_guard lock(m_mutex);
  // Any number is taken here; one out of range shows up as an exception at Save.
  m_record.numbers[static_cast<int>(which)].Set(value);
}

void Settings::SetValueToDefault(Numeric which) {
  std::lock_guard lock(m_mutex);
  m_record.numbers[static_cast<int>(which)].SetToDefault();
}

// Defines a locked getter and setter for one field. Type and Parameter are separate so that texts
// come in by reference and go out by value; the returned copy is made before the lock is released,
// so another thread's setter cannot change it halfway.
#define HVX_SETTINGS_FIELD(Type, Parameter, Name, field) \
  Type Settings::Get##Name() const {                     \
    std::lock_guard lock(m_mutex);                       \
    return m_record.field;                               \
  }                                                      \
  void Settings::Set##Name(Parameter value) {            \
    std::lock_guard lock(m_mutex);                       \
    m_record.field = value;                              \
  }

// Starting at login is not in this list because it has a setter but no plain getter.
HVX_SETTINGS_FIELD(bool, bool, ManualProxy, manualProxy)
HVX_SETTINGS_FIELD(std::wstring, const std::wstring&, ProxyHost, proxyHost)
HVX_SETTINGS_FIELD(int, int, ProxyPort, proxyPort)
HVX_SETTINGS_FIELD(int, int, ProxyAuthMode, proxyAuthMode)
HVX_SETTINGS_FIELD(std::wstring, const std::wstring&, ProxyUserName, proxyUserName)
HVX_SETTINGS_FIELD(std::wstring, const std::wstring&, ProxyPassword, proxyPassword)
HVX_SETTINGS_FIELD(bool, bool, ShowHidden, showHidden)
HVX_SETTINGS_FIELD(int, int, UpgradeType, upgradeType)
HVX_SETTINGS_FIELD(int, int, Channel, channel)
HVX_SETTINGS_FIELD(std::wstring, const std::wstring&, RequestLogPath, requestLogPath)
HVX_SETTINGS_FIELD(std::wstring, const std::wstring&, DetectorLogPath, detectorLogPath)

#undef HVX_SETTINGS_FIELD

void Settings::SetAutoStart(bool autoStart) {
  std::lock_guard lock(m_mutex);
  m_record.autoStart = autoStart;
}
