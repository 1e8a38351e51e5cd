// hvxshlext registers as a shell extension: the application id, the seven classes with their program ids,
// the type library, the folder menu's handler, the six overlay identifiers' keys and the approved list;
// unregistering leaves only the keys shared with others.

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "shell/com/RegistryDump.h"
#include "shell/shlext/tests/ShlextHostFixture.h"
#include "testing/support/AnotherUser.h"

namespace ShlextTest {
namespace {

// Each class's TypeLib key, each interface's TypeLib key and the TypeLib key itself must carry
// this one id, so the expectations below share the constant.
constexpr char kLibId[] = "{BD8B657A-E47D-4CAC-A8B5-375C90871F02}";
constexpr char kAppId[] = "{56C643DA-C002-4E26-B7B6-C9E844B14381}";

// The expectations find rows by position as well as by loop, so where a row stands in the table
// matters.
struct ClassRow {
  std::string name;
  std::string clsid;
  std::string interface;
  std::string iid;
  std::string overlayKey;  // empty for the folder menu
};

// The seven classes, their ids written as registration must write them.
const std::vector<ClassRow>& Classes() {
  // Built on the first call and shared by reference afterwards. Positions are 0 the folder menu, 1
  // synced, 2 syncing, 3 error, 4 warning, 5 checked out, 6 root; the number lists in
  // ExpectMachineKeys depend on them, so a row moved or inserted means changing those lists too.
  // The mixed letter case of some ids is part of the expectation, since dumps are compared as
  // exact text.
  static const std::vector<ClassRow> rows{
      {"HVXPlusShlExt", "{63F226FD-9070-4026-AB30-3BDA40ECD1CC}", "IHVXPlusShlExt",
       "{D440DBB1-26B3-4CD2-8C79-B705FD6082FC}", ""},
      {"HVXPlusSynced", "{47FB7A37-6250-4e2f-B7BC-0D818534055A}", "IHVXPlusSynced",
       "{F4C6060E-3209-4B8A-991D-0103500D8BFE}", "000HVXShlExtIconSynced"},
      {"HVXPlusSyncing", "{CC155816-1940-4C16-ACB0-E5E2EA6E3196}", "IHVXPlusSyncing",
       "{1EC2D611-4F4E-4FAB-B911-896E73CA8F68}", "000HVXShlExtIconSyncing"},
      {"HVXPlusError", "{D53904FC-00A6-4f7a-84AD-54035C283741}", "IHVXPlusError",
       "{34834E54-DCEA-4F7D-9889-404766535479}", "000HVXShlExtIconError"},
      {"HVXPlusWarning", "{54A6BD95-DD72-4e43-8A98-FF4380527CDB}", "IHVXPlusWarning",
       "{E55175A3-8AA7-43DA-8D6E-59BAA2EBC116}", "000HVXShlExtIconWarning"},
      {"HVXPlusCheckedOut", "{5FE0E9E0-ADA8-4175-9B63-C79FE60E3E9C}", "IHVXPlusCheckedOut",
       "{644EB756-86E6-4166-8D75-3519278FF033}", "000HVXShlExtIconCheckOut"},
      {"HVXPlusRoot", "{C58BC501-07F1-4F78-A321-2F3473B310C2}", "IHVXPlusRoot",
       "{F25ED296-66BD-4CAE-88D5-D6D891C2D7E4}", "000HVXShlExtIconRoot"},
  };
  return rows;
}

// What one class's script writes under `root` (HKCR, or the user's classes).
Lines ClassKeys(const ClassRow& row, const std::string& module, const std::string& root) {
  // The bracket stays open here: each line below closes it directly or after a subkey's name. The
  // lines stand in the order the dump gives them, because whole lists are compared.
  const std::string key = "[" + root + "\\CLSID\\" + row.clsid;
  return {
      key + "]",
      "@=\"" + row.name + " Class\"",
      key + "\\InprocServer32]",
      "@=\"" + module + "\"",
      "\"ThreadingModel\"=\"Apartment\"",
      key + "\\ProgID]",
      "@=\"hvxshlext." + row.name + ".1\"",
      key + "\\Programmable]",
      key + "\\TypeLib]",
      "@=\"" + std::string(kLibId) + "\"",
      key + "\\VersionIndependentProgID]",
      "@=\"hvxshlext." + row.name + "\"",
  };
}

// Gives ten lines for two separate keys: the first six belong to the program id without a version,
// the last four to the one ending in ".1". ExpectClasses cuts the list at six, so a line added to
// the first part moves that cut.
Lines ProgIdKeys(const ClassRow& row, const std::string& root) {
  const std::string key = "[" + root + "\\hvxshlext." + row.name;
  return {
      key + "]",          "@=\"" + row.name + " Class\"",
      key + "\\CLSID]",   "@=\"" + row.clsid + "\"",
      key + "\\CurVer]",  "@=\"hvxshlext." + row.name + ".1\"",
      key + ".1]",        "@=\"" + row.name + " Class\"",
      key + ".1\\CLSID]", "@=\"" + row.clsid + "\"",
  };
}

Lines InterfaceKeys(const ClassRow& row, const std::string& root) {
  // Built from the interface's id, not the class's. The proxy id and the version below are the
  // same for all seven interfaces.
  const std::string key = "[" + root + "\\Interface\\" + row.iid;
  return {key + "]",
          "@=\"" + row.interface + "\"",
          key + "\\ProxyStubClsid32]",
          "@=\"{00020424-0000-0000-C000-000000000046}\"",
          key + "\\TypeLib]",
          "@=\"" + std::string(kLibId) + "\"",
          "\"Version\"=\"1.0\""};
}

class ShlextRegistrationTest : public ShlextHostFixture {
 protected:
  Lines Dump(Com::ShellRoot root, const std::wstring& path) {
    std::vector<std::wstring> wide;
    // A key that cannot be dumped gives an empty list. Each expected list holds at least the key's
    // own line, so a missing key fails the comparison instead of passing unnoticed.
    if (Com::DumpKey(m_registry, root, path, &wide) != 0) {
      return {};
    }
    Lines lines;
    for (const std::wstring& line : wide) {
      lines.push_back(Platform::EncodeUtf8(line));
    }
    return lines;
  }
  Lines Dump(Com::ShellRoot root, const std::string& path) { return Dump(root, Platform::DecodeUtf8Lenient(path)); }

