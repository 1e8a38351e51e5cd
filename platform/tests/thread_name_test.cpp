/*
 * Checks on a worker thread, which leaves the test runner's own name alone, how a thread name is
 * prefixed and shortened.
 */
#include "platform/ThreadName.h"

#include <gtest/gtest.h>

#include <thread>

namespace Platform {
namespace {

TEST(ThreadName, NamesTheCallingThreadWithTheProjectsPrefixAndCutsAt15Bytes) {
  std::string shortName;
  std::string prefixedName;
  std::string longName;
  std::thread worker([&] {
    SetCurrentThreadName("watcher");
    shortName = GetCurrentThreadName();
    SetCurrentThreadName("hvx-executor");
    prefixedName = GetCurrentThreadName();
    // With "hvx-" this makes 23 bytes; the first 15 are kept, which ends the name after "12".
    SetCurrentThreadName("transfer-1234567890");
    longName = GetCurrentThreadName();
  });
  worker.join();
  EXPECT_EQ(shortName, "hvx-watcher");
  EXPECT_EQ(prefixedName, "hvx-executor") << "a name that has the prefix keeps it once";
  EXPECT_EQ(longName, "hvx-transfer-12");
}

}  // namespace
}  // namespace Platform
