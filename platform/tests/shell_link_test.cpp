/*
 * Checks how a program's path, working directory, name and variables become a desktop entry, both
 * as exact text and by launching the result. The text tests compare FormatShellLink's output byte
 * for byte. The launch tests save an entry, start it with "gio launch", and let a small shell
 * script write down what it received; AwaitFile then picks that up, since the script may outlive
 * the launcher. The remaining tests cover refused input, replacement of an existing entry and
 * folders that cannot be made.
 */
#include "platform/ShellLink.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "testing/support/Eventually.h"
#include "testing/support/TempFolder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Platform::ShellLink;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses lstat, so a symbolic link would show its own mode and not its target's. The mask drops the
// file type bits, and a path that cannot be examined gives 0.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::wstring Wide(const fs::path& path) { return Platform::FileNameFromBytes(path.string()); }

std::vector<std::string> EntriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// Runs a program to its end and returns its exit status (-1 when it could not run).
int RunToEnd(std::vector<std::string> args) {
  // The pointers refer to the strings in args, which is this function's own copy and stays alive
  // until the child has been waited for. The list must end with a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A wait that a signal interrupts is started again.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A program ended by a signal has no exit status and gives -1 as well.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits (generously) for a file that another process writes and moves into place whole.
std::string AwaitFile(const fs::path& path) {
  // The outcome of the wait is not needed: a file that never appears reads as an empty string, and
  // the caller's comparison fails.
  TestSupport::Eventually([&] { return fs::exists(path); }, std::chrono::seconds(60), std::chrono::milliseconds(20));
  return ReadBytes(path);
}

TEST(ShellLinkTest, EntryTextOfAPlainProgram) {
  std::string text;
  ASSERT_EQ(Platform::FormatShellLink({L"/opt/hvx/hvxmanager", L"/opt/hvx", L"HVX Dazozuvi"}, text), 0u);
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=HVX Dazozuvi\nExec=\"/opt/hvx/hvxmanager\"\nPath=/opt/hvx\n");
  // An empty working directory leaves out the Path line. In the name, the spaces at both ends
  // become \s, the tab becomes \t and the backslash is doubled, while a space inside a name, as in
  // the case above, stays as it is.
  ASSERT_EQ(Platform::FormatShellLink({L"/a", L"", L" Name\t\\ "}, text), 0u);
  EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=\\sName\\t\\\\\\s\nExec=\"/a\"\n");
}

TEST(ShellLinkTest, ExecQuotesEveryReservedCharacter) {
  std::string text;
  // The one backslash before "e" ends up as four: quoting makes it two, and the value escapes
  // double those. The apostrophe needs no escape, and the accented letter comes out as its two
  // UTF-8 bytes.
  ASSERT_EQ(Platform::FormatShellLink({L"/o p/a\"b`c$d\\e%f'g\nh\u00e9", L"", L"N"}, text), 0u);
  // Quoting first (\" \` \$ \\ and %%), then the value escapes double every backslash and write the line feed.
  EXPECT_EQ(
      text,
      "[Desktop Entry]\nType=Application\nName=N\nExec=\"/o p/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f'g\\nh\xc3\xa9\"\n");
}

// The desktop's own parser (GLib's, through "gio launch") starts exactly the program at a path full of the
// characters a command line could misread, in the working directory given.
TEST(ShellLinkTest, TheDesktopStartsTheProgramAtItsExactPath) {
  TestSupport::TempFolder temp;
  const fs::path folder = temp.path() / "o p\\q \\\"r\\\\ $HOME `id` \"x\" 'y' \u00e9\U0001F600";
  const fs::path program = folder / "hvx manager;rm -rf ~ &\nnext";
  const fs::path workDir = temp.path() / " lead\\ trail ";
  const fs::path output = temp.path() / "out";
  fs::create_directories(folder);
  fs::create_directories(workDir);
  // The script reports the path it was started by and its working directory, one per line. It
  // writes to a .tmp name and renames it, so AwaitFile cannot read half a result. The output path
  // stands in single quotes, so it must stay out of the program's folder, whose name has
  // apostrophes.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n%s' \"$0\" \"$PWD\" > '" << output.string() << ".tmp'\nmv '"
                         << output.string() << ".tmp' '" << output.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  const fs::path entry = temp.path() / "autostart" / "hvxmanager.desktop";
  // The autostart folder does not exist yet; saving the entry has to create it.
  ASSERT_EQ(Platform::SaveShellLink({Wide(program), Wide(workDir), L"HVX Dazozuvi"}, Wide(entry)), 0u);

  ASSERT_EQ(RunToEnd({"gio", "launch", entry.string()}), 0) << ReadBytes(entry);
  EXPECT_EQ(AwaitFile(output), program.string() + "\n" + workDir.string());
}

TEST(ShellLinkTest, AProgramWithVariablesStartsThroughEnv) {
  std::string text;
  // Each variable becomes its own quoted argument of env, ahead of the program. The second value
  // shows that the same two rounds of escaping apply here, and that a further equals sign inside a
  // value is kept.
  ASSERT_EQ(Platform::FormatShellLink({L"/opt/hvx/hvxmanager",
                                       L"/opt/hvx",
                                       L"HVX Dazozuvi",
                                       {L"HVX_USER_HIVE_DIR=/home/u/my settings", L"HVX_MACHINE_HIVE_DIR=/a$b\\c%d="}},
                                      text),
            0u);
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=HVX Dazozuvi\nExec=env \"HVX_USER_HIVE_DIR=/home/u/my settings\" "
            "\"HVX_MACHINE_HIVE_DIR=/a\\\\$b\\\\\\\\c%%d=\" \"/opt/hvx/hvxmanager\"\nPath=/opt/hvx\n");
}

