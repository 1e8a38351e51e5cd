// hvxexplorer registered through hvxshell, as an installer registers it: its class, its program id, the
// "HVX" link scheme with the desktop entry that opens such links, the Computer folder's namespace key and
// the approved value; and its class factory asked in-process.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ipc/tests/TestSupport.h"
#include "platform/TextCodec.h"
#include "shell/com/RegistryDump.h"
#include "shell/host/ServerLibrary.h"
#include "shell/host/tests/HostFixture.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ProgramProcess.h"
#include "testing/support/ScopedEnvironment.h"

namespace ExplorerTest {

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The class id that the registry text is compared with. The class object test asks for the same
// one.
constexpr char kClsid[] = "{EA48E794-EDCC-438C-820C-41021374C454}";
constexpr char kNamespaceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Dazozuvi\\MyComputer\\Namespace";

// The registry holds the library's path as text, so the tests register and compare one canonical
// form, absolute and without symbolic links. `canonical` throws if the library does not exist.
std::string ExplorerLibrary() { return fs::canonical(HVX_EXPLORER_LIBRARY).string(); }

class ExplorerRegistrationTest : public HostTest::HostFixture {
 protected:
  // Gives no lines when the key cannot be dumped, so a missing key compares equal to `Lines{}`. A
  // key that exists without values still gives its header line, and the tests below rely on that
  // difference.
  Lines Dump(Com::ShellRoot root, const std::string& path) {
    std::vector<std::wstring> wide;
    if (Com::DumpKey(m_registry, root, Platform::DecodeUtf8Lenient(path), &wide) != 0) {
      return {};
    }
    Lines lines;
    for (const std::wstring& line : wide) {
      lines.push_back(Platform::EncodeUtf8(line));
    }
    return lines;
  }
  fs::path DesktopEntry() const { return DataFolder() / "applications" / "hvxshell-hvx.desktop"; }

  // Everything registration writes, each key as the piece of the system that reads it.
  void ExpectRegistered() {
    // The closing bracket is left off so that the subkeys can be appended, as in
    // `\InProcServer32]`.
    const std::string classKey = std::string("[HKCR\\CLSID\\") + kClsid;
    EXPECT_EQ(Dump(Com::ShellRoot::ClassesRoot, "Quorlane.RootFolder"),
              (Lines{"[HKCR\\Quorlane.RootFolder]", "@=\"Quorlane.RootFolder\"", "[HKCR\\Quorlane.RootFolder\\CLSID]",
                     std::string("@=\"") + kClsid + "\""}));
    // The comparison is exact in content and order: the key's own values come first, then each
    // subkey with its values. An added, missing or moved value fails here.
    EXPECT_EQ(Dump(Com::ShellRoot::ClassesRoot, std::string("CLSID\\") + kClsid),
              (Lines{classKey + "]", "@=\"HVX Dazozuvi\"", "\"InfoTip\"=\"Access files in the Quorlane\"",
                     classKey + "\\InProcServer32]", "@=\"" + ExplorerLibrary() + "\"", "\"ThreadingModel\"=\"Both\"",
                     classKey + "\\ProgID]", "@=\"Quorlane.RootFolder\"", classKey + "\\ShellFolder]",
                     "\"Attributes\"=dword:a8000000", "\"QueryForOverlay\"=\"\"", "\"WantsFORPARSING\"=\"\""}));
    // The dump escapes quotes inside a value, so the stored command is `explorer "%1"`. The quotes
    // keep a link with spaces together as one argument.
    EXPECT_EQ(Dump(Com::ShellRoot::ClassesRoot, "HVX"),
              (Lines{"[HKCR\\HVX]", std::string("\"ShellFolder\"=\"") + kClsid + "\"", "\"URL Protocol\"=\"\"",
                     "[HKCR\\HVX\\Shell]", "[HKCR\\HVX\\Shell\\Open]", "[HKCR\\HVX\\Shell\\Open\\Command]",
                     "@=\"explorer \\\"%1\\\"\""}));
    EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, std::string(kNamespaceKey) + "\\" + kClsid),
              (Lines{std::string("[HKLM\\") + kNamespaceKey + "\\" + kClsid + "]", "@=\"HVX Dazozuvi\""}));
    // In the approved key the class id is the name of a value and the product's name is its data,
    // whereas the namespace entry is a subkey.
    EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, Platform::EncodeUtf8(HostTest::kApprovedKey)),
              (Lines{"[HKLM\\" + Platform::EncodeUtf8(HostTest::kApprovedKey) + "]",
                     std::string("\"") + kClsid + "\"=\"HVX Dazozuvi\""}));
    // Nothing else among the classes, and nothing of the user's.
    std::vector<std::wstring> top;
    // Comparing the complete list of top keys also catches leftovers that the checks above do not
    // look for.
    m_registry.EnumKeys(Com::ShellRoot::ClassesRoot, L"", &top);
    EXPECT_EQ(top, (std::vector<std::wstring>{L"CLSID", L"HVX", L"Quorlane.RootFolder"}));
    EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::CurrentUser, L"Software"));
  }
};