  // Every key the registration writes under the classes root `root` ("HKCR" or "HKCU\Software\Classes").
  void ExpectClasses(Com::ShellRoot shellRoot, const std::string& prefix, const std::string& root) {
    const std::string module = ShlextLibrary();
    // The type library's HELPDIR holds the library's folder without the last slash: "/a/b/lib.so"
    // gives "/a/b".
    std::string folder = module.substr(0, module.rfind('/'));
    // The key named after the DLL comes before the one named after the id, as "h" sorts before
    // "{".
    EXPECT_EQ(Dump(shellRoot, prefix + "AppID"), (Lines{"[" + root + "\\AppID]", "[" + root + "\\AppID\\hvxshlext.DLL]",
                                                        "\"AppID\"=\"" + std::string(kAppId) + "\"",
                                                        "[" + root + "\\AppID\\" + kAppId + "]", "@=\"hvxshlext\""}));
    for (const ClassRow& row : Classes()) {
      EXPECT_EQ(Dump(shellRoot, prefix + "CLSID\\" + row.clsid), ClassKeys(row, module, root)) << row.name;
      // The ".1" key is a sibling of the unversioned one, not a subkey, so one dump never shows
      // both. Each is dumped on its own and compared with its part of the list.
      const Lines progIds = ProgIdKeys(row, root);
      EXPECT_EQ(Dump(shellRoot, prefix + "hvxshlext." + row.name), Lines(progIds.begin(), progIds.begin() + 6))
          << row.name;
      EXPECT_EQ(Dump(shellRoot, prefix + "hvxshlext." + row.name + ".1"), Lines(progIds.begin() + 6, progIds.end()))
          << row.name;
      EXPECT_EQ(Dump(shellRoot, prefix + "Interface\\" + row.iid), InterfaceKeys(row, root)) << row.name;
    }
    // The whole Folder tree is compared, so a second menu handler or a stray value under it would
    // fail too. The handler's default value is the class id of row 0.
    EXPECT_EQ(Dump(shellRoot, prefix + "Folder"),
              (Lines{"[" + root + "\\Folder]", "[" + root + "\\Folder\\ShellEx]",
                     "[" + root + "\\Folder\\ShellEx\\ContextMenuHandlers]",
                     "[" + root + "\\Folder\\ShellEx\\ContextMenuHandlers\\HVXShlExt]",
                     "@=\"{63F226FD-9070-4026-AB30-3BDA40ECD1CC}\""}));
    // Left open like the keys above, so that the version, platform, flags and help folder keys can
    // be appended to it.
    const std::string typeLib = "[" + root + "\\TypeLib\\" + kLibId;
    EXPECT_EQ(Dump(shellRoot, prefix + "TypeLib\\" + kLibId),
              (Lines{typeLib + "]", typeLib + "\\1.0]", "@=\"hvxshlext 1.0 Type Library\"", typeLib + "\\1.0\\0]",
                     typeLib + "\\1.0\\0\\win64]", "@=\"" + module + "\"", typeLib + "\\1.0\\FLAGS]", "@=\"0\"",
                     typeLib + "\\1.0\\HELPDIR]", "@=\"" + folder + "\""}));
    // Nothing else: the top keys are these and the seven classes' program ids.
    std::vector<std::wstring> top;
    std::vector<Com::NamedValue> values;
    const std::wstring top_ = Platform::DecodeUtf8Lenient(prefix);
    // The prefix ends in a backslash that the key's path must not have: "Software\Classes\"
    // becomes "Software\Classes". An empty prefix is passed as it is, since size() - 1 would wrap
    // around on it.
    m_registry.ListWritten(shellRoot, top_.empty() ? top_ : top_.substr(0, top_.size() - 1), &top, &values);
    // Five shared keys (AppID, CLSID, Folder, Interface, TypeLib) and two program ids for each of
    // seven classes make 5 + 14 = 19. This catches keys that the dumps of known paths above would
    // not look at.
    EXPECT_EQ(top.size(), 5u + 2 * Classes().size());
  }

