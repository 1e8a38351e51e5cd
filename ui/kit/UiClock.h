#pragma once
// The clock that the timers of windows run on: the system's steady clock in the program, a clock that
// moves only when told to in tests (ui/testing's VirtualClock), so that a test runs minutes of timers
// without waiting for them.

#include <cstdint>
#include <memory>

namespace UiKit {

class MessageQueue;

class UiClock {
 public:
  virtual ~UiClock() = default;
  // Milliseconds of a steady count from an arbitrary start. Any thread.
  virtual std::uint64_t NowMilliseconds() const = 0;
  // True when the time passes by itself: a queue that waits for a timer then sleeps until it is due. False
  // for a clock that moves only when told: such a queue sleeps until the clock wakes it (Watch).
  virtual bool PassesByItself() const = 0;
  // A queue that has a timer on this clock. A clock that moves only when told wakes the queue whenever it
  // moves; it holds the queue weakly. Any thread; called by the queue without its lock held.
  virtual void Watch(const std::shared_ptr<MessageQueue>& queue) = 0;
};

// The system's steady clock (the tick count of platform/Clock.h).
UiClock& SteadyUiClock();

}  // namespace UiKit
