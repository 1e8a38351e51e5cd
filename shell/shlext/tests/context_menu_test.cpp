// The folder menu as a file manager shows it (through hvxshell ctx), and its commands reaching the manager.

#include <atomic>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "ipc/Edition.h"
#include "shell/shlext/tests/ShlextHostFixture.h"
#include "testing/support/Eventually.h"

namespace ShlextTest {
namespace {

// Spelled exactly as kAddHelp's text in the string table, because the output is compared whole.
constexpr char kHelpAdd[] = "Syncronize folder to HVX filespace";
constexpr char kHelpOneWay[] = "Sync only remote changes to the local folder";

// The menu hvxshell prints: the popup's title with its image, then the items.
std::string Menu(const std::string& title, const Lines& items) {
  // The strings given as items already carry their number, padding and "(grayed)" mark; only the
  // two-space indent is added here.
  std::string text = ">    " + title + " [image 16x16]\n";
  for (const std::string& item : items) {
    text += "  " + item + "\n";
  }
  return text;
}

class ShlextContextMenuTest : public ShlextHostFixture {};

// One registration and one running fake serve every case; only the answers change between runs,
// and each run is a new host that has to ask again.
TEST_F(ShlextContextMenuTest, TheMenusOfAFolderAsTheManagerDescribesIt) {
  Register();
  AnswerStates();
  m_manager.Start();
  struct Case {
    std::string name;
    CHVXResCanSync canSync;  // {show, limit reached, access denied, local}
    // In these cases the second value decides between the add items and the remove item: both
    // roots have it true, while the folder inside a synchronized one has it false.
    CHVXResIsPathInMirror state;
    bool readOnly;
    std::string output;
  };
  // The string table marks a key with "&" ("2 way &sync:"), which the printed menu does not show.
  const std::string twoWay = "2 way sync: with folder and HVX filespace...";
  const std::string oneWay = "1 way sync: HVX to local only...";
  // The help lines follow the items' numbers and are the same for grayed items, so the cases with
  // two items share this text.
  const std::string help = std::string("help 1: ") + kHelpAdd + "\nhelp 2: " + kHelpOneWay + "\n";
  // The cases pin how conditions combine. Limit and access suffixes add up in that order, and
  // either one grays both items. A read-only organization replaces just the first item's text, so
  // one-way sync stays usable unless access is denied. "manual-root" is not local yet still offers
  // the removal, so being a root outranks the local check.
  const Case cases[] = {
      {"not-synced",
       {true, false, false, true},
       {1, false, false},
       false,
       Menu("HVX Dazozuvi", {"1    " + twoWay, "2    " + oneWay}) + help},
      {"limit-and-access",
       {true, true, true, true},
       {1, false, false},
       false,
       Menu("HVX Dazozuvi", {"1    " + twoWay + " (limit reached) (access denied) (grayed)",
                             "2    " + oneWay + " (limit reached) (access denied) (grayed)"}) +
           help},
      {"limit",
       {true, true, false, true},
       {1, false, false},
       false,
       Menu("HVX Dazozuvi",
            {"1    " + twoWay + " (limit reached) (grayed)", "2    " + oneWay + " (limit reached) (grayed)"}) +
           help},
      {"read-only",
       {true, false, false, true},
       {1, false, false},
       true,
       Menu("HVX Dazozuvi", {"1    Read-only organizations can not use 2 way sync (grayed)", "2    " + oneWay}) + help},
      {"read-only-denied",
       {true, false, true, true},
       {1, false, false},
       true,
       Menu("HVX Dazozuvi", {"1    Read-only organizations can not use 2 way sync (access denied) (grayed)",
                             "2    " + oneWay + " (access denied) (grayed)"}) +
           help},
      {"synced-root",
       {true, false, false, true},
       {2, true, true},
       false,
       Menu("HVX Dazozuvi", {"1    Remove sync between local folder and HVX filespace"}) +
           "help 1: Remove sync between local folder and HVX filespace\n"},
      {"manual-root",
       {true, false, false, false},
       {7, true, false},
       false,
       Menu("HVX Dazozuvi", {"1    Remove sync between local folder and HVX filespace"}) +
           "help 1: Remove sync between local folder and HVX filespace\n"},
      {"non-local",
       {true, false, false, false},
       {1, false, false},
       false,
       Menu("HVX Dazozuvi", {"1    Only local folders can be synchronized to HVX (grayed)"}) + "help 1: " + kHelpAdd +
           "\n"},
      // Inside a synchronized folder, or holding one: the manager offers nothing.
      {"inside-synced", {false, false, false, true}, {2, false, true}, false, "(no items)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps the state set for one from answering for another.
    const std::string path = Folder(c.name);
    SetState(path, c.state);
    m_manager.AnswerAlways<CHVXReqCanSync>(c.canSync);
    m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::CheckIsCurrentOrganizationReadOnly>>(
        CHVXResBool<PipeTag::CheckIsCurrentOrganizationReadOnly>(c.readOnly));
    const HostTest::ShellResult result = Shell({"ctx", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.output);
  }
  // Showing a menu must not change anything: after all the cases the fake has received no add and
  // no remove.
  EXPECT_EQ(m_manager.CountOf<CHVXReqAddMirror>() + m_manager.CountOf<CHVXReqRemoveMirror>(), 0u);
}

// The answers are set up so that a single folder would get the add items. An empty menu therefore
// comes from the selection, the flag or the absent manager, not from what the manager says.
TEST_F(ShlextContextMenuTest, NoMenuForTwoFoldersAFileTheDefaultItemOnlyOrWithoutAManager) {
  Register();
  AnswerStates();
  AnswerMenu({true, false, false, true});
  const std::string first = Folder("first");
  const std::string second = Folder("second");
  const std::string file = (Folders() / "notes.txt").string();
  std::ofstream(file) << "text";

  // Without a manager nothing is offered, and nothing starts one.
  HostTest::ShellResult result = Shell({"ctx", first});
  // Having nothing to offer is a success for the host, unlike invoking a missing command, which
  // exits with 2.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "(no items)\n");

  m_manager.Start();
  const std::vector<std::string> cases[] = {{"ctx", first, second}, {"ctx", file}, {"ctx", "--default-only", first}};
  for (const auto& arguments : cases) {
    result = Shell(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "(no items)\n") << arguments[1];
  }
  // The journal covers the three runs since the start. The menu must turn such selections down
  // before it sends any question, so a file manager does not wait on the pipe for them.
  EXPECT_EQ(m_manager.Journal().size(), 0u) << "nothing was asked";
}

// Command numbers are positions in the shown menu, so "1" means a two-way add for a plain folder
// but the removal for a synchronized root. For the adds, the number also equals the mode sent.
TEST_F(ShlextContextMenuTest, TheCommandsSendTheAddsAndTheRemoveToTheManager) {
  Register();
  AnswerStates();
  AnswerMenu({true, false, false, true});
  m_manager.Start();
  const std::string plain = Folder("plain");
  const std::string root = Folder("root");
  SetState(root, {2, true, true});
  // A name longer than 260 characters reaches the manager whole.
  std::string deep = Folder(std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(40, 'c'));
  // The three names and their two slashes make 282 characters; the test's own folder has to supply
  // the rest. The check keeps a short temporary path from weakening the case.
  ASSERT_GT(deep.size(), 300u);
  // Any bytes but "/" and NUL make a name.
  const std::string odd = Folder("-odd:back\\slash\nline\xff");

  struct Case {
    std::string path;
    std::string command;
    std::string sent;
  };
  // The last row's name holds a byte that is not valid UTF-8, so it matches only if the path
  // survives the conversion to wide text and back unchanged.
  const Case cases[] = {
      {plain, "1", "add " + plain + " 1"}, {plain, "2", "add " + plain + " 2"}, {root, "1", "remove " + root},
      {deep, "1", "add " + deep + " 1"},   {odd, "2", "add " + odd + " 2"},
  };
  // The fake's journal keeps growing, so the whole list is compared after each run. That catches a
  // command sent twice as well as one missing, and it needs the request to have arrived before the
  // host exits.
  Lines expected;
  for (const Case& c : cases) {
    const HostTest::ShellResult result = Shell({"ctx", c.path, "--invoke", c.command});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("InvokeCommand " + c.command + ": 0x00000000 (S_OK)\n"), std::string::npos) << result.out;
    expected.push_back(c.sent);
    EXPECT_EQ(Commands(), expected);
  }

  // A grayed item or one that is not there is not run.
  m_manager.AnswerAlways<CHVXReqCanSync>(CHVXResCanSync(true, true, false, true));
  // With the limit reached, "1" exists but is grayed, and "3" is past the end of a two-item menu.
  // Both must fail alike and leave the earlier list of commands as it was.
  for (const char* command : {"1", "3"}) {
    const HostTest::ShellResult result = Shell({"ctx", plain, "--invoke", command});
    EXPECT_EQ(result.exitCode, 2) << command;
    EXPECT_NE(result.err.find("no command"), std::string::npos) << result.err;
  }
  EXPECT_EQ(Commands(), expected);
}

// The add is sent by a worker that outlives the menu call. The fake holds back its answer to keep
// that worker busy, which shows whether the host would leave while library code is still running.
TEST_F(ShlextContextMenuTest, TheHostEndsOnlyAfterTheCommandsWorkerEnded) {
  Register();
  AnswerStates();
  AnswerMenu({true, false, false, true});
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  // Set after AnswerMenu, whose immediate answer to adds it replaces. The wait tests the flag, so
  // a release that comes first or a spurious wake-up does no harm.
  m_manager.On<CHVXReqAddMirror>([&](const CHVXRequestBase&) {
    std::unique_lock guard(lock);
    released.wait(guard, [&] { return release; });
    return FakeManager::Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::AddMirror>>());
  });
  m_manager.Start();
  const std::string folder = Folder("docs");

  std::atomic<bool> ended{false};
  HostTest::ShellResult result;
  // Shell returns only when the host has ended, so it needs a thread of its own here. The flag is
  // atomic because it is read while that thread runs; the result is read only after the join.
  std::thread shell([&] {
    result = Shell({"ctx", folder, "--invoke", "2"});
    ended = true;
  });
  // Once the add has been counted the request has reached the fake, and its answer cannot go out
  // before the release below.
  ASSERT_TRUE(TestSupport::Eventually([&] { return m_manager.CountOf<CHVXReqAddMirror>() == 1; }));
  // The worker waits for the manager's answer: the library may not go, so the host is still there.
  EXPECT_FALSE(ended.load());
  {
    // Changed under the lock so that the handler cannot miss the wake-up between testing the flag
    // and going to sleep.
    std::lock_guard guard(lock);
    release = true;
  }
  released.notify_all();
  shell.join();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Commands(), Lines{"add " + folder + " 2"});
}

// The edition is recognised from the installation folder, so the library is copied into one of its
// own and registered from there.
TEST_F(ShlextContextMenuTest, TheServerEditionNamesItsProductInTheMenu) {
  // The library of a server installation: the service program lies beside it.
  const std::filesystem::path installation = m_temp.path() / "server";
  std::filesystem::create_directories(installation);
  std::filesystem::copy_file(ShlextLibrary(), installation / "libhvxshlext.so");
  std::ofstream(installation / "quillonsvc.exe") << "service";
  Register((installation / "libhvxshlext.so").string());
  std::wstring serverPipe;
  {
    // The pipe's name depends on the edition. The override lasts just long enough to compute the
    // name in this process; the host has to arrive at the same name by itself.
    ScopedQuillonEditionForTest server(true);
    serverPipe = GetManagerPipeName();
  }
  // A second fake on the server's pipe; the fixture's own is never started here, so an answered
  // menu proves the library chose the server's pipe.
  FakeManager manager(serverPipe);
  manager.AnswerAlways<CHVXReqCanSync>(CHVXResCanSync(true, false, false, true));
  manager.AnswerAlways<CHVXReqIsPathInMirror>(CHVXResIsPathInMirror(1, false, false));
  manager.AnswerAlways<CHVXReqNoParams<PipeTag::CheckIsCurrentOrganizationReadOnly>>(
      CHVXResBool<PipeTag::CheckIsCurrentOrganizationReadOnly>(false));
  manager.AnswerAlways<CHVXReqNoParams<PipeTag::CheckIsQuillonApplication>>(
      CHVXResBool<PipeTag::CheckIsQuillonApplication>(true));
  manager.Start();
  const HostTest::ShellResult result = Shell({"ctx", Folder("docs")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Only the title differs from the ordinary menu, since the other texts do not contain the full
  // product name.
  EXPECT_EQ(result.out, Menu("HVX Quillon", {"1    2 way sync: with folder and HVX filespace...",
                                             "2    1 way sync: HVX to local only..."}) +
                            "help 1: " + kHelpAdd + "\nhelp 2: " + kHelpOneWay + "\n");
  EXPECT_EQ(manager.CountOf<CHVXReqNoParams<PipeTag::CheckIsQuillonApplication>>(), 1u) << "the popup's icon";
}

}  // namespace
}  // namespace ShlextTest
