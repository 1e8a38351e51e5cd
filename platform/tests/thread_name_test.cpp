#include "platform/ThreadName.h"

#include <gtest/gtest.h>

#include <thread>

namespace Platform {
namespace {

TEST(ThreadName, NamesTheCallingThreadAndCutsAt15Bytes) {
  std::string shortName;
  std::string longName;
  std::thread worker([&] {
    SetCurrentThreadName("watcher");
    shortName = GetCurrentThreadName();
    SetCurrentThreadName("transfer-1234567890");
    longName = GetCurrentThreadName();
  });
  worker.join();
  EXPECT_EQ(shortName, "watcher");
  EXPECT_EQ(longName, "transfer-123456");
}

}  // namespace
}  // namespace Platform