// The desktop's parser gives the program each variable exactly as it was, whatever it holds.
TEST(ShellLinkTest, TheDesktopStartsTheProgramWithItsVariables) {
  TestSupport::TempFolder temp;
  const fs::path program = temp.path() / "print variables";
  const fs::path output = temp.path() / "out";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s|%s' \"$HVX_ONE\" \"$HVX_TWO\" > '" << output.string()
                         << ".tmp'\nmv '" << output.string() << ".tmp' '" << output.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  const std::string one = "/o p/\"q\" $HOME `id` \\ %f 'r' \u00e9";
  // With the name in front this reads "HVX_TWO==", so only the first equals sign may separate name
  // and value. The line feed has to survive too.
  const std::string two = "=\nx=y";
  const fs::path entry = temp.path() / "autostart" / "hvxmanager.desktop";
  ASSERT_EQ(Platform::SaveShellLink(
                {Wide(program), L"", L"HVX Dazozuvi", {Wide("HVX_ONE=" + one), Wide("HVX_TWO=" + two)}}, Wide(entry)),
            0u);

  ASSERT_EQ(RunToEnd({"gio", "launch", entry.string()}), 0) << ReadBytes(entry);
  EXPECT_EQ(AwaitFile(output), one + "|" + two);
}

TEST(ShellLinkTest, WhatAnEntryCannotHoldIsRefusedAndNothingWritten) {
  TestSupport::TempFolder temp;
  const fs::path entry = temp.path() / "hvxmanager.desktop";
  // The byte 0xff cannot occur in UTF-8, yet the file name conversion carries it into the wide
  // string, so the refusal has to come from the link functions.
  const std::wstring invalidByte = Platform::FileNameFromBytes("/opt/hvx\xff/hvxmanager");
  // The first four cases spoil the path, the working directory or the name; the last three have a
  // variable without an equals sign, without a name, or with a control character in its value. The
  // explicit length of 3 keeps the null character inside the name, which a plain literal would cut
  // off at "N".
  const ShellLink cases[] = {
      {invalidByte, L"", L"N"},
      {L"/opt/a\x01", L"", L"N"},
      {L"/opt/a", L"/opt\x7f", L"N"},
      {L"/opt/a", L"", std::wstring(L"N\0M", 3)},
      {L"/opt/a", L"", L"N", {L"NO_VALUE"}},
      {L"/opt/a", L"", L"N", {L"=value"}},
      {L"/opt/a", L"", L"N", {L"NAME=a\x01"}},
  };
  for (const ShellLink& link : cases) {
    // The preset text proves that a refusal leaves the caller's string untouched.
    std::string text = "unchanged";
    EXPECT_EQ(Platform::FormatShellLink(link, text), 123u) << Platform::EncodeUtf8(link.targetPath);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(Platform::SaveShellLink(link, Wide(entry)), 123u);
    // All cases share this folder, so a leftover of one, even a temporary file, would show here.
    EXPECT_TRUE(EntriesOf(temp.path()).empty());
  }
}

TEST(ShellLinkTest, SavingReplacesTheEntryWholeAndCreatesTheFolder) {
  TestSupport::TempFolder temp;
  const fs::path folder = temp.path() / "config" / "autostart";
  const fs::path entry = folder / "hvxmanager.desktop";
  ASSERT_EQ(Platform::SaveShellLink({L"/old/hvxmanager", L"", L"Old"}, Wide(entry)), 0u);
  // Both missing levels are created for the owner alone, while the entry itself is readable by
  // everyone.
  EXPECT_EQ(ModeOf(temp.path() / "config"), 0700u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(entry), 0644u);

  // A symbolic link in its place is replaced, its target left alone.
  const fs::path elsewhere = temp.path() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  // The first entry has to go, because create_symlink fails when the name is already taken.
  fs::remove(entry);
  fs::create_symlink(elsewhere, entry);
  ASSERT_EQ(Platform::SaveShellLink({L"/new/hvxmanager", L"", L"New"}, Wide(entry)), 0u);
  EXPECT_FALSE(fs::is_symlink(entry));
  EXPECT_EQ(ReadBytes(elsewhere), "keep");
  EXPECT_EQ(ReadBytes(entry), "[Desktop Entry]\nType=Application\nName=New\nExec=\"/new/hvxmanager\"\n");
  EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"hvxmanager.desktop"}) << "no temporary file left";
}

TEST(ShellLinkTest, AFolderThatCannotBeMadeGivesItsError) {
  TestSupport::TempFolder temp;
  std::ofstream(temp.path() / "file") << "x";
  // A regular file stands where a folder is needed, so nothing can be created below it. A relative
  // entry path gives a different error.
  EXPECT_EQ(Platform::SaveShellLink({L"/a", L"", L"N"}, Wide(temp.path() / "file" / "autostart" / "e.desktop")), 3u);
  EXPECT_EQ(Platform::SaveShellLink({L"/a", L"", L"N"}, L"relative.desktop"), 87u);
  EXPECT_EQ(EntriesOf(temp.path()), std::vector<std::string>{"file"});
}

}  // namespace
