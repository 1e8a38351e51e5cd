// Menus, verbs and data transfer of the test namespace through hvxshell, run for real with scripted
// answers; and the local folder that stands for the desktop as a drop target.

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "shell/com/Clipboard.h"
#include "shell/com/DataObject.h"
#include "shell/com/DroppedFiles.h"
#include "shell/com/ShellSite.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/UiService.h"
#include "shell/host/LocalDropTarget.h"
#include "shell/host/tests/NamespaceFixture.h"
#include "testing/support/HostileText.h"
#include "testing/support/TempFolder.h"

namespace HostTest {
namespace {

// Compares whole lines, so a report with anything before or after the expected text does not count
// as found.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The names in `folder`, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory iterator gives entries in no fixed order. Strings sort by byte, capitals before
  // small letters, which is why the expected lists below have B.txt before a.txt.
  std::sort(names.begin(), names.end());
  return names;
}

class TransferTest : public NamespaceFixture {
 protected:
  std::filesystem::path Out() const { return m_temp.path() / "out"; }
  // A session with `answers` as the answers of its questions.
  ShellResult Session(const std::vector<std::string>& commands, const std::vector<std::string>& answers = {}) {
    // A drag or a get needs the local folder to exist, and does not make it. Nothing happens when
    // a test has already made and filled it.
    std::filesystem::create_directories(Out());
    const std::filesystem::path answerFile = m_temp.path() / "answers.txt";
    // Opening truncates the file, so a second session in the same test starts with its own answers
    // and not with leftovers of the first.
    std::ofstream file(answerFile, std::ios::binary);
    for (const std::string& answer : answers) {
      file << answer << "\n";
    }
    // Closed before the shell starts: the answers might otherwise still sit in this stream's
    // buffer when the shell reads the file.
    file.close();
    // Every session begins inside the namespace's folder, so the tests can write plain paths such
    // as a.txt or docs/sub.
    std::vector<std::string> all{"cd 'HVX Test'"};
    all.insert(all.end(), commands.begin(), commands.end());
    return Browse(all, {"browse", "--answers", answerFile.string()});
  }
};

TEST_F(TransferTest, ItemsAreCopiedAndPastedIntoAnotherFolder) {
  const ShellResult result = Session({"copy a.txt B.txt", "paste docs", "ls docs"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // c.md and sub were in docs before the paste; the two copies join them and displace nothing.
  EXPECT_EQ(NamesIn(Data() / "docs"), (std::vector<std::string>{"B.txt", "a.txt", "c.md", "sub"}));
  EXPECT_EQ(ReadFile(Data() / "docs" / "a.txt"), "hello");
  EXPECT_EQ(ReadFile(Data() / "docs" / "B.txt"), "abc");
  // A copy leaves the originals.
  EXPECT_EQ(ReadFile(Data() / "a.txt"), "hello");
  EXPECT_EQ(ReadFile(Data() / "B.txt"), "abc");
}

TEST_F(TransferTest, ACutPastedIsMovedOnceByTheTargetAndTheSourceDeletesNothing) {
  // The target folder moves its namespace's files itself (an optimized move): had the source deleted
  // "after the move" as well, the moved file would be gone from both places.
  const ShellResult result = Session({"cut a.txt", "paste docs/sub", "ls docs/sub", "ls"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // z.bin was already in the target. Together with the check that B.txt stays, this shows that
  // only the cut file moved.
  EXPECT_EQ(NamesIn(Data() / "docs" / "sub"), (std::vector<std::string>{"a.txt", "z.bin"}));
  EXPECT_EQ(ReadFile(Data() / "docs" / "sub" / "a.txt"), "hello");
  EXPECT_FALSE(std::filesystem::exists(Data() / "a.txt"));
  EXPECT_TRUE(std::filesystem::exists(Data() / "B.txt"));
}

TEST_F(TransferTest, PastingOverAFileAsksBeforeItIsReplaced) {
  // The old text differs from the source's "hello", so the content alone tells whether the file
  // was replaced.
  WriteFile(Data() / "docs" / "a.txt", "older");
  const ShellResult kept = Session({"copy a.txt", "paste docs"}, {"no"});
  // The question and the scripted answer are both echoed, so this shows that the paste really
  // asked and did not just skip the file.
  EXPECT_NE(kept.out.find("[HVX Test] Replace a.txt?\n  Yes/No? -> No\n"), std::string::npos) << kept.out;
  EXPECT_EQ(ReadFile(Data() / "docs" / "a.txt"), "older");
  // The refusal left "older" in place, so this session meets the same question again and only the
  // answer differs.
  const ShellResult replaced = Session({"copy a.txt", "paste docs"}, {"yes"});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_EQ(ReadFile(Data() / "docs" / "a.txt"), "hello");
}

TEST_F(TransferTest, ADragToALocalFolderWritesTheFilesFromTheirStreams) {
  const ShellResult result = Session({"drag a.txt B.txt --to file:" + Out().string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  // The sizes are those of the contents: "hello" is 5 bytes and "abc" is 3.
  EXPECT_TRUE(Contains(lines, "wrote a.txt (5 bytes)")) << result.out;
  EXPECT_TRUE(Contains(lines, "wrote B.txt (3 bytes)")) << result.out;
  EXPECT_TRUE(Contains(lines, "drop: copy")) << result.out;
  EXPECT_EQ(NamesIn(Out()), (std::vector<std::string>{"B.txt", "a.txt"}));
  EXPECT_EQ(ReadFile(Out() / "a.txt"), "hello");
  EXPECT_EQ(ReadFile(Out() / "B.txt"), "abc");
  EXPECT_TRUE(std::filesystem::exists(Data() / "a.txt"));
}

// One drag is repeated with different options, and each time three things must agree: the reported
// effect, the local folder and the namespace. With ctrl+shift, for instance, the drop ends as a
// copy, so a.txt must be in both places.
TEST_F(TransferTest, KeysAndTheRightButtonMenuChooseWhetherADragMoves) {
  struct Case {
    std::string options;
    std::string drop;    // the line the drag ends with
    bool written;        // the file reached the local folder
    bool sourceRemains;  // the namespace still has it
  };
  const std::vector<Case> cases = {
      {"", "drop: copy", true, true},
      {"--keys shift", "drop: move", true, false},
      {"--keys ctrl+shift", "drop: copy", true, true},
      {"--right move", "drop: move", true, false},
      {"--right copy", "drop: copy", true, true},
      {"--right cancel", "drop: none", false, true},
  };
  for (const Case& c : cases) {
    // A case that moves takes a.txt out of the namespace, so it is put back before each drag.
    WriteFile(Data() / "a.txt", "hello");
    // A copy left by the case before would raise a replace question that has no scripted answer,
    // and would make the cancelled drag look as if it had written the file. Session makes the
    // folder again.
    std::filesystem::remove_all(Out());
    const ShellResult result = Session({"drag a.txt --to file:" + Out().string() + " " + c.options});
    // A cancelled drag is a success too: its case expects "drop: none" together with exit code 0.
    EXPECT_EQ(result.exitCode, 0) << c.options << result.err;
    EXPECT_TRUE(Contains(Lines(result.out), c.drop)) << c.options << "\n" << result.out;
    EXPECT_EQ(std::filesystem::exists(Out() / "a.txt"), c.written) << c.options;
    EXPECT_EQ(std::filesystem::exists(Data() / "a.txt"), c.sourceRemains) << c.options;
    // Finding the text at position 0 means that the options begin with it. Only the right button
    // brings up the menu, so the cases with keys are not checked for it.
    if (c.options.rfind("--right", 0) == 0) {
      EXPECT_NE(result.out.find("[menu] Copy Here | Move Here | Cancel -> "), std::string::npos) << result.out;
    }
  }
}

TEST_F(TransferTest, AMoveOfWhichAFileWasKeptIsACopyAndTheSourceLosesNothing) {
  // This file makes the drop of a.txt ask, while B.txt meets nothing in the folder and needs no
  // answer. One "no" therefore serves the whole drag.
  WriteFile(Out() / "a.txt", "mine");
  const ShellResult result = Session({"drag a.txt B.txt --to file:" + Out().string() + " --keys shift"}, {"no"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  EXPECT_TRUE(Contains(lines, "kept a.txt (not replaced)")) << result.out;
  // The effect is one value for the whole drop. Had it said move, the source would have been free
  // to delete both files, a.txt included, although its content never arrived.
  EXPECT_TRUE(Contains(lines, "drop: copy")) << result.out;
  EXPECT_EQ(ReadFile(Out() / "a.txt"), "mine");
  EXPECT_EQ(ReadFile(Out() / "B.txt"), "abc");
  EXPECT_EQ(ReadFile(Data() / "a.txt"), "hello");
  // B.txt did arrive, yet it stays in the namespace as well: one kept file turns the move into a
  // copy for all the files dragged.
  EXPECT_EQ(ReadFile(Data() / "B.txt"), "abc");
}

TEST_F(TransferTest, GetCopiesAndPutDropsLocalFilesIntoAFolder) {
  // Put in a folder beside Out(), so that the file to be handed over and the files fetched cannot
  // be mixed up.
  WriteFile(m_temp.path() / "local" / "new.txt", "fresh");
  const ShellResult result = Session(
      {"get docs/c.md " + Out().string(), "put " + (m_temp.path() / "local" / "new.txt").string() + " --to docs/sub"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The last argument of get is the local folder, and the file lands there under its last name:
  // docs/c.md becomes c.md, with no docs folder made.
  EXPECT_EQ(ReadFile(Out() / "c.md"), "1234567");
  EXPECT_EQ(ReadFile(Data() / "docs" / "sub" / "new.txt"), "fresh");
  // put copies: the local original must still be there afterwards.
  EXPECT_EQ(ReadFile(m_temp.path() / "local" / "new.txt"), "fresh");
}

// A name the sync engine would not take (a line feed, an escape, a backspace, a delete) is not written to
// the local disk by get either: refused with the engine's reason, counted as not copied; the other files of
// the folder arrive.
TEST_F(TransferTest, GetRefusesNamesWithControlCharactersAsTheSyncEngineDoes) {
  // A hex escape in a literal runs on until a character that is no hex digit. Here the "[" and the
  // "." end it, so "\x7f.txt" is one delete byte followed by ".txt".
  const std::vector<std::string> refused = {"esc\x1b[31m.txt", "back\bspace.txt", "del\x7f.txt", "line\nfeed.txt"};
  for (const std::string& name : refused) {
    // Written straight to the folder behind the namespace, with the real control bytes in the
    // names.
    WriteFile(Data() / "docs" / name, "odd");
  }
  // The names typed with the session's escapes, and as the refusals print them.
  const std::vector<std::string> shown = {"esc\\x1b[31m.txt", "back\\x08space.txt", "del\\x7f.txt", "line\\nfeed.txt"};
  // One get names all five files, with the good one first, so the test also shows that a refusal
  // does not spoil the rest of the command.
  std::string command = "get docs/c.md";
  for (const std::string& name : shown) {
    // The command carries a backslash and letters, not the control byte itself. A raw line feed
    // would break the command in two.
    command += " \"docs/" + name + "\"";
  }
  const ShellResult result = Session({command + " " + Out().string()});
  // One refused name is enough for a failing exit code, even though c.md was copied.
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  for (const std::string& name : shown) {
    EXPECT_TRUE(Contains(lines, "refused the name \"" + name +
                                    "\": its name holds a control character (a line break, a tab or the like)"))
        << result.out;
  }
  for (const std::string& name : refused) {
    // Looks for the real names, control bytes and all, since those are what a careless copy would
    // have created.
    EXPECT_FALSE(std::filesystem::exists(Out() / name)) << name;
  }
  EXPECT_EQ(ReadFile(Out() / "c.md"), "1234567");
  // Four of the five files were refused. The count stands in the error output, while each single
  // refusal is a line of the normal output.
  EXPECT_NE(result.err.find("4 item(s) were not copied"), std::string::npos) << result.err;
}

// hvxshell with its output on a terminal `columns` wide (a pseudo-terminal), reading `input` as its
// standard input; what the terminal showed.
std::string RunShellOnTerminal(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                               const std::filesystem::path& input, unsigned short columns) {
  int terminal = -1;
  int secondary = -1;
  // The other fields stay zero. The width is what matters here, because it is the room a progress
  // line has.
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  if (::openpty(&terminal, &secondary, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  std::vector<std::string> args{HVX_SHELL_PATH};
  args.insert(args.end(), arguments.begin(), arguments.end());
  // The spawn call wants arrays of pointers ended by a null pointer. These point into the strings
  // of `args`, so that vector must neither change nor go away before the call; the same holds for
  // `variables` below.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = TestSupport::EnvironmentWith(environment);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Commands come from a file and not from the terminal, so the shell meets an end of input and
  // leaves by itself, and nothing typed is echoed into what is read back.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  // Normal output and error output both go to the terminal, so the returned text holds the two
  // interleaved.
  posix_spawn_file_actions_adddup2(&actions, secondary, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, secondary, STDERR_FILENO);
  // The reading end belongs to this process alone. A copy in the child would keep it open there
  // for nothing.
  posix_spawn_file_actions_addclose(&actions, terminal);
  pid_t pid = 0;
  // posix_spawn returns its error number and does not set errno, which is why the result is kept
  // for the message below.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(secondary);
  std::string shown;
  if (spawned == 0) {
    // Read until the program is gone: then the terminal's reads end (EIO).
    char buffer[4096];
    // This process's own copy of the secondary end is closed before reading. While it stayed open
    // the reads would wait forever, even after the shell had ended. An interrupted read is tried
    // again; any other error ends the loop.
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
      if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    // Waiting comes after the reading. In the other order a shell with much output could block on
    // a full terminal while this process waited for it to end.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Anything but a normal exit with code 0 fails the test, so this helper suits only sessions
    // that are meant to succeed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  } else {
    ADD_FAILURE() << "cannot start hvxshell: " << spawned;
  }
  ::close(terminal);
  return shown;
}

// On a terminal, a file's progress shows while it is written, on one line that changes in place and goes
// before the file's report; elsewhere (the output of the test above) there is none.
TEST_F(TransferTest, GetShowsItsProgressOnATerminal) {
  // Needed here because this run does not go through Session, which otherwise makes the folder.
  std::filesystem::create_directories(Out());
  const std::filesystem::path input = m_temp.path() / "commands.txt";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // shell opens the file.
  std::ofstream(input, std::ios::binary) << "cd 'HVX Test'\nget docs/c.md " << Out().string() << "\n";
  const std::string shown = RunShellOnTerminal({"browse"}, BrowseEnvironment(), input, 100);
  EXPECT_EQ(ReadFile(Out() / "c.md"), "1234567");
  // The leading carriage return puts each progress text over the one before it.
  const std::size_t progress = shown.find("\rWriting c.md: ");
  ASSERT_NE(progress, std::string::npos) << shown;
  // A carriage return followed by the sequence that erases to the end of the line: this is how the
  // progress is taken away.
  const std::size_t cleared = shown.find("\r\x1b[K", progress);
  ASSERT_NE(cleared, std::string::npos) << shown;
  // The erasing text is 4 bytes long (carriage return, escape, "[" and "K"), so the report must
  // follow it directly and start on the emptied line.
  EXPECT_EQ(shown.find("wrote c.md (7 bytes)"), cleared + 4) << shown;
  EXPECT_EQ(shown.substr(progress, cleared - progress).find('\n'), std::string::npos) << "one line\n" << shown;

  // c.md is already in the folder from the run above, so this get asks whether to replace it;
  // "yes" lets it write the file again. The output is captured here and no terminal is involved.
  const ShellResult piped = Session({"get docs/c.md " + Out().string()}, {"yes"});
  EXPECT_EQ(piped.out.find('\r'), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find("Writing"), std::string::npos) << piped.out;
}

// get and put say what they did, and fail with a reason when they did not do all of it.
TEST_F(TransferTest, GetAndPutFailWhenTheyDidNotDoWhatWasAsked) {
  WriteFile(m_temp.path() / "local" / "new.txt", "fresh");
  const std::string missing = (m_temp.path() / "local" / "missing.txt").string();
  const std::string present = (m_temp.path() / "local" / "new.txt").string();
  const std::string dangling = (m_temp.path() / "local" / "dangling").string();
  // Making a link does not require its target. gone.txt is never created, so the link exists but
  // cannot be opened.
  std::filesystem::create_symlink(m_temp.path() / "local" / "gone.txt", dangling);
  // An empty `said` or `reason` means that the case makes no claim about that output. The exit
  // code is checked for each case.
  struct Case {
    std::string name;
    std::vector<std::string> commands;
    std::vector<std::string> answers;
    int exitCode;
    std::string said;    // a line of the output
    std::string reason;  // in the error output, for a failure
  };
  const std::vector<Case> cases = {
      {"a file",
       {"get docs/c.md " + Out().string()},
       {},
       0,
       "got 1 file(s) and 0 folder(s) into " + Out().string(),
       ""},
      // The namespace gives no data for a folder: nothing of it arrives, which is no success.
      {"a folder of no data",
       {"get docs/sub " + Out().string()},
       {},
       1,
       "got 0 file(s) and 0 folder(s) into " + Out().string(),
       "1 item(s) were not copied"},
      {"a file kept",
       {"get a.txt B.txt " + Out().string()},
       {"no"},
       1,
       "got 1 file(s) and 0 folder(s) into " + Out().string(),
       "1 item(s) were not copied"},
      {"into no folder", {"get a.txt " + (m_temp.path() / "nowhere").string()}, {}, 1, "", "not a local folder"},
      {"a local file", {"put " + present + " --to docs"}, {}, 0, "put 1 item(s) into HVX Test/docs", ""},
      // A link to nothing is there but cannot be read: refused as a missing file is, before anything goes.
      {"a link to nothing among others",
       {"put " + present + " " + dangling + " --to docs/sub"},
       {},
       1,
       "",
       "cannot read " + dangling + ": No such file or directory"},
      {"a missing file", {"put " + missing + " --to docs"}, {}, 1, "", "no such file or folder: " + missing},
      {"a missing file among others",
       {"put " + present + " " + missing + " --to docs/sub"},
       {},
       1,
       "",
       "no such file or folder: " + missing},
  };
  // Each turn starts from the same files, whatever the case before it copied.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Out());
    // This file makes the case "a file kept" ask. Its "no" leaves "mine" in place and only B.txt
    // arrives, hence "got 1 file(s)" and one item not copied. The other cases fetch no a.txt into
    // this folder.
    WriteFile(Out() / "a.txt", "mine");
    // Removing a file that is not there is no error, so this works on the first turn as well. Left
    // in place, new.txt would make the next put ask.
    std::filesystem::remove(Data() / "docs" / "new.txt");
    // The check after the loop looks for this file and so tells about the last case alone, because
    // every turn removes it first. Keep a failing put into docs/sub at the end of the table.
    std::filesystem::remove(Data() / "docs" / "sub" / "new.txt");
    const ShellResult result = Session(c.commands, c.answers);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    if (!c.said.empty()) {
      EXPECT_TRUE(Contains(Lines(result.out), c.said)) << result.out;
    }
    if (!c.reason.empty()) {
      EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
  }
  // What a failed put was asked to hand over, it handed over none of.
  EXPECT_FALSE(std::filesystem::exists(Data() / "docs" / "sub" / "new.txt"));
  EXPECT_EQ(ReadFile(Out() / "a.txt"), "mine");
}

TEST_F(TransferTest, MenusAndVerbsReachTheNamespace) {
  // The answers are used up in the order of the questions: "ok" for the message of open, the new
  // name for rename, "yes" for delete. Showing a menu asks nothing, so the three menu commands
  // take no answer.
  const ShellResult result =
      Session({"menu a.txt", "menu docs a.txt", "menu", "verb open a.txt", "rename B.txt", "verb delete a.txt", "ls"},
              {"ok", "renamed b.txt", "yes"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Each menu counts its commands from 1, and a separator takes no number: Rename is 2 although a
  // line stands between it and Open.
  const std::string expected =
      "  1  Open  open (default)\n"
      "  ---\n"
      "  2  Rename  rename\n"
      "  3  Copy  copy\n"
      "  4  Cut  cut\n"
      "  5  Delete  delete\n"
      // two items, one a folder
      "  1  Copy  copy\n"
      "  2  Cut  cut\n"
      "  3  Delete  delete\n"
      // the background
      "  1  Paste  paste\n"
      "[HVX Test] Opened a.txt\n"
      "  OK? -> OK\n"
      "[rename] B.txt\n"
      "  new name? -> renamed b.txt\n";
  // Only the beginning is compared word for word; the delete question and the final listing come
  // after it. The whole output is shown on a failure.
  EXPECT_EQ(result.out.substr(0, expected.size()), expected) << result.out;
  EXPECT_NE(result.out.find("[HVX Test] Delete 1 file(s)?\n  Yes/No? -> Yes\n"), std::string::npos) << result.out;
  // a.txt was deleted and B.txt has its new name. The space in that name came through the answer
  // file, where an answer is a whole line.
  EXPECT_EQ(NamesIn(Data()), (std::vector<std::string>{"docs", "renamed b.txt"}));
}

TEST_F(TransferTest, ACommandOnItemsOfTwoFoldersOrAnUnknownTargetFails) {
  // A selection belongs to one folder, so a.txt and docs/c.md cannot be copied by one command.
  const ShellResult twoFolders = Session({"copy a.txt docs/c.md"});
  EXPECT_EQ(twoFolders.exitCode, 1);
  EXPECT_NE(twoFolders.err.find("the items lie in different folders"), std::string::npos) << twoFolders.err;
  // Session makes Out() but not this folder, so the target is refused and not created on the way.
  const ShellResult noFolder = Session({"drag a.txt --to file:" + (m_temp.path() / "missing").string()});
  EXPECT_EQ(noFolder.exitCode, 1);
  EXPECT_NE(noFolder.err.find("not a local folder"), std::string::npos) << noFolder.err;
  const ShellResult badKeys = Session({"drag a.txt --to docs --keys meta"});
  EXPECT_EQ(badKeys.exitCode, 1);
}

TEST_F(TransferTest, AFileDialogShowsTheFolderInAViewOfItsOwn) {
  const ShellResult result = Session({"filedialog docs", "views"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  // An assertion that stops the test, because the three lines below are read by index.
  ASSERT_GE(lines.size(), 3u) << result.out;
  // The dialog prints a title line with the folder's path and then the items, the subfolder before
  // the file. What "views" prints comes later and is not checked.
  EXPECT_EQ(lines[0], "[Open] HVX Test/docs");
  EXPECT_EQ(lines[1], "sub/");
  EXPECT_EQ(lines[2], "c.md");
}

// The local folder as a drop target, in this process: what a drop names decides nothing about where
// a file lands.
class LocalDropTest : public ::testing::Test {
 protected:
  // The target lies two levels down in the temporary folder, so a file that climbed out with ".."
  // would still land where a test can see it.
  LocalDropTest() { std::filesystem::create_directories(Target()); }
  // An installed interface outlives a test, and the one used below writes to m_printed. Taking it
  // out here, before the members are destroyed, keeps the site from pointing to a stream that is
  // gone.
  ~LocalDropTest() override { Com::Site().InstallUi(nullptr); }
  std::filesystem::path Target() const { return m_temp.path() / "outer" / "target"; }

  // A data object of virtual files, one per name, each holding "data of NAME".
  static Com::ComRef<Com::DataObject> VirtualFiles(const std::vector<std::wstring>& names) {
    Com::ComRef<Com::DataObject> object = Com::DataObject::Create();
    std::vector<Com::FileDescriptor> descriptors;
    for (const std::wstring& name : names) {
      descriptors.push_back({});
      descriptors.back().name = name;
    }
    // The descriptors carry only names and no size flag. The contents are a format of their own
    // and are asked for separately.
    EXPECT_EQ(Com::SetFormatBytes(object.Get(), Com::RegisterClipboardFormatW(Com::CFSTR_FILEDESCRIPTORW),
                                  *Com::PackFileGroupDescriptor(descriptors)),
              Com::S_OK);
    // Offered once, with index -1, for all the files. The request's own lindex says which file is
    // wanted and picks its name; `names` is captured by value because the object outlives this
    // function.
    object->Offer({Com::RegisterClipboardFormatW(Com::CFSTR_FILECONTENTS), nullptr, Com::DVASPECT_CONTENT, -1,
                   Com::TYMED_ISTREAM},
                  [names](const Com::FORMATETC& format, Com::STGMEDIUM* medium) {
                    // The content repeats the name as it was given, not as it was shortened, so a
                    // test can tell from a written file which entry it came from.
                    const std::string data = "data of " + Platform::FileNameToBytes(names.at(format.lindex));
                    medium->tymed = Com::TYMED_ISTREAM;
                    medium->pstm = Com::CreateMemoryStream({data.begin(), data.end()});
                    return Com::S_OK;
                  });
    return object;
  }
  Com::DWORD Drop(Com::IDataObject* object, Com::DWORD keys = Com::MK_LBUTTON) {
    Com::ComRef<Host::LocalDropTarget> target(
        new Host::LocalDropTarget(Platform::FileNameFromBytes(Target().string()), m_printed));
    // Goes in as the effects the source allows and comes back as the one carried out. The call
    // returns S_OK even when some names were refused, so tests must look at the effect.
    Com::DWORD effect = Com::DROPEFFECT_COPY | Com::DROPEFFECT_MOVE;
    EXPECT_EQ(target->Drop(object, keys, {}, &effect), Com::S_OK);
    return effect;
  }

  TestSupport::TempFolder m_temp;
  std::ostringstream m_printed;
};

TEST_F(LocalDropTest, DroppedNamesBecomeTheirLastComponentAndNothingLandsOutsideTheFolder) {
  // Only what follows the last slash counts: "../x" gives x and "a/b" gives b. "c/.." gives ".."
  // and "/" gives nothing, so both are refused like "..", "." and the empty name.
  const Com::ComRef<Com::DataObject> object = VirtualFiles({L"../x", L"a/b", L"..", L"", L".", L"c/..", L"/", L"ok"});
  EXPECT_EQ(Drop(object.Get(), Com::MK_LBUTTON | Com::MK_SHIFT), Com::DROPEFFECT_COPY);  // names were refused
  // Checked at three levels: the target has just the three good files, and the two folders above
  // it have gained nothing.
  EXPECT_EQ(NamesIn(Target()), (std::vector<std::string>{"b", "ok", "x"}));
  EXPECT_EQ(NamesIn(m_temp.path() / "outer"), std::vector<std::string>{"target"});
  EXPECT_EQ(NamesIn(m_temp.path()), std::vector<std::string>{"outer"});
  EXPECT_EQ(ReadFile(Target() / "x"), "data of ../x");
  EXPECT_EQ(ReadFile(Target() / "b"), "data of a/b");
  // The sizes follow from the contents: "data of " is 8 bytes, so "../x" makes 12, "a/b" 11 and
  // "ok" 10. Refusals show the full name given, and the lines keep the order of the files.
  EXPECT_EQ(m_printed.str(),
            "wrote x (12 bytes)\n"
            "wrote b (11 bytes)\n"
            "refused the name \"..\"\n"
            "refused the name \"\"\n"
            "refused the name \".\"\n"
            "refused the name \"c/..\"\n"
            "refused the name \"/\"\n"
            "wrote ok (10 bytes)\n");
}

TEST_F(LocalDropTest, OtherBytesAreOrdinaryPartsOfAName) {
  // A slash alone separates the parts of a path here, so a backslash or a colon stays in the name.
  // The last name holds a byte that is not UTF-8 and must come back unchanged from the wide form.
  const std::vector<std::wstring> names = {L"back\\slash", L"co:lon", L"-dash", Platform::FileNameFromBytes("bad\xff")};
  EXPECT_EQ(Drop(VirtualFiles(names).Get()), Com::DROPEFFECT_COPY);
  for (const std::wstring& name : names) {
    EXPECT_TRUE(std::filesystem::is_regular_file(Target() / Platform::FileNameToBytes(name)))
        << Platform::FileNameToBytes(name);
  }
}

TEST_F(LocalDropTest, ALinkInTheFolderIsReplacedNeverFollowed) {
  WriteFile(m_temp.path() / "outside.txt", "precious");
  // The link bears the name that is about to be dropped. Writing through it would change
  // outside.txt.
  std::filesystem::create_symlink(m_temp.path() / "outside.txt", Target() / "ok");
  // The name is taken, so the drop asks before replacing it; the one scripted answer agrees.
  Com::Site().InstallUi(std::make_shared<Com::TerminalUi>(
      &m_printed, std::make_shared<Com::ScriptAnswers>(std::vector<std::string>{"yes"})));
  EXPECT_EQ(Drop(VirtualFiles({L"ok"}).Get()), Com::DROPEFFECT_COPY);
  EXPECT_EQ(ReadFile(m_temp.path() / "outside.txt"), "precious");
  // The link itself gave way to a regular file with the new content, and the file it pointed to is
  // untouched.
  EXPECT_FALSE(std::filesystem::is_symlink(Target() / "ok"));
  EXPECT_EQ(ReadFile(Target() / "ok"), "data of ok");
}

// A terminal 60 columns wide sees a large file's progress on one line that changes in place, its long name
// shortened in the middle and acting on nothing; without a terminal nothing but the report is written.
TEST_F(LocalDropTest, ALargeFilesProgressShowsOnlyOnATerminal) {
  // 3 << 20 is 3145728 bytes, shown as 3.0 MB in the progress and in full in the report.
  const std::string data(3 << 20, 'x');
  // A byte that is not UTF-8 is shown escaped (a control character would be refused).
  const std::wstring name =
      Platform::FileNameFromBytes("a long name that does not fit on the line of a narrow terminal \xff[2J.bin");
  // Builds a fresh object for each of the two drops. `data` is captured by reference, which holds
  // because it lives until the end of the test.
  const auto object = [&] {
    Com::ComRef<Com::DataObject> made = Com::DataObject::Create();
    Com::FileDescriptor descriptor;
    descriptor.name = name;
    // The flag marks the size as given, which lets the progress speak of a share of the whole.
    descriptor.flags = Com::FD_FILESIZE;
    descriptor.size = data.size();
    EXPECT_EQ(Com::SetFormatBytes(made.Get(), Com::RegisterClipboardFormatW(Com::CFSTR_FILEDESCRIPTORW),
                                  *Com::PackFileGroupDescriptor({descriptor})),
              Com::S_OK);
    made->Offer({Com::RegisterClipboardFormatW(Com::CFSTR_FILECONTENTS), nullptr, Com::DVASPECT_CONTENT, -1,
                 Com::TYMED_ISTREAM},
                [&data](const Com::FORMATETC&, Com::STGMEDIUM* medium) {
                  medium->tymed = Com::TYMED_ISTREAM;
                  medium->pstm = Com::CreateMemoryStream({data.begin(), data.end()});
                  return Com::S_OK;
                });
    return made;
  };
  // The byte 0xff stands at index 63, after the 63 characters that end with "terminal ". The
  // report shows it as the four characters \xff and does not shorten the name.
  const std::string report = "wrote " + Platform::FileNameToBytes(name).replace(63, 1, "\\xff") + " (3145728 bytes)\n";

  std::ostringstream terminal;
  Com::ComRef<Host::LocalDropTarget> onTerminal(
      new Host::LocalDropTarget(Platform::FileNameFromBytes(Target().string()), terminal, 60u));
  Com::DWORD effect = Com::DROPEFFECT_COPY;
  ASSERT_EQ(onTerminal->Drop(object().Get(), Com::MK_LBUTTON, {}, &effect), Com::S_OK);
  const std::string shown = terminal.str();
  // The first step fills 59 columns: 8 for "Writing ", 37 for the shortened name and 14 for ": 0%
  // of 3.0 MB". The escaped name would need 74 by itself, so its middle gives way to "...".
  EXPECT_EQ(shown.rfind("\rWriting a long name t... terminal \\xff[2J.bin: 0% of 3.0 MB\x1b[K", 0), 0u) << shown;
  // Guards the subtraction below, which would wrap around if the output were shorter than the
  // report and the 4 bytes before it.
  ASSERT_GE(shown.size(), report.size() + 4);
  EXPECT_EQ(shown.substr(shown.size() - report.size() - 4), "\r\x1b[K" + report) << shown;
  EXPECT_EQ(shown.find('\n'), shown.size() - 1) << "one line, then the report";
  EXPECT_EQ(TestSupport::ActiveByte(shown, "\r\n\x1b"), std::nullopt);
  for (std::size_t at = 0; (at = shown.find('\r', at)) != std::string::npos; ++at) {
    // The distance counts the carriage return, so 60 means at most 59 visible characters, one less
    // than the width. If no erase sequence followed, the difference would be huge and the check
    // would fail.
    EXPECT_LE(shown.find("\x1b[K", at) - at, 60u) << "each step fits on the line";
  }

  // Without this the second drop would find the file there and ask about replacing it.
  std::filesystem::remove(Target() / Platform::FileNameToBytes(name));
  std::ostringstream file;
  // No width is given this time, which means no terminal: the report must be the entire output.
  Com::ComRef<Host::LocalDropTarget> intoFile(
      new Host::LocalDropTarget(Platform::FileNameFromBytes(Target().string()), file));
  ASSERT_EQ(intoFile->Drop(object().Get(), Com::MK_LBUTTON, {}, &effect), Com::S_OK);
  EXPECT_EQ(file.str(), report);
}

TEST_F(LocalDropTest, DroppedLocalFilesAreCopiedByTheirLastName) {
  WriteFile(m_temp.path() / "from" / "one.txt", "1");
  std::filesystem::create_directories(m_temp.path() / "from" / "folder");
  const Com::ComRef<Com::DataObject> object = Com::DataObject::Create();
  // The object names local files by full path and carries no contents, unlike the virtual files
  // above.
  ASSERT_EQ(
      Com::SetDropFiles(object.Get(), {Platform::FileNameFromBytes((m_temp.path() / "from" / "one.txt").string()),
                                       Platform::FileNameFromBytes((m_temp.path() / "from" / "folder").string())}),
      Com::S_OK);
  // The folder could not be written, yet the drop still counts as a copy because of one.txt.
  EXPECT_EQ(Drop(object.Get()), Com::DROPEFFECT_COPY);
  EXPECT_EQ(NamesIn(Target()), std::vector<std::string>{"one.txt"});
  // A dropped folder is reported with a reason and not passed over in silence; nothing of that
  // name appears in the target.
  EXPECT_NE(m_printed.str().find("cannot write folder: "), std::string::npos) << m_printed.str();
}

}  // namespace
}  // namespace HostTest
