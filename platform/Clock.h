#pragma once
// The time sources of the system: GetTickCount's millisecond count and the current system time.
//
// Both come from the process's current clock: the system clock, or a clock that a test puts in its place
// with ScopedClockOverrideForTest, so rules that depend on elapsed time (cache lifetimes, retry pauses,
// sync intervals) are tested without sleeping. Every function here may be called from any thread, and
// GetTickCount and GetSystemTimeAsFileTime also from a signal handler while the system clock is current.

#include <atomic>
#include <cstdint>

#include "platform/FileTime.h"
#include "platform/Types.h"

namespace Platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a steady count from an arbitrary start. Never goes back and does not follow changes
  // of the system time (CLOCK_MONOTONIC on the system clock).
  virtual std::uint64_t SteadyMilliseconds() const = 0;
  // The current time as FILETIME ticks (100 ns since 1601-01-01 UTC).
  virtual std::uint64_t SystemTimeTicks() const = 0;
};

// The clock that GetTickCount and GetSystemTimeAsFileTime read now.
const Clock& CurrentClock();

// Milliseconds of the steady count, cut to 32 bits: it wraps to 0 after 49.7 days, so callers compare
// two counts by their difference (unsigned subtraction), never by their order.
DWORD GetTickCount();
std::uint64_t GetTickCount64();

// The current UTC time.
FILETIME GetSystemTimeAsFileTime();

// Makes `clock` the current clock until the object is destroyed; the previous clock comes back then.
// The clock must outlive the override. Overrides nest; they are meant for tests.
class ScopedClockOverrideForTest {
 public:
  explicit ScopedClockOverrideForTest(const Clock& clock);
  ~ScopedClockOverrideForTest();
  ScopedClockOverrideForTest(const ScopedClockOverrideForTest&) = delete;
  ScopedClockOverrideForTest& operator=(const ScopedClockOverrideForTest&) = delete;

 private:
  const Clock* m_previous;
};

// A clock that moves only when told to, for tests. Any thread may read and move it.
class ManualClock final : public Clock {
 public:
  ManualClock(std::uint64_t steadyMilliseconds, std::uint64_t systemTimeTicks)
      : m_steadyMilliseconds(steadyMilliseconds), m_systemTimeTicks(systemTimeTicks) {}

  std::uint64_t SteadyMilliseconds() const override { return m_steadyMilliseconds.load(); }
  std::uint64_t SystemTimeTicks() const override { return m_systemTimeTicks.load(); }

  // Moves both the steady count and the system time forward.
  void Advance(std::uint64_t milliseconds) {
    m_steadyMilliseconds += milliseconds;
    m_systemTimeTicks += milliseconds * (kFileTimeTicksPerSecond / 1000);
  }
  // Sets the system time alone, as a user changing the computer's clock would.
  void SetSystemTimeTicks(std::uint64_t ticks) { m_systemTimeTicks = ticks; }

 private:
  std::atomic<std::uint64_t> m_steadyMilliseconds;
  std::atomic<std::uint64_t> m_systemTimeTicks;
};

}  // namespace Platform
