#include <gtest/gtest.h>

#include <filesystem>

#include "common/FileList.h"
#include "sync/tests/MirrorTestSupport.h"
#include "testing/support/ExpectThrows.h"

namespace HVXSync {
namespace {

using TestSupport::ExpectThrows;

using Testing::Eventually;
using Testing::MirrorTest;

class SyncSetTest : public MirrorTest {
 protected:
  std::vector<std::wstring> LocalPaths() {
    std::vector<std::wstring> paths;
    for (const auto& mirror : sync->GetMirrors()) paths.push_back(mirror->GetLocalPath());
    return paths;
  }
  std::wstring FolderOf(const std::shared_ptr<IMirror>& mirror) {
    return std::dynamic_pointer_cast<Impl2::Mirror>(mirror)->GetConfigurationFolder();
  }
};

TEST(MirrorFolderNameTest, NumberAndLastComponent) {
  struct Case {
    int number;
    std::wstring localPath;
    std::wstring name;
  } cases[] = {
      {12, L"/d/Work/Drawings", L"0012[Drawings]"},
      {1, L"Drawings", L"0001[Drawings]"},  // no separator: the whole path
      {4, L"/mnt/", L"0004[]"},             // a path ending in its separator: empty brackets
      {7, L"/d/a\\b:c", L"0007[a\\b:c]"},   // "\" and ":" are ordinary name characters
      {10000, L"/d/x", L"10000[x]"},
  };
  for (const Case& c : cases) EXPECT_EQ(MirrorFolderName(c.number, c.localPath), c.name) << c.number;

  struct NumberCase {
    std::wstring folder;
    int number;
  } numbers[] = {{L"0012[Drawings]", 12}, {L"0010[b]", 10}, {L"abc", 0}, {L"12ab", 12}, {L"", 0}, {L"10000[x]", 1000}};
  for (const NumberCase& c : numbers) EXPECT_EQ(MirrorFolderNumber(c.folder), c.number) << c.number;
}

TEST_F(SyncSetTest, AnEmptyConfigurationFolderStartsNumberingAtOne) {
  CreateSet();
  EXPECT_TRUE(sync->GetMirrors().empty());
  const auto mirror = Add(Path("local"));
  EXPECT_EQ(FolderOf(mirror), Path("conf/0001[local]"));
  EXPECT_TRUE(std::filesystem::exists(Bytes("conf/0001[local]/mirror_conf")));
  EXPECT_EQ(LocalPaths(), std::vector<std::wstring>{Path("local")});
  EXPECT_EQ(handler.Count("status"), 1);
}

TEST_F(SyncSetTest, LoadingTakesTheFoldersWithAConfigurationAndCountsOnFromTheHighestNumber) {
  std::filesystem::create_directories(Bytes("a"));
  std::filesystem::create_directories(Bytes("b"));
  std::filesystem::create_directories(Bytes("c"));
  WriteMirrorFolder("0010[b]", ConfText(Bytes("b")));
  WriteMirrorFolder("0003[a]", ConfText(Bytes("a")));
  WriteMirrorFolder("abc", ConfText(Bytes("c")));                  // loaded; its number reads as 0
  std::filesystem::create_directories(Bytes("conf/0042[stale]"));  // no "mirror_conf": skipped, left
  WriteBytes("conf/0077", "a file");                               // files are ignored

  CreateSet();
  EXPECT_EQ(LocalPaths(), (std::vector<std::wstring>{Path("a"), Path("b"), Path("c")}));
  EXPECT_EQ(handler.Count("status"), 3);
  for (const auto& mirror : sync->GetMirrors()) EXPECT_TRUE(WaitForState(mirror, IMirror::kRunning));
  EXPECT_TRUE(std::filesystem::exists(Bytes("conf/0042[stale]")));

  const auto added = Add(Path("local"));
  EXPECT_EQ(FolderOf(added), Path("conf/0011[local]"));
  EXPECT_EQ(sync->GetMirrors().back(), added);
}

TEST_F(SyncSetTest, AMissingConfigurationFolderFailsTheCreation) {
  ExpectThrows<Common::ExFileList>(
      [&] { sync = CreateSync(&handler, &service, nullptr, Path("none"), settings, Parts()); },
      [&](const Common::ExFileList& e) { EXPECT_EQ(e.GetError(), 3u); });
}

// A folder that a failed removal left behind (its database still there) is never taken over by a new
// mirror: the new one takes the next free number.
TEST_F(SyncSetTest, ANewMirrorNeverTakesOverAnExistingFolder) {
  std::filesystem::create_directories(Bytes("conf/0001[local]"));
  WriteBytes("conf/0001[local]/db.dat", "old database");
  WriteBytes("conf/0002[local]", "a file in the way");
  CreateSet();
  const auto mirror = Add(Path("local"));
  EXPECT_EQ(FolderOf(mirror), Path("conf/0003[local]"));
  EXPECT_EQ(ReadBytes("conf/0001[local]/db.dat"), "old database");
  EXPECT_FALSE(std::filesystem::exists(Bytes("conf/0001[local]/mirror_conf")));
}

TEST_F(SyncSetTest, RemovingAMirrorThatIsNoLongerListedStillTellsTheManager) {
  CreateSet();
  const auto mirror = Add(Path("local"));
  mirror->Remove(mirror);
  EXPECT_TRUE(sync->GetMirrors().empty());
  EXPECT_FALSE(std::filesystem::exists(Bytes("conf/0001[local]")));
  mirror->Remove(mirror);
  EXPECT_EQ(handler.Count("removed"), 2);
}

// The set's end waits for every mirror's stop, also for one whose processor is still opening.
TEST_F(SyncSetTest, DroppingTheSetWaitsUntilAPreparingMirrorHasStopped) {
  processors.prepare = [](Testing::FakeChangeProcessor& processor) { processor.holdOpen = true; };
  CreateSet();
  const auto mirror = Add(Path("local"));
  ASSERT_TRUE(Eventually([&] { return processors.Last() && processors.Last()->opened; }));
  const auto processor = processors.Last();
  sync.reset();
  // The preparation thread has ended: it saw the cancel, left Open and shut the processor down.
  EXPECT_EQ(processor->shutdowns, 1);
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kStopped);
}

}  // namespace
}  // namespace HVXSync
