/*
 * Checks the bookkeeping that tells a thread whether it holds a mutex or plays a role, and the
 * macros that end the process when such a rule is broken. Both answers depend on the thread that
 * asks, so several checks put the same question from a second thread. Builds without thread checks
 * skip the tests that need them.
 */
#include "platform/ThreadRules.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace Platform {
namespace {

bool HeldOnAnotherThread(const CheckedMutex<std::recursive_mutex>& lock) {
  // Starts as true, so only a real "no" from the other thread can make the result false.
  bool held = true;
  std::thread([&] { held = lock.IsHeldHere(); }).join();
  return held;
}

TEST(CheckedMutex, KnowsWhetherTheCallingThreadHoldsItThroughRecursiveHolds) {
  if (!kThreadChecks) GTEST_SKIP() << "an optimised build keeps no count";
  CheckedMutex<std::recursive_mutex> lock;
  EXPECT_FALSE(lock.IsHeldHere());
  {
    const std::lock_guard outer(lock);
    {
      const std::lock_guard inner(lock);
      EXPECT_TRUE(lock.IsHeldHere());
    }
    EXPECT_TRUE(lock.IsHeldHere()) << "the outer hold is still on";
    EXPECT_FALSE(HeldOnAnotherThread(lock));
  }
  EXPECT_FALSE(lock.IsHeldHere());
  // A hold won by trying has to count like one won by waiting.
  std::unique_lock tried(lock, std::try_to_lock);
  EXPECT_TRUE(tried.owns_lock());
  EXPECT_TRUE(lock.IsHeldHere());
}

TEST(ThreadRole, IsPlayedOnlyInsideItsScopesOnTheirOwnThreads) {
  ThreadRole worker;
  ThreadRole window;
  EXPECT_FALSE(worker.IsCurrent());
  {
    const ThreadRole::Scope outer(worker);
    {
      const ThreadRole::Scope inner(window);
      EXPECT_TRUE(worker.IsCurrent());
      EXPECT_TRUE(window.IsCurrent());
    }
    EXPECT_TRUE(worker.IsCurrent());
    EXPECT_FALSE(window.IsCurrent());
    bool elsewhere = true;
    std::thread([&] { elsewhere = worker.IsCurrent(); }).join();
    EXPECT_FALSE(elsewhere) << "a role belongs to the thread in its scope only";
  }
  EXPECT_FALSE(worker.IsCurrent());
  bool next = false;
  std::thread([&] {
    const ThreadRole::Scope restarted(worker);
    next = worker.IsCurrent();
  }).join();
  EXPECT_TRUE(next) << "a later thread takes the role in turn";
}

TEST(ThreadRulesDeathTest, ABrokenRuleNamesItselfAndEndsTheProcess) {
  if (!kThreadChecks) GTEST_SKIP() << "an optimised build checks nothing";
  // In this style the test program is started again for each death check and runs this test up to
  // it, so the role taken below is also in place in the process that dies.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CheckedMutex<std::mutex> queueLock;
  EXPECT_DEATH(HVX_LOCK_HELD(queueLock), "thread rule broken: queueLock held, on thread .*, at .*thread_rules_test");
  ThreadRole worker;
  EXPECT_DEATH(HVX_IN_ROLE(worker), "thread rule broken: in worker, on thread");
  const ThreadRole::Scope playing(worker);
  EXPECT_DEATH(HVX_NOT_IN_ROLE(worker), "thread rule broken: not in worker, on thread");
}

}  // namespace
}  // namespace Platform
