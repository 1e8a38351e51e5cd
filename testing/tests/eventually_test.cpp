/*
 * Checks the wait Eventually from both sides: a condition that a second thread makes true ends it
 * with success, and one that stays false ends it at the given limit with a message naming that
 * limit.
 */
#include "testing/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace TestSupport {
namespace {

TEST(Eventually, HoldsOnceAnotherThreadMakesTheConditionTrue) {
  std::atomic<bool> done{false};
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
  });
  const WaitResult waited = Eventually([&] { return done.load(); });
  // The thread holds done by reference, so it is joined before done goes out of scope.
  later.join();
  EXPECT_TRUE(waited);
}

TEST(Eventually, AConditionThatNeverHoldsFailsSayingHowLongItWaited) {
  const WaitResult waited = Eventually([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_FALSE(waited);
  EXPECT_STREQ(waited.message(), "the condition did not hold within 30 ms");
  const bool plain = Eventually([] { return false; }, std::chrono::milliseconds(1));
  EXPECT_FALSE(plain) << "handed on as bool";
}

}  // namespace
}  // namespace TestSupport
