/*
 * Checks a table of delayed calls against a clock that moves only when a test advances it, so no
 * test sleeps. Adding a call returns a handle that owns it: dropping or replacing the handle
 * cancels the call. RunDue runs what is due and leaves the rest, and the names collected in m_ran
 * show which calls ran and in what order.
 */
#include "sync/simplesync/TimerTable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace SimpleSync {
namespace {

class TimerTableTest : public ::testing::Test {
 protected:
  Platform::ManualClock m_clock{1000000, 0};
  Platform::ScopedClockOverrideForTest m_override{m_clock};
  TimerTable m_timers;
  std::vector<std::string> m_ran;

  TimerTable::Timer Add(const std::string& name, std::int64_t delay) {
    return m_timers.Add([this, name] { m_ran.push_back(name); }, delay);
  }
};

TEST_F(TimerTableTest, CallsRunNoEarlierThanDueEarliestFirst) {
  auto late = Add("late", 300);
  auto early = Add("early", 100);
  auto alsoEarly = Add("also early", 100);
  // A negative delay counts as due at once: the earliest time is 1000000, not 999995.
  auto now = Add("now", -5);
  EXPECT_EQ(m_timers.EarliestDue(), 1000000u);
  m_timers.RunDue();
  EXPECT_EQ(m_ran, (std::vector<std::string>{"now"}));
  EXPECT_FALSE(now.IsPending());
  // One short of the 100 that the early timers need.
  m_clock.Advance(99);
  m_timers.RunDue();
  EXPECT_EQ(m_ran.size(), 1u);
  EXPECT_EQ(m_timers.EarliestDue(), 1000100u);
  // Now 299 after the start: both timers of 100 run, in the order they were added, and the one of
  // 300 waits for one more step.
  m_clock.Advance(200);
  m_timers.RunDue();
  EXPECT_EQ(m_ran, (std::vector<std::string>{"now", "early", "also early"}));
  EXPECT_TRUE(late.IsPending());
  m_clock.Advance(1);
  m_timers.RunDue();
  EXPECT_EQ(m_ran.back(), "late");
  EXPECT_TRUE(m_timers.IsEmpty());
}

TEST_F(TimerTableTest, ADroppedHandleCancelsItsCall) {
  auto kept = Add("kept", 10);
  { auto dropped = Add("dropped", 5); }
  // The cancelled timer no longer decides when the worker wakes.
  EXPECT_EQ(m_timers.EarliestDue(), 1000010u);
  // A handle replaced by a new timer cancels the old call.
  kept = Add("replacement", 20);
  m_clock.Advance(20);
  m_timers.RunDue();
  EXPECT_EQ(m_ran, (std::vector<std::string>{"replacement"}));
}

TEST_F(TimerTableTest, AHandleDroppedOnAnotherThreadCancelsItsCall) {
  auto timer = Add("cancelled", 0);
  // Moving the handle in makes the assignment on the other thread the one that cancels.
  std::thread([moved = std::move(timer)]() mutable { moved = TimerTable::Timer(); }).join();
  m_timers.RunDue();
  EXPECT_TRUE(m_ran.empty());
  EXPECT_TRUE(m_timers.IsEmpty());
}

TEST_F(TimerTableTest, ACallThatCancelsALaterDueCallOfTheSameRoundStopsIt) {
  TimerTable::Timer second;
  auto first = m_timers.Add(
      [&] {
        m_ran.push_back("first");
        // Both calls are due in this round, so the table must look again before running the
        // second.
        second = TimerTable::Timer();
      },
      0);
  second = Add("second", 0);
  m_timers.RunDue();
  EXPECT_EQ(m_ran, (std::vector<std::string>{"first"}));
}

TEST_F(TimerTableTest, CallsAddedWhileRunningWaitForTheNextRound) {
  // Keeps the new handle alive; otherwise its call would be cancelled at once.
  std::vector<TimerTable::Timer> added;
  auto first = m_timers.Add(
      [&] {
        m_ran.push_back("first");
        added.push_back(Add("added", 0));
      },
      0);
  m_timers.RunDue();
  EXPECT_EQ(m_ran, (std::vector<std::string>{"first"}));
  m_timers.RunDue();
  EXPECT_EQ(m_ran, (std::vector<std::string>{"first", "added"}));
}

TEST_F(TimerTableTest, ClearDropsEveryTimer) {
  auto a = Add("a", 0);
  auto b = Add("b", 50);
  m_timers.Clear();
  EXPECT_TRUE(m_timers.IsEmpty());
  EXPECT_FALSE(a.IsPending());
  m_clock.Advance(100);
  m_timers.RunDue();
  EXPECT_TRUE(m_ran.empty());
}

}  // namespace
}  // namespace SimpleSync
