/*
 * Runs the settings record on temporary registry hives and checks both what it reports and which
 * bytes it leaves in the store. The fixture builds a registry and an accessor for each edition and
 * hands out records over them. A typical test loads a record, sets values, saves, and then looks
 * at the raw store or loads a second record from it. Load has to come before Save, because the
 * numbers of an unloaded record are refused. Expected values are built as a type with its bytes,
 * so a wrong stored type fails just as a wrong number does.
 */
#include "manager/core/Settings.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/File.h"
#include "common/FileUtils.h"
#include "ipc/Edition.h"
#include "ipc/EditionRegistryAccessors.h"
#include "ipc/RegistryValues.h"
#include "ipc/tests/registry_test_support.h"
#include "platform/TextCodec.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/ScopedEnvironment.h"

namespace Platform {

// Stored values compare by type and bytes.
static bool operator==(const RegistryValue& a, const RegistryValue& b) { return a.type == b.type && a.data == b.data; }

// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of
// RegistryValue. Failed comparisons then show the type and the bytes in readable form.
static void PrintTo(const RegistryValue& value, std::ostream* out) {
  *out << "type " << value.type << ":";
  // Without the cast a byte would be printed as a character.
  for (std::uint8_t byte : value.data) *out << ' ' << static_cast<int>(byte);
}

}  // namespace Platform

