#include "sync/LocalItemLook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/tests/file_test_support.h"

namespace HVXSync {
namespace {

using LocalItemLookTest = Common::Testing::TempFolderTest;

// The one check before an act: a look right before it finds the item looked at when deciding, unchanged to
// the nanosecond; across a move the engine made of the item itself, everything but the change time the move
// set. A look shows a record of the item when the id, kind, size, time and (where the record knows one)
// change time agree.
TEST_F(LocalItemLookTest, ALookTellsTheItemLookedAtFromAnyOtherState) {
  WriteBytes("a.txt", "contents");
  const std::optional<LocalItemLook> seen = LocalItemLook::Take(Path("a.txt"));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->IsPlainFile());
  EXPECT_EQ(seen->Record().path, Path("a.txt"));
  EXPECT_EQ(seen->Record().changeTime, seen->Stamp().changeTime);
  EXPECT_TRUE(LocalItemLook::Take(Path("a.txt"))->IsSameUnchanged(*seen));
  EXPECT_FALSE(LocalItemLook::Take(Path("missing.txt")));

  LocalFileInfo record = seen->Record();
  EXPECT_TRUE(seen->Shows(record));
  record.changeTime = 0;
  EXPECT_TRUE(seen->Shows(record)) << "a record of no known change time";
  record.changeTime = seen->Stamp().changeTime + 1;
  EXPECT_FALSE(seen->Shows(record)) << "another change time";
  record.changeTime = LocalFileInfo::kChangeTimeUnverified;
  EXPECT_FALSE(seen->Shows(record)) << "a history another item took over";
  record = seen->Record();
  record.size += 1;
  EXPECT_FALSE(seen->Shows(record));
  record = seen->Record();
  record.isDirectory = true;
  EXPECT_FALSE(seen->Shows(record));

  std::filesystem::rename(Bytes("a.txt"), Bytes("b.txt"));
  const std::optional<LocalItemLook> moved = LocalItemLook::Take(Path("b.txt"));
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->IsSameUnchanged(*seen)) << "a move sets the change time";
  EXPECT_TRUE(moved->IsSameAfterOwnMove(*seen));
  std::ofstream(Bytes("b.txt"), std::ios::binary | std::ios::app) << "!";
  const std::optional<LocalItemLook> written = LocalItemLook::Take(Path("b.txt"));
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->IsSameAfterOwnMove(*seen));

  // Written a moment ago: a program may be writing it still.
  EXPECT_TRUE(written->ChangedWithin(std::chrono::hours(1)));
  EXPECT_FALSE(written->ChangedWithin(std::chrono::milliseconds(0)));
  EXPECT_FALSE(written->ChangedWithin(std::chrono::hours(1), std::chrono::system_clock::now() + std::chrono::hours(2)));
}

}  // namespace
}  // namespace HVXSync
