/*
 * Runs the shell's registration commands against the fixture's registry and compares exit codes,
 * printed results and whole registry dumps with expected tables. The table helpers build the
 * expected dump from the module's path and the root key, so one table serves the machine's and the
 * user's classes alike. Tables are compared line by line, which means that a surplus key fails a
 * test just as a missing one does. A successful registration of the script server needs
 * CreateApprovedKey first; one test leaves it out to see the refusal. The later tests cover
 * installation for one user, a machine hive that cannot be written, and errors of the command line
 * itself.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/host/tests/HostFixture.h"

namespace HostTest {
namespace {

using Table = std::vector<std::string>;

// Cuts at the last slash, which is dropped: "/a/b.so" gives "/a". The type library's HELPDIR is
// expected to hold this folder.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Everything registering the script server writes under HKEY_CLASSES_ROOT, in the dump's order.
Table ScriptServerClasses(const std::string& module, const std::string& root = "HKCR") {
  const std::string clsid = std::string("\\") + kScriptServerClsid;
  const std::string typeLib = "\\TypeLib\\{BD8B657A-E47D-4CAC-A8B5-375C90871F02}";
  const std::string interface = "\\Interface\\{8E4C2F4A-53B1-4C0E-9D6A-2B7F1E0C9A31}";
  // Only the opening bracket is put in here, and each key line closes it, so "[HKCR" and "\AppID]"
  // make "[HKCR\AppID]".
  const std::string root_ = "[" + root;
  // The order matters, because the tables are compared as vectors. Each key is followed by its own
  // values and then by its subkeys, and names are sorted without regard to case:
  // hvxtestserver.Messenger stands between CLSID and Interface. A new key has to be entered at its
  // sorted place.
  return {
      root_ + "]",
      root_ + "\\AppID]",
      root_ + "\\AppID\\hvxtestserver.DLL]",
      "\"AppID\"=\"{56C643DA-C002-4E26-B7B6-C9E844B14381}\"",
      root_ + "\\AppID\\{56C643DA-C002-4E26-B7B6-C9E844B14381}]",
      "@=\"hvxtestserver\"",
      root_ + "\\CLSID]",
      root_ + "\\CLSID" + clsid + "]",
      "@=\"Messenger Class\"",
      root_ + "\\CLSID" + clsid + "\\InprocServer32]",
      "@=\"" + module + "\"",
      "\"ThreadingModel\"=\"Apartment\"",
      root_ + "\\CLSID" + clsid + "\\ProgID]",
      "@=\"hvxtestserver.Messenger.1\"",
      root_ + "\\CLSID" + clsid + "\\Programmable]",
      root_ + "\\CLSID" + clsid + "\\TypeLib]",
      "@=\"{BD8B657A-E47D-4CAC-A8B5-375C90871F02}\"",
      root_ + "\\CLSID" + clsid + "\\VersionIndependentProgID]",
      "@=\"hvxtestserver.Messenger\"",
      root_ + "\\hvxtestserver.Messenger]",
      "@=\"Messenger Class\"",
      root_ + "\\hvxtestserver.Messenger\\CLSID]",
      "@=\"" + std::string(kScriptServerClsid) + "\"",
      root_ + "\\hvxtestserver.Messenger\\CurVer]",
      "@=\"hvxtestserver.Messenger.1\"",
      root_ + "\\hvxtestserver.Messenger.1]",
      "@=\"Messenger Class\"",
      root_ + "\\hvxtestserver.Messenger.1\\CLSID]",
      "@=\"" + std::string(kScriptServerClsid) + "\"",
      root_ + "\\Interface]",
      root_ + interface + "]",
      "@=\"ITestMessenger\"",
      root_ + interface + "\\ProxyStubClsid32]",
      "@=\"{00020424-0000-0000-C000-000000000046}\"",
      root_ + interface + "\\TypeLib]",
      "@=\"{BD8B657A-E47D-4CAC-A8B5-375C90871F02}\"",
      "\"Version\"=\"1.0\"",
      root_ + "\\TypeLib]",
      root_ + typeLib + "]",
      root_ + typeLib + "\\1.0]",
      "@=\"hvxtestserver 1.0 Type Library\"",
      root_ + typeLib + "\\1.0\\0]",
      root_ + typeLib + "\\1.0\\0\\win64]",
      "@=\"" + module + "\"",
      root_ + typeLib + "\\1.0\\FLAGS]",
      "@=\"0\"",
      root_ + typeLib + "\\1.0\\HELPDIR]",
      "@=\"" + FolderOf(module) + "\"",
  };
}

// Serves both as the argument of the dump and as the start of the expected lines, so the two
// cannot drift apart.
constexpr char kCurrentVersion[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion";

// With false the table is what stays after unregistering: the server's own overlay key and its
// value in the approved list are gone, but the keys that held them remain. The class id is a
// default value in the first place and a value's name in the second.
Table ScriptServerMachineKeys(bool registered) {
  const std::string key = std::string("[") + kCurrentVersion;
  Table table{key + "]", key + "\\Dazozuvi]", key + "\\Dazozuvi\\ShellIconOverlayIdentifiers]"};
  if (registered) {
    table.push_back(key + "\\Dazozuvi\\ShellIconOverlayIdentifiers\\000HVXTestIcon]");
    table.push_back("@=\"" + std::string(kScriptServerClsid) + "\"");
  }
  table.push_back(key + "\\Shell Extensions]");
  table.push_back(key + "\\Shell Extensions\\Approved]");
  if (registered) {
    table.push_back("\"" + std::string(kScriptServerClsid) + "\"=\"HVXTest extension\"");
  }
  return table;
}

class RegistrationTest : public HostFixture {};

TEST_F(RegistrationTest, TheScriptServerRegistersAsTheTableSaysTwiceTheSameAndUnregistersAgain) {
  CreateApprovedKey();
  // The second round registers over the first and must give the very same dump, so nothing is
  // doubled or left half replaced.
  for (int round = 0; round < 2; ++round) {
    const ShellResult registered = Shell({"register", ScriptServer()});
    EXPECT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_EQ(registered.out, "DllRegisterServer: 0x00000000 (S_OK)\n");
    EXPECT_EQ(Regdump("HKCR"), ScriptServerClasses(ScriptServer())) << "round " << round;
    EXPECT_EQ(Regdump(kCurrentVersion), ScriptServerMachineKeys(true)) << "round " << round;
  }
  // HKCR shows the user's and the machine's classes together, so the dump above cannot tell where
  // the keys went. That the user's classes key is absent settles it.
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::CurrentUser, L"Software\\Classes")) << "machine registration";

  const ShellResult unregistered = Shell({"unregister", ScriptServer()});
  EXPECT_EQ(unregistered.exitCode, 0) << unregistered.err;
  EXPECT_EQ(unregistered.out, "DllUnregisterServer: 0x00000000 (S_OK)\n");
  // Left: the NoRemove keys, and the parents of the type library's and the interface's keys.
  EXPECT_EQ(Regdump("HKCR"),
            (Table{"[HKCR]", "[HKCR\\AppID]", "[HKCR\\CLSID]", "[HKCR\\Interface]", "[HKCR\\TypeLib]"}));
  EXPECT_EQ(Regdump(kCurrentVersion), ScriptServerMachineKeys(false));
}

TEST_F(RegistrationTest, TheFrameworkServerWritesItsClassAndProgramIdAndRemovesBoth) {
  const ShellResult registered = Shell({"register", FrameworkServer()});
  EXPECT_EQ(registered.exitCode, 0) << registered.err;
  const std::string clsid = std::string("[HKCR\\CLSID\\") + kFrameworkServerClsid;
  // The dump keeps the spelling the server wrote: here the key is InProcServer32, while the script
  // server's table has InprocServer32.
  const Table expected{
      "[HKCR]",
      "[HKCR\\CLSID]",
      clsid + "]",
      "@=\"Quorlane.TestFolder\"",
      clsid + "\\InProcServer32]",
      "@=\"" + FrameworkServer() + "\"",
      "\"ThreadingModel\"=\"Both\"",
      clsid + "\\ProgID]",
      "@=\"Quorlane.TestFolder\"",
      clsid + "\\ShellFolder]",
      "\"Attributes\"=dword:a8000000",
      "[HKCR\\Quorlane.TestFolder]",
      "@=\"Quorlane.TestFolder\"",
      "[HKCR\\Quorlane.TestFolder\\CLSID]",
      "@=\"" + std::string(kFrameworkServerClsid) + "\"",
  };
  EXPECT_EQ(Regdump("HKCR"), expected);
  // Registering again must succeed and leave the same table.
  EXPECT_EQ(Shell({"register", FrameworkServer()}).exitCode, 0);
  EXPECT_EQ(Regdump("HKCR"), expected);

  const ShellResult unregistered = Shell({"unregister", FrameworkServer()});
  EXPECT_EQ(unregistered.exitCode, 0) << unregistered.err;
  // Only the shared CLSID parent stays; the server's class key and its program id key go with
  // everything below them.
  EXPECT_EQ(Regdump("HKCR"), (Table{"[HKCR]", "[HKCR\\CLSID]"}));
}

TEST_F(RegistrationTest, WithoutTheApprovedKeyNothingIsRegistered) {
  const ShellResult result = Shell({"register", ScriptServer()});
  // Exit code 1 says that the library was loaded and its function returned a failure, whose code
  // is printed. Commands that could not be carried out that far end with 2, as CommandErrors
  // shows.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "DllRegisterServer: 0x80070005 (E_ACCESSDENIED)\n");
  // The missing CLSID key shows that the class keys are absent too, not just the approved entry
  // that was refused.
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::ClassesRoot, L"CLSID"));
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::LocalMachine,
                                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions"))
      << "the approved key is opened, never created";
}

TEST_F(RegistrationTest, InstallForTheUserOnlyWithTheWordUserInAnyCase) {
  CreateApprovedKey();
  const ShellResult user = Shell({"install", "USER", ScriptServer()});
  EXPECT_EQ(user.exitCode, 0) << user.err;
  EXPECT_EQ(user.out, "DllInstall: 0x00000000 (S_OK)\n");
  // The classes part went to the user's classes; the machine keys are the machine's still.
  std::vector<std::string> userClasses = Regdump("HKCU\\Software\\Classes");
  EXPECT_EQ(userClasses, ScriptServerClasses(ScriptServer(), "HKCU\\Software\\Classes"));
  // Must be checked before the next installation, which creates this very key.
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::LocalMachine, L"Software\\Classes"));
  EXPECT_EQ(Regdump(kCurrentVersion), ScriptServerMachineKeys(true));

  // The word has to match as a whole: "users" is not "user", so the classes go to the machine, as
  // they do when no word is given.
  const ShellResult longer = Shell({"install", "users", ScriptServer()});
  EXPECT_EQ(longer.exitCode, 0) << longer.err;
  EXPECT_EQ(Regdump("HKLM\\Software\\Classes"), ScriptServerClasses(ScriptServer(), "HKLM\\Software\\Classes"));

  // Runs over the result of the installation before it, so it also shows that repeating leaves the
  // table unchanged.
  const ShellResult plain = Shell({"install", ScriptServer()});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(Regdump("HKLM\\Software\\Classes"), ScriptServerClasses(ScriptServer(), "HKLM\\Software\\Classes"));
}

TEST_F(RegistrationTest, AReadOnlyMachineHiveGivesTheFailureCodesAndWritesNothing) {
  // Giving a folder to another user with chown takes root, so an ordinary run skips the test
  // instead of failing it.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own the machine hive and to become another user";
  }
  CreateApprovedKey();
  // The other user owns this folder and can write the user hive in it. The failures expected below
  // therefore come from the machine hive alone.
  const std::filesystem::path nobody = m_temp.path() / "nobody";
  std::filesystem::create_directories(nobody);
  ASSERT_EQ(::chown(nobody.c_str(), TestSupport::kAnotherUser, TestSupport::kAnotherUser), 0);
  const std::vector<std::string> environment{"HVX_MACHINE_HIVE_DIR=" + MachineFolder().string(),
                                             "HVX_USER_HIVE_DIR=" + nobody.string()};
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  // The codes differ by server: the script server passes the denied access on as it is, while the
  // framework server reports any failure to write its class as SELFREG_E_CLASS.
  const Case cases[] = {
      {{"register", ScriptServer()}, "DllRegisterServer: 0x80070005 (E_ACCESSDENIED)\n"},
      // Per-user mode covers only the classes part: the approved list is the machine's.
      {{"install", "user", ScriptServer()}, "DllInstall: 0x80070005 (E_ACCESSDENIED)\n"},
      {{"register", FrameworkServer()}, "DllRegisterServer: 0x80040201 (SELFREG_E_CLASS)\n"},
  };
  for (const Case& c : cases) {
    const ShellResult result = RunShell(c.arguments, nobody, environment, true);
    EXPECT_EQ(result.exitCode, 1) << c.arguments[0] << result.err;
    EXPECT_EQ(result.out, c.output) << result.err;
  }
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::LocalMachine, L"Software\\Classes"));
  // The commands above were pointed at the hive in this folder, so it is opened here through a
  // registry object of its own; m_registry would not show what the other user wrote.
  Com::ShellRegistry users(
      Platform::CreateRegistry(Machine(), {(nobody / "registry.db").string(), Platform::HiveSharing::User}));
  EXPECT_FALSE(
      users.KeyExists(Com::ShellRoot::CurrentUser, L"Software\\Classes\\CLSID\\{3F2B6C1E-7A4D-4e9b-8C21-5D6E7F8A9B0C}"))
      << "a failed installation is undone";
}

TEST_F(RegistrationTest, CommandErrors) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string error;
  };
  // Exit code 2 stands for a command that could not be carried out: wrong usage, a library that
  // doesn't load, a missing export or a malformed key name. A well-formed key that doesn't exist
  // gives 1.
  const Case cases[] = {
      {{}, 2, "usage: hvxshell register LIB"},
      {{"register"}, 2, "usage:"},
      {{"frobnicate", "x"}, 2, "usage:"},
      {{"register", (m_temp.path() / "missing.so").string()}, 2, "cannot load"},
      {{"install", FrameworkServer()}, 2, "exports no DllInstall"},
      {{"regdump", "HKXX\\Software"}, 2, "not a key"},
      {{"regdump", "HKLM\\Missing"}, 1, "no key HKLM\\Missing"},
  };
  for (const Case& c : cases) {
    const ShellResult result = Shell(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // Only a part of the message is looked for, so its remaining wording may change. Standard
    // output must stay empty, which keeps errors apart from results.
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace HostTest
