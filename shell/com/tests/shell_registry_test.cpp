/*
 * Exercises the shell's view of the registry: HKCR as a merge of the user's classes over the
 * machine's, the text dump, opening without creating, and the parsing of key names. Two
 * ShellRegistry objects over the same hives differ only in SetPerUser, which decides where HKCR
 * writes land, while reads through the machine's view still see the merge. The last test repeats
 * the writes in a forked child under another user ID, because root would not be held back by file
 * permissions.
 */
#include "shell/com/ShellRegistry.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/com/tests/RegistryFixture.h"
#include "testing/support/AnotherUser.h"

namespace Com {
namespace {

using Lines = std::vector<std::wstring>;

class ShellRegistryTest : public RegistryFixture {};

TEST_F(ShellRegistryTest, ClassesRootReadsTheUsersClassesOverTheMachines) {
  ShellRegistry user(m_hives);
  // From here on, HKCR writes through this object go to HKCU\Software\Classes, while those through
  // m_registry go to HKLM\Software\Classes.
  user.SetPerUser(true);
  ASSERT_EQ(m_registry.SetString(ShellRoot::ClassesRoot, L"Thing", L"", L"machine"), 0u);
  ASSERT_EQ(m_registry.SetString(ShellRoot::ClassesRoot, L"Thing", L"OnlyMachine", L"m"), 0u);
  ASSERT_EQ(m_registry.SetString(ShellRoot::ClassesRoot, L"Thing\\MachineKey", L"", L"m"), 0u);
  // The case differs from the machine's key, yet both merge into one key because lookups ignore
  // case. The spelling later shows which hive named it.
  ASSERT_EQ(user.SetString(ShellRoot::ClassesRoot, L"THING", L"", L"user"), 0u);
  ASSERT_EQ(user.SetString(ShellRoot::ClassesRoot, L"thing\\UserKey", L"", L"u"), 0u);

  std::wstring text;
  ASSERT_EQ(m_registry.ReadString(ShellRoot::ClassesRoot, L"thing", L"", &text), 0u);
  EXPECT_EQ(text, L"user");
  ASSERT_EQ(m_registry.ReadString(ShellRoot::ClassesRoot, L"thing", L"OnlyMachine", &text), 0u);
  EXPECT_EQ(text, L"m") << "a value the user's key lacks comes from the machine's";
  // A value that neither hive holds gives 2, the same result as a missing key.
  EXPECT_EQ(m_registry.ReadString(ShellRoot::ClassesRoot, L"thing", L"Missing", &text), 2u);
  EXPECT_EQ(Dump(ShellRoot::ClassesRoot, L"Thing"),
            (Lines{L"[HKCR\\Thing]", L"@=\"user\"", L"\"OnlyMachine\"=\"m\"", L"[HKCR\\Thing\\MachineKey]", L"@=\"m\"",
                   L"[HKCR\\Thing\\UserKey]", L"@=\"u\""}));
  // Where each write went.
  EXPECT_EQ(Dump(ShellRoot::LocalMachine, L"Software\\Classes\\Thing"),
            (Lines{L"[HKLM\\Software\\Classes\\Thing]", L"@=\"machine\"", L"\"OnlyMachine\"=\"m\"",
                   L"[HKLM\\Software\\Classes\\Thing\\MachineKey]", L"@=\"m\""}));
  EXPECT_EQ(Dump(ShellRoot::CurrentUser, L"Software\\Classes\\Thing"),
            (Lines{L"[HKCU\\Software\\Classes\\Thing]", L"@=\"user\"", L"[HKCU\\Software\\Classes\\Thing\\UserKey]",
                   L"@=\"u\""}));

  // Subkeys keep the spelling they were created with, the user's first.
  EXPECT_EQ(Dump(ShellRoot::ClassesRoot, L""),
            (Lines{L"[HKCR]", L"[HKCR\\THING]", L"@=\"user\"", L"\"OnlyMachine\"=\"m\"", L"[HKCR\\THING\\MachineKey]",
                   L"@=\"m\"", L"[HKCR\\THING\\UserKey]", L"@=\"u\""}));

  // Deleting through the machine's view leaves the user's key, which HKCR then shows alone.
  ASSERT_EQ(m_registry.DeleteTree(ShellRoot::ClassesRoot, L"Thing"), 0u);
  // OnlyMachine and MachineKey vanish with the machine's key, since the user's hive never held
  // them.
  EXPECT_EQ(Dump(ShellRoot::ClassesRoot, L"Thing"),
            (Lines{L"[HKCR\\Thing]", L"@=\"user\"", L"[HKCR\\Thing\\UserKey]", L"@=\"u\""}));
  EXPECT_FALSE(m_registry.KeyExists(ShellRoot::LocalMachine, L"Software\\Classes\\Thing"));
}

TEST_F(ShellRegistryTest, DumpShowsEveryTypeEscapedAndNothingForAMissingKey) {
  ASSERT_EQ(m_registry.SetString(ShellRoot::LocalMachine, L"K", L"Quote", L"a \"b\" c:\\d"), 0u);
  ASSERT_EQ(m_registry.SetDword(ShellRoot::LocalMachine, L"K", L"Attributes", 0xA8000000u), 0u);
  std::vector<std::wstring> lines;
  EXPECT_EQ(DumpKey(m_registry, ShellRoot::LocalMachine, L"K", &lines), 0u);
  // Attributes was written second but is listed first, so the dump does not follow the order of
  // writing. Quotes and backslashes each gain a backslash.
  EXPECT_EQ(lines, (Lines{L"[HKLM\\K]", L"\"Attributes\"=dword:a8000000", L"\"Quote\"=\"a \\\"b\\\" c:\\\\d\""}));
  EXPECT_EQ(DumpKey(m_registry, ShellRoot::LocalMachine, L"Missing", &lines), 2u);
  EXPECT_EQ(DumpKey(m_registry, ShellRoot::ClassesRoot, L"Missing", &lines), 2u);
}

TEST_F(ShellRegistryTest, SettingAKeyNeverCreatesIt) {
  std::unique_ptr<Platform::RegistryKey> key;
  EXPECT_EQ(m_registry.OpenForSetting(ShellRoot::LocalMachine, L"Software\\Approved", &key), 2u);
  EXPECT_FALSE(m_registry.KeyExists(ShellRoot::LocalMachine, L"Software\\Approved"));
  ASSERT_EQ(m_registry.CreateKey(ShellRoot::LocalMachine, L"Software\\Approved"), 0u);
  EXPECT_EQ(m_registry.OpenForSetting(ShellRoot::LocalMachine, L"Software\\Approved", &key), 0u);
}

TEST(ShellKeyNames, ShortAndLongRootNames) {
  ShellRoot root = ShellRoot::LocalMachine;
  std::wstring path;
  ASSERT_TRUE(ParseShellKey(L"hkey_classes_root\\CLSID\\{X}", &root, &path));
  EXPECT_EQ(root, ShellRoot::ClassesRoot);
  EXPECT_EQ(path, L"CLSID\\{X}");
  // path still holds CLSID\{X} from the call before, so the empty result shows that a bare root
  // name clears it.
  ASSERT_TRUE(ParseShellKey(L"HKLM", &root, &path));
  EXPECT_EQ(root, ShellRoot::LocalMachine);
  EXPECT_EQ(path, L"");
  ASSERT_TRUE(ParseShellKey(L"HKCU\\Software", &root, &path));
  EXPECT_EQ(root, ShellRoot::CurrentUser);
  EXPECT_FALSE(ParseShellKey(L"HKXX\\Software", &root, &path));
  EXPECT_FALSE(ParseShellKey(L"Software", &root, &path));
}

TEST_F(ShellRegistryTest, AnOrdinaryUserReadsTheMachineHiveButWritesOnlyTheirOwnClasses) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own the machine hive and to become another user";
  }
  ASSERT_EQ(m_registry.SetString(ShellRoot::ClassesRoot, L"Thing", L"", L"machine"), 0u);
  std::filesystem::create_directories(m_temp.path() / "nobody");
  ASSERT_EQ(::chown((m_temp.path() / "nobody").c_str(), TestSupport::kAnotherUser, TestSupport::kAnotherUser), 0);
  // Others may pass through the test's folder to reach the hives but cannot write in it. Only the
  // nobody folder belongs to the other user.
  ASSERT_EQ(::chmod(m_temp.path().c_str(), 0755), 0);
  const Platform::HiveLocation machine = Machine();
  const Platform::HiveLocation user{(m_temp.path() / "nobody" / "registry.db").string(), Platform::HiveSharing::User};
  // Each step has its own return code, so a failure names the step that broke; 0 means that all of
  // them passed.
  const int code = TestSupport::RunForkedAsAnotherUser([&] {
    // Built inside the child, so that the hives are used with the other user's rights and not with
    // root's.
    ShellRegistry registry(Platform::CreateRegistry(machine, user));
    std::wstring text;
    if (registry.ReadString(ShellRoot::ClassesRoot, L"Thing", L"", &text) != 0 || text != L"machine") return 1;
    // Without SetPerUser the target is the machine hive, so writing, deleting and opening for
    // setting are each refused with 5.
    if (registry.SetString(ShellRoot::ClassesRoot, L"Thing", L"", L"mine") != 5) return 2;
    if (registry.DeleteTree(ShellRoot::ClassesRoot, L"Thing") != 5) return 3;
    std::unique_ptr<Platform::RegistryKey> key;
    if (registry.OpenForSetting(ShellRoot::ClassesRoot, L"Thing", &key) != 5) return 4;
    // The same write now goes to the user's own hive, and the read after it finds "mine" in front
    // of "machine".
    registry.SetPerUser(true);
    if (registry.SetString(ShellRoot::ClassesRoot, L"Thing", L"", L"mine") != 0) return 5;
    if (registry.ReadString(ShellRoot::ClassesRoot, L"Thing", L"", &text) != 0 || text != L"mine") return 6;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace Com
