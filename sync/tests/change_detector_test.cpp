/*
 * Drives ChangeDetector through a subclass that records its steps under a mutex, so that the test
 * thread can read them while the detector's thread runs. The tests mostly start a detector, poll
 * for a number of steps, then cancel and join before they compare the whole list. To show that a
 * step does not happen, a second detector with a short interval serves as the clock. Each detector
 * is declared after the log it refers to, and so is destroyed first.
 */
#include "sync/ChangeDetector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sync/tests/MirrorTestSupport.h"
#include "sync/tests/RecordingLogReceiver.h"

namespace HVXSync {
namespace {

using namespace std::chrono_literals;
using Testing::Eventually;

// In milliseconds, 3600 s: with this interval a step within a test's time can come only from a
// wake.
constexpr unsigned kHour = 3600000;

// A detector whose steps record themselves and run `detect`.
class TestDetector final : public ChangeDetector {
 public:
  TestDetector(std::shared_ptr<const ICanceler> canceler, unsigned interval, Common::LogReceiver& log)
      : ChangeDetector(std::move(canceler), interval, log) {}
  // The thread calls this class's overrides and uses its members, so it must have ended before
  // they are destroyed; the base's destructor would be too late. This also runs after an explicit
  // Join and for a detector never started.
  ~TestDetector() override { Join(); }

  // Set both hooks before Start: the detector's thread calls them without taking m_mutex.
  std::function<bool()> detect = [] { return true; };
  std::function<void()> prepare = [] {};
  using ChangeDetector::SleepUntilWoken;

  std::vector<std::string> Steps() {
    const std::lock_guard lock(m_mutex);
    return m_steps;
  }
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
    // Recorded before the hook runs, so a step that throws or returns false still counts as a
    // detection.
    Record("detect");
    return detect();
  }
  void Finish() override { Record("finish"); }

 private:
  void Record(const std::string& step) {
    const std::lock_guard lock(m_mutex);
    m_steps.push_back(step);
  }

  // Guards m_steps, which the detector's thread appends to while the test thread reads copies and
  // counts.
  std::mutex m_mutex;
  std::vector<std::string> m_steps;
};

// A detector of a short interval that runs beside the one under test: once it has stepped `steps` times,
// the one under test has had the time to step on its own, had it been due.
class Pacer {
 public:
  explicit Pacer(Common::LogReceiver& log) : m_detector(m_canceler, 1, log) { m_detector.Start(); }
  ~Pacer() {
    // This detector's steps always return true, so the canceler has to be set before Join can
    // return.
    m_canceler->Cancel();
    m_detector.Join();
  }
  bool Pass(int steps) {
    // Counts from the present number: at 7 detections, Pass(20) waits for 27. False means they did
    // not come in time.
    const int until = m_detector.Detections() + steps;
    return Eventually([&] { return m_detector.Detections() >= until; });
  }

