// The end-to-end harness's snapshot of the mirror's folder, read while the folder changes under it as the
// mirror changes it: an item that changes kind between the listing and the read of a file never throws out
// of the read, and the snapshot shows each item as it stood at one moment, never a file with the bytes of
// nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "sync/tests/MirrorEndToEnd.h"

namespace HVXSync {
namespace {

using Testing::MirrorEndToEndTest;
using Testing::Tree;
namespace fs = std::filesystem;

class TreeSnapshotTest : public MirrorEndToEndTest {
 protected:
  // Swaps the two items in one step: whoever looks sees the one or the other at the path, never neither.
  // The error number, 0 when they were swapped.
  static int Exchange(const std::string& a, const std::string& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
  }
};

// Where the caller saw a file, the mirror may have made a folder since, or removed it.
TEST_F(TreeSnapshotTest, AFileReadWhereNoFileStandsHasNoBytes) {
  fs::create_directories(Local("turned"));
  WriteFile(Local("turned/inside.txt"), "inside");

  EXPECT_EQ(ReadFile(Local("turned")), "");
  EXPECT_EQ(ReadFile(Local("gone.txt")), "");
  WriteFile(Local("kept.txt"), "kept");
  EXPECT_EQ(ReadFile(Local("kept.txt")), "kept");
}

// Another thread turns a file into a folder and back, a turn a millisecond (often enough that many reads
// meet one, seldom enough that a read again is not met by the next), while the tree is read: every read
// shows the one or the other whole.
TEST_F(TreeSnapshotTest, AFileTurningIntoAFolderWhileTheTreeIsReadShowsAsOneOfThem) {
  const std::string staging = m_root + "/staging";
  fs::create_directories(staging + "/turned");
  WriteFile(staging + "/turned/inside.txt", "inside");
  WriteFile(Local("turned"), "a file");
  const Tree asFile = {{"turned", File("a file")}};
  const Tree asFolder = {{"turned", Folder()}, {"turned/inside.txt", File("inside")}};

  std::atomic<int> turnError{0};
  std::jthread turner([&](const std::stop_token& stop) {
    while (!stop.stop_requested() && turnError == 0) {
      turnError = Exchange(staging + "/turned", Local("turned"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Until each kind was read often (the turns happened while the tree was read), a bounded number of reads.
  int asFileSeen = 0;
  int asFolderSeen = 0;
  for (int read = 0; read < 100000 && (asFileSeen < 1000 || asFolderSeen < 1000); ++read) {
    Tree tree = LocalTree();
    for (auto& [path, item] : tree) item.mtimeSeconds = 0;
    if (tree == asFile) {
      ++asFileSeen;
    } else if (tree == asFolder) {
      ++asFolderSeen;
    } else {
      ADD_FAILURE() << "a tree that never stood:" << tree;
      break;
    }
  }
  turner.request_stop();
  turner.join();
  ASSERT_EQ(turnError, 0) << std::generic_category().message(turnError);
  EXPECT_GE(asFileSeen, 1000);
  EXPECT_GE(asFolderSeen, 1000);
}

}  // namespace
}  // namespace HVXSync
