#include "sync/ChangeDetector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sync/tests/MirrorTestSupport.h"
#include "sync/tests/RecordingLogReceiver.h"

namespace HVXSync {
namespace {

using namespace std::chrono_literals;
using Testing::WaitUntil;

// A detector whose ticks the test counts instead of sleeping, and whose steps record themselves. `onTick`
// runs inside each tick, with the tick's number (from 0), as another thread's call would land there.
class TestDetector final : public ChangeDetector {
 public:
  TestDetector(std::shared_ptr<const ICanceler> canceler, unsigned interval, std::chrono::milliseconds tick,
               Common::LogReceiver& log, bool sleep = false)
      : ChangeDetector(std::move(canceler), interval, tick, log), m_sleep(sleep) {}
  ~TestDetector() override { Join(); }

  std::function<void(int)> onTick;
  std::function<bool()> detect = [] { return true; };
  std::function<void()> prepare = [] {};

  std::vector<std::string> Steps() {
    const std::lock_guard lock(m_mutex);
    return m_steps;
  }
  int Ticks() const { return m_ticks.load(); }
  int Detections() {
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_steps.begin(), m_steps.end(), "detect"));
  }

 protected:
  void Prepare() override {
    Record("prepare");
    prepare();
  }
  bool DetectOnce() override {
    const std::lock_guard detection(DetectionLock());
    Record("detect");
    return detect();
  }
  void Finish() override { Record("finish"); }
  void SleepTick(std::chrono::milliseconds tick) override {
    const int number = m_ticks++;
    if (onTick) onTick(number);
    if (m_sleep) ChangeDetector::SleepTick(tick);
  }

 private:
  void Record(const std::string& step) {
    const std::lock_guard lock(m_mutex);
    m_steps.push_back(step);
  }

  const bool m_sleep;
  std::atomic<int> m_ticks{0};
  std::mutex m_mutex;
  std::vector<std::string> m_steps;
};

enum class Call { Hold, Resume, Disable, Enable, Cancel };

struct WaitCase {
  const char* what;
  unsigned interval;
  std::map<int, Call> callsAtTick;
  int ticks;  // until Wait returns
  bool due;   // what it returns
};

TEST(ChangeDetectorTest, WaitCountsTheIntervalDownInTicks) {
  const std::vector<WaitCase> cases{
      {"2000 ms: 2000, 1900, ..., 200 before each tick", 2000, {}, 19, true},
      {"one tick or less returns at once", 100, {}, 0, true},
      {"no interval", 0, {}, 0, true},
      {"the rest below a tick is not waited for", 150, {}, 1, true},
      // Held during tick 2: the countdown stays full until Resume in tick 6, then runs down the whole
      // interval from there (the tick of the Resume counts).
      {"held, then resumed", 500, {{2, Call::Hold}, {6, Call::Resume}}, 10, true},
      {"a held countdown never comes due", 300, {{0, Call::Hold}, {40, Call::Cancel}}, 41, false},
      {"switched off holds, switched on restarts", 300, {{1, Call::Disable}, {5, Call::Enable}}, 7, true},
      {"canceled while counting", 2000, {{3, Call::Cancel}}, 4, false},
  };
  for (const WaitCase& test : cases) {
    SCOPED_TRACE(test.what);
    auto canceler = std::make_shared<SimpleCanceler>();
    Testing::RecordingLogReceiver log;
    TestDetector detector(canceler, test.interval, 100ms, log);
    detector.onTick = [&](int tick) {
      const auto call = test.callsAtTick.find(tick);
      if (call == test.callsAtTick.end()) return;
      switch (call->second) {
        case Call::Hold: detector.Hold(); break;
        case Call::Resume: detector.Resume(); break;
        case Call::Disable: detector.SetEnabled(false); break;
        case Call::Enable: detector.SetEnabled(true); break;
        case Call::Cancel: canceler->Cancel(); break;
      }
    };
    EXPECT_EQ(detector.Wait(), test.due);
    EXPECT_EQ(detector.Ticks(), test.ticks);
  }
}

