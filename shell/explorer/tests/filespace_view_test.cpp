// A filespace's view browsed through hvxshell: the menus the library builds for it and the verbs it
// carries out.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/explorer/tests/ExplorerHostFixture.h"
#include "testing/support/ScopedEnvironment.h"

namespace ExplorerTest {
namespace {

using HostTest::ShellResult;

class FilespaceViewTest : public ExplorerHostFixture {
 protected:
  FilespaceViewTest() {
    SetFilespaces({MakeFilespace(L"o-1", L"Org A", L"A", L"fs-a1", L"a1")});
    // The user's Templates folder, as the desktop names it, holds one kind of file.
    const std::filesystem::path config = m_temp.path() / "config";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(m_temp.path() / "Templates");
    std::ofstream(config / "user-dirs.dirs") << "XDG_TEMPLATES_DIR=\"" << (m_temp.path() / "Templates").string() << "\"\n";
    std::ofstream(m_temp.path() / "Templates" / "Memo.txt") << "memo";
    m_config.emplace("XDG_CONFIG_HOME", config.string());
    m_manager.AnswerAlways<CHVXReqDir>(CHVXResAPIMethod<PipeTag::DirMethod>());  // the filespace is empty
  }
  std::optional<TestSupport::ScopedEnv> m_config;
};

TEST_F(FilespaceViewTest, TheBackgroundMenuOffersNewItemsAndTheFoldersDeletedFiles) {
  const ShellResult result = Browse({"cd HVX://A/a1", "menu"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "  ---\n"
            "  > New\n"
            "    1  Folder  addfolder\n"
            "    ---\n"
            "    2  Memo  .txt\n"
            "  ---\n"
            "  3  Show deleted files  showdeletedself\n");
}

// The verbs of the folder's own commands reach the folder exactly as spelled (the menu's item of a kind of
// file brings its record along); a verb in another case, or one that no item of the menu has, does nothing.
// The commands themselves are still to come: each says so.
TEST_F(FilespaceViewTest, VerbsAreCarriedOutOnlyWhenSpelledExactly) {
  const ShellResult result = Browse({"cd HVX://A/a1", "verb showdeletedself", "verb ShowDeletedSelf", "verb .txt",
                                     "verb .TXT", "verb .odt"});
  EXPECT_NE(result.exitCode, 0);
  const std::vector<std::string> boxes = HostTest::Lines(result.out);
  ASSERT_EQ(boxes.size(), 4u) << result.out;
  EXPECT_NE(boxes[0].find("not yet: showdeletedself"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[2].find("not yet: new file"), std::string::npos) << boxes[2];
  EXPECT_EQ(result.err,
            "hvxshell: verb: showdeletedself failed: 0x80004005 (E_FAIL)\n"
            "hvxshell: verb: .txt failed: 0x80004005 (E_FAIL)\n");
}

}  // namespace
}  // namespace ExplorerTest
