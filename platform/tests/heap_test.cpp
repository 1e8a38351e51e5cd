// The process heap: a large block freed among long-lived blocks goes back to the system.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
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

TEST(HeapTest, DiscardedPagesGoBackToTheSystemAndOnlyTheWholePagesInsideAreTouched) {
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<char> block(16 << 20, 1);
  // Neither end on a page's edge: the partial pages at both ends keep what they hold.
  char* const begin = block.data() + (4 << 20) + 1;
  char* const end = block.data() + block.size() - 1;
  const long before = ResidentBytes();
  Platform::DiscardPages(begin, end);
  EXPECT_GE(before - ResidentBytes(), 11 << 20);

  const auto firstWhole = static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page -
                                                   reinterpret_cast<std::uintptr_t>(block.data()));
  const auto lastWhole = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) / page * page -
                                                  reinterpret_cast<std::uintptr_t>(block.data()));
  EXPECT_EQ(block[firstWhole - 1], 1);
  EXPECT_EQ(block[firstWhole], 0);
  EXPECT_EQ(block[lastWhole - 1], 0);
  EXPECT_EQ(block[lastWhole], 1);
  EXPECT_EQ(block.back(), 1);
  EXPECT_EQ(block[(4 << 20) - 1], 1);
  // Room that holds less than a whole page is left alone.
  Platform::DiscardPages(block.data() + 1, block.data() + page);
  EXPECT_EQ(block[1], 1);
  EXPECT_EQ(block[page - 1], 1);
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