// The second round registers over the first. Equal dumps show that it neither adds nor changes
// anything, and a single unregister afterwards must be enough.
TEST_F(ExplorerRegistrationTest, RegisteringTwiceWritesTheSameKeysAndUnregisteringLeavesNone) {
  std::vector<Lines> dumps;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const HostTest::ShellResult registered = Shell({"register", ExplorerLibrary()});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_EQ(registered.out,
              "DllRegisterServer: 0x00000000 (S_OK)\nlink scheme HVX: " + DesktopEntry().string() + "\n");
    ExpectRegistered();
    // An empty path dumps the whole classes root. With the machine's `Software\Microsoft` branch
    // added, this covers the keys that `ExpectRegistered` checks.
    Lines all = Dump(Com::ShellRoot::ClassesRoot, "");
    const Lines machine = Dump(Com::ShellRoot::LocalMachine, "Software\\Microsoft");
    all.insert(all.end(), machine.begin(), machine.end());
    dumps.push_back(all);
  }
  EXPECT_EQ(dumps[0], dumps[1]);

  const HostTest::ShellResult unregistered = Shell({"unregister", ExplorerLibrary()});
  EXPECT_EQ(unregistered.exitCode, 0) << unregistered.err;
  EXPECT_EQ(unregistered.out, "DllUnregisterServer: 0x00000000 (S_OK)\n");
  for (const std::string& key :
       {std::string("CLSID\\") + kClsid, std::string("Quorlane.RootFolder"), std::string("HVX")}) {
    EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::ClassesRoot, Platform::DecodeUtf8Lenient(key))) << key;
  }
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::LocalMachine,
                                    Platform::DecodeUtf8Lenient(std::string(kNamespaceKey) + "\\" + kClsid)));
  // Only the value goes. The approved key is shared with other extensions, so it must remain,
  // which shows as a lone header line.
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, Platform::EncodeUtf8(HostTest::kApprovedKey)),
            Lines{"[HKLM\\" + Platform::EncodeUtf8(HostTest::kApprovedKey) + "]"});
  // The desktop entry belongs to the link scheme and has to go along with the registry keys.
  EXPECT_FALSE(fs::exists(DesktopEntry()));
}

