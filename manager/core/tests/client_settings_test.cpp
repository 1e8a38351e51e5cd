/*
 * Turns stored registry values into the web client's settings and compares the result field by
 * field. Most tests write raw values into temporary hives, load a fresh record from them and hand
 * it to BuildClientSettings, so a write counts from the next build on and never changes settings
 * already built. The fixture's request log outlives the single builds: consecutive builds in a
 * test share the open log, and the reopen flag decides whether a changed path takes effect. The
 * last test works on the process's own store and shared settings record instead, and so has to
 * remove what it wrote.
 */
#include "manager/core/ClientSettings.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ipc/AppInfo.h"
#include "ipc/EditionRegistryAccessors.h"
#include "ipc/tests/registry_test_support.h"
#include "platform/TextCodec.h"
#include "ui/testing/MemorySecretStore.h"

namespace {

namespace fs = std::filesystem;
using Numeric = Settings::Numeric;
using RegistryTestSupport::TempHives;

// Binary mode keeps the "\r\n" line ends that the log tests compare. A file that can't be opened
// reads as an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring Wide(const fs::path& path) { return Platform::FileNameFromBytes(path.string()); }

class ClientSettingsTest : public ::testing::Test {
 protected:
  // A record loaded from what the store holds now.
  std::unique_ptr<Settings> Loaded(Settings::Edition edition = Settings::Edition::Desktop) {
    // The accessor and the edition are chosen together, so a record of one edition isn't loaded
    // from the other edition's hive.
    auto settings = std::make_unique<Settings>(edition == Settings::Edition::Desktop ? m_desktop : m_server, edition);
    settings->Load();
    return settings;
  }

  HVXClient::Settings Build(bool reopenRequestLog, Settings::Edition edition = Settings::Edition::Desktop) {
    // Loads anew on each call, which is how a test sees the effect of a value written between two
    // builds. The record is a temporary that is gone when the call returns, while the log in
    // m_requestLog stays for the next build.
    return BuildClientSettings(*Loaded(edition), m_requestLog, reopenRequestLog);
  }