 private:
  // Declared before m_detector because members are built in this order and the detector is
  // constructed with it.
  std::shared_ptr<SimpleCanceler> m_canceler = std::make_shared<SimpleCanceler>();
  TestDetector m_detector;
};

// A detector that has made one step makes no other while the pacer steps 20 times, and its second once
// woken; then it is stopped.
void ExpectNoStepUntilWoken(TestDetector& detector, Pacer& pacer, SimpleCanceler& canceler) {
  ASSERT_TRUE(pacer.Pass(20));
  EXPECT_EQ(detector.Detections(), 1);
  detector.Wake();
  ASSERT_TRUE(Eventually([&] { return detector.Detections() == 2; }));
  // Leaves the detector stopped for good, so a test calls this helper last.
  canceler.Cancel();
  detector.Join();
}

TEST(ChangeDetectorTest, AWaitEndsAtOnceWhenDueWokenOrCanceled) {
  struct Case {
    const char* what;
    unsigned interval;
    std::function<void(TestDetector&, SimpleCanceler&)> before;
    bool due;
  };
  // The detector is never started here; Wait runs on the test's own thread. A wake given before
  // the wait is kept, and a cancel wins over both a due interval and a wake.
  const std::vector<Case> cases{
      {"no interval", 0, [](TestDetector&, SimpleCanceler&) {}, true},
      {"woken before the wait (during the step)", kHour, [](TestDetector& d, SimpleCanceler&) { d.Wake(); }, true},
      {"canceled before", 0, [](TestDetector&, SimpleCanceler& c) { c.Cancel(); }, false},
      {"canceled, and woken", kHour,
       [](TestDetector& d, SimpleCanceler& c) {
         d.Wake();
         c.Cancel();
       },
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto canceler = std::make_shared<SimpleCanceler>();
    Testing::RecordingLogReceiver log;
    TestDetector detector(canceler, test.interval, log);
    test.before(detector, *canceler);
    EXPECT_EQ(detector.Wait(), test.due);
  }
}

TEST(ChangeDetectorTest, ItsThreadDetectsEachIntervalUntilCanceledThenFinishes) {
  auto canceler = std::make_shared<SimpleCanceler>();
  Testing::RecordingLogReceiver log;
  TestDetector detector(canceler, 3, log);
  detector.Start();
  ASSERT_TRUE(Eventually([&] { return detector.Detections() >= 3; }));
  canceler->Cancel();
  detector.Join();
  const std::vector<std::string> steps = detector.Steps();
  // Three detections plus prepare and finish make 5; more may have run between the poll and the
  // cancel.
  ASSERT_GE(steps.size(), 5u);
  EXPECT_EQ(steps.front(), "prepare");
  EXPECT_EQ(steps.back(), "finish");
  for (std::size_t i = 1; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i], "detect");
  EXPECT_TRUE(log.Events().empty());
}

TEST(ChangeDetectorTest, TheCancelerEndsALongWaitAtOnce) {
  auto canceler = std::make_shared<SimpleCanceler>();
  Testing::RecordingLogReceiver log;
  TestDetector detector(canceler, kHour, log);
  detector.Start();
  // Waits only for the preparation. The cancel may then come before or during the hour's wait, and
  // neither may lead to a detection.
  ASSERT_TRUE(Eventually([&] { return !detector.Steps().empty(); }));
  canceler->Cancel();
  detector.Join();
  EXPECT_EQ(detector.Steps(), (std::vector<std::string>{"prepare", "finish"}));
}

TEST(ChangeDetectorTest, WakeMakesTheStepDueUnlessHeldAndResumeStartsTheWholeInterval) {
  auto canceler = std::make_shared<SimpleCanceler>();
  Testing::RecordingLogReceiver log;
  Pacer pacer(log);
  TestDetector detector(canceler, kHour, log);
  detector.Start();
  // May come before the thread has begun to wait; the step must follow all the same.
  detector.Wake();
  ASSERT_TRUE(Eventually([&] { return detector.Detections() == 1; }));

  // Held: a wake waits for Resume, which starts the whole interval again and drops it.
  detector.Hold();
  detector.Wake();
  ASSERT_TRUE(pacer.Pass(20));
  EXPECT_EQ(detector.Detections(), 1);
  // While held, the countdown stands at the whole interval, so it can be compared exactly.
  EXPECT_EQ(detector.GetCountdown(), std::chrono::seconds(3600));
  // Had the wake given during the hold survived this, a second step would come at once and the
  // helper's count of 1 would fail.
  detector.Resume();
  ExpectNoStepUntilWoken(detector, pacer, *canceler);
}

TEST(ChangeDetectorTest, AStepMayLetTheDetectorSleepUntilWoken) {
  auto canceler = std::make_shared<SimpleCanceler>();
  Testing::RecordingLogReceiver log;
  Pacer pacer(log);
  TestDetector detector(canceler, 1, log);
  detector.detect = [&] {
    // Called from within the step, on the detector's thread. Without it the 1 ms interval would
    // make the next step due long before the pacer has made its 20.
    detector.SleepUntilWoken();
    return true;
  };
  detector.Start();
  ASSERT_TRUE(Eventually([&] { return detector.Detections() == 1; }));
  ExpectNoStepUntilWoken(detector, pacer, *canceler);
}

TEST(ChangeDetectorTest, TheCountdownIsToldInWholeSeconds) {
  auto canceler = std::make_shared<SimpleCanceler>();
  Testing::RecordingLogReceiver log;
  TestDetector detector(canceler, 2500, log);
  // Not waiting yet: the whole interval, cut to whole seconds.
  EXPECT_EQ(detector.GetCountdown(), std::chrono::seconds(2));
  TestDetector hourly(canceler, kHour, log);
  hourly.Start();
  ASSERT_TRUE(Eventually([&] { return !hourly.Steps().empty(); }));
  const auto left = hourly.GetCountdown();
  EXPECT_LE(left, std::chrono::seconds(3600));
  // The wait has begun and is running down, so the lower bound leaves 100 s for a slow machine.
  EXPECT_GE(left, std::chrono::seconds(3500));
  hourly.Hold();
  EXPECT_EQ(hourly.GetCountdown(), std::chrono::seconds(3600));
  canceler->Cancel();
  hourly.Join();
}

TEST(ChangeDetectorTest, AStepThatSaysStopEndsTheThread) {
  Testing::RecordingLogReceiver log;
  // With no canceler and no interval, only the step's false can end the thread and let Join
  // return.
  TestDetector detector(nullptr, 0, log);
  detector.detect = [] { return false; };
  detector.Start();
  detector.Join();
  EXPECT_EQ(detector.Steps(), (std::vector<std::string>{"prepare", "detect", "finish"}));
}

TEST(ChangeDetectorTest, ASwitchedOffDetectorKeepsWaitingWithoutSteps) {
  auto canceler = std::make_shared<SimpleCanceler>();
  Testing::RecordingLogReceiver log;
  Pacer pacer(log);
  TestDetector detector(canceler, 3, log);
  // Switched off before Start, so that no first step can slip in.
  detector.SetEnabled(false);
  EXPECT_FALSE(detector.IsEnabled());
  detector.Start();
  // 30 pacer steps of 1 ms span about ten of this detector's 3 ms intervals, in which it would
  // have stepped had it been enabled.
  ASSERT_TRUE(pacer.Pass(30));
  EXPECT_EQ(detector.Detections(), 0);
  // No wake is given: the thread is still running its intervals, and the next one due makes a
  // step.
  detector.SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return detector.Detections() >= 1; }));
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
    TestDetector detector(nullptr, 0, log);
    if (test.inPrepare) {
      detector.prepare = test.fail;
    } else {
      // Holds the loop's row by reference, which is sound because the detector is joined within
      // the same iteration.
      detector.detect = [&] {
        test.fail();
        return true;
      };
    }
    detector.Start();
    detector.Join();
    const std::vector<std::string> steps = detector.Steps();
    EXPECT_EQ(steps.back(), "finish");
    // Finish runs after either failure: prepare and finish make 2, and a failing detection between
    // them makes 3.
    EXPECT_EQ(steps.size(), test.inPrepare ? 2u : 3u);
    const auto events = log.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].m_code, 75);
    EXPECT_EQ(events[0].m_level, CHVXReqLogEvent::Event::Error);
    ASSERT_NE(events[0].GetException(), nullptr);
    // For the standard exception only the presence of an exception in the event is checked, not
    // its text.
    if (test.logged != nullptr) {
      EXPECT_STREQ(events[0].GetException()->what(), test.logged);
    }
  }
}

}  // namespace
}  // namespace HVXSync
