// The overlay a file manager draws for a path, from the state the manager reports, through hvxshell.

#include <gtest/gtest.h>

#include "shell/shlext/tests/ShlextHostFixture.h"

namespace ShlextTest {
namespace {

class ShlextOverlaysTest : public ShlextHostFixture {};

TEST_F(ShlextOverlaysTest, EachStateOfTheManagersAnswerShowsItsOverlay) {
  Register();
  AnswerStates();
  m_manager.Start();
  struct Case {
    std::string name;
    CHVXResIsPathInMirror state;  // {state, isRoot, automatic synchronization}
    std::string overlay;          // the key of the identifier drawn, "none" for none
  };
  const Case cases[] = {
      {"synced", {2, false, true}, "000HVXShlExtIconSynced, icon 0"},
      {"pending", {3, false, true}, "000HVXShlExtIconSyncing, icon 1"},
      {"running", {6, false, true}, "000HVXShlExtIconSyncing, icon 1"},
      {"error", {7, false, true}, "000HVXShlExtIconError, icon 2"},
      {"warning", {8, false, true}, "000HVXShlExtIconWarning, icon 3"},
      {"checked-out", {9, false, true}, "000HVXShlExtIconCheckOut, icon 4"},
      // A root shows the root overlay, not its state's; in a transfer both claim it with the same
      // priority, and the first in key order (Root before Syncing) wins.
      {"root-synced", {2, true, true}, "000HVXShlExtIconRoot, icon 5"},
      {"root-syncing", {4, true, true}, "000HVXShlExtIconRoot, icon 5"},
      {"root-error", {7, true, true}, "000HVXShlExtIconRoot, icon 5"},
      // Without automatic synchronization only a root is marked.
      {"manual", {2, false, false}, "none"},
      {"manual-error", {7, false, false}, "none"},
      {"manual-syncing", {5, false, false}, "none"},
      {"manual-root", {2, true, false}, "000HVXShlExtIconRoot, icon 5"},
      {"unknown", {1, false, false}, "none"},
      {"unknown-flags", {1, true, true}, "000HVXShlExtIconRoot, icon 5"},
      {"other-state", {10, false, true}, "none"},
  };
  std::vector<std::string> arguments{"overlays"};
  std::string expected;
  for (const Case& c : cases) {
    const std::string path = Folder(c.name);
    SetState(path, c.state);
    arguments.push_back(path);
    expected += path + ": " + c.overlay + (c.overlay == "none" ? "" : " of " + ShlextLibrary()) + "\n";
  }
  // A file in an automatic mirror is marked as a folder is.
  const std::string file = (Folders() / "report.txt").string();
  std::ofstream(file) << "text";
  SetState(file, {7, false, true});
  arguments.push_back(file);
  expected += file + ": 000HVXShlExtIconError, icon 2 of " + ShlextLibrary() + "\n";

  const HostTest::ShellResult result = Shell(arguments);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, expected);
  // Six identifiers asked about each path cost one question to the manager.
  EXPECT_EQ(m_manager.CountOf<CHVXReqIsPathInMirror>(), arguments.size() - 1);
}

TEST_F(ShlextOverlaysTest, WithTheManagerStoppedNothingIsMarkedAndNothingStartsIt) {
  Register();
  const std::string path = Folder("docs");
  HostTest::ShellResult result = Shell({"overlays", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, path + ": none\n");

  // A manager that went away after answering.
  AnswerStates();
  SetState(path, {2, false, true});
  m_manager.Start();
  result = Shell({"overlays", path});
  EXPECT_EQ(result.out, path + ": 000HVXShlExtIconSynced, icon 0 of " + ShlextLibrary() + "\n");
  m_manager.Stop();
  result = Shell({"overlays", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, path + ": none\n");
}

// A path is any bytes: the manager is asked about exactly those bytes, and the line printed shows each of
// them escaped, so that no escape sequence, bidi override or line break in a path acts on the terminal.
TEST_F(ShlextOverlaysTest, NamesThatAreOrdinaryBytesReachTheManagerUnchangedAndArePrintedEscaped) {
  Register();
  AnswerStates();
  m_manager.Start();
  const std::string odd = Folder("-lead:back\\slash\nnew\xff\x1b[2J\u202etxt.exe");
  SetState(odd, {2, false, true});
  const std::string unknown = Folder("plain\x1b]0;title\x07");
  const HostTest::ShellResult result = Shell({"overlays", odd, unknown});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, Folders().string() + "/-lead:back\\\\slash\\nnew\\xff\\x1b[2J\\u202etxt.exe: " +
                            "000HVXShlExtIconSynced, icon 0 of " + ShlextLibrary() + "\n" + Folders().string() +
                            "/plain\\x1b]0;title\\x07: none\n");
}

}  // namespace
}  // namespace ShlextTest
