#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace Platform {
namespace {

TEST(GetTickCount, FollowsTheCurrentClockAndWrapsAt32Bits) {
  ManualClock clock(0xFFFF'FFFFull - 5, 0);
  ScopedClockOverrideForTest useClock(clock);
  const DWORD start = GetTickCount();
  EXPECT_EQ(start, 0xFFFF'FFFFu - 5);

  clock.Advance(10);
  EXPECT_EQ(GetTickCount(), 4u);
  EXPECT_EQ(GetTickCount64(), 0x1'0000'0004ull);
  // Elapsed time survives the wrap when taken as an unsigned difference.
  EXPECT_EQ(static_cast<DWORD>(GetTickCount() - start), 10u);
}

TEST(ScopedClockOverrideForTest, NestsAndRestoresTheSystemClock) {
  const Clock* system = &CurrentClock();
  ManualClock outer(1, 100);
  ManualClock inner(2, 200);
  {
    ScopedClockOverrideForTest useOuter(outer);
    {
      ScopedClockOverrideForTest useInner(inner);
      EXPECT_EQ(GetTickCount(), 2u);
      EXPECT_EQ(FileTimeToTicks(GetSystemTimeAsFileTime()), 200u);
    }
    EXPECT_EQ(GetTickCount(), 1u);
    EXPECT_EQ(FileTimeToTicks(GetSystemTimeAsFileTime()), 100u);
  }
  EXPECT_EQ(&CurrentClock(), system);
}

TEST(ManualClock, AdvanceMovesBothTimesAndSettingTheSystemTimeLeavesTheTickCount) {
  ManualClock clock(1000, kUnixEpochAsFileTimeTicks);
  clock.Advance(250);
  EXPECT_EQ(clock.SteadyMilliseconds(), 1250u);
  EXPECT_EQ(clock.SystemTimeTicks(), kUnixEpochAsFileTimeTicks + 2'500'000);
  clock.SetSystemTimeTicks(5);
  EXPECT_EQ(clock.SteadyMilliseconds(), 1250u);
  EXPECT_EQ(clock.SystemTimeTicks(), 5u);
}

TEST(SystemClock, SystemTimeMatchesTheCTimeAndTheTickCountNeverGoesBack) {
  const std::int64_t before = std::time(nullptr);
  const UnixTime now = FileTimeToUnixTime(GetSystemTimeAsFileTime());
  const std::int64_t after = std::time(nullptr);
  EXPECT_GE(now.seconds, before);
  // time() reads the kernel's coarse clock, which trails the precise one by up to a tick: across a second's
  // turn it may still tell the second before.
  EXPECT_LE(now.seconds, after + 1);

  const std::uint64_t first = GetTickCount64();
  EXPECT_GE(GetTickCount64(), first);
}

}  // namespace
}  // namespace Platform
