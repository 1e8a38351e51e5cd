#pragma once
// Waits on a condition instead of the clock.

#include <chrono>
#include <thread>

namespace ShlextTest {

// Polls `done` until it holds (true) or 20 s passed (false).
template <class Condition>
bool Eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ShlextTest
