#pragma once
// Real time moved on by the test: the web client keeps its own pace while caches age, a guard passes or a
// quiet time ends.

#include <atomic>
#include <cstdint>

#include "platform/Clock.h"

namespace TestSupport {

class ShiftedClock final : public Platform::Clock {
 public:
  std::uint64_t SteadyMilliseconds() const override { return m_base.SteadyMilliseconds() + m_offset.load(); }
  std::uint64_t SystemTimeTicks() const override { return m_base.SystemTimeTicks(); }
  void Advance(std::uint64_t milliseconds) { m_offset += milliseconds; }

 private:
  const Platform::Clock& m_base = Platform::CurrentClock();
  std::atomic<std::uint64_t> m_offset{0};
};

// The system's clock moved by a fixed offset: the web client keeps running on real time while a test jumps
// past the login guard after a logoff.
class OffsetClock final : public Platform::Clock {
 public:
  explicit OffsetClock(std::int64_t offsetMilliseconds)
      : m_base(Platform::CurrentClock()), m_offset(offsetMilliseconds) {}
  std::uint64_t SteadyMilliseconds() const override { return m_base.SteadyMilliseconds() + m_offset; }
  std::uint64_t SystemTimeTicks() const override { return m_base.SystemTimeTicks(); }

 private:
  const Platform::Clock& m_base;
  const std::int64_t m_offset;
};

// The shifted clock as the process's clock for the life of the object. A base class listed before the
// objects that read the clock keeps it in place for their whole life.
class ShiftedClockInstalled {
 protected:
  ShiftedClock m_clock;

 private:
  Platform::ScopedClockOverrideForTest m_useClock{m_clock};
};

}  // namespace TestSupport
