#pragma once
// FILETIME: the system's form of an instant in file records and listings, 100-ns ticks since
// 1601-01-01 00:00 UTC. Helpers convert it to and from Unix time (seconds and nanoseconds since
// 1970-01-01 UTC, as file status and time-setting calls hold it).

#include <cstdint>
#include <optional>

#include "platform/Types.h"

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

namespace Platform {

inline constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;
// 1970-01-01 00:00 UTC as FILETIME ticks.
inline constexpr std::uint64_t kUnixEpochAsFileTimeTicks = 116'444'736'000'000'000;

constexpr std::uint64_t FileTimeToTicks(const FILETIME& fileTime) {
  return (static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
}

constexpr FILETIME FileTimeFromTicks(std::uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// An instant in Unix time; nanoseconds lie in 0..999'999'999, also for instants before 1970 (the
// seconds are then negative), as in a timespec.
struct UnixTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// The FILETIME of a Unix instant, cut to whole 100-ns ticks. Empty when the instant lies before 1601 or
// beyond the 63 bits that the system's FILETIME conversions accept, or when the nanoseconds are out of range.
std::optional<FILETIME> FileTimeFromUnixTime(UnixTime time);

// The Unix instant of a FILETIME. Every FILETIME has one.
UnixTime FileTimeToUnixTime(const FILETIME& fileTime);

}  // namespace Platform
