/*
 * Advances a fake clock over the 32-bit wrap, then checks TickAge and TickExpired against a table
 * of stamps and times on both sides of it.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "shell/com/TickAge.h"

namespace Com {
namespace {

TEST(TickAgeTest, TheTickCountWrapsToZeroAfterThirtyTwoBits) {
  // This start is 1000 ticks before 2^32, so 999 more reach the largest value and one more gives
  // 0.
  Platform::ManualClock clock(4294966296ull, 0);
  Platform::ScopedClockOverrideForTest override(clock);
  EXPECT_EQ(Platform::GetTickCount(), 4294966296u);
  clock.Advance(999);
  EXPECT_EQ(Platform::GetTickCount(), 4294967295u);
  clock.Advance(1);
  EXPECT_EQ(Platform::GetTickCount(), 0u);
  clock.Advance(1000);
  EXPECT_EQ(Platform::GetTickCount(), 1000u);
}

TEST(TickAgeTest, AgesAreCountedAcrossTheWrap) {
  struct Case {
    DWORD stamp;
    DWORD now;
    DWORD age;
    bool expiredAfter2000;
  };
  const Case cases[] = {
      {1000, 2999, 1999, false},
      {1000, 3000, 2000, true},
      {4294966296u, 999, 1999, false},  // stamped before the wrap, looked at after it
      {4294966296u, 1000, 2000, true},
      {4294967295u, 0, 1, false},
      {5, 5, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TickAge(c.stamp, c.now), c.age) << c.stamp << " -> " << c.now;
    // An age equal to the limit already counts as expired: 1000 to 3000 is 2000.
    EXPECT_EQ(TickExpired(c.stamp, c.now, 2000), c.expiredAfter2000) << c.stamp << " -> " << c.now;
  }
}

}  // namespace
}  // namespace Com