TEST_F(ExplorerRegistrationTest, AMachineHiveThisUserMayNotWriteGivesTheClassError) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own the machine hive and to become another user";
  }
  CreateApprovedKey();
  // The other user owns this folder and gets its user hive and data folder inside it. What is left
  // to fail is writing to the machine hive, which belongs to root.
  const fs::path nobody = m_temp.path() / "nobody";
  fs::create_directories(nobody);
  ASSERT_EQ(::chown(nobody.c_str(), TestSupport::kAnotherUser, TestSupport::kAnotherUser), 0);
  const HostTest::ShellResult result =
      HostTest::RunShell({"register", ExplorerLibrary()}, nobody,
                         {"HVX_MACHINE_HIVE_DIR=" + MachineFolder().string(), "HVX_USER_HIVE_DIR=" + nobody.string(),
                          "XDG_DATA_HOME=" + (nobody / "data").string()},
                         true);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  // The output ends after the class error. No link scheme line follows, because the scheme is set
  // up only once the library has registered.
  EXPECT_EQ(result.out, "DllRegisterServer: 0x80040201 (SELFREG_E_CLASS)\n") << result.err;
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::ClassesRoot, L"CLSID"));
  // Not even the data folder was created, so a failed registration leaves no desktop entry behind.
  EXPECT_FALSE(fs::exists(nobody / "data"));
}

TEST_F(ExplorerRegistrationTest, TheComputerFolderShowsTheProductWithItsTip) {
  ASSERT_EQ(Shell({"register", ExplorerLibrary()}).exitCode, 0);
  const fs::path input = m_temp.path() / "commands.txt";
  // The product's name contains a space, so the script quotes it for the `tip` command. The
  // listing shows it as a folder, with a slash at its end.
  std::ofstream(input) << "ls\ntip \"/HVX Dazozuvi\"\n";
  const HostTest::ShellResult session =
      HostTest::RunShell({"browse"}, m_temp.path(), Environment(), false, input.string());
  EXPECT_EQ(session.exitCode, 0) << session.err;
  EXPECT_EQ(session.out, "HVX Dazozuvi/\nAccess files in the Quorlane\n");
}

// Registering is what installs the library here: it records where the manager program is (the machine's
// "Install_Dir"), from which the tree starts a manager when none runs. Without one, the tree says how to
// set it instead of naming a missing setting.
TEST_F(ExplorerRegistrationTest, RegisteringRecordsTheManagersFolderWhichTheTreeStartsItFrom) {
  IpcTest::ScopedPipeRoot pipes;  // no manager serves there
  // Puts a copy of the library into a folder of its own, with or without a manager beside it. The
  // manager is an empty script, made executable; only its presence and place matter here.
  const auto installAt = [&](const fs::path& folder, bool withManager) {
    fs::create_directories(folder);
    fs::copy_file(ExplorerLibrary(), folder / "libhvxexplorer.so", fs::copy_options::overwrite_existing);
    if (withManager) {
      std::ofstream(folder / "hvxmanager") << "#!/bin/sh\n";
      fs::permissions(folder / "hvxmanager", fs::perms::owner_all);
    }
    return (folder / "libhvxexplorer.so").string();
  };
  const std::string lone = installAt(m_temp.path() / "lone", false);
  const fs::path installed = m_temp.path() / "opt" / "hvx";
  const std::string beside = installAt(installed, true);
  const Lines none{};
  // The complete dump of the key, so the tests also notice a second value next to the folder.
  const Lines recorded{"[HKLM\\Software\\Orvane\\HVXZavidazi]", "\"Install_Dir\"=\"" + installed.string() + "\""};

  // A library with no manager near it records nothing; the tree then says what to do.
  ASSERT_EQ(Shell({"register", lone}).exitCode, 0);
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, "Software\\Orvane\\HVXZavidazi"), none);
  const fs::path input = m_temp.path() / "commands.txt";
  std::ofstream(input) << "ls HVX://\n";
  const HostTest::ShellResult session =
      HostTest::RunShell({"browse"}, m_temp.path(), Environment(), false, input.string());
  // Listing the tree needs a manager. None serves the pipe and no folder is recorded to start one
  // from, so the session fails, and its text must name both the setting and the command that sets
  // it.
  EXPECT_EQ(session.exitCode, 1);
  EXPECT_NE(session.out.find("\"Install_Dir\") is not set"), std::string::npos) << session.out;
  EXPECT_NE(session.out.find("hvxshell register"), std::string::npos) << session.out;

  // Installed beside the manager: that folder is recorded.
  ASSERT_EQ(Shell({"register", beside}).exitCode, 0);
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, "Software\\Orvane\\HVXZavidazi"), recorded);
  // A later registration elsewhere keeps a folder that holds the manager.
  ASSERT_EQ(Shell({"register", lone}).exitCode, 0);
  // Neither this library nor the lone one lies in the recorded folder, yet that entry survives
  // both registrations. Otherwise registering a second copy would cut the tree off from a working
  // manager.
  ASSERT_EQ(Shell({"register", ExplorerLibrary()}).exitCode, 0);
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, "Software\\Orvane\\HVXZavidazi"), recorded);
}

