#include "platform/Clock.h"

#include <time.h>

namespace Platform {
namespace {

class PosixClock final : public Clock {
 public:
  std::uint64_t SteadyMilliseconds() const override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
  }

  std::uint64_t SystemTimeTicks() const override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A system clock set before 1601 cannot be expressed; it reads as the start of the FILETIME range.
    const std::optional<FILETIME> fileTime = FileTimeFromUnixTime(UnixTime{now.tv_sec, now.tv_nsec});
    return fileTime ? FileTimeToTicks(*fileTime) : 0;
  }
};

// Constant-initialised, so the clock works in static constructors and after static destructors.
constinit const PosixClock g_systemClock;
constinit std::atomic<const Clock*> g_currentClock{&g_systemClock};

}  // namespace

const Clock& CurrentClock() { return *g_currentClock.load(); }

DWORD GetTickCount() { return static_cast<DWORD>(CurrentClock().SteadyMilliseconds()); }

std::uint64_t GetTickCount64() { return CurrentClock().SteadyMilliseconds(); }

FILETIME GetSystemTimeAsFileTime() { return FileTimeFromTicks(CurrentClock().SystemTimeTicks()); }

ScopedClockOverrideForTest::ScopedClockOverrideForTest(const Clock& clock)
    : m_previous(g_currentClock.exchange(&clock)) {}

ScopedClockOverrideForTest::~ScopedClockOverrideForTest() { g_currentClock.store(m_previous); }

}  // namespace Platform
