#pragma once
// Waits on a condition instead of the clock.

#include <chrono>
#include <thread>

namespace TestSupport {

// Polls `done` until it holds (true) or `limit` passed (false).
template <class Condition>
bool Eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace TestSupport