// What installs the file manager's extension, which no registration runs for, records the folder itself.
TEST_F(ExplorerRegistrationTest, TheInstallFolderCommandRecordsOnlyAFolderWithTheManager) {
  const fs::path installed = m_temp.path() / "opt" / "hvx";
  fs::create_directories(installed);
  const Lines recorded{"[HKLM\\Software\\Orvane\\HVXZavidazi]", "\"Install_Dir\"=\"" + installed.string() + "\""};
  HostTest::ShellResult result = Shell({"install-folder", installed.string()});
  // The folder exists but has no manager in it, so the command refuses, and it does not even
  // create the key.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("holds no hvxmanager"), std::string::npos) << result.err;
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, "Software\\Orvane\\HVXZavidazi"), Lines{});

  // The file is not made executable, so for this command the presence of `hvxmanager` is enough.
  std::ofstream(installed / "hvxmanager") << "#!/bin/sh\n";
  result = Shell({"install-folder", installed.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, "Software\\Orvane\\HVXZavidazi"), recorded);
  // Removing it forgets only the folder it was given.
  result = Shell({"install-folder", "--remove", (m_temp.path() / "other").string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, "Software\\Orvane\\HVXZavidazi"), recorded);
  result = Shell({"install-folder", "--remove", installed.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The value is deleted but the key stays, hence the header line instead of `Lines{}`.
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, "Software\\Orvane\\HVXZavidazi"),
            Lines{"[HKLM\\Software\\Orvane\\HVXZavidazi]"});
}

