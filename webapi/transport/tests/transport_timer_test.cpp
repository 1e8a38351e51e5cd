// Timers of the transport thread: when their actions run, how they end early, and that a long socket
// wait does not hold them back.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Apc.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the actions of some timers did: in which order, with which `elapsed`, on which thread, when.
class TimerLog {
 public:
  struct Run {
    int tag;
    bool elapsed;
    std::thread::id thread;
    Clock::time_point at;
  };

  Curl::TimerAction Action(int tag) {
    return [this, tag](bool elapsed) {
      std::lock_guard lock(m_mutex);
      m_runs.push_back(Run{tag, elapsed, std::this_thread::get_id(), Clock::now()});
      m_changed.notify_all();
    };
  }
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_runs.size() >= count; });
  }
  std::vector<Run> Runs() const {
    std::lock_guard lock(m_mutex);
    return m_runs;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Run> m_runs;
};

class TransportTimerTest : public EngineTest {};

TEST_F(TransportTimerTest, ActionsRunOnTheTransportThreadInDueOrderOnceTheirDelayHasPassed) {
  TimerLog log;  // outlives the transport, whose end runs the pending actions
  Curl transport(settings);
  const Clock::time_point start = Clock::now();
  transport.StartTimer(300ms, log.Action(3));
  transport.StartTimer(100ms, log.Action(1));
  transport.StartTimer(200ms, log.Action(2));
  ASSERT_TRUE(log.WaitFor(3));
  const std::vector<TimerLog::Run> runs = log.Runs();
  ASSERT_EQ(runs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[i].tag, i + 1);
    EXPECT_TRUE(runs[i].elapsed);
    EXPECT_NE(runs[i].thread, std::this_thread::get_id());
    EXPECT_GE(runs[i].at - start, (i + 1) * 100ms);
  }
  EXPECT_EQ(runs[0].thread, runs[2].thread);
}

// The socket wait of ten minutes is cut short by a timer due in 20 ms.
TEST_F(TransportTimerTest, ALongSocketWaitDoesNotHoldATimerBack) {
  settings.SetSocketWaitMs(600000);
  TimerLog log;
  Curl transport(settings);
  // Let the thread enter its long wait before the timer exists.
  std::this_thread::sleep_for(100ms);
  transport.StartTimer(20ms, log.Action(1));
  ASSERT_TRUE(log.WaitFor(1, 60s));
  EXPECT_TRUE(log.Runs()[0].elapsed);
}

TEST_F(TransportTimerTest, ACancelledTimerRunsAtOnceAsNotElapsedAndOnlyOnce) {
  settings.SetSocketWaitMs(600000);
  TimerLog log;  // outlives the transport, whose end runs the pending actions
  Curl transport(settings);
  const Curl::TimerId id = transport.StartTimer(600s, log.Action(1));
  transport.StartTimer(600s, log.Action(2));
  transport.CancelTimer(id);
  ASSERT_TRUE(log.WaitFor(1, 60s));
  transport.CancelTimer(id);
  std::this_thread::sleep_for(100ms);
  const std::vector<TimerLog::Run> runs = log.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].tag, 1);
  EXPECT_FALSE(runs[0].elapsed);
  EXPECT_NE(runs[0].thread, std::this_thread::get_id());
}

TEST_F(TransportTimerTest, CancellingATimerThatRanChangesNothing) {
  TimerLog log;  // outlives the transport, whose end runs the pending actions
  Curl transport(settings);
  const Curl::TimerId id = transport.StartTimer(0ms, log.Action(1));
  ASSERT_TRUE(log.WaitFor(1));
  transport.CancelTimer(id);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(log.Runs().size(), 1u);
  EXPECT_TRUE(log.Runs()[0].elapsed);
}

// Destroying the transport does not wait for pending timers: each ends as not elapsed, once.
TEST_F(TransportTimerTest, PendingTimersEndWhenTheTransportIsDestroyed) {
  TimerLog log;
  {
    Curl transport(settings);
    for (int i = 0; i < 5; ++i) transport.StartTimer(600s, log.Action(i));
  }
  const std::vector<TimerLog::Run> runs = log.Runs();
  ASSERT_EQ(runs.size(), 5u);
  for (const TimerLog::Run& run : runs) EXPECT_FALSE(run.elapsed);
}

// An action may start another timer; one that throws does not stop the thread.
TEST_F(TransportTimerTest, AnActionCanStartATimerAndAThrowingActionIsDropped) {
  TimerLog log;  // outlives the transport, whose end runs the pending actions
  Curl transport(settings);
  transport.StartTimer(0ms, [](bool) { throw std::runtime_error("timer action failed"); });
  transport.StartTimer(10ms, [&](bool) { transport.StartTimer(10ms, log.Action(2)); });
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_TRUE(log.Runs()[0].elapsed);
  EXPECT_EQ(Run(*transport.CreateRequest(AppInfoUrl())).outcome, "ok");
}

// After the loop failed, pending timers end and no new one starts: StartTimer raises the loop's failure.
TEST_F(TransportTimerTest, AFailedLoopEndsPendingTimersAndRefusesNewOnes) {
  TimerLog log;
  Curl transport(settings);
  Platform::ThreadHandle transportThread;
  std::mutex mutex;
  std::condition_variable known;
  bool haveThread = false;
  transport.StartTimer(0ms, [&](bool) {
    std::lock_guard lock(mutex);
    transportThread = Platform::CurrentThread();
    haveThread = true;
    known.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(known.wait_for(lock, 60s, [&] { return haveThread; }));
  }
  transport.StartTimer(600s, log.Action(1));
  ASSERT_TRUE(Platform::QueueApc(transportThread, [] { throw std::runtime_error("completion routine failed"); }));
  ASSERT_TRUE(log.WaitFor(1, 60s));
  EXPECT_FALSE(log.Runs()[0].elapsed);
  try {
    transport.StartTimer(0ms, log.Action(2));
    FAIL() << "a timer started after the loop failed";
  } catch (const ExCurl& e) {
    EXPECT_EQ(e.GetInternal(), ExCurl::kLoop);
  }
  EXPECT_EQ(log.Runs().size(), 1u);
}

}  // namespace
}  // namespace HVXClientTest
