#pragma once
// Fills the system's inotify queue of a watched folder while its watcher does not read, so the watcher
// loses records: writes two files in turn (so no two events merge) until the queue limit is passed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace Common::Testing {

inline void FloodInotifyQueue(const std::filesystem::path& folder) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  long limit = 16384;
  limitFile >> limit;
  int a = ::open((folder / "flood-a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int b = ::open((folder / "flood-b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (long i = 0; i < limit / 2 + 100; ++i) {
    ASSERT_EQ(::write(a, "x", 1), 1);
    ASSERT_EQ(::write(b, "x", 1), 1);
  }
  ::close(a);
  ::close(b);
}

}  // namespace Common::Testing