TEST(ChangeDetectorTest, TheCountdownIsToldInWholeSeconds) {
  Testing::RecordingLogReceiver log;
  TestDetector detector(nullptr, 2000, 100ms, log);
  std::vector<long> seconds;
  detector.onTick = [&](int) { seconds.push_back(static_cast<long>(detector.GetCountdown().count())); };
  ASSERT_TRUE(detector.Wait());
  // 2000 ms, then 1900 ... 1000, then 900 ... 200.
  std::vector<long> expected{2};
  expected.insert(expected.end(), 10, 1);
  expected.insert(expected.end(), 8, 0);
  EXPECT_EQ(seconds, expected);
}

TEST(ChangeDetectorTest, AWaitEndsAtOnceWhenCanceledBefore) {
  auto canceler = std::make_shared<SimpleCanceler>();
  canceler->Cancel();
  Testing::RecordingLogReceiver log;
  TestDetector detector(canceler, 0, 100ms, log);
  EXPECT_FALSE(detector.Wait());
  EXPECT_EQ(detector.Ticks(), 0);
}

TEST(ChangeDetectorTest, ItsThreadDetectsEachIntervalUntilCanceledThenFinishes) {
  auto canceler = std::make_shared<SimpleCanceler>();
  Testing::RecordingLogReceiver log;
  TestDetector detector(canceler, 3, 1ms, log, true);
  detector.Start();
  ASSERT_TRUE(WaitUntil([&] { return detector.Detections() >= 3; }));
  canceler->Cancel();
  detector.Join();
  const std::vector<std::string> steps = detector.Steps();
  ASSERT_GE(steps.size(), 5u);
  EXPECT_EQ(steps.front(), "prepare");
  EXPECT_EQ(steps.back(), "finish");
  for (std::size_t i = 1; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i], "detect");
  EXPECT_TRUE(log.Events().empty());
}

TEST(ChangeDetectorTest, AStepThatSaysStopEndsTheThread) {
  Testing::RecordingLogReceiver log;
  TestDetector detector(nullptr, 0, 1ms, log);
  detector.detect = [] { return false; };
  detector.Start();
  detector.Join();
  EXPECT_EQ(detector.Steps(), (std::vector<std::string>{"prepare", "detect", "finish"}));
}

TEST(ChangeDetectorTest, ASwitchedOffDetectorKeepsWaitingWithoutSteps) {
  auto canceler = std::make_shared<SimpleCanceler>();
  Testing::RecordingLogReceiver log;
  TestDetector detector(canceler, 3, 1ms, log, true);
  detector.SetEnabled(false);
  EXPECT_FALSE(detector.IsEnabled());
  detector.Start();
  ASSERT_TRUE(WaitUntil([&] { return detector.Ticks() >= 30; }));
  EXPECT_EQ(detector.Detections(), 0);
  detector.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return detector.Detections() >= 1; }));
  canceler->Cancel();
  detector.Join();
}

TEST(ChangeDetectorTest, AFailureEscapingAStepIsLoggedAndEndsTheThread) {
  struct Case {
    const char* what;
    bool inPrepare;
    std::function<void()> fail;
    const char* logged;  // what() of the event's exception
  };
  const std::vector<Case> cases{
      {"our exception in a step", false, [] { throw Common::ExDateTime(1); }, "ExDateTime"},
      {"a standard exception in a step", false, [] { throw std::runtime_error("boom"); }, nullptr},
      {"our exception in the preparation", true, [] { throw Common::ExAbort(); }, "ExAbort"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Testing::RecordingLogReceiver log;
    TestDetector detector(nullptr, 0, 1ms, log);
    if (test.inPrepare) {
      detector.prepare = test.fail;
    } else {
      detector.detect = [&] {
        test.fail();
        return true;
      };
    }
    detector.Start();
    detector.Join();
    const std::vector<std::string> steps = detector.Steps();
    EXPECT_EQ(steps.back(), "finish");
    EXPECT_EQ(steps.size(), test.inPrepare ? 2u : 3u);
    const auto events = log.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].m_code, 75);
    EXPECT_EQ(events[0].m_level, CHVXReqLogEvent::Event::Error);
    ASSERT_NE(events[0].GetException(), nullptr);
    if (test.logged != nullptr) {
      EXPECT_STREQ(events[0].GetException()->what(), test.logged);
    }
  }
}

}  // namespace
}  // namespace HVXSync