  // Declared before the two accessors because their initializers take the registries from it;
  // members are initialized in the order of declaration.
  TempHives m_hives;
  std::shared_ptr<IRegistryAccessor> m_desktop = std::make_shared<CHVXERegistryAccessor>(m_hives.DesktopRegistry());
  std::shared_ptr<IRegistryAccessor> m_server = std::make_shared<CQuillonRegistryAccessor>(m_hives.ServerRegistry());
  ClientRequestLog m_requestLog;
};

TEST_F(ClientSettingsTest, EveryFieldComesFromTheLoadedRecord) {
  // The numbers all differ, so two fields swapped on the way to the client would show.
  m_desktop->WriteUserDword(L"ApiTimeout", 11);
  m_desktop->WriteUserDword(L"ApiLongTimeout", 22);
  m_desktop->WriteUserDword(L"SyncInternal", 33);
  m_desktop->WriteUserDword(L"MaxSendSpeed", 44);
  m_desktop->WriteUserDword(L"MaxReceiveSpeed", 55);
  m_desktop->WriteUserDword(L"TimeoutTime", 66);
  m_desktop->WriteUserDword(L"TimeoutSpeed", 77);
  // The manual proxy is needed for the host and port to be passed on, and mode 3 below for the
  // user name and password; other choices leave them empty, as a later test checks.
  m_desktop->WriteUserDword(L"ProxySystem", 0);
  m_desktop->WriteUserString(L"ProxyHost", L"proxy.example");
  m_desktop->WriteUserDword(L"ProxyPort", 80);
  m_desktop->WriteUserDword(L"ProxyAuthMode", 3);
  m_desktop->WriteUserString(L"ProxyUserName", L"ann");
  m_desktop->WriteUserString(L"ProxyPassword", L"pw");
  m_desktop->WriteUserString(L"RequestLogPath", Wide(m_hives.Folder() / "requests.log"));
  m_desktop->WriteUserString(L"showhidden", L"yes");

  const HVXClient::Settings client = Build(false);
  EXPECT_EQ(client.GetApiTimeout(), 11);
  EXPECT_EQ(client.GetApiLongTimeout(), 22);
  EXPECT_EQ(client.GetMaxSendSpeed(), 44);
  EXPECT_EQ(client.GetMaxReceiveSpeed(), 55);
  EXPECT_EQ(client.GetLowSpeedTime(), 66);
  EXPECT_EQ(client.GetLowSpeedLimit(), 77);
  EXPECT_TRUE(client.GetWantHidden());
  EXPECT_FALSE(client.GetUseSystemProxy());
  EXPECT_EQ(client.GetProxyHost(), L"proxy.example");
  EXPECT_EQ(client.GetProxyPort(), 80);
  EXPECT_EQ(client.GetProxyAuthMode(), 3);
  EXPECT_EQ(client.GetProxyUserName(), L"ann");
  EXPECT_EQ(client.GetProxyPassword(), L"pw");
  EXPECT_EQ(client.GetClientType(), L"hvxe");
  EXPECT_EQ(client.GetClientVersion(), GetVersionText());
  // Without reopening, the request log is whatever an earlier build opened: none yet.
  EXPECT_EQ(client.GetRequestLogPath(), L"");
  EXPECT_EQ(client.GetRequestLog(), nullptr);
  // The transport's own fields keep their defaults.
  const HVXClient::Settings defaults;
  EXPECT_EQ(client.GetActiveTransferLimit(), defaults.GetActiveTransferLimit());
  EXPECT_EQ(client.GetMaxConnections(), defaults.GetMaxConnections());
  EXPECT_EQ(client.GetSocketWaitMs(), defaults.GetSocketWaitMs());
  EXPECT_EQ(client.GetCaFile(), L"");
}

TEST_F(ClientSettingsTest, AFreshUserGetsTheDefaultLimitsAndTheSystemProxy) {
  // Nothing was written, so these are the defaults of the loaded record. Building with reopening
  // on also shows that an empty path opens no log even then.
  const HVXClient::Settings client = Build(true);
  EXPECT_EQ(client.GetApiTimeout(), 28800);
  EXPECT_EQ(client.GetApiLongTimeout(), 28800);
  EXPECT_EQ(client.GetMaxSendSpeed(), 0);
  EXPECT_EQ(client.GetMaxReceiveSpeed(), 0);
  EXPECT_EQ(client.GetLowSpeedTime(), 600);
  EXPECT_EQ(client.GetLowSpeedLimit(), 1);
  EXPECT_FALSE(client.GetWantHidden());
  EXPECT_TRUE(client.GetUseSystemProxy());
  EXPECT_EQ(client.GetProxyAuthMode(), 0);
  EXPECT_EQ(client.GetRequestLog(), nullptr) << "no path, no request log";
}

TEST_F(ClientSettingsTest, OnlyWhatTheProxyChoiceUsesIsPassedOn) {
  // Two separate choices are at work: the system proxy drops the host and port, and mode 2 drops
  // the user name and password. The mode itself is still passed on.
  m_desktop->WriteUserDword(L"ProxySystem", 1);
  m_desktop->WriteUserString(L"ProxyHost", L"proxy.example");
  m_desktop->WriteUserDword(L"ProxyPort", 80);
  m_desktop->WriteUserDword(L"ProxyAuthMode", 2);
  m_desktop->WriteUserString(L"ProxyUserName", L"ann");
  m_desktop->WriteUserString(L"ProxyPassword", L"pw");
  const HVXClient::Settings client = Build(false);
  EXPECT_TRUE(client.GetUseSystemProxy());
  EXPECT_EQ(client.GetProxyHost(), L"");
  EXPECT_EQ(client.GetProxyPort(), 0);
  EXPECT_EQ(client.GetProxyAuthMode(), 2);
  EXPECT_EQ(client.GetProxyUserName(), L"");
  EXPECT_EQ(client.GetProxyPassword(), L"");
}

// The settings sheet keeps the proxy password with the remembered secrets, under the proxy user's name;
// a password an older version left in the store still counts first.
TEST_F(ClientSettingsTest, TheProxyPasswordComesFromTheRememberedSecretsWhenTheStoreHasNone) {
  UiKitTesting::MemorySecretStore secrets;
  ASSERT_TRUE(secrets.Store(ProxySecretName(L"ann"), L"kept"));
  // The second secret shows that the lookup goes by the proxy user's name and doesn't take just
  // any stored entry.
  ASSERT_TRUE(secrets.Store(ProxySecretName(L"bob"), L"other"));
  m_desktop->WriteUserDword(L"ProxyAuthMode", 3);
  m_desktop->WriteUserString(L"ProxyUserName", L"ann");
  EXPECT_EQ(BuildClientSettings(*Loaded(), m_requestLog, false, &secrets).GetProxyPassword(), L"kept");
  // A null secret store is allowed; the password is then empty if the hive has none.
  EXPECT_EQ(BuildClientSettings(*Loaded(), m_requestLog, false, nullptr).GetProxyPassword(), L"");
  m_desktop->WriteUserString(L"ProxyPassword", L"in the hive");
  // Both sources now hold a password for "ann", and the hive's wins over "kept".
  EXPECT_EQ(BuildClientSettings(*Loaded(), m_requestLog, false, &secrets).GetProxyPassword(), L"in the hive");
  m_desktop->WriteUserDword(L"ProxyAuthMode", 2);
  // With mode 2 neither source is used, though both still hold a password.
  EXPECT_EQ(BuildClientSettings(*Loaded(), m_requestLog, false, &secrets).GetProxyPassword(), L"");
}

TEST_F(ClientSettingsTest, NumbersWidenWithTheirSign) {
  // The store holds unsigned 32-bit values. Read as signed, 0xffffffff is -1; widened without the
  // sign it would arrive as 4294967295. Likewise 0x80000000 has to become -2147483648 and not its
  // positive counterpart.
  m_desktop->WriteUserDword(L"ApiTimeout", 0xffffffff);
  m_desktop->WriteUserDword(L"TimeoutSpeed", 0x80000000);
  const HVXClient::Settings client = Build(false);
  EXPECT_EQ(client.GetApiTimeout(), -1);
  EXPECT_EQ(client.GetLowSpeedLimit(), -2147483648LL);
}

TEST_F(ClientSettingsTest, TheServerEditionNamesItselfAndOpensNoRequestLog) {
  m_server->WriteUserString(L"RequestLogPath", Wide(m_hives.Folder() / "requests.log"));
  // Asks for the system proxy, which this edition must ignore; the host below is therefore passed
  // on, unlike in the desktop test with the same value.
  m_server->WriteUserDword(L"ProxySystem", 1);
  m_server->WriteUserString(L"ProxyHost", L"proxy.example");
  const HVXClient::Settings client = Build(false, Settings::Edition::Server);
  EXPECT_EQ(client.GetClientType(), L"hvxq");
  EXPECT_EQ(client.GetRequestLogPath(), L"");
  EXPECT_EQ(client.GetRequestLog(), nullptr);
  EXPECT_FALSE(fs::exists(m_hives.Folder() / "requests.log"));
  EXPECT_FALSE(client.GetUseSystemProxy()) << "the server edition always uses the manual proxy";
  EXPECT_EQ(client.GetProxyHost(), L"proxy.example");
}

// ---------------------------------------------------------------------------------------------------
// The request log

TEST_F(ClientSettingsTest, ANewRequestLogPathOpensANewLog) {
  const fs::path file = m_hives.Folder() / "requests.log";
  m_desktop->WriteUserString(L"RequestLogPath", Wide(file));
  const HVXClient::Settings first = Build(true);
  EXPECT_EQ(first.GetRequestLogPath(), Wide(file));
  ASSERT_NE(first.GetRequestLog(), nullptr);
  first.GetRequestLog()->Write(L"GET login");
  // Read while the log is still open, so a written line has to reach the file at once and not wait
  // in a buffer until the log closes.
  EXPECT_EQ(ReadBytes(file), "GET login\r\n");

  // The same path opens nothing new; a build that does not reopen shares the open log.
  EXPECT_EQ(Build(true).GetRequestLog(), first.GetRequestLog());
  EXPECT_EQ(Build(false).GetRequestLog(), first.GetRequestLog());

  // The path in other letter case is another path.
  const fs::path upper = m_hives.Folder() / "REQUESTS.log";
  m_desktop->WriteUserString(L"RequestLogPath", Wide(upper));
  EXPECT_EQ(Build(false).GetRequestLog(), first.GetRequestLog()) << "only a reopening build changes the log";
  const HVXClient::Settings second = Build(true);
  EXPECT_EQ(second.GetRequestLogPath(), Wide(upper));
  ASSERT_NE(second.GetRequestLog(), nullptr);
  // "first" still holds its writer, so the old address can't have been reused and different
  // pointers do mean different logs.
  EXPECT_NE(second.GetRequestLog(), first.GetRequestLog());
  second.GetRequestLog()->Write(L"GET list");
  EXPECT_EQ(ReadBytes(upper), "GET list\r\n");
  // A client that holds the old log can still write to it.
  first.GetRequestLog()->Write(L"GET more");
  // The settings share ownership of their writer, so replacing the log in m_requestLog doesn't
  // close it for a client built earlier. The new line is appended to the old file.
  EXPECT_EQ(ReadBytes(file), "GET login\r\nGET more\r\n");
}

TEST_F(ClientSettingsTest, AnEmptiedRequestLogPathClosesTheLog) {
  const fs::path file = m_hives.Folder() / "requests.log";
  m_desktop->WriteUserString(L"RequestLogPath", Wide(file));
  // A weak pointer watches the writer without keeping it alive. The inner block ends the client's
  // share, which leaves the fixture's log as the owner.
  std::weak_ptr<Common::ILogText> opened;
  {
    const HVXClient::Settings client = Build(true);
    opened = client.GetRequestLog();
  }
  // Still alive after its client has gone: the open log is kept for later builds.
  ASSERT_FALSE(opened.expired());

  m_desktop->DeleteUserValue(L"RequestLogPath");
  // Only a reopening build notices the removed path and lets the writer go.
  const HVXClient::Settings client = Build(true);
  EXPECT_EQ(client.GetRequestLogPath(), L"");
  EXPECT_EQ(client.GetRequestLog(), nullptr);
  EXPECT_TRUE(opened.expired()) << "the old writer is released";
  EXPECT_EQ(m_requestLog.Get().writer, nullptr);
}

// The request log may be kept anywhere the user names, outside the manager's private folders: its records
// are the user's business all the same (masked secrets, the service's answers).
TEST_F(ClientSettingsTest, TheRequestLogIsCreatedForTheUserAlone) {
  const fs::path folder = m_hives.Folder() / "logs";
  fs::create_directories(folder);
  const fs::path file = folder / "requests.log";
  m_desktop->WriteUserString(L"RequestLogPath", Wide(file));
  // Sets a common, permissive mask so that the result doesn't depend on the environment. A file
  // created with mode 0666 would end as 0644 under it, readable by others; the 0600 expected below
  // must come from the log's own choice.
  const mode_t umask = ::umask(022);
  const HVXClient::Settings client = Build(true);
  ::umask(umask);
  ASSERT_NE(client.GetRequestLog(), nullptr);
  client.GetRequestLog()->Write(L"GET login");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// ---------------------------------------------------------------------------------------------------
// The manager's form

// A login builds its configuration while a settings page may hold changes not saved yet: the build reads
// the store without touching the page's record.
TEST(ProcessClientSettingsTest, ABuildKeepsTheSettingsPagesUnsavedChanges) {
  const auto store = CRegistryAccessor::instance();
  // This is the process's store, not the fixture's hives.
  store->WriteUserDword(L"ApiTimeout", 321);
  const auto page = Settings::Instance();
  page->Load();
  // Changes the shared record in memory only: the store keeps 321 while the page holds 999, so the
  // two expectations below tell which one the build read.
  page->SetValue(Numeric::ApiTimeout, 999);

  const HVXClient::Settings client = BuildClientSettings(false);
  EXPECT_EQ(client.GetApiTimeout(), 321);
  EXPECT_EQ(page->GetValue(Numeric::ApiTimeout).value, 999);
  // Later tests in the same process would otherwise load 321 in place of the default.
  store->DeleteUserValue(L"ApiTimeout");
}

}  // namespace
