/*
 * Forwards to the platform's tick count and shares one stateless clock, built on first use; time
 * passes by itself, so Watch does nothing.
 */
#include "ui/kit/UiClock.h"

#include "platform/Clock.h"

namespace UiKit {

namespace {

class SystemUiClock final : public UiClock {
 public:
  std::uint64_t NowMilliseconds() const override { return Platform::GetTickCount64(); }
  bool PassesByItself() const override { return true; }
  void Watch(const std::shared_ptr<MessageQueue>&) override {}
};

}  // namespace

UiClock& SteadyUiClock() {
  static SystemUiClock clock;
  return clock;
}

}  // namespace UiKit
