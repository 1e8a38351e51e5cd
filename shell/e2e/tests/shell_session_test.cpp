// A member's session in the desktop shell, end to end: hvxshell with both shell libraries, the real
// hvxmanager and the web service stand-in. She logs in when the shell first asks, browses her
// organization, filespace and folders, opens a file, puts a local file, copies, moves and deletes within
// the tree, and synchronizes a local folder through the folder menu. Each step is checked on the service's
// side and in what the shell shows.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/e2e/tests/ShellSessionFixture.h"

namespace ShellSessionTest {
namespace {

using namespace ShellSessionTesting;
using HostTest::Lines;
using Names = std::vector<std::string>;

// A new synchronized folder's first synchronization starts at once; its transfers take their time under
// the sanitizers.
constexpr auto kFirstSync = std::chrono::minutes(3);

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
std::string InProjects(const std::string& name) { return Quoted(std::string(kProjects) + "/" + name); }

std::string ReadLocal(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ShellSessionTest : public ShellSessionFixture {
 protected:
  void SetUp() override {
    m_service.Model().SeedFile(kFilespaceId, "/Projects/plan.txt", "the plan, version 1");
    m_service.Model().SeedFolder(kFilespaceId, "/Projects/Archive");
    RegisterLibraries();
    StartManager();
  }

  // The names in a folder of the filespace, as the service holds them ("name" or "name/"), by name.
  std::vector<std::string> ServiceNames(const std::string& folder) {
    std::vector<std::string> names;
    const std::optional<Testing::EntryInfo> entry = ServiceEntry(folder);
    if (entry) {
      for (const Testing::EntryInfo& child : entry->children) {
        names.push_back(child.name + (child.isFolder ? "/" : ""));
      }
    }
    return names;
  }
  // Browses; every command must succeed.
  std::string Run(const std::vector<std::string>& commands, const std::vector<std::string>& answers = {}) {
    const ShellResult result = Browse(commands, answers);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return result.out;
  }
};

TEST_F(ShellSessionTest, AMemberBrowsesTransfersAndSynchronizesThroughTheShell) {
  // ---- log in: the shell's first question waits for the login the manager's prompt asks ----
  std::future<ShellResult> first = BrowseInBackground({"ls HVX://", "ls HVX://acme"});
  AnswerLogin();
  const ShellResult browsed = first.get();
  ASSERT_EQ(browsed.exitCode, 0) << browsed.out << browsed.err;
  EXPECT_EQ(Lines(browsed.out), (Names{"acme/", "Public Filespaces/", "projects/"})) << browsed.out;

  // ---- browse the filespace's folders ----
  EXPECT_EQ(Lines(Run({"ls HVX://acme/projects", std::string("ls ") + kProjects})),
            (Names{"Projects/", "Archive/", "plan.txt"}));

  // ---- open a file: downloaded, then opened by the desktop's opener ----
  const std::string menu = Run({"menu " + InProjects("plan.txt")});
  EXPECT_NE(menu.find("open"), std::string::npos) << menu;
  Run({"verb open " + InProjects("plan.txt")});
  ASSERT_TRUE(WaitFor([&] { return !Opened().empty(); })) << Opened();
  const fs::path openedFile = Lines(Opened()).front();
  EXPECT_EQ(openedFile.filename(), "plan.txt") << Opened();
  EXPECT_EQ(ReadLocal(openedFile), "the plan, version 1");

  // ---- put a local file ----
  const fs::path notes = m_home.path() / "notes.txt";
  std::ofstream(notes, std::ios::binary) << "notes from the desktop";
  Run({"put " + Quoted(notes.string()) + " --to " + Quoted(kProjects)});
  ASSERT_TRUE(WaitFor([&] { return ServiceHas("/Projects/notes.txt"); })) << Manager().Output();
  EXPECT_EQ(ServiceFile("/Projects/notes.txt"), "notes from the desktop");

  // ---- copy, then move, within the tree ----
  Run({"copy " + InProjects("notes.txt"), "paste " + InProjects("Archive")});
  ASSERT_TRUE(WaitFor([&] { return ServiceHas("/Projects/Archive/notes.txt"); }));
  EXPECT_EQ(ServiceFile("/Projects/Archive/notes.txt"), "notes from the desktop");
  EXPECT_TRUE(ServiceHas("/Projects/notes.txt")) << "a copy keeps the original";

  Run({"cut " + InProjects("plan.txt"), "paste " + InProjects("Archive")});
  ASSERT_TRUE(WaitFor([&] { return ServiceHas("/Projects/Archive/plan.txt"); }));
  EXPECT_TRUE(WaitFor([&] { return !ServiceHas("/Projects/plan.txt"); })) << "a move leaves nothing behind";
  EXPECT_EQ(ServiceFile("/Projects/Archive/plan.txt"), "the plan, version 1");
  EXPECT_EQ(ServiceNames("/Projects"), (Names{"Archive/", "notes.txt"}));
  EXPECT_EQ(ServiceNames("/Projects/Archive"), (Names{"notes.txt", "plan.txt"}));
  EXPECT_EQ(Lines(Run({std::string("ls ") + InProjects("Archive")})), (Names{"notes.txt", "plan.txt"}));

  // ---- delete: the shell asks first; No keeps the file, Yes deletes it ----
  const struct {
    const char* answer;
    bool kept;
  } deletes[] = {{"no", true}, {"yes", false}};
  for (const auto& d : deletes) {
    SCOPED_TRACE(d.answer);
    const ShellResult result = Browse({"verb delete " + InProjects("notes.txt")}, {d.answer});
    EXPECT_NE(result.out.find("Are you sure you want to delete 'notes.txt'?"), std::string::npos) << result.out;
    if (d.kept) {
      EXPECT_TRUE(ServiceHas("/Projects/notes.txt"));
    } else {
      EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
      EXPECT_TRUE(WaitFor([&] { return !ServiceHas("/Projects/notes.txt"); }));
    }
  }
  // A name here the service no longer holds would be a stale answer; one it holds again came back to it.
  EXPECT_EQ(Lines(Run({std::string("ls ") + kProjects})), (Names{"Archive/"}))
      << "the service holds " << ::testing::PrintToString(ServiceNames("/Projects"));

  // ---- synchronize a local folder through the folder menu; the overlay follows the first sync ----
  const std::string mirror = (m_home.path() / "Mirror").string();
  fs::create_directories(mirror);
  const std::string none = mirror + ": none\n";
  EXPECT_EQ(Shell({"overlays", mirror}).out, none);
  const ShellResult offered = Shell({"ctx", mirror});
  EXPECT_NE(offered.out.find("1    "), std::string::npos) << offered.out;
  std::future<ShellResult> add = ShellInBackground({"ctx", mirror, "--invoke", "1"});
  AnswerFolderChooser("acme/projects", "/Projects");
  const ShellResult added = add.get();
  EXPECT_EQ(added.exitCode, 0) << added.out << added.err;
  const std::string archive = mirror + "/Archive";
  const auto overlays = [&] { return Shell({"overlays", mirror, archive}).out; };
  const std::string marked = mirror + ": 000HVXShlExtIconRoot, icon 5 of " + ShlextLibrary() + "\n" + archive +
                             ": 000HVXShlExtIconSynced, icon 0 of " + ShlextLibrary() + "\n";
  // The first synchronization brings the service's files; the folder is then marked as the root of a
  // synchronization, and what it holds as synchronized.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(fs::path(archive) / "plan.txt"); }, kFirstSync)) << Manager().Output();
  EXPECT_TRUE(WaitFor([&] { return overlays() == marked; })) << overlays();
  const ShellResult menuOfMirror = Shell({"ctx", mirror});
  EXPECT_NE(menuOfMirror.out.find("1    Remove sync"), std::string::npos) << menuOfMirror.out;

  // ---- remove it (the manager asks first): the folder is no longer marked, its files stay ----
  std::future<ShellResult> remove = ShellInBackground({"ctx", mirror, "--invoke", "1"});
  ConfirmAtManager();
  const ShellResult removed = remove.get();
  EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
  EXPECT_TRUE(WaitFor([&] { return overlays() == none + archive + ": none\n"; })) << overlays();
  EXPECT_TRUE(fs::exists(fs::path(mirror) / "Archive" / "plan.txt"));
  EXPECT_TRUE(ServiceHas("/Projects/Archive/plan.txt"));
}

}  // namespace
}  // namespace ShellSessionTest
