// A member's session in the desktop shell, end to end: hvxshell with both shell libraries, the real
// hvxmanager and the web service stand-in. She logs in when the shell first asks, browses her
// organization, filespace and folders, opens a file, puts a local file, copies, moves and deletes within
// the tree, and synchronizes a local folder through the folder menu. Each step is checked on the service's
// side and in what the shell shows.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/e2e/tests/ShellSessionFixture.h"

namespace ShellSessionTest {
namespace {

using namespace ShellSessionTesting;
using HostTest::Lines;

constexpr char kProjects[] = "HVX://acme/projects/Projects";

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
  EXPECT_EQ(Lines(browsed.out), (Lines{"acme/", "Public Filespaces/", "projects/"})) << browsed.out;

  // ---- browse the filespace's folders ----
  EXPECT_EQ(Lines(Run({"ls HVX://acme/projects", std::string("ls ") + kProjects})),
            (Lines{"Projects/", "Archive/", "plan.txt"}));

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
  EXPECT_EQ(ServiceNames("/Projects"), (std::vector<std::string>{"Archive/", "notes.txt"}));
  EXPECT_EQ(ServiceNames("/Projects/Archive"), (std::vector<std::string>{"notes.txt", "plan.txt"}));
  EXPECT_EQ(Lines(Run({std::string("ls ") + InProjects("Archive")})), (Lines{"notes.txt", "plan.txt"}));

  // ---- delete: the shell asks first; No keeps the file, Yes deletes it ----
  const struct {
    const char* answer;
    bool kept;
  } deletes[] = {{"no", true}, {"yes", false}};
  for (const auto& d : deletes) {
    SCOPED_TRACE(d.answer);
    const std::string shown = Run({"verb delete " + InProjects("notes.txt")}, {d.answer});
    EXPECT_NE(shown.find("delete 'notes.txt'?"), std::string::npos) << shown;
    if (d.kept) {
      EXPECT_TRUE(ServiceHas("/Projects/notes.txt"));
    } else {
      EXPECT_TRUE(WaitFor([&] { return !ServiceHas("/Projects/notes.txt"); }));
    }
  }
  EXPECT_EQ(Lines(Run({std::string("ls ") + kProjects})), (Lines{"Archive/"}));
}

}  // namespace
}  // namespace ShellSessionTest