  // The overlay identifiers' keys and the approved list, registered or not.
  void ExpectMachineKeys(bool registered) {
    // Both lists begin with the bare key, which is expected in either state: unregistering takes
    // out the entries but leaves the key, because other extensions keep theirs there.
    Lines overlays{"[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Dazozuvi\\ShellIconOverlayIdentifiers]"};
    Lines approved{"[HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved]"};
    if (registered) {
      // In name order: CheckOut, Error, Root, Synced, Syncing, Warning.
      for (int i : {5, 3, 6, 1, 2, 4}) {
        // The order follows the overlay keys' names, not the class names: row 5 is the class
        // HVXPlusCheckedOut, but its key ends in "CheckOut" and so comes before "Error".
        overlays.push_back(
            "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Dazozuvi\\ShellIconOverlayIdentifiers\\" +
            Classes()[i].overlayKey + "]");
        overlays.push_back("@=\"" + Classes()[i].clsid + "\"");
      }
      // Six values in name order ignoring case, none for the root overlay.
      for (int i : {1, 4, 5, 0, 2, 3}) {
        // The ids begin 47, 54, 5F, 63, CC, D5 in this order. The folder menu, row 0, is on this
        // list although it has no overlay key; row 6 is the reverse.
        approved.push_back("\"" + Classes()[i].clsid + "\"=\"HVXShlExt extension\"");
      }
    }
    EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine,
                   std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Dazozuvi\\ShellIconOverlayIdentifiers")),
              overlays);
    EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, std::wstring(HostTest::kApprovedKey)), approved);
  }
};

TEST_F(ShlextRegistrationTest, RegistersTheClassesKeysAndApprovedValuesTwiceAlikeAndUnregistersToTheSharedKeys) {
  // The key exists before the first round here;
  // OnFreshHivesTheFirstRegistrationMakesTheApprovedKey covers the case where it does not.
  CreateApprovedKey();
  for (int round = 0; round < 2; ++round) {
    // The second round registers over the first one's keys and must end in the same state, with
    // nothing doubled and nothing left out.
    const HostTest::ShellResult registered = Shell({"register", ShlextLibrary()});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_EQ(registered.out, "DllRegisterServer: 0x00000000 (S_OK)\n");
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectClasses(Com::ShellRoot::ClassesRoot, "", "HKCR");
    ExpectMachineKeys(true);
  }
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::CurrentUser, L"Software\\Classes")) << "a machine registration";

  const HostTest::ShellResult unregistered = Shell({"unregister", ShlextLibrary()});
  EXPECT_EQ(unregistered.exitCode, 0) << unregistered.err;
  EXPECT_EQ(unregistered.out, "DllUnregisterServer: 0x00000000 (S_OK)\n");
  // Dumping the root itself shows all that is left. The parent keys remain without values, while
  // the ids, program ids and the HVXShlExt handler are gone.
  EXPECT_EQ(Dump(Com::ShellRoot::ClassesRoot, std::string("")),
            (Lines{"[HKCR]", "[HKCR\\AppID]", "[HKCR\\CLSID]", "[HKCR\\Folder]", "[HKCR\\Folder\\ShellEx]",
                   "[HKCR\\Folder\\ShellEx\\ContextMenuHandlers]", "[HKCR\\Interface]", "[HKCR\\TypeLib]"}));
  ExpectMachineKeys(false);
}