TEST(ExplorerClassObjectTest, OnlyTheRootClassHasAFactory) {
  Host::ServerLibrary library(ExplorerLibrary());
  ASSERT_NE(library.GetClassObject(), nullptr);
  // Starts as null, and the loop checks that it is null after each refusal, so a caller does not
  // get a pointer together with an error.
  void* object = nullptr;
  struct Case {
    Com::CLSID clsid;
    Com::HRESULT expected;
  };
  for (const Case& test : std::vector<Case>{
           {Com::GuidLiteral("{C2C187D1-2FAA-4C09-B8E8-FA884A322B0A}"), Com::CLASS_E_CLASSNOTAVAILABLE},
           {Com::GuidLiteral("{1166B0A2-E3A1-4B7C-8581-16F3D22BCB8F}"), Com::CLASS_E_CLASSNOTAVAILABLE},
           {Com::GuidLiteral("{00000000-0000-0000-0000-000000000000}"), Com::CLASS_E_CLASSNOTAVAILABLE},
       }) {
    EXPECT_EQ(library.GetClassObject()(test.clsid, Com::IID_IClassFactory, &object), test.expected);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(library.GetClassObject()(Com::GuidLiteral(kClsid), Com::IID_IClassFactory, &object), Com::S_OK);
  ASSERT_NE(object, nullptr);
  // The pointer was asked for as `IID_IClassFactory`, so the cast from `void*` to that interface
  // is the matching one.
  auto* factory = static_cast<Com::IClassFactory*>(object);
  EXPECT_EQ(library.CanUnloadNow()(), Com::S_FALSE) << "a factory reference is alive";
  // The factory reference counts as a use of the library. Only after this release may the host
  // unload it, so the answer turns from `S_FALSE` to `S_OK`.
  factory->Release();
  EXPECT_EQ(library.CanUnloadNow()(), Com::S_OK);
}

// An HVX link opened with the desktop's opener reaches the launcher the registration named, beside the
// hvxshell that registered, as its one argument.
TEST_F(ExplorerRegistrationTest, AnHvxLinkOpensThroughTheDesktopEntryWithTheLinkAsItsOneArgument) {
  const fs::path installation = m_temp.path() / "installation";
  fs::create_directories(installation);
  // The registration names the launcher next to the running `hvxshell`. Copying the program here
  // makes it name the recording launcher below.
  fs::copy_file(HVX_SHELL_PATH, installation / "hvxshell");
  // A launcher that records its arguments, each ended by a NUL.
  {
    // The inner block closes the file before anyone runs it, as a file still open for writing may
    // be incomplete or refuse to execute.
    std::ofstream launcher(installation / "hvxlaunch", std::ios::binary);
    // The arguments go to a file named after the launcher itself. With a NUL after each one, a
    // link split at its spaces would show up as several entries.
    launcher << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.arguments\"\n";
  }
  fs::permissions(installation / "hvxlaunch", fs::perms::owner_all);
  // These are set in the test's own environment, so `hvxshell` and the opener started below work
  // with the same hives and data folder.
  TestSupport::ScopedEnv machine("HVX_MACHINE_HIVE_DIR", MachineFolder().string());
  TestSupport::ScopedEnv user("HVX_USER_HIVE_DIR", UserFolder().string());
  TestSupport::ScopedEnv home("HOME", m_temp.path().string());
  TestSupport::ScopedEnv data("XDG_DATA_HOME", DataFolder().string());
  // Points the system-wide search at an empty folder, so the opener cannot choose an entry
  // installed on the machine running the test.
  TestSupport::ScopedEnv dataDirs("XDG_DATA_DIRS", (m_temp.path() / "empty").string());
  TestSupport::ScopedEnv config("XDG_CONFIG_HOME", (m_temp.path() / "config").string());
  TestSupport::ScopedEnv configDirs("XDG_CONFIG_DIRS", (m_temp.path() / "empty").string());
  // A display is there, no particular desktop: the opener reads the entries itself.
  TestSupport::ScopedEnv display("DISPLAY", ":0");
  TestSupport::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  TestSupport::ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
  TestSupport::ScopedEnv session("DESKTOP_SESSION", std::nullopt);
  TestSupport::ScopedEnv browser("BROWSER", std::nullopt);
  fs::create_directories(m_temp.path() / "empty");

  TestSupport::ProgramProcess registering((installation / "hvxshell").string(), m_temp.path() / "registering",
                                          TestSupport::ProgramProcess::Terminal::kNone,
                                          {"register", ExplorerLibrary()});
  ASSERT_EQ(registering.Wait(std::chrono::seconds(60)), 0) << registering.Output();
  std::ifstream entry(DesktopEntry());
  const std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  // `%u` stands for a single URL in a desktop entry, so the launcher gets the link as one
  // argument.
  EXPECT_NE(text.find("\nExec=" + (installation / "hvxlaunch").string() + " %u\n"), std::string::npos) << text;

  // The link carries a space, a command substitution and a semicolon. If it went through a shell
  // unquoted on its way, it would be split or partly executed.
  const std::string link = "HVX://org/fs/two words/$(id);x";
  TestSupport::ProgramProcess open("/usr/bin/xdg-open", m_temp.path() / "open",
                                   TestSupport::ProgramProcess::Terminal::kPseudo, {link});
  EXPECT_EQ(open.Wait(std::chrono::seconds(60)), 0) << open.Output();
  std::ifstream recorded(installation / "hvxlaunch.arguments", std::ios::binary);
  const std::string arguments((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
  // The comparison covers the whole file: the link unchanged and exactly one NUL, hence one
  // argument. The NUL is built by count because a literal `"\0"` would append nothing.
  EXPECT_EQ(arguments, link + std::string(1, '\0')) << open.Output();
}

}  // namespace
}  // namespace ExplorerTest
