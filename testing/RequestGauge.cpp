/*
 * Counts requests in and out through tokens: Enter raises the method's count and the total under
 * one lock, and releasing the last copy of the token runs Leave, which lowers both and wakes
 * WaitUntilIdle.
 */
#include "testing/RequestGauge.h"

namespace Testing {

std::shared_ptr<void> RequestGauge::Enter(const std::string& method) {
  {
    std::lock_guard lock(mutex_);
    for (Count* count : {&methods_[method], &all_}) {
      ++count->current;
      if (count->current > count->peak) count->peak = count->current;
    }
  }
  // A shared_ptr runs its deleter even when it holds null, so the token needs no object behind it.
  // The deleter keeps a copy of method but only a pointer to the gauge, which must outlive every
  // token.
  return std::shared_ptr<void>(nullptr, [this, method](void*) { Leave(method); });
}

void RequestGauge::Leave(const std::string& method) {
  {
    std::lock_guard lock(mutex_);
    --methods_[method].current;
    --all_.current;
  }
  left_.notify_all();
}

bool RequestGauge::WaitUntilIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return left_.wait_for(lock, timeout, [this] { return all_.current == 0; });
}

std::size_t RequestGauge::Current(const std::string& method) const {
  std::lock_guard lock(mutex_);
  auto it = methods_.find(method);
  return it == methods_.end() ? 0 : it->second.current;
}

std::size_t RequestGauge::Peak(const std::string& method) const {
  std::lock_guard lock(mutex_);
  auto it = methods_.find(method);
  return it == methods_.end() ? 0 : it->second.peak;
}

std::size_t RequestGauge::CurrentOfAll() const {
  std::lock_guard lock(mutex_);
  return all_.current;
}

std::size_t RequestGauge::PeakOfAll() const {
  std::lock_guard lock(mutex_);
  return all_.peak;
}

void RequestGauge::Reset() {
  std::lock_guard lock(mutex_);
  // A peak never lies below its current count: with 3 running and a peak of 8, the new peak is 3,
  // not 0.
  for (auto& [method, count] : methods_) count.peak = count.current;
  all_.peak = all_.current;
}

}  // namespace Testing