namespace {

using TestSupport::ExpectThrows;

namespace fs = std::filesystem;
using Numeric = Settings::Numeric;
using Platform::RegistryRoot;
using Platform::RegistryValue;
using RegistryTestSupport::ReadRaw;
using RegistryTestSupport::TempHives;
using RegistryTestSupport::WriteRaw;

using Bytes = std::vector<std::uint8_t>;
using StoredValues = std::map<std::wstring, RegistryValue>;

// Builds the stored form of a text: UTF-16 units with the low byte first, and a terminating NUL
// that belongs to the data. For example "no" becomes 6e 00 6f 00 00 00. A character beyond the
// 16-bit range takes two units, so four bytes.
Bytes Sz(const std::wstring& text) {
  Bytes bytes;
  for (char16_t unit : Platform::EncodeUtf16(text + L'\0')) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// Low byte first, whatever the byte order of the machine: 8080 is 0x1f90 and becomes 90 1f 00 00.
Bytes Dword(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

RegistryValue SzValue(const std::wstring& text) { return {Platform::kRegSz, Sz(text)}; }
RegistryValue DwordValue(std::uint32_t value) { return {Platform::kRegDword, Dword(value)}; }

// A file that cannot be opened reads as an empty string, so a check that something is absent says
// something only about a file that exists.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Building the string from iterators keeps the zero bytes that UTF-16 text is full of. The search
// matches at any offset, aligned or not.
bool Contains(const std::string& haystack, const Bytes& needle) {
  return haystack.find(std::string(needle.begin(), needle.end())) != std::string::npos;
}

// lstat looks at the path itself and does not follow a symbolic link. The mask keeps the
// permission bits with setuid, setgid and sticky and drops the file type. A path that cannot be
// examined gives 0, which matches none of the modes expected here.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// One test's hives and Startup folder, with a settings record of either edition on them.
class SettingsTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not in the order written here, so m_hives
  // has its folder by the time m_config asks for it. Pointing XDG_CONFIG_HOME there keeps the
  // autostart entry away from the real user's.
  SettingsTest() : m_config("XDG_CONFIG_HOME", (m_hives.Folder() / "config").string()) {}

  TempHives m_hives;  // first: the members below are made on it
  TestSupport::ScopedEnv m_config;

  // The accessor shares this registry object with the raw helpers, so the tests look at the same
  // store that the record writes to.
  std::shared_ptr<Platform::Registry> m_desktopRegistry = m_hives.DesktopRegistry();
  std::shared_ptr<IRegistryAccessor> m_desktopAccessor = std::make_shared<CHVXERegistryAccessor>(m_desktopRegistry);
  std::shared_ptr<Platform::Registry> m_serverRegistry = m_hives.ServerRegistry();
  std::shared_ptr<IRegistryAccessor> m_serverAccessor = std::make_shared<CQuillonRegistryAccessor>(m_serverRegistry);

  // The record is returned unloaded. The accessor and the edition have to be of the same kind,
  // since the record is given both separately.
  std::unique_ptr<Settings> Desktop() {
    return std::make_unique<Settings>(m_desktopAccessor, Settings::Edition::Desktop);
  }
  std::unique_ptr<Settings> Server() { return std::make_unique<Settings>(m_serverAccessor, Settings::Edition::Server); }

  // Each call makes a new record that knows just what the store holds, so a second call shows what
  // a later run of the program would find.
  std::unique_ptr<Settings> LoadedDesktop() {
    auto settings = Desktop();
    settings->Load();
    return settings;
  }

  // Every value of the product key as the store holds it.
  StoredValues Stored(Platform::Registry& registry, RegistryRoot root, const std::wstring& key) const {
    StoredValues values;
    std::unique_ptr<Platform::RegistryKey> open;
    // A key that does not exist gives an empty map, the same as a key without values, so callers
    // need not tell the two apart.
    if (registry.OpenKey(root, key, Platform::kKeyRead, &open) != 0) return values;
    std::wstring name;
    // The enumeration ends at the first result other than 0. Index and name come from the
    // registry, so values that no test expects are collected too.
    for (DWORD i = 0; open->EnumValue(i, &name) == 0; ++i) {
      // values[name] creates the entry before the read fills it. A failed read is reported as a
      // test failure and leaves a default value in the map.
      EXPECT_EQ(ReadRaw(registry, root, key, name, &values[name]), 0u);
    }
    return values;
  }
  StoredValues StoredUserValues() const {
    return Stored(*m_desktopRegistry, RegistryRoot::CurrentUser, kHVXEProductKey);
  }

  // Goes past the accessor, so a test can store a type or a length that the accessor's typed
  // writes would not produce.
  void WriteUser(const std::wstring& name, const RegistryValue& value) {
    WriteRaw(*m_desktopRegistry, RegistryRoot::CurrentUser, kHVXEProductKey, name, value.type, value.data);
  }

  // Follows from the XDG_CONFIG_HOME set in the constructor. Neither folder has to exist yet.
  fs::path ShortcutPath() const { return m_hives.Folder() / "config" / "autostart" / "hvxmanager.desktop"; }
};

// ---------------------------------------------------------------------------------------------------
// A fresh user

TEST_F(SettingsTest, AFreshRecordIsNotLoaded) {
  auto settings = Desktop();
  for (int i = 0; i < 7; ++i) {
    const SettingValue value = settings->GetValue(static_cast<Numeric>(i));
    // -1 stands for a number that was not loaded. It lies outside the accepted range of 0 to
    // 9999999, so Save refuses it.
    EXPECT_EQ(value.value, -1);
    EXPECT_FALSE(value.isDefault);
  }
  // The default is known before Load; just the value itself is still missing.
  EXPECT_EQ(settings->GetValue(Numeric::SyncInternal).defaultValue, 5);
}

TEST_F(SettingsTest, AFreshUserLoadsTheDefaults) {
  auto settings = LoadedDesktop();
  const std::pair<Numeric, int> numbers[] = {
      {Numeric::ApiTimeout, 28800}, {Numeric::ApiLongTimeout, 28800}, {Numeric::SyncInternal, 5},
      {Numeric::MaxSendSpeed, 0},   {Numeric::MaxReceiveSpeed, 0},    {Numeric::TimeoutTime, 600},
      {Numeric::TimeoutSpeed, 1},
  };
  for (const auto& [which, expected] : numbers) {
    const SettingValue value = settings->GetValue(which);
    EXPECT_EQ(value.value, expected) << static_cast<int>(which);
    EXPECT_EQ(value.defaultValue, expected);
    // Nothing is stored yet, so the flag shows that the number came from the default and was not
    // read from the store.
    EXPECT_TRUE(value.isDefault);
  }
  EXPECT_FALSE(settings->GetManualProxy());
  EXPECT_EQ(settings->GetProxyHost(), L"");
  EXPECT_EQ(settings->GetProxyPort(), 0);
  EXPECT_EQ(settings->GetProxyAuthMode(), 0);
  EXPECT_EQ(settings->GetProxyUserName(), L"");
  EXPECT_EQ(settings->GetProxyPassword(), L"");
  EXPECT_EQ(settings->GetRequestLogPath(), L"");
  EXPECT_EQ(settings->GetDetectorLogPath(), L"");
  EXPECT_FALSE(settings->GetShowHidden());
  EXPECT_FALSE(settings->LoadAutoStart());
  EXPECT_EQ(settings->GetUpgradeType(), 0);
  EXPECT_EQ(settings->GetChannel(), 0);
  EXPECT_EQ(settings->LoadSyncInterval(), 5);
}

TEST_F(SettingsTest, AFreshUsersSaveWritesNoNumericValue) {
  LoadedDesktop()->Save();
  // The whole map is compared, so a value too many fails like one that is missing. Numbers left at
  // their defaults are not stored, while these five are written even when nothing was chosen.
  // ProxySystem has the opposite sense of the manual proxy flag: 1 means that the manual proxy is
  // off.
  EXPECT_EQ(StoredUserValues(), (StoredValues{
                                    {L"ProxySystem", DwordValue(1)},
                                    {L"ProxyAuthMode", DwordValue(0)},
                                    {L"showhidden", SzValue(L"no")},
                                    {L"upgradetype", SzValue(L"prompt")},
                                    {L"channel", SzValue(L"currentversion")},
                                }));
  EXPECT_FALSE(fs::exists(ShortcutPath()));
}

// ---------------------------------------------------------------------------------------------------
// Stored forms

TEST_F(SettingsTest, EveryValueIsStoredUnderItsNameWithItsType) {
  auto settings = LoadedDesktop();
  // The numbers differ from each other, so a value stored under a neighbour's name would show.
  settings->SetValue(Numeric::ApiTimeout, 1);
  settings->SetValue(Numeric::ApiLongTimeout, 2);
  settings->SetValue(Numeric::SyncInternal, 3);
  settings->SetValue(Numeric::MaxSendSpeed, 4);
  settings->SetValue(Numeric::MaxReceiveSpeed, 5);
  settings->SetValue(Numeric::TimeoutTime, 6);
  // The largest number that Save accepts.
  settings->SetValue(Numeric::TimeoutSpeed, 9999999);
  // The host and port are stored only with the manual proxy on, and the user name and password
  // only in mode 3 below. Without these two settings the four values would be absent from the
  // store.
  settings->SetManualProxy(true);
  settings->SetProxyHost(L"proxy.example");
  settings->SetProxyPort(8080);
  settings->SetProxyAuthMode(3);
  settings->SetProxyUserName(L"ann");
  settings->SetProxyPassword(L"s\u00e9cret");
  settings->SetRequestLogPath(L"/var/log/requests.log");
  settings->SetDetectorLogPath(L"/var/log/detector.log");
  settings->SetShowHidden(true);
  settings->SetUpgradeType(Settings::UpgradeDisabled);
  settings->SetChannel(Settings::ChannelDeveloperVersion);
  settings->Save();

  // ProxySystem is 0 here because the manual proxy is on. The hidden flag, the upgrade type and
  // the channel are stored as words, not as numbers.
  EXPECT_EQ(StoredUserValues(), (StoredValues{
                                    {L"ApiTimeout", DwordValue(1)},
                                    {L"ApiLongTimeout", DwordValue(2)},
                                    {L"SyncInternal", DwordValue(3)},
                                    {L"MaxSendSpeed", DwordValue(4)},
                                    {L"MaxReceiveSpeed", DwordValue(5)},
                                    {L"TimeoutTime", DwordValue(6)},
                                    {L"TimeoutSpeed", DwordValue(9999999)},
                                    {L"ProxySystem", DwordValue(0)},
                                    {L"ProxyHost", SzValue(L"proxy.example")},
                                    {L"ProxyPort", DwordValue(8080)},
                                    {L"ProxyAuthMode", DwordValue(3)},
                                    {L"ProxyUserName", SzValue(L"ann")},
                                    {L"ProxyPassword", SzValue(L"s\u00e9cret")},
                                    {L"RequestLogPath", SzValue(L"/var/log/requests.log")},
                                    {L"DetectorLogPath", SzValue(L"/var/log/detector.log")},
                                    {L"showhidden", SzValue(L"yes")},
                                    {L"upgradetype", SzValue(L"disabled")},
                                    {L"channel", SzValue(L"developerversion")},
                                }));
  // The names are the stored names, with their case.
  std::vector<std::wstring> names;
  for (const auto& [name, value] : StoredUserValues()) names.push_back(name);
  // The qualification is needed because this file has its own Contains, which searches for bytes.
  // The map keys compare with case, so "syncinternal" would not match.
  EXPECT_THAT(names, ::testing::Contains(L"SyncInternal"));
  EXPECT_THAT(names, ::testing::Contains(L"showhidden"));

  // And they load back as they were.
  auto again = LoadedDesktop();
  EXPECT_EQ(again->GetValue(Numeric::TimeoutSpeed).value, 9999999);
  EXPECT_FALSE(again->GetValue(Numeric::TimeoutSpeed).isDefault);
  EXPECT_TRUE(again->GetManualProxy());
  EXPECT_EQ(again->GetProxyHost(), L"proxy.example");
  EXPECT_EQ(again->GetProxyPort(), 8080);
  EXPECT_EQ(again->GetProxyAuthMode(), 3);
  EXPECT_EQ(again->GetProxyPassword(), L"s\u00e9cret");
  EXPECT_EQ(again->LoadRequestLogPath(), L"/var/log/requests.log");
  EXPECT_EQ(again->LoadDetectorLogPath(), L"/var/log/detector.log");
  EXPECT_TRUE(again->GetShowHidden());
  // The stored words turn back into numbers: "disabled" into 2, and "developerversion" into 1
  // below.
  EXPECT_EQ(again->LoadUpgradeType(), 2);
  EXPECT_EQ(again->LoadChannel(), 1);
}

TEST_F(SettingsTest, ADefaultIsNeverWrittenButAChosenEqualNumberIs) {
  auto settings = LoadedDesktop();
  settings->SetValue(Numeric::ApiTimeout, 100);
  // SetValue marks the number as chosen even when it equals the default. Save goes by that mark
  // and not by comparing numbers, so the 5 is written.
  settings->SetValue(Numeric::SyncInternal, 5);  // the default's number, chosen by the user
  settings->Save();
  EXPECT_EQ(StoredUserValues().at(L"ApiTimeout"), DwordValue(100));
  EXPECT_EQ(StoredUserValues().at(L"SyncInternal"), DwordValue(5));

  // Puts back both the default number and its mark. The next Save then deletes the 100 stored
  // before, as leaving it would bring it back at the next load.
  settings->SetValueToDefault(Numeric::ApiTimeout);
  EXPECT_EQ(settings->GetValue(Numeric::ApiTimeout).value, 28800);
  settings->Save();
  EXPECT_EQ(StoredUserValues().count(L"ApiTimeout"), 0u);
  EXPECT_EQ(StoredUserValues().count(L"SyncInternal"), 1u);
}

// ---------------------------------------------------------------------------------------------------
// Out-of-range numbers

TEST_F(SettingsTest, ANumberOutsideItsRangeStopsSaveThere) {
  // Both ends of the range are accepted, 0 and 9999999; the first number beyond each end is
  // refused.
  struct Case {
    int value;
    bool accepted;
  };
  for (const Case& c : {Case{0, true}, Case{9999999, true}, Case{10000000, false}, Case{-1, false}}) {
    // New hives for each case, so that a value saved by an accepted case cannot be mistaken for
    // one written by a refused case.
    TempHives hives;
    auto accessor = std::make_shared<CHVXERegistryAccessor>(hives.DesktopRegistry());
    Settings settings(accessor, Settings::Edition::Desktop);
    settings.Load();
    // One number is saved before the tested one and one after it, which shows where Save stops.
    settings.SetValue(Numeric::ApiTimeout, 7);
    settings.SetValue(Numeric::MaxSendSpeed, c.value);
    settings.SetValue(Numeric::MaxReceiveSpeed, 8);
    if (c.accepted) {
      settings.Save();
      // Save succeeded, so the exact number must be in the store, the largest one included.
      EXPECT_EQ(accessor->ReadUserDword(L"MaxSendSpeed"), static_cast<DWORD>(c.value));
      continue;
    }
    SCOPED_TRACE(c.value);
    ExpectThrows<ExValueException>([&] { settings.Save(); },
                                   [&](const ExValueException& e) {
                                     EXPECT_EQ(e.GetUserText(), L"Invalid value at the field");
                                     EXPECT_STREQ(e.what(), "ExValueException");
                                   });
    // The values before it are written; from it on nothing is.
    EXPECT_EQ(accessor->ReadUserDword(L"ApiTimeout", 0), 7u) << c.value;
    // The second argument is what the accessor returns for an absent value. 12345 is set nowhere
    // in this test, so getting it back proves that nothing was written.
    EXPECT_EQ(accessor->ReadUserDword(L"MaxSendSpeed", 12345), 12345u);
    EXPECT_EQ(accessor->ReadUserDword(L"MaxReceiveSpeed", 12345), 12345u);
    // A completed Save writes this value even at its default, so its absence shows that the steps
    // after the numbers were not reached either.
    EXPECT_EQ(accessor->ReadUserString(L"showhidden", L"missing"), L"missing");
  }
}

TEST_F(SettingsTest, ARecordNeverLoadedCannotBeSaved) {
  auto settings = Desktop();
  // The numbers are still -1, and the refusal comes before anything is written, so the store stays
  // empty.
  EXPECT_THROW(settings->Save(), ExValueException);
  EXPECT_TRUE(StoredUserValues().empty());
}

TEST_F(SettingsTest, ExValueExceptionClonesWithItsText) {
  const ExValueException original(L"Invalid value at the field");
  try {
    // The clone has to throw its own concrete type with its own text. A copy cut down to a base
    // class would not reach the handler below.
    original.Clone()->Rethrow();
  } catch (const ExValueException& e) {
    EXPECT_EQ(e.GetUserText(), L"Invalid value at the field");
    return;
  }
  ADD_FAILURE() << "rethrown as another type";
}

// ---------------------------------------------------------------------------------------------------
// Reading what the store holds

TEST_F(SettingsTest, StoredValuesLoadByTheRules) {
  struct Case {
    const wchar_t* name;
    RegistryValue stored;
    // Receives a record freshly loaded from a store that holds just this one value.
    std::function<void(Settings&)> check;
  };
  // An authentication mode outside 0 to 3 loads as 0, and a ProxySystem other than 0 means no
  // manual proxy. Words match without regard to case, and an unknown word gives the first choice,
  // 0. The bytes 10 27 00 00 are read low byte first as 0x2710, which is 10000. The five-byte
  // number and the 20482-byte text count as unreadable and give the defaults.
  const Case cases[] = {
      {L"ProxyAuthMode", DwordValue(7), [](Settings& s) { EXPECT_EQ(s.GetProxyAuthMode(), 0); }},
      {L"ProxyAuthMode", DwordValue(static_cast<DWORD>(-5)), [](Settings& s) { EXPECT_EQ(s.GetProxyAuthMode(), 0); }},
      {L"ProxyAuthMode", DwordValue(2), [](Settings& s) { EXPECT_EQ(s.GetProxyAuthMode(), 2); }},
      {L"ProxySystem", DwordValue(0), [](Settings& s) { EXPECT_TRUE(s.GetManualProxy()); }},
      {L"ProxySystem", DwordValue(1), [](Settings& s) { EXPECT_FALSE(s.GetManualProxy()); }},
      {L"ProxySystem", DwordValue(2), [](Settings& s) { EXPECT_FALSE(s.GetManualProxy()); }},
      {L"showhidden", SzValue(L"YES"), [](Settings& s) { EXPECT_TRUE(s.GetShowHidden()); }},
      {L"showhidden", SzValue(L"yEs"), [](Settings& s) { EXPECT_TRUE(s.GetShowHidden()); }},
      {L"showhidden", SzValue(L"true"), [](Settings& s) { EXPECT_FALSE(s.GetShowHidden()); }},
      {L"upgradetype", SzValue(L"Disabled"), [](Settings& s) { EXPECT_EQ(s.GetUpgradeType(), 2); }},
      {L"upgradetype", SzValue(L"MANUAL"), [](Settings& s) { EXPECT_EQ(s.GetUpgradeType(), 1); }},
      {L"upgradetype", SzValue(L"never"), [](Settings& s) { EXPECT_EQ(s.GetUpgradeType(), 0); }},
      {L"channel", SzValue(L"beta"), [](Settings& s) { EXPECT_EQ(s.GetChannel(), 0); }},
      {L"channel", SzValue(L"DeveloperVersion"), [](Settings& s) { EXPECT_EQ(s.GetChannel(), 1); }},
      // A number is read from any stored type, as its first four bytes; the range is checked only at Save.
      {L"SyncInternal",
       {Platform::kRegBinary, {0x10, 0x27, 0, 0}},
       [](Settings& s) { EXPECT_EQ(s.GetValue(Numeric::SyncInternal).value, 10000); }},
      {L"ApiTimeout", DwordValue(0xffffffff),
       [](Settings& s) {
         // 0xffffffff becomes -1 as a signed number. It was read from the store, so it is not
         // marked as a default, and the refusal comes at Save and not at Load.
         EXPECT_EQ(s.GetValue(Numeric::ApiTimeout).value, -1);
         EXPECT_FALSE(s.GetValue(Numeric::ApiTimeout).isDefault);
         EXPECT_THROW(s.Save(), ExValueException);
       }},
      // A value that cannot be read takes its default.
      {L"ApiLongTimeout",
       {Platform::kRegBinary, Bytes(5, 1)},
       [](Settings& s) { EXPECT_TRUE(s.GetValue(Numeric::ApiLongTimeout).isDefault); }},
      {L"ProxyHost", {Platform::kRegSz, Bytes(20482, 'a')}, [](Settings& s) { EXPECT_EQ(s.GetProxyHost(), L""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::EncodeUtf8(c.name));
    WriteUser(c.name, c.stored);
    c.check(*LoadedDesktop());
    // Removes the value so that the next case starts from an empty key again.
    m_desktopAccessor->DeleteUserValue(c.name);
  }
}

TEST_F(SettingsTest, AResetRequestDropsTheNetworkValuesAtLoad) {
  for (const auto& value : RegistryValues::kNetworkValues) {
    // 77 is the default of none of the numbers, so a value that survived the reset would be
    // noticed.
    m_desktopAccessor->WriteUserDword(value.name, 77);
  }
  m_desktopAccessor->WriteUserString(L"ProxyHost", L"proxy.example");
  m_desktopAccessor->WriteMachineString(L"ResetNetworkSettings", L"");

  auto settings = LoadedDesktop();
  for (int i = 0; i < 7; ++i) {
    const SettingValue value = settings->GetValue(static_cast<Numeric>(i));
    EXPECT_TRUE(value.isDefault) << i;
    EXPECT_EQ(value.value, value.defaultValue);
  }
  // The host is not among the values a reset drops, even though it belongs to the proxy settings.
  EXPECT_EQ(settings->GetProxyHost(), L"proxy.example");
  // The value is gone from the store as well, not just replaced in the record, so later loads give
  // the default too.
  EXPECT_EQ(StoredUserValues().count(L"ApiTimeout"), 0u);
  EXPECT_TRUE(Stored(*m_desktopRegistry, RegistryRoot::LocalMachine, kHVXEProductKey).empty())
      << "the request is used up";

  // Without a request the user's values stay.
  m_desktopAccessor->WriteUserDword(L"ApiTimeout", 77);
  // The same 77 now survives a load, which shows that one request resets once and not at each
  // start.
  EXPECT_EQ(LoadedDesktop()->GetValue(Numeric::ApiTimeout).value, 77);
}

// ---------------------------------------------------------------------------------------------------
// The proxy

TEST_F(SettingsTest, TheManualProxysHostAndPortAreKeptOnlyWhileItIsUsed) {
  auto settings = LoadedDesktop();
  settings->SetManualProxy(true);
  settings->SetProxyHost(L"proxy.example");
  settings->SetProxyPort(3128);
  settings->Save();
  EXPECT_EQ(StoredUserValues().at(L"ProxyHost"), SzValue(L"proxy.example"));
  EXPECT_EQ(StoredUserValues().at(L"ProxyPort"), DwordValue(3128));

  // The record still holds the host and port from before. Save has to delete the stored ones
  // actively, since merely not writing them would leave the old values behind.
  settings->SetManualProxy(false);
  settings->Save();
  EXPECT_EQ(StoredUserValues().at(L"ProxySystem"), DwordValue(1));
  EXPECT_EQ(StoredUserValues().count(L"ProxyHost"), 0u);
  EXPECT_EQ(StoredUserValues().count(L"ProxyPort"), 0u);
  auto again = LoadedDesktop();
  EXPECT_FALSE(again->GetManualProxy());
  // The host does not outlast the switch: a later run that turns the manual proxy on again starts
  // with an empty one.
  EXPECT_EQ(again->GetProxyHost(), L"");
}

TEST_F(SettingsTest, TheProxyCredentialsAreKeptOnlyInModeThree) {
  // Mode 3 comes last, so the modes before it run on a store that never held credentials, and the
  // loop ends with "ann" and "pw" stored.
  for (int mode : {0, 1, 2, 3}) {
    auto settings = LoadedDesktop();
    settings->SetProxyAuthMode(mode);
    settings->SetProxyUserName(L"ann");
    settings->SetProxyPassword(L"pw");
    settings->Save();
    const StoredValues stored = StoredUserValues();
    EXPECT_EQ(stored.at(L"ProxyAuthMode"), DwordValue(mode));
    EXPECT_EQ(stored.count(L"ProxyUserName"), mode == 3 ? 1u : 0u) << mode;
    EXPECT_EQ(stored.count(L"ProxyPassword"), mode == 3 ? 1u : 0u) << mode;
  }
  // A password kept elsewhere (the remembered secrets) leaves none in the store, not even an empty one.
  auto settings = LoadedDesktop();
  // The loop left a stored password, so this Save has to delete it and not just skip it. The user
  // name was loaded from the store and is kept.
  settings->SetProxyAuthMode(3);
  settings->SetProxyPassword(L"");
  settings->Save();
  EXPECT_EQ(StoredUserValues().count(L"ProxyUserName"), 1u);
  EXPECT_EQ(StoredUserValues().count(L"ProxyPassword"), 0u);
}

// The password lies in the user's private hive only, and once it is no longer used no copy of it is left
// in the hive's file.
TEST_F(SettingsTest, TheProxyPasswordLiesOnlyInTheUsersPrivateHive) {
  // The letter with the umlaut and the character beyond 16 bits, which takes two units, make the
  // search depend on the exact stored encoding.
  const std::wstring password = L"Pr0xy-p\u00e4ssw0rd-\U0001F511";
  auto settings = LoadedDesktop();
  m_desktopAccessor->WriteMachineString(L"Install_Dir", L"/opt/hvx");  // a machine hive exists as well
  settings->SetProxyAuthMode(3);
  settings->SetProxyUserName(L"ann");
  settings->SetProxyPassword(password);
  settings->Save();

  const fs::path userHive = m_hives.User().file;
  // Read and write for the owner alone, and a folder that nobody else can enter or list.
  EXPECT_EQ(ModeOf(userHive), 0600u);
  EXPECT_EQ(ModeOf(userHive.parent_path()), 0700u);
  Bytes secret = Sz(password);
  secret.resize(secret.size() - 2);  // without the terminating NUL
  // This match shows that the bytes searched for are the form the hive really uses. Without it the
  // searches below that must find nothing would prove little.
  EXPECT_TRUE(Contains(ReadBytes(userHive), secret));
  EXPECT_FALSE(Contains(ReadBytes(m_hives.Machine().file), secret));

  // Any mode other than 3 makes Save drop the credentials, though the record was never told to
  // clear the password.
  settings->SetProxyAuthMode(1);
  settings->Save();
  // Looks through each file in the folder, so a copy left beside the hive fails the test, as do
  // bytes of a deleted value that remain inside the hive file.
  for (const auto& entry : fs::directory_iterator(userHive.parent_path())) {
    EXPECT_FALSE(Contains(ReadBytes(entry.path()), secret)) << entry.path();
  }
}

// ---------------------------------------------------------------------------------------------------
// Log paths

TEST_F(SettingsTest, AnEmptiedLogPathIsDeleted) {
  auto settings = LoadedDesktop();
  settings->SetRequestLogPath(L"/tmp/requests.log");
  settings->SetDetectorLogPath(L"/tmp/detector.log");
  settings->Save();
  // An empty path means no log, so Save removes the stored value and does not store an empty text.
  // The other path has to stay untouched.
  settings->SetRequestLogPath(L"");
  settings->Save();
  EXPECT_EQ(StoredUserValues().count(L"RequestLogPath"), 0u);
  EXPECT_EQ(StoredUserValues().count(L"DetectorLogPath"), 1u);

  // The single-value loads read the store into the record.
  m_desktopAccessor->WriteUserString(L"RequestLogPath", L"/tmp/other.log");
  // The getter returns what the record holds and does not look at the store, so the new path is
  // not seen yet. The load on the next line reads it, returns it and keeps it in the record.
  EXPECT_EQ(settings->GetRequestLogPath(), L"");
  EXPECT_EQ(settings->LoadRequestLogPath(), L"/tmp/other.log");
  EXPECT_EQ(settings->GetRequestLogPath(), L"/tmp/other.log");
  m_desktopAccessor->WriteUserDword(L"SyncInternal", 30);
  // The single load also updates the default mark, so a later Save treats the 30 as a chosen
  // number and keeps it.
  EXPECT_EQ(settings->LoadSyncInterval(), 30);
  EXPECT_FALSE(settings->GetValue(Numeric::SyncInternal).isDefault);
}

// ---------------------------------------------------------------------------------------------------
// Starting at login

TEST_F(SettingsTest, StartingAtLoginWritesAndRemovesTheAutostartEntry) {
  // The settings at their usual places.
  const TestSupport::ScopedEnv user("HVX_USER_HIVE_DIR", std::nullopt);
  // With none of the three hive variables set, the entry below starts the program directly,
  // without an env prefix.
  const TestSupport::ScopedEnv machine("HVX_MACHINE_HIVE_DIR", std::nullopt);
  const TestSupport::ScopedEnv server("HVX_SERVER_HIVE_DIR", std::nullopt);
  auto settings = LoadedDesktop();
  settings->ApplyAutoStart(true);
  ASSERT_TRUE(fs::exists(ShortcutPath()));
  const std::string program = Platform::FileNameToBytes(GetModulePath());
  // The program path is in quotes so that blanks in it do not split the command. Path is the
  // program's own folder.
  EXPECT_EQ(ReadBytes(ShortcutPath()), "[Desktop Entry]\nType=Application\nName=HVX Dazozuvi\nExec=\"" + program +
                                           "\"\nPath=" + fs::path(program).parent_path().string() + "\n");
  // A new record finds the flag through the entry on disk, which this test wrote without calling
  // Save.
  EXPECT_TRUE(LoadedDesktop()->LoadAutoStart());

  settings->ApplyAutoStart(false);
  EXPECT_FALSE(fs::exists(ShortcutPath()));
  // The same record reports the change, since LoadAutoStart looks at the entry again.
  EXPECT_FALSE(settings->LoadAutoStart());
  settings->ApplyAutoStart(false);  // nothing to remove is no error

  // Save applies the flag as well.
  settings->SetAutoStart(true);
  settings->Save();
  EXPECT_TRUE(fs::exists(ShortcutPath()));
  // Load takes the flag from the existing entry; it has to be cleared on the record before Save
  // removes the file.
  auto loaded = LoadedDesktop();
  loaded->SetAutoStart(false);
  loaded->Save();
  EXPECT_FALSE(fs::exists(ShortcutPath()));
}

// The manager started at login must find the settings this one works with: where the environment moved
// them, the entry moves them the same way for the program it starts.
TEST_F(SettingsTest, TheAutostartEntryCarriesTheSettingsTheEnvironmentMoved) {
  const TestSupport::ScopedEnv user("HVX_USER_HIVE_DIR", "/home/u/demo/user");
  const TestSupport::ScopedEnv machine("HVX_MACHINE_HIVE_DIR", "/home/u/demo/machine");
  // This one stays unset and must not appear in the entry, not even with an empty value.
  const TestSupport::ScopedEnv server("HVX_SERVER_HIVE_DIR", std::nullopt);
  LoadedDesktop()->ApplyAutoStart(true);
  const std::string program = Platform::FileNameToBytes(GetModulePath());
  // Each assignment is quoted as a whole, name included, so that env receives it as one argument.
  // The program follows as the last argument, and Path still names the program's folder, not that
  // of env.
  EXPECT_EQ(ReadBytes(ShortcutPath()),
            "[Desktop Entry]\nType=Application\nName=HVX Dazozuvi\nExec=env \"HVX_USER_HIVE_DIR=/home/u/demo/user\" "
            "\"HVX_MACHINE_HIVE_DIR=/home/u/demo/machine\" \"" +
                program + "\"\nPath=" + fs::path(program).parent_path().string() + "\n");
}

TEST_F(SettingsTest, AnAutostartEntryThatCannotBeWrittenIsReported) {
  // With a plain file named "config" in the way, the autostart folder below it cannot be created.
  std::ofstream(m_hives.Folder() / "config") << "a file where the folder should be";
  auto settings = LoadedDesktop();
  // Reading takes an entry that cannot be reached as switched off. Only the attempt to write one
  // is reported.
  EXPECT_FALSE(settings->LoadAutoStart());
  ExpectThrows<Common::ExFile>([&] { settings->ApplyAutoStart(true); },
                               [&](const Common::ExFile& e) {
                                 EXPECT_EQ(e.GetOperation(), Common::ExFile::Write);
                                 EXPECT_EQ(e.GetError(), 3u);
                               });
}

// ---------------------------------------------------------------------------------------------------
// The server edition

TEST_F(SettingsTest, TheServerEditionAlwaysUsesTheManualProxyAndNeverStartsAtLogin) {
  // A stored 1 would turn the manual proxy off in the desktop edition. Here the record has to
  // ignore it, both before and after Load.
  m_serverAccessor->WriteUserDword(L"ProxySystem", 1);
  m_serverAccessor->WriteUserString(L"ProxyHost", L"proxy.example");
  fs::create_directories(ShortcutPath().parent_path());
  // An entry where the desktop edition would look, so that reading it would give true and removing
  // it would be noticed.
  std::ofstream(ShortcutPath()) << "left by the desktop edition";

  auto settings = Server();
  EXPECT_TRUE(settings->GetManualProxy());
  settings->Load();
  EXPECT_TRUE(settings->GetManualProxy());
  EXPECT_EQ(settings->GetProxyHost(), L"proxy.example");
  EXPECT_FALSE(settings->LoadAutoStart());

  // Switching the flag off deletes the entry in the desktop edition, through Save as well as
  // through ApplyAutoStart. Both are called here to show that neither touches the file.
  settings->SetAutoStart(false);
  settings->Save();
  settings->ApplyAutoStart(false);
  EXPECT_TRUE(fs::exists(ShortcutPath())) << "the server edition neither reads nor writes the entry";
  // Every value lies in the service's key.
  const StoredValues stored = Stored(*m_serverRegistry, RegistryRoot::LocalMachine, kQuillonProductKey);
  // Save replaced the 1 written at the start with 0, the stored form of a manual proxy in use.
  EXPECT_EQ(stored.at(L"ProxySystem"), DwordValue(0));
  EXPECT_EQ(stored.at(L"ProxyHost"), SzValue(L"proxy.example"));
  EXPECT_TRUE(StoredUserValues().empty());
}

// ---------------------------------------------------------------------------------------------------
// Threads

// The settings pages and the login use one record at once.
TEST_F(SettingsTest, PagesAndTheLoginUseTheRecordAtOnce) {
  auto settings = LoadedDesktop();
  // Different lengths and letters, so a host read halfway through a change would equal neither
  // text.
  const std::wstring hosts[] = {std::wstring(300, L'a'), std::wstring(5, L'b')};
  std::atomic<bool> stop{false};
  std::thread page([&] {
    for (int i = 0; !stop; ++i) {
      settings->SetProxyHost(hosts[i % 2]);
      // The remainder stays within 0 to 99, so a Save in the other thread cannot fail on this
      // number.
      settings->SetValue(Numeric::SyncInternal, i % 100);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const std::wstring host = settings->GetProxyHost();
    // An empty host is valid too: the manual proxy is off, so Save does not keep the host and a
    // Load sets it back to empty until the page thread sets it again.
    EXPECT_TRUE(host.empty() || host == hosts[0] || host == hosts[1]);
    // Loads at ten of the 20000 steps and saves at two, 0 and 10000, so both run while the other
    // thread is writing.
    if (i % 2000 == 0) settings->Load();
    if (i % 10000 == 0) settings->Save();
  }
  // The page thread loops until it sees this flag, so it has to be set before the join or the join
  // would not return.
  stop = true;
  page.join();
}

// ---------------------------------------------------------------------------------------------------
// The process's record

TEST(SettingsInstanceTest, OneRecordPerProcess) {
  std::shared_ptr<Settings> first;
  std::shared_ptr<Settings> second;
  // Both threads may ask for the first record at the same moment. Each writes its own variable,
  // and those are read after the joins, so the test itself has no race.
  std::thread a([&] { first = Settings::Instance(); });
  std::thread b([&] { second = Settings::Instance(); });
  a.join();
  b.join();
  // Two null pointers would compare equal below, and the last check dereferences the record, so a
  // null has to stop the test here.
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, Settings::Instance());
  // Nothing in this test chooses an edition, so the process's record is a desktop one by default.
  EXPECT_EQ(first->GetEdition(), Settings::Edition::Desktop);
}

}  // namespace
