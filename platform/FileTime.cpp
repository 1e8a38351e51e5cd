/*
 * Converts between Unix time and 1601-based ticks by shifting whole seconds by the fixed distance
 * between the two epochs, 11,644,473,600 seconds. Conversion to ticks checks its range and can
 * come back empty, while the way back accepts any 64-bit tick count.
 */
#include "platform/FileTime.h"

#include <limits>

namespace Platform {
namespace {

constexpr std::uint64_t kNanosecondsPerTick = 100;
constexpr std::uint64_t kMaxTicks = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

std::optional<FILETIME> FileTimeFromUnixTime(UnixTime time) {
  if (time.nanoseconds < 0 || time.nanoseconds > 999'999'999) {
    return std::nullopt;
  }
  const std::int64_t ticksPerSecond = static_cast<std::int64_t>(kFileTimeTicksPerSecond);
  const std::int64_t epochSeconds = static_cast<std::int64_t>(kUnixEpochAsFileTimeTicks / kFileTimeTicksPerSecond);
  const std::int64_t maxSeconds = static_cast<std::int64_t>(kMaxTicks / kFileTimeTicksPerSecond);
  // Seconds since 1601, checked before anything is multiplied.
  if (time.seconds < -epochSeconds || time.seconds > maxSeconds - epochSeconds) {
    return std::nullopt;
  }
  const std::uint64_t seconds1601 = static_cast<std::uint64_t>(time.seconds + epochSeconds);
  const std::uint64_t ticks = seconds1601 * static_cast<std::uint64_t>(ticksPerSecond) +
                              static_cast<std::uint64_t>(time.nanoseconds) / kNanosecondsPerTick;
  // The last whole second is only partly usable: it has room for 4,775,807 ticks, so 477,580,800
  // nanoseconds in it pass the seconds check and are stopped here.
  if (ticks > kMaxTicks) {
    return std::nullopt;
  }
  return FileTimeFromTicks(ticks);
}

UnixTime FileTimeToUnixTime(const FILETIME& fileTime) {
  const std::uint64_t ticks = FileTimeToTicks(fileTime);
  const std::int64_t seconds1601 = static_cast<std::int64_t>(ticks / kFileTimeTicksPerSecond);
  const std::int64_t epochSeconds = static_cast<std::int64_t>(kUnixEpochAsFileTimeTicks / kFileTimeTicksPerSecond);
  // The remainder is never negative, so instants before 1970 keep valid nanoseconds: one tick
  // before the epoch gives -1 seconds and 999,999,900 nanoseconds.
  return UnixTime{seconds1601 - epochSeconds,
                  static_cast<std::int64_t>((ticks % kFileTimeTicksPerSecond) * kNanosecondsPerTick)};
}

}  // namespace Platform
