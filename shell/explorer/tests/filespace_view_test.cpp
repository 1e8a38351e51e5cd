// A filespace's view browsed through hvxshell: the menus the library builds for it and the verbs it
// carries out.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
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
    std::ofstream(config / "user-dirs.dirs")
        << "XDG_TEMPLATES_DIR=\"" << (m_temp.path() / "Templates").string() << "\"\n";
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
// The new file is a copy of its template, uploaded from the shell's process into the filespace's top.
TEST_F(FilespaceViewTest, VerbsAreCarriedOutOnlyWhenSpelledExactly) {
  using Reply = ShellTesting::FakeManager::Reply;
  m_manager.AnswerAlways<CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>>(
      CHVXResNoResult<PipeTag::ShowDeletedFiles>());
  m_manager.AnswerAlways<CHVXReqDir>(CHVXResAPIMethod<PipeTag::DirMethod>());
  const auto staged = std::make_shared<std::string>();
  m_manager.On<CHVXReqUploadFiles>([staged](const CHVXRequestBase& request) {
    const TUploadData& data = dynamic_cast<const CHVXReqUploadFiles&>(request).m_data;
    std::ifstream file(Common::ToUtf8(data.m_files.at(0)), std::ios::binary);
    *staged = std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::UploadFiles>>());
  });
  const ShellResult result =
      Browse({"cd HVX://A/a1", "verb showdeletedself", "verb ShowDeletedSelf", "verb .txt", "verb .TXT", "verb .odt"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
  const auto deleted = Received<CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>>();
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0]->m_filespaceId, L"fs-a1");
  EXPECT_EQ(deleted[0]->m_path, L"/");
  EXPECT_EQ(deleted[0]->m_path2, L"HVX://A");
  const auto uploads = Received<CHVXReqUploadFiles>();
  ASSERT_EQ(uploads.size(), 1u);
  const TUploadData& data = uploads[0]->m_data;
  ASSERT_EQ(data.m_files.size(), 1u);
  EXPECT_EQ(data, TUploadData(data.m_ownerWindow, L"fs-a1", L"/", L"HVX://A/a1", false, data.m_files, L"", true));
  EXPECT_EQ(data.m_files[0].substr(data.m_files[0].find_last_of(L'/')), L"/Memo.txt");
  EXPECT_EQ(*staged, "memo");
}

// Files copied out of the tree into a local folder come through their content streams, whole, an empty
// one included; a transfer that the manager ends with an error leaves no file and shows its text.
TEST_F(FilespaceViewTest, FilesCopiedOutArriveWholeThroughTheirStreams) {
  using Reply = ShellTesting::FakeManager::Reply;
  HVXClient::Records::DirEntryList listing;
  for (const auto& [name, size] :
       std::vector<std::pair<std::wstring, std::int64_t>>{{L"report.txt", 10}, {L"empty.txt", 0}, {L"broken.txt", 6}}) {
    HVXClient::Records::DirEntry entry;
    entry.entryId = L"id-" + name;
    entry.entryName = name;
    entry.size = size;
    listing.entries.push_back(entry);
  }
  m_manager.AnswerAlways<CHVXReqDir>(CHVXResAPIMethod<PipeTag::DirMethod>(listing));
  m_manager.On<CHVXReqGetFileStream>([](const CHVXRequestBase& request) {
    const std::wstring& path = dynamic_cast<const CHVXReqGetFileStream&>(request).m_path;
    const auto done = std::make_shared<CHVXResNoResult<PipeTag::GetFileMethod>>();
    if (path == L"/report.txt") return Reply::Stream("0123456789", done);
    if (path == L"/empty.txt") return Reply::Stream("", done);
    return Reply::Stream("abc", std::make_shared<CHVXResponseError>(L"The file is gone"));
  });
  const std::filesystem::path first = m_temp.path() / "first";
  const std::filesystem::path second = m_temp.path() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  const ShellResult result = Browse(
      {"cd HVX://A/a1", "get report.txt empty.txt " + first.string(), "get empty.txt broken.txt " + second.string()});
  const auto contents = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(contents(first / "report.txt"), "0123456789") << result.out << result.err;
  EXPECT_TRUE(std::filesystem::exists(first / "empty.txt"));
  EXPECT_EQ(std::filesystem::file_size(first / "empty.txt"), 0u);
  EXPECT_TRUE(std::filesystem::exists(second / "empty.txt"));
  EXPECT_FALSE(std::filesystem::exists(second / "broken.txt")) << "a failed transfer leaves no file";
  EXPECT_NE(result.out.find("The file is gone"), std::string::npos) << result.out;
  EXPECT_EQ(Received<CHVXReqGetFileStream>().size(), 4u);
}

// A folder copied out arrives with what it holds, folders below it too; the command says what it copied,
// and a file whose transfer failed makes it fail.
TEST_F(FilespaceViewTest, GetOfAFolderCopiesWhatItHoldsAndSaysWhatArrived) {
  using Reply = ShellTesting::FakeManager::Reply;
  const auto entry = [](const std::wstring& name, int type, std::int64_t size) {
    HVXClient::Records::DirEntry record;
    record.entryId = L"id-" + name;
    record.entryName = name;
    record.type = type;
    record.size = size;
    return record;
  };
  using Type = HVXClient::Records::DirEntry;
  m_manager.On<CHVXReqDir>([&entry](const CHVXRequestBase& request) {
    const std::wstring& path = dynamic_cast<const CHVXReqDir&>(request).m_path;
    HVXClient::Records::DirEntryList listing;
    if (path == L"/") {
      listing.entries = {entry(L"docs", Type::kFolder, 0)};
    } else if (path == L"/docs") {
      listing.entries = {entry(L"plan.txt", Type::kFile, 4), entry(L"old", Type::kFolder, 0),
                         entry(L"empty", Type::kFolder, 0)};
    } else if (path == L"/docs/old") {
      listing.entries = {entry(L"notes.txt", Type::kFile, 5), entry(L"gone.txt", Type::kFile, 3)};
    }
    return Reply::Answer(std::make_shared<CHVXResAPIMethod<PipeTag::DirMethod>>(listing));
  });
  m_manager.On<CHVXReqGetFileStream>([](const CHVXRequestBase& request) {
    const std::wstring& path = dynamic_cast<const CHVXReqGetFileStream&>(request).m_path;
    const auto done = std::make_shared<CHVXResNoResult<PipeTag::GetFileMethod>>();
    if (path == L"/docs/plan.txt") return Reply::Stream("plan", done);
    if (path == L"/docs/old/notes.txt") return Reply::Stream("notes", done);
    return Reply::Stream("", std::make_shared<CHVXResponseError>(L"The file is gone"));
  });
  const std::filesystem::path out = m_temp.path() / "out";
  std::filesystem::create_directories(out);
  const ShellResult result = Browse({"cd HVX://A/a1", "get docs " + out.string()});
  const auto contents = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(contents(out / "docs" / "plan.txt"), "plan") << result.out << result.err;
  EXPECT_EQ(contents(out / "docs" / "old" / "notes.txt"), "notes");
  EXPECT_TRUE(std::filesystem::is_directory(out / "docs" / "empty"));
  EXPECT_FALSE(std::filesystem::exists(out / "docs" / "old" / "gone.txt"));
  EXPECT_NE(result.out.find("wrote docs/old/notes.txt (5 bytes)\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("got 2 file(s) and 3 folder(s) into " + out.string() + "\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.exitCode, 1) << "a file did not arrive";
  EXPECT_NE(result.err.find("1 item(s) were not copied"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace ExplorerTest
