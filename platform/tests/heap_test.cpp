// The process heap: a large block freed among long-lived blocks goes back to the system.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Heap.h"

namespace {

long ResidentBytes() {
  long size = 0;
  long resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(HeapTest, AThresholdTheAllocatorCannotHoldIsRefused) {
  // Cut to the allocator's int, it would have set a threshold of 0: every block mapped apart.
  EXPECT_FALSE(Platform::KeepLargeBlocksApart(std::size_t{1} << 40));
}

TEST(HeapTest, ALargeBlockFreedAmongLongLivedBlocksGoesBackToTheSystem) {
#if defined(HVX_SANITIZED_RUNTIME) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator takes the place of the system's";
#endif
  ASSERT_TRUE(Platform::KeepLargeBlocksApart(1 << 20));
  // glibc raises a threshold it chose itself to the size of each large block freed; a fixed one stays.
  { const std::vector<char> first(8 << 20, 1); }
  auto large = std::make_unique<std::vector<char>>(8 << 20, 1);
  std::vector<std::unique_ptr<std::string>> kept;
  for (int i = 0; i < 2000; ++i) kept.push_back(std::make_unique<std::string>(100, 'x'));

  const long before = ResidentBytes();
  large.reset();
  EXPECT_GE(before - ResidentBytes(), 6 << 20);
}

// The case of a first scan: a thread fills its heap with small blocks that another thread frees.
TEST(HeapTest, InOneSharedHeapWhatAThreadMadeGoesBackToTheSystemOnceFreed) {
#if defined(HVX_SANITIZED_RUNTIME) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator takes the place of the system's";
#endif
  // A process of its own, whose threads have no heaps yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool shared = Platform::ShareOneHeap();
        std::vector<std::unique_ptr<std::string>> made;
        std::thread([&made] {
          for (int i = 0; i < 200000; ++i) made.push_back(std::make_unique<std::string>(100, 'x'));
        }).join();
        const long before = ResidentBytes();
        made.clear();
        Platform::ReleaseFreeHeap();
        const long released = before - ResidentBytes();
        std::fprintf(stderr, "shared %d, released %ld bytes\n", shared ? 1 : 0, released);
        std::_Exit(shared && released >= (16 << 20) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
