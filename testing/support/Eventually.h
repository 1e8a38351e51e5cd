#pragma once
// Waits on a condition instead of the clock: the one way a test waits for what another thread or process
// does.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace TestSupport {

// The outcome of a wait: a gtest assertion result whose failure says how long the condition was waited
// for, and a plain truth value where a helper hands the outcome on as bool.
class WaitResult : public ::testing::AssertionResult {
 public:
  using ::testing::AssertionResult::AssertionResult;
  explicit WaitResult(const ::testing::AssertionResult& result) : ::testing::AssertionResult(result) {}
  operator bool() const { return ::testing::AssertionResult::operator bool(); }  // NOLINT: implicit on purpose
};

// Polls `done` every `poll` until it holds or `limit` passed; a loaded machine is slow, never this slow.
template <class Condition>
WaitResult Eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                      std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return WaitResult(::testing::AssertionFailure()
                        << "the condition did not hold within " << limit.count() << " ms");
    }
    std::this_thread::sleep_for(poll);
  }
  return WaitResult(::testing::AssertionSuccess());
}

}  // namespace TestSupport