TEST_F(ShlextRegistrationTest, InstallsForTheUserWithTheWordUserInAnyCaseOnly) {
  CreateApprovedKey();
  const HostTest::ShellResult user = Shell({"install", "UsEr", ShlextLibrary()});
  ASSERT_EQ(user.exitCode, 0) << user.err;
  EXPECT_EQ(user.out, "DllInstall: 0x00000000 (S_OK)\n");
  // The same expectations as for the machine, only under another root: the prefix goes into the
  // paths asked for, the last argument into the text of the dumped lines.
  ExpectClasses(Com::ShellRoot::CurrentUser, "Software\\Classes\\", "HKCU\\Software\\Classes");
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::LocalMachine, L"Software\\Classes"));
  ExpectMachineKeys(true);  // the overlay keys and the approved list stay the machine's

  // "users" begins with the word but is longer, so a comparison of the first four letters alone
  // would wrongly take it for a user installation.
  const HostTest::ShellResult longer = Shell({"install", "users", ShlextLibrary()});
  ASSERT_EQ(longer.exitCode, 0) << longer.err;
  // The check above found no classes in the machine's hive, so this key can only come from the
  // second install, even though the user's keys are still there.
  EXPECT_TRUE(m_registry.KeyExists(Com::ShellRoot::LocalMachine,
                                   L"Software\\Classes\\CLSID\\{63F226FD-9070-4026-AB30-3BDA40ECD1CC}"))
      << "a longer command line registers for the machine";
}

// Registering the shell extension first, on hives nothing was written to yet, registers it: the approved
// list's key is made as the first value goes into it.
TEST_F(ShlextRegistrationTest, OnFreshHivesTheFirstRegistrationMakesTheApprovedKey) {
  // Makes sure that the fixture has not created the key already, without which the test would
  // prove nothing.
  ASSERT_FALSE(m_registry.KeyExists(Com::ShellRoot::LocalMachine, std::wstring(HostTest::kApprovedKey)));
  const HostTest::ShellResult result = Shell({"register", ShlextLibrary()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "DllRegisterServer: 0x00000000 (S_OK)\n");
  ExpectClasses(Com::ShellRoot::ClassesRoot, "", "HKCR");
  ExpectMachineKeys(true);
}

TEST_F(ShlextRegistrationTest, AReadOnlyMachineHiveGivesAccessDeniedAndLeavesNothing) {
  // Both the chown below and running as another user need root, so the test is skipped, not
  // failed, for an ordinary user.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own the machine hive and to become another user";
  }
  // Created with the test's own rights, so that the dump at the end can show the key still there
  // and still without values.
  CreateApprovedKey();
  const std::filesystem::path nobody = m_temp.path() / "nobody";
  std::filesystem::create_directories(nobody);
  // The other user must be able to write this hive; otherwise the failure could come from the
  // user's side and not from the machine's.
  ASSERT_EQ(::chown(nobody.c_str(), TestSupport::kAnotherUser, TestSupport::kAnotherUser), 0);
  const std::vector<std::string> environment{"HVX_MACHINE_HIVE_DIR=" + MachineFolder().string(),
                                             "HVX_USER_HIVE_DIR=" + nobody.string()};
  const std::string library = ShlextLibrary();
  // A user installation is refused as well, because its overlay keys and approved values still go
  // to the machine's hive.
  const std::vector<std::string> cases[] = {{"register", library}, {"install", "user", library}};
  for (const auto& arguments : cases) {
    const HostTest::ShellResult result = HostTest::RunShell(arguments, nobody, environment, true);
    EXPECT_EQ(result.exitCode, 1) << arguments[0] << result.err;
    EXPECT_NE(result.out.find("0x80070005 (E_ACCESSDENIED)"), std::string::npos) << result.out << result.err;
  }
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, std::wstring(HostTest::kApprovedKey)),
            Lines{"[HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved]"});
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::LocalMachine, L"Software\\Classes"));
  // The fixture's registry reads a different user hive, so the one the other user wrote is opened
  // here separately.
  Com::ShellRegistry users(
      Platform::CreateRegistry(Machine(), {(nobody / "registry.db").string(), Platform::HiveSharing::User}));
  // The classes of a user installation can be written in this hive, so their absence shows that
  // the failure on the machine's side took them back.
  EXPECT_FALSE(users.KeyExists(Com::ShellRoot::CurrentUser, L"Software\\Classes\\CLSID"))
      << "a failed installation is undone";
}

}  // namespace
}  // namespace ShlextTest
