// A folder of a filespace's view opened in a window of its own ("showselected"), browsed through hvxshell.

#include <map>

#include <gtest/gtest.h>

#include "shell/explorer/tests/ExplorerHostFixture.h"

namespace ExplorerTest {

namespace {

using HVXClient::Records::DirEntry;

DirEntry Entry(int type, std::wstring name) {
  DirEntry entry;
  entry.type = type;
  entry.entryName = std::move(name);
  return entry;
}

// The manager's directory answers come from a fixed table of two folders, so a path outside it
// gets an error reply.
class FolderWindowsTest : public ExplorerHostFixture {
 protected:
  FolderWindowsTest() {
    SetFilespaces({MakeFilespace(L"o-1", L"Org A", L"A", L"fs-a1", L"a1")});
    // Keys are matched exactly, leading slash included. Both listings hold two entries, which is
    // where each "2 items" in the test comes from.
    const std::map<std::wstring, std::vector<DirEntry>> folders{
        {L"/", {Entry(DirEntry::kFolder, L"docs"), Entry(DirEntry::kFile, L"a.txt")}},
        {L"/docs", {Entry(DirEntry::kFile, L"one.txt"), Entry(DirEntry::kFile, L"two.txt")}},
    };
    // The table is captured by value because the handler is still called after this constructor's
    // local is gone.
    m_manager.On<CHVXReqDir>([folders](const CHVXRequestBase& request) {
      const auto found = folders.find(dynamic_cast<const CHVXReqDir&>(request).m_path);
      if (found == folders.end()) {
        return ShellTesting::FakeManager::Reply::Error(L"No such folder");
      }
      return ShellTesting::FakeManager::Reply::Answer(
          std::make_shared<CHVXResAPIMethod<PipeTag::DirMethod>>(HVXClient::Records::DirEntryList{found->second}));
    });
  }
};

TEST_F(FolderWindowsTest, TheSelectedFolderOpensInANewWindowAndAnythingElseOpensNothing) {
  // The three verbs cover a folder, a file and no name at all; "views" comes last to show what the
  // session's own window holds afterwards.
  const HostTest::ShellResult result =
      Browse({"cd HVX://A/a1", "verb showselected docs", "verb showselected a.txt", "verb showselected", "views"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::vector<std::string> lines = HostTest::Lines(result.out);
  // Stops the test here, since lines[0] and lines[1] are read below.
  ASSERT_GE(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], "new window: HVX Dazozuvi/A/a1/docs, 2 items") << result.out;
  // First and last occurrence coincide when the text appears once; the check on lines[0] rules out
  // both being npos.
  EXPECT_EQ(result.out.find("new window"), result.out.rfind("new window")) << "only a folder opens\n" << result.out;
  // The window the session browses in still shows the filespace.
  EXPECT_EQ(lines[1], "ExploreWClass \"a1\": HVX Dazozuvi/A/a1, 2 items") << result.out;
}

}  // namespace
}  // namespace ExplorerTest
