#include "ipc/RegistryAccessor.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "ipc/Edition.h"
#include "ipc/EditionRegistryAccessors.h"
#include "ipc/RegistryValues.h"
#include "ipc/tests/registry_test_support.h"
#include "platform/SystemError.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/ScopedEnvironment.h"

namespace {

using TestSupport::ExpectThrows;

using namespace RegistryTestSupport;
using Platform::RegistryRoot;
using Platform::RegistryValue;

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

class DesktopAccessorTest : public ::testing::Test {
 protected:
  TempHives m_hives;
  std::shared_ptr<Platform::Registry> m_registry = m_hives.DesktopRegistry();
  CHVXERegistryAccessor m_accessor{m_registry};
};

// ---------------------------------------------------------------------------------------------------
// A fresh machine

TEST_F(DesktopAccessorTest, FreshMachineGivesDefaultsAndMissingValueErrors) {
  EXPECT_EQ(m_accessor.ReadUserDword(L"EventsStoreCount", 5000), 5000u);
  EXPECT_EQ(m_accessor.ReadUserString(L"upgradetype", L"prompt"), L"prompt");

  ExpectThrows<ExRegistryError>([&] { m_accessor.ReadMachineString(L"URL"); },
                                [&](const ExRegistryError& e) {
                                  EXPECT_EQ(e.GetReason(), ExRegistryError::OpenKey);
                                  EXPECT_EQ(e.GetError(), 2u);
                                  EXPECT_EQ(e.GetValueName(), L"URL");
                                  EXPECT_STREQ(e.what(), "ExRegistryError");
                                  EXPECT_TRUE(e.IsNotFound());
                                });

  // Once the key exists, a missing value fails at the read instead.
  m_accessor.WriteMachineString(L"Install_Dir", L"/opt/hvx");
  ExpectThrows<ExRegistryError>([&] { m_accessor.ReadMachineString(L"URL"); },
                                [&](const ExRegistryError& e) {
                                  EXPECT_EQ(e.GetReason(), ExRegistryError::QueryValue);
                                  EXPECT_EQ(e.GetError(), 2u);
                                });
}

TEST_F(DesktopAccessorTest, ExRegistryErrorClonesWithItsFields) {
  const ExRegistryError original(ExRegistryError::DeleteValue, 5, L"ProxyHost");
  std::unique_ptr<Common::Exception> clone = original.Clone();
  try {
    clone->Rethrow();
  } catch (const ExRegistryError& e) {
    EXPECT_EQ(e.GetReason(), 3);
    EXPECT_EQ(e.GetError(), 5u);
    EXPECT_EQ(e.GetValueName(), L"ProxyHost");
    return;
  }
  ADD_FAILURE() << "rethrown as another type";
}

// ---------------------------------------------------------------------------------------------------
// Stored forms

TEST_F(DesktopAccessorTest, StringsAndNumbersAreStoredAsTheRegistryHoldsThem) {
  m_accessor.WriteUserString(L"ProxyHost", L"h\u00e9\U0001F600");
  m_accessor.WriteUserDword(L"ProxyPort", 0x01020304);
  RegistryValue text;
  ASSERT_EQ(ReadRaw(*m_registry, RegistryRoot::CurrentUser, kHVXEProductKey, L"ProxyHost", &text), 0u);
  EXPECT_EQ(text.type, Platform::kRegSz);
  EXPECT_EQ(text.data, Bytes({'h', 0, 0xe9, 0, 0x3d, 0xd8, 0x00, 0xde, 0, 0}));  // UTF-16LE, surrogate pair, NUL
  RegistryValue number;
  ASSERT_EQ(ReadRaw(*m_registry, RegistryRoot::CurrentUser, kHVXEProductKey, L"ProxyPort", &number), 0u);
  EXPECT_EQ(number.type, Platform::kRegDword);
  EXPECT_EQ(number.data, Bytes({4, 3, 2, 1}));

  EXPECT_EQ(m_accessor.ReadUserString(L"proxyhost"), L"h\u00e9\U0001F600");
  EXPECT_EQ(m_accessor.ReadUserDword(L"PROXYPORT"), 0x01020304u);
}

TEST_F(DesktopAccessorTest, StringReadsStopAtTheFirstNulOrTheEndOfTheData) {
  const struct {
    std::vector<std::uint8_t> stored;
    std::wstring text;
  } cases[] = {
      {Bytes({'a', 0, 'b', 0, 0, 0, 'c', 0}), L"ab"},
      {Bytes({'a', 0, 'b', 0}), L"ab"},  // no NUL
      {Bytes({'a', 0, 'b'}), L"a"},      // an odd last byte is no character
      {{}, L""},
  };
  for (const auto& c : cases) {
    WriteRaw(*m_registry, RegistryRoot::CurrentUser, kHVXEProductKey, L"v", Platform::kRegBinary, c.stored);
    EXPECT_EQ(m_accessor.ReadUserString(L"v"), c.text);
  }
}

TEST_F(DesktopAccessorTest, NumberReadsTakeUpToFourBytesWhateverTheType) {
  const struct {
    const wchar_t* label;
    std::vector<std::uint8_t> stored;
    DWORD number;
  } cases[] = {
      {L"one-letter string", Bytes({'a', 0, 0, 0}), 0x61},
      {L"empty string", Bytes({0, 0}), 0},
      {L"one byte", Bytes({0xff}), 0xff},
      {L"three bytes", Bytes({1, 2, 3}), 0x030201},
  };
  for (const auto& c : cases) {
    WriteRaw(*m_registry, RegistryRoot::CurrentUser, kHVXEProductKey, L"v", Platform::kRegSz, c.stored);
    EXPECT_EQ(m_accessor.ReadUserDword(L"v"), c.number) << c.label;
  }
  m_accessor.WriteUserString(L"short", L"a");
  EXPECT_EQ(m_accessor.ReadUserDword(L"short"), 0x61u);

  m_accessor.WriteUserString(L"long", L"ab");  // 6 bytes
  ExpectThrows<ExRegistryError>([&] { m_accessor.ReadUserDword(L"long"); },
                                [&](const ExRegistryError& e) {
                                  EXPECT_EQ(e.GetReason(), ExRegistryError::QueryValue);
                                  EXPECT_EQ(e.GetError(), 234u);
                                });
  EXPECT_EQ(m_accessor.ReadUserDword(L"long", 7), 7u);
}

TEST_F(DesktopAccessorTest, StringsOverTheReadBufferFailWhileDefaultReadsFallBack) {
  const std::wstring fits(10239, L'x');  // 20478 bytes and the NUL: exactly the buffer
  m_accessor.WriteUserString(L"fits", fits);
  EXPECT_EQ(m_accessor.ReadUserString(L"fits"), fits);

  m_accessor.WriteUserString(L"long", fits + L"y");  // 20482 bytes
  ExpectThrows<ExRegistryError>([&] { m_accessor.ReadUserString(L"long"); },
                                [&](const ExRegistryError& e) {
                                  EXPECT_EQ(e.GetReason(), ExRegistryError::QueryValue);
                                  EXPECT_EQ(e.GetError(), 234u);
                                  EXPECT_EQ(e.GetValueName(), L"long");
                                });
  EXPECT_EQ(m_accessor.ReadUserString(L"long", L"default"), L"default");
  std::wstring untouched = L"before";
  EXPECT_FALSE(m_accessor.TryReadUserString(L"long", untouched));
  EXPECT_EQ(untouched, L"before");
}

// ---------------------------------------------------------------------------------------------------
// Scopes, deletes and the non-throwing operations

TEST_F(DesktopAccessorTest, MachineAndUserValuesAreSeparate) {
  m_accessor.WriteMachineDword(L"Same", 1);
  m_accessor.WriteUserDword(L"Same", 2);
  EXPECT_EQ(m_accessor.ReadMachineDword(L"Same"), 1u);
  EXPECT_EQ(m_accessor.ReadUserDword(L"Same"), 2u);
  RegistryValue raw;
  EXPECT_EQ(ReadRaw(*m_registry, RegistryRoot::LocalMachine, L"Software\\Orvane\\HVXZavidazi", L"Same", &raw), 0u);
  EXPECT_EQ(ReadRaw(*m_registry, RegistryRoot::CurrentUser, L"Software\\Orvane\\HVXZavidazi", L"Same", &raw), 0u);
}

TEST_F(DesktopAccessorTest, DeletesNeedTheKeyButNotTheValue) {
  ExpectThrows<ExRegistryError>([&] { m_accessor.DeleteUserValue(L"ProxyHost"); },
                                [&](const ExRegistryError& e) {
                                  EXPECT_EQ(e.GetReason(), ExRegistryError::OpenKey);
                                  EXPECT_EQ(e.GetError(), 2u);
                                });
  EXPECT_FALSE(m_accessor.TryDeleteUserValue(L"ProxyHost"));
  EXPECT_FALSE(m_accessor.TryDeleteMachineValue(L"ResetNetworkSettings"));

  m_accessor.WriteUserString(L"ProxyHost", L"proxy");
  m_accessor.DeleteUserValue(L"ProxyHost");
  EXPECT_NO_THROW(m_accessor.DeleteUserValue(L"ProxyHost"));  // already gone: no failure
  EXPECT_TRUE(m_accessor.TryDeleteUserValue(L"ProxyHost"));
  std::wstring text = L"untouched";
  EXPECT_FALSE(m_accessor.TryReadUserString(L"ProxyHost", text));
  EXPECT_EQ(text, L"untouched");
}

TEST_F(DesktopAccessorTest, TryReadsFillTheOutValueOnlyOnSuccess) {
  DWORD value = 42;
  EXPECT_FALSE(m_accessor.TryReadUserDword(L"ProxyPort", value));
  EXPECT_EQ(value, 42u);
  m_accessor.WriteUserDword(L"ProxyPort", 8080);
  EXPECT_TRUE(m_accessor.TryReadUserDword(L"ProxyPort", value));
  EXPECT_EQ(value, 8080u);
  std::wstring text;
  m_accessor.WriteUserString(L"ProxyHost", L"");
  text = L"x";
  EXPECT_TRUE(m_accessor.TryReadUserString(L"ProxyHost", text));
  EXPECT_EQ(text, L"");
}

TEST_F(DesktopAccessorTest, UpdateUserStringSeesTheCurrentTextAndCreatesTheKey) {
  std::wstring seen = L"unset";
  m_accessor.UpdateUserString(L"RecentFileList", [&](const std::wstring& current) {
    seen = current;
    return std::wstring(L"a");
  });
  EXPECT_EQ(seen, L"");
  m_accessor.UpdateUserString(L"RecentFileList", [&](const std::wstring& current) { return current + L"|b"; });
  EXPECT_EQ(m_accessor.ReadUserString(L"RecentFileList"), L"a|b");
  EXPECT_THROW(m_accessor.UpdateUserString(L"RecentFileList",
                                           [](const std::wstring&) -> std::wstring { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(m_accessor.ReadUserString(L"RecentFileList"), L"a|b");
}

// ---------------------------------------------------------------------------------------------------
// The keys kept open between calls

TEST_F(DesktopAccessorTest, ReadsSeeWhatAnotherProcessWritesAndAReplacedHiveIsOpenedAgain) {
  m_accessor.WriteUserDword(L"Interval", 1);
  EXPECT_EQ(m_accessor.ReadUserDword(L"Interval"), 1u);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CHVXERegistryAccessor other(m_hives.DesktopRegistry());
    bool ok = true;
    try {
      other.WriteUserDword(L"Interval", 2);
      other.WriteUserString(L"ProxyHost", L"proxy");
    } catch (...) {
      ok = false;
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(m_accessor.ReadUserDword(L"Interval"), 2u);
  EXPECT_EQ(m_accessor.ReadUserString(L"ProxyHost"), L"proxy");

  // The hive file deleted: as a missing hive; written again: a new hive, read and written anew.
  fs::remove(m_hives.User().file);
  ExpectThrows<ExRegistryError>([&] { m_accessor.ReadUserDword(L"Interval"); },
                                [&](const ExRegistryError& e) {
                                  EXPECT_EQ(e.GetReason(), ExRegistryError::OpenKey);
                                  EXPECT_EQ(e.GetError(), 2u);
                                });
  m_accessor.WriteUserDword(L"Interval", 3);
  EXPECT_EQ(m_accessor.ReadUserDword(L"Interval"), 3u);
  EXPECT_EQ(m_accessor.ReadUserString(L"ProxyHost", L"none"), L"none");
  RegistryValue raw;
  ASSERT_EQ(ReadRaw(*m_registry, RegistryRoot::CurrentUser, L"Software\\Orvane\\HVXZavidazi", L"Interval", &raw), 0u);
  EXPECT_EQ(raw.data, Bytes({3, 0, 0, 0}));
}

TEST_F(DesktopAccessorTest, ThreadsShareTheKeptKeysWithoutLosingAnUpdate) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        m_accessor.UpdateUserString(L"Count", [](const std::wstring& current) {
          return std::to_wstring((current.empty() ? 0 : std::stoi(current)) + 1);
        });
        m_accessor.WriteUserDword(L"Thread" + std::to_wstring(t), static_cast<DWORD>(i));
        EXPECT_EQ(m_accessor.ReadUserDword(L"Thread" + std::to_wstring(t)), static_cast<DWORD>(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(m_accessor.ReadUserString(L"Count"), std::to_wstring(kThreads * kRounds));
}

// ---------------------------------------------------------------------------------------------------
// The server edition

TEST(QuillonAccessor, UserValuesLiveInTheMachineKeyOfTheServerHive) {
  TempHives hives;
  auto registry = hives.ServerRegistry();
  CQuillonRegistryAccessor accessor(registry);
  accessor.WriteUserString(L"UserData10", L"server-7");
  accessor.WriteUserDword(L"ApiTimeout", 60);

  RegistryValue raw;
  ASSERT_EQ(ReadRaw(*registry, RegistryRoot::LocalMachine, L"Software\\Orvane\\HVXQuillon", L"UserData10", &raw), 0u);
  EXPECT_EQ(raw.data, Bytes({'s', 0, 'e', 0, 'r', 0, 'v', 0, 'e', 0, 'r', 0, '-', 0, '7', 0, 0, 0}));
  EXPECT_FALSE(fs::exists(hives.User().file)) << "the server edition has no per-user hive";
  EXPECT_EQ(accessor.ReadMachineString(L"UserData10"), L"server-7");
  EXPECT_EQ(accessor.ReadMachineDword(L"ApiTimeout"), 60u);

  accessor.DeleteUserValue(L"ApiTimeout");
  EXPECT_EQ(accessor.ReadUserDword(L"ApiTimeout", 28800), 28800u);
  EXPECT_THROW(accessor.ReadMachineDword(L"ApiTimeout"), ExRegistryError);

  accessor.UpdateUserString(L"RecentFileList", [](const std::wstring&) { return std::wstring(L"a"); });
  EXPECT_EQ(accessor.ReadMachineString(L"RecentFileList"), L"a");
}

// ---------------------------------------------------------------------------------------------------
// The process-wide accessor

TEST(CRegistryAccessor, ForwardsEveryOperationToTheEditionAccessor) {
  TempHives hives;
  auto registry = hives.ServerRegistry();
  CRegistryAccessor facade(std::make_shared<CQuillonRegistryAccessor>(registry));
  facade.WriteUserString(L"UserData11", L"org");
  facade.WriteMachineDword(L"n", 3);
  EXPECT_EQ(facade.ReadMachineString(L"UserData11"), L"org");
  EXPECT_EQ(facade.ReadUserDword(L"n"), 3u);
  EXPECT_EQ(facade.ReadUserDword(L"missing", 9), 9u);
  facade.DeleteMachineValue(L"n");
  DWORD n = 0;
  EXPECT_FALSE(facade.TryReadUserDword(L"n", n));
  facade.UpdateUserString(L"list", [](const std::wstring&) { return std::wstring(L"x"); });
  EXPECT_EQ(facade.ReadUserString(L"list"), L"x");
}

TEST(CRegistryAccessor, OneInstanceForTheProcessOnTheDesktopHives) {
  TempHives hives;
  const TestSupport::ScopedEnv user("HVX_USER_HIVE_DIR", (hives.Folder() / "user").string());
  const TestSupport::ScopedEnv machine("HVX_MACHINE_HIVE_DIR", (hives.Folder() / "etc").string());
  ASSERT_FALSE(IsQuillonEdition()) << "the test program has no service program beside it";

  std::shared_ptr<CRegistryAccessor> first;
  std::shared_ptr<CRegistryAccessor> second;
  std::thread a([&] { first = CRegistryAccessor::instance(); });
  std::thread b([&] { second = CRegistryAccessor::instance(); });
  a.join();
  b.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, CRegistryAccessor::instance());

  first->WriteUserDword(L"SyncInternal", 15);
  RegistryValue raw;
  EXPECT_EQ(ReadRaw(*hives.DesktopRegistry(), RegistryRoot::CurrentUser, kHVXEProductKey, L"SyncInternal", &raw), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Resetting the network settings

TEST_F(DesktopAccessorTest, ResetRequestDeletesTheNetworkValuesAndItself) {
  for (const auto& value : RegistryValues::kNetworkValues) {
    m_accessor.WriteUserDword(value.name, 1234);
  }
  m_accessor.WriteUserString(L"ProxyHost", L"proxy");
  EXPECT_FALSE(RegistryValues::ApplyResetNetworkSettings(m_accessor));
  EXPECT_EQ(m_accessor.ReadUserDword(L"ApiTimeout"), 1234u);

  m_accessor.WriteMachineDword(L"ResetNetworkSettings", 1);  // any type requests it
  EXPECT_TRUE(RegistryValues::ApplyResetNetworkSettings(m_accessor));
  for (const auto& value : RegistryValues::kNetworkValues) {
    EXPECT_EQ(m_accessor.ReadUserDword(value.name, value.defaultValue), value.defaultValue) << value.name;
  }
  EXPECT_EQ(m_accessor.ReadUserString(L"ProxyHost"), L"proxy");
  EXPECT_FALSE(RegistryValues::ApplyResetNetworkSettings(m_accessor)) << "the request was used up";
}

// ---------------------------------------------------------------------------------------------------
// An ordinary user and the machine hive

constexpr const char* kOtherUserVariable = "HVX_REGISTRY_ACCESSOR_TEST_HIVES";

// Runs only inside the child that OrdinaryUsersCannotChangeTheMachineValues starts as another user.
TEST(RegistryAccessorAsAnotherUser, ChildChecks) {
  const char* folder = std::getenv(kOtherUserVariable);
  if (folder == nullptr) {
    GTEST_SKIP() << "runs inside OrdinaryUsersCannotChangeTheMachineValues";
  }
  const fs::path root = folder;
  CHVXERegistryAccessor accessor(
      Platform::CreateRegistry({(root / "etc/registry.db").string(), Platform::HiveSharing::Machine},
                               {(root / "nobody/hvx/registry.db").string(), Platform::HiveSharing::User}));
  EXPECT_EQ(accessor.ReadMachineString(L"URL"), L"https://service.example/");
  ExpectThrows<ExRegistryError>([&] { accessor.WriteMachineString(L"URL", L"https://evil/"); },
                                [&](const ExRegistryError& e) {
                                  EXPECT_EQ(e.GetReason(), ExRegistryError::OpenKey);
                                  EXPECT_EQ(e.GetError(), 5u);
                                });
  ExpectThrows<ExRegistryError>([&] { accessor.DeleteMachineValue(L"Install_Dir"); },
                                [&](const ExRegistryError& e) {
                                  EXPECT_EQ(e.GetReason(), ExRegistryError::OpenKey);
                                  EXPECT_EQ(e.GetError(), 5u);
                                });

  // The reset still clears the user's values; the request stays for the next start.
  accessor.WriteUserDword(L"ApiTimeout", 1);
  EXPECT_TRUE(RegistryValues::ApplyResetNetworkSettings(accessor));
  EXPECT_EQ(accessor.ReadUserDword(L"ApiTimeout", 28800), 28800u);
  EXPECT_EQ(accessor.ReadMachineString(L"ResetNetworkSettings"), L"");

  // The server edition's hive is closed to users outside the service's group.
  CQuillonRegistryAccessor server(
      Platform::CreateRegistry({(root / "srv/registry.db").string(), Platform::HiveSharing::Group},
                               {(root / "srv/registry.db").string(), Platform::HiveSharing::Group}));
  ExpectThrows<ExRegistryError>([&] { server.ReadUserString(L"UserData10"); },
                                [&](const ExRegistryError& e) { EXPECT_EQ(e.GetError(), 5u); });
  ExpectThrows<ExRegistryError>([&] { server.WriteUserString(L"UserData10", L"x"); },
                                [&](const ExRegistryError& e) { EXPECT_EQ(e.GetError(), 5u); });
}

TEST_F(DesktopAccessorTest, OrdinaryUsersCannotChangeTheMachineValues) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to create the machine hive and to start another user";
  }
  m_accessor.WriteMachineString(L"URL", L"https://service.example/");
  m_accessor.WriteMachineString(L"Install_Dir", L"/opt/hvx");
  m_accessor.WriteMachineString(L"ResetNetworkSettings", L"");
  CQuillonRegistryAccessor(m_hives.ServerRegistry()).WriteUserString(L"UserData10", L"server-7");
  fs::permissions(m_hives.Folder(), fs::perms(0755));
  fs::create_directory(m_hives.Folder() / "nobody");
  ASSERT_EQ(::chown((m_hives.Folder() / "nobody").c_str(), 65534, 65534), 0);

  TestSupport::ExpectTestPassesAsAnotherUser("RegistryAccessorAsAnotherUser.ChildChecks",
                                             {std::string(kOtherUserVariable) + "=" + m_hives.Folder().string()});
  EXPECT_EQ(m_accessor.ReadMachineString(L"URL"), L"https://service.example/");
  EXPECT_EQ(m_accessor.ReadMachineString(L"Install_Dir"), L"/opt/hvx");
}

}  // namespace
