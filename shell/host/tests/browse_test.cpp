// hvxshell browsing a namespace written on the namespace kit: the test namespace shows a folder of the
// file system; hvxshell runs for real, as a person or a script drives it.

#include <chrono>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/host/tests/NamespaceFixture.h"
#include "testing/support/ProgramProcess.h"
#include "testing/support/ScopedEnvironment.h"

namespace HostTest {
namespace {

// Adds the id list of an item as text, so that a test can hand it to a second hvxshell process.
class BrowseTest : public NamespaceFixture {
 protected:
  // The id list that `resolve PATH` prints.
  std::string IdListOf(const std::string& path) {
    const ShellResult result = Browse({"resolve " + path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    // The first line is the item's path and kind, the second its id list. With any other count the
    // caller gets no list, and its check for the root item's prefix fails.
    return lines.size() == 2 ? lines[1] : std::string();
  }
};

// One session runs the whole script, so the expected lines are the outputs of the commands in
// order; a successful cd prints nothing. In the listing a.txt stands before B.txt, so names are
// ordered without regard to case. The size 7 of c.md is the length of the "1234567" that the
// fixture writes.
TEST_F(BrowseTest, ASmallNamespaceIsBrowsedThroughTheHost) {
  const ShellResult result = Browse({
      "ls",
      "cd 'HVX Test'",
      "ls",
      "cd docs",
      "ls",
      "cols",
      "tip c.md",
      "icon c.md",
      "icon sub",
      "resolve c.md",
      "cd ..",
      "cd HVXTEST://docs/sub",
      "ls",
      "views",
      "cd /",
      "tip 'HVX Test'",
      "ls '/HVX Test/docs'",
  });
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = Lines(result.out);
  const std::vector<std::string> expected = {
      // The Computer folder, then the namespace's root: its folders before its files.
      "HVX Test/",
      "docs/",
      "a.txt",
      "B.txt",
      // docs
      "sub/",
      "c.md",
      "column 0: Name ({B725F130-47EF-101A-A5F1-02608C9EEBAC} 10)",
      "column 1: Size",
      "column 2: Type",
      "sub |  | folder",
      "c.md | 7 | file",
      "Size: 7 bytes",
      "Path: docs/c.md",
      "icon: key .md index 0",
      "extracted: 32x32 and 16x16",
      "icon: file /usr/share/icons/hicolor/48x48/places/folder.png index 0",
      "HVX Test/docs/c.md: item",
      "",  // the id list, below
      // docs/sub through the address bar
      "z.bin",
      "ExploreWClass \"sub\": HVX Test/docs/sub, 1 item",
      "  Desktop (expanded)",
      "    Computer (expanded)",
      "      HVX Test (expanded)",
      "        docs (expanded)",
      "          sub (expanded)",
      // back in the Computer folder
      "Files of the test namespace",
      "sub/",
      "c.md",
  };
  // Fatal on a different count, because the loop indexes both vectors with the same i.
  ASSERT_EQ(lines.size(), expected.size()) << result.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The blank entry marks the id list. Only its beginning, the host's item for the root, is
    // compared; the items after it are the namespace's own.
    if (expected[i].empty()) {
      EXPECT_EQ(lines[i].rfind(kRootItemText, 0), 0u) << lines[i];
    } else {
      EXPECT_EQ(lines[i], expected[i]) << "line " << i;
    }
  }
}

TEST_F(BrowseTest, RegistrationPutsTheNamespaceInTheComputerFolderAndUnregistrationTakesItAway) {
  EXPECT_EQ(Regdump("HKCR\\HVXTEST"),
            (std::vector<std::string>{"[HKCR\\HVXTEST]", std::string("\"ShellFolder\"=\"") + kNamespaceClsid + "\"",
                                      "\"URL Protocol\"=\"\"", "[HKCR\\HVXTEST\\Shell]", "[HKCR\\HVXTEST\\Shell\\Open]",
                                      "[HKCR\\HVXTEST\\Shell\\Open\\Command]", "@=\"explorer \\\"%1\\\"\""}));
  EXPECT_EQ(Browse({"ls"}).out, "HVX Test/\n");

  // From here on the same places are looked at again. An exit code of 1 from regdump shows that
  // the key is gone.
  const ShellResult unregistered = Shell({"unregister", NamespaceServer()});
  EXPECT_EQ(unregistered.exitCode, 0) << unregistered.err;
  EXPECT_EQ(Shell({"regdump", "HKCR\\HVXTEST"}).exitCode, 1);
  EXPECT_EQ(Shell({"regdump", std::string("HKCR\\CLSID\\") + kNamespaceClsid}).exitCode, 1);
  EXPECT_EQ(
      Shell({"regdump",
             std::string("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Dazozuvi\\MyComputer\\Namespace\\") +
                 kNamespaceClsid})
          .exitCode,
      1);
  // The Approved key itself has to stay, since other extensions are listed in it too: the dump is
  // its header line with no values below. The iterator pair narrows the wide constant character by
  // character, which works because the key's name is plain ASCII.
  EXPECT_EQ(
      Regdump(std::string("HKLM\\") + std::string(kApprovedKey, kApprovedKey + std::wcslen(kApprovedKey))),
      (std::vector<std::string>{"[HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved]"}));
  EXPECT_EQ(Browse({"ls"}).out, "");
}

// An id list has to mean the same in every process. It is taken from one session, then used by
// another as the start address, as the argument of tip and as the target of cd.
TEST_F(BrowseTest, AnIdListSavedByOneHostIsOpenedByAnother) {
  const std::string sub = IdListOf("'/HVX Test/docs/sub'");
  ASSERT_EQ(sub.rfind(kRootItemText, 0), 0u) << sub;
  const std::string file = IdListOf("'/HVX Test/docs/c.md'");

  // Another process, and a session that starts there.
  const ShellResult reopened = Browse({"ls", "resolve .", "tip " + file, "cd " + file}, {"browse", sub});
  // The last command changes into a file and fails, and that alone makes the exit code 1; the
  // commands before it still print their answers.
  EXPECT_EQ(reopened.exitCode, 1);
  EXPECT_EQ(reopened.out, "z.bin\nHVX Test/docs/sub: folder\n" + sub + "\nSize: 7 bytes\nPath: docs/c.md\n");
  EXPECT_NE(reopened.err.find("hvxshell: cd: HVX Test/docs/c.md is not a folder"), std::string::npos) << reopened.err;

  // A list changed on its way, or one of no namespace of this shell, opens nothing.
  std::string damaged = sub;
  // Swaps one hex digit near the end for a different one, '0' for '1' and anything else for '0'.
  // The text stays valid hex and the root item is untouched, so the list gets as far as the
  // namespace, which refuses it.
  damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == '0' ? '1' : '0';
  std::string foreign = sub;
  // Index 15 is the first digit after the size and the bytes 1F 50, so it belongs to the class id:
  // b2 becomes f2, and the root item names a class that is not registered here.
  foreign[std::strlen("idlist:14001f50")] = 'f';
  struct Case {
    std::string list;
    std::string error;
  };
  // The three lists fail at different stages: in the namespace, in the search for the namespace,
  // and in the parsing of the text, where two missing digits are one missing byte.
  const Case cases[] = {
      {damaged, "hvxshell: cd: HVX Test refuses the id list: 0x80070057 (E_INVALIDARG)"},
      {foreign, "hvxshell: cd: the id list names no namespace of this shell"},
      {sub.substr(0, sub.size() - 2), "hvxshell: cd: not a well-formed id list"},
  };
  for (const Case& c : cases) {
    // Each list gets a fresh session, and views after the failed cd shows which folder the window
    // is left in.
    const ShellResult result = Browse({"cd " + c.list, "views"});
    EXPECT_EQ(result.exitCode, 1) << c.list;
    EXPECT_EQ(result.err, c.error + "\n") << c.list;
    EXPECT_EQ(Lines(result.out).at(0), "ExploreWClass \"Computer\": Computer") << "the window stayed where it was";
  }
}

TEST_F(BrowseTest, AnAddressAloneStartsASessionThereAsTheLauncherPassesALink) {
  // The single argument contains "://", so main puts "browse" before it. The three spellings check
  // that the scheme's case, a closing slash and an empty host part make no difference.
  for (const char* address : {"HVXTEST://docs", "hvxtest://docs/", "HVXTEST:///docs"}) {
    const ShellResult result = Browse({"ls"}, {address});
    EXPECT_EQ(result.exitCode, 0) << address << result.err;
    EXPECT_EQ(result.out, "sub/\nc.md\n") << address;
  }
  const ShellResult unknown = Browse({"ls"}, {"NOPE://docs"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err, "hvxshell: cd: no namespace handles addresses of NOPE\n");
  EXPECT_EQ(unknown.out, "HVX Test/\n") << "the session goes on in the Computer folder";
}

TEST_F(BrowseTest, NamesOfAnyBytesAreShownWithEscapesAndTypedBackWithThem) {
  // The names hold what is awkward to print or to parse: control characters, the escape character
  // itself, a leading dash, a colon and bytes that are not UTF-8.
  for (const std::string& name : {std::string("line\nbreak"), std::string("back\\slash"), std::string("-dash"),
                                  std::string("co:lon"), std::string("\xff\xfe.bin"), std::string("tab\there")}) {
    WriteFile(Data() / "odd" / name, "x");
  }
  // After the C++ escapes are resolved, the session reads a backslash and an n for the line break,
  // but a real tab inside the single quotes. Both ways of typing have to find the item.
  const ShellResult result = Browse({"cd 'HVX Test/odd'", "ls", "tip \"line\\nbreak\"", "tip back\\\\slash",
                                     "tip -dash", "tip co:lon", "tip \\xff\\xfe.bin", "tip 'tab\there'"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // ls and tip escape differently. A listed name must stay on one line, so its line break is
  // printed as \n and its backslash doubled. A tip is text of several lines: there the line break
  // and the single backslash come through as they are, while the tab and the bytes that are not
  // UTF-8 are still escaped.
  EXPECT_EQ(result.out,
            "-dash\nback\\\\slash\nco:lon\nline\\nbreak\ntab\\there\n\\xff\\xfe.bin\n"
            "Size: 1 bytes\nPath: odd/line\nbreak\n"
            "Size: 1 bytes\nPath: odd/back\\slash\n"
            "Size: 1 bytes\nPath: odd/-dash\n"
            "Size: 1 bytes\nPath: odd/co:lon\n"
            "Size: 1 bytes\nPath: odd/\\xff\\xfe.bin\n"
            "Size: 1 bytes\nPath: odd/tab\\there\n");
}

TEST_F(BrowseTest, EachFailedCommandSaysWhyAndTheSessionGoesOn) {
  const std::string kCommandList =
      "commands: ls [PATH], cd [PATH], cols, tip PATH, icon PATH, resolve PATH, views, menu [PATH...], "
      "verb VERB [PATH...], rename PATH, cut PATH..., copy PATH..., paste [PATH], "
      "drag PATH... --to TARGET [--keys KEYS] [--right copy|move|cancel], get PATH... DIR, put FILE... [--to PATH], "
      "filedialog [PATH] [--pick NAME]";
  struct Case {
    std::string command;
    std::string error;
  };
  // A missing last name gives 0x80070002 (file not found), while a path that leads through a file
  // gives 0x80070003 (path not found).
  const Case cases[] = {
      {"cd missing", "hvxshell: cd: cannot resolve missing in HVX Test: 0x80070002"},
      {"cd a.txt/x", "hvxshell: cd: cannot resolve a.txt/x in HVX Test: 0x80070003"},
      {"cd a.txt", "hvxshell: cd: HVX Test/a.txt is not a folder: 0x80070057 (E_INVALIDARG)"},
      {"cd /Elsewhere", "hvxshell: cd: no namespace Elsewhere in the Computer folder"},
      {"tip", "hvxshell: tip: unknown command or wrong arguments; " + kCommandList},
      {"frob", "hvxshell: frob: unknown command or wrong arguments; " + kCommandList},
      {"cd 'open", "hvxshell: input: a quote is left open or \\x lacks two hex digits: cd 'open"},
  };
  for (const Case& c : cases) {
    // The ls after the failing command proves two things: the session went on, and the folder
    // shown is still the root of the namespace. The exit code stays 1 although the last command
    // succeeded.
    const ShellResult result = Browse({"cd 'HVX Test'", c.command, "ls"});
    EXPECT_EQ(result.exitCode, 1) << c.command;
    EXPECT_EQ(result.err, c.error + "\n") << c.command;
    EXPECT_EQ(result.out, "docs/\na.txt\nB.txt\n") << c.command;
  }

  // Wrong arguments to browse itself end with 2, apart from the 1 of a session in which a command
  // failed.
  const ShellResult usage = Browse({}, {"browse", "a", "b"});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_EQ(usage.err, "usage: hvxshell browse [--answers FILE] [ADDRESS]\n");
  const ShellResult answers = Browse({}, {"browse", "--answers", (m_temp.path() / "missing").string()});
  EXPECT_EQ(answers.exitCode, 2);
  EXPECT_NE(answers.err.find("cannot read the answers"), std::string::npos) << answers.err;
}

// The output of `process` once it holds `text`, waited for up to a minute.
std::string OutputWith(TestSupport::ProgramProcess& process, const std::string& text) {
  // A steady clock keeps the limit independent of changes to the system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string output = process.Output();
  while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    output = process.Output();
  }
  // This is reached on a timeout too, so callers have to search the returned output for the text
  // themselves.
  return output;
}

TEST_F(BrowseTest, AChangeInTheFolderShownRefreshesItsView) {
  // ProgramProcess is given no environment here, so the variables are set in the test's own
  // process for the child to inherit.
  TestSupport::ScopedEnv machine("HVX_MACHINE_HIVE_DIR", MachineFolder().string());
  TestSupport::ScopedEnv user("HVX_USER_HIVE_DIR", UserFolder().string());
  TestSupport::ScopedEnv data("HVX_TEST_NAMESPACE_DIR", Data().string());
  TestSupport::ProgramProcess shell(std::filesystem::canonical(HVX_SHELL_PATH).string(), m_temp.path() / "session.out",
                                    TestSupport::ProgramProcess::Terminal::kPseudo, {"browse", "HVXTEST://docs"});
  // On a terminal the prompt names the folder shown.
  ASSERT_NE(OutputWith(shell, "HVX Test/docs> ").find("HVX Test/docs> "), std::string::npos) << shell.Output();

  // Written only after the prompt has appeared, when the session is already showing docs.
  WriteFile(Data() / "docs" / "new.txt", "news");
  std::string output = OutputWith(shell, "refreshed HVX Test/docs\nsub/\nc.md\nnew.txt\n");
  EXPECT_NE(output.find("refreshed HVX Test/docs\nsub/\nc.md\nnew.txt\n"), std::string::npos) << output;

  // A change in another folder refreshes nothing here.
  shell.Type("cd sub");
  // The session must have moved to sub before docs changes again, or a refresh of docs would still
  // be right.
  OutputWith(shell, "HVX Test/docs/sub> ");
  // The file in docs is written before the one in sub, so the refresh awaited below comes after
  // both changes.
  WriteFile(Data() / "docs" / "other.txt", "o");
  WriteFile(Data() / "docs" / "sub" / "y.bin", "y");
  output = OutputWith(shell, "refreshed HVX Test/docs/sub\ny.bin\nz.bin\n");
  EXPECT_NE(output.find("refreshed HVX Test/docs/sub\ny.bin\nz.bin\n"), std::string::npos) << output;
  // Ending the session first makes the output complete before it is searched for something that
  // must be absent.
  shell.TypeEndOfInput();
  EXPECT_EQ(shell.Wait(std::chrono::minutes(1)), 0) << shell.Output();
  // The whole listing with other.txt is searched for, because the first change has already left a
  // rightful "refreshed HVX Test/docs" in the output.
  EXPECT_EQ(shell.Output().find("refreshed HVX Test/docs\nsub/\nc.md\nnew.txt\nother.txt"), std::string::npos)
      << shell.Output();
}

// Ctrl-C at the prompt, where nothing runs: the session ends at once, says so, and ends with the status of an
// interrupted shell, its libraries unloaded as at the end of its input.
TEST_F(BrowseTest, CtrlCAtThePromptEndsTheSession) {
  TestSupport::ScopedEnv machine("HVX_MACHINE_HIVE_DIR", MachineFolder().string());
  TestSupport::ScopedEnv user("HVX_USER_HIVE_DIR", UserFolder().string());
  TestSupport::ScopedEnv data("HVX_TEST_NAMESPACE_DIR", Data().string());
  TestSupport::ProgramProcess shell(std::filesystem::canonical(HVX_SHELL_PATH).string(), m_temp.path() / "session.out",
                                    TestSupport::ProgramProcess::Terminal::kPseudo, {"browse", "HVXTEST://docs"});
  // The prompt shows that no command is running, which is the case meant here; an earlier
  // interrupt could hit the start of the session.
  ASSERT_NE(OutputWith(shell, "HVX Test/docs> ").find("HVX Test/docs> "), std::string::npos) << shell.Output();
  shell.TypeInterrupt();
  // 130 is 128 plus 2, the number of SIGINT, as shells report it.
  EXPECT_EQ(shell.Wait(std::chrono::minutes(1)), 130) << shell.Output();
  // The message follows the prompt on the same line, since nothing was typed and no line break
  // came between them.
  EXPECT_NE(shell.Output().find("HVX Test/docs> hvxshell: interrupted\n"), std::string::npos) << shell.Output();
}

}  // namespace
}  // namespace HostTest
