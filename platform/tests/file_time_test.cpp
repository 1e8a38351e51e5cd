/*
 * Checks the conversions between Unix time, 64-bit tick counts of 100 ns and the two 32-bit words
 * of a FILETIME. Accepted instants go out and back through FileTimeToTicks, which gives one number
 * to compare; refused ones come back as an empty optional.
 */
#include "platform/FileTime.h"

#include <gtest/gtest.h>

#include <limits>

namespace Platform {
namespace {

TEST(FileTime, SplitsTicksIntoLowAndHighWords) {
  const FILETIME fileTime = FileTimeFromTicks(0x0123'4567'89AB'CDEFull);
  EXPECT_EQ(fileTime.dwLowDateTime, 0x89AB'CDEFu);
  EXPECT_EQ(fileTime.dwHighDateTime, 0x0123'4567u);
  EXPECT_EQ(FileTimeToTicks(fileTime), 0x0123'4567'89AB'CDEFull);
}

TEST(FileTime, ConvertsUnixTimeBothWays) {
  // Nanoseconds count forward from the second even before 1970: {-1, 999'999'900} is 100 ns before
  // the epoch, hence one tick less.
  const struct {
    UnixTime unix;
    std::uint64_t ticks;
  } cases[] = {
      {{0, 0}, kUnixEpochAsFileTimeTicks},
      {{1'396'120'410, 500'000'000}, 130'405'940'105'000'000},  // 2014-03-29 19:13:30.5 UTC
      {{-1, 999'999'900}, kUnixEpochAsFileTimeTicks - 1},
      {{-11'644'473'600, 0}, 0},  // 1601-01-01
  };
  for (const auto& c : cases) {
    const std::optional<FILETIME> fileTime = FileTimeFromUnixTime(c.unix);
    ASSERT_TRUE(fileTime) << c.unix.seconds;
    EXPECT_EQ(FileTimeToTicks(*fileTime), c.ticks) << c.unix.seconds;
    const UnixTime back = FileTimeToUnixTime(*fileTime);
    EXPECT_EQ(back.seconds, c.unix.seconds);
    EXPECT_EQ(back.nanoseconds, c.unix.nanoseconds);
  }
}

TEST(FileTime, CutsNanosecondsToWholeTicks) {
  // 199 ns holds one whole tick; the other 99 ns are dropped, not rounded up.
  const std::optional<FILETIME> fileTime = FileTimeFromUnixTime({0, 199});
  ASSERT_TRUE(fileTime);
  EXPECT_EQ(FileTimeToTicks(*fileTime), kUnixEpochAsFileTimeTicks + 1);
}

TEST(FileTime, RefusesInstantsOutsideItsRange) {
  // The first entry lies 1 ns before 1601, which would need a negative tick count.
  const UnixTime refused[] = {
      {-11'644'473'601, 999'999'999},
      {std::numeric_limits<std::int64_t>::min(), 0},
      {std::numeric_limits<std::int64_t>::max(), 0},
      {910'692'730'085, 477'580'800},  // one tick past the last FILETIME of 63 bits
      {0, -1},
      {0, 1'000'000'000},
  };
  for (const UnixTime& time : refused) {
    EXPECT_FALSE(FileTimeFromUnixTime(time)) << time.seconds << "." << time.nanoseconds;
  }
  const std::optional<FILETIME> last = FileTimeFromUnixTime({910'692'730'085, 477'580'700});
  ASSERT_TRUE(last);
  EXPECT_EQ(FileTimeToTicks(*last), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace
}  // namespace Platform
