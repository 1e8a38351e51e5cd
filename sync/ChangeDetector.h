#pragma once
// The base of the change processor and of the local and remote change detectors: one worker thread that
// runs a detection step once per interval until the mirror's canceler is set.
//
// Between two steps the thread counts down the interval in ticks (EngineTiming::detectorTick). The
// countdown can be held (the step does not come due until Resume, which starts the whole interval again),
// restarted, and the steps switched off without ending the thread (SetEnabled(false), which also holds).
//
// The derived class supplies Prepare (once, first), DetectOnce (each step; false ends the thread) and
// Finish (once, last), and takes DetectionLock() inside DetectOnce where others must not interleave. A
// failure escaping any of them is logged as an error event and ends the thread after Finish; it never ends
// the process. The derived class must Join in its own destructor: the thread calls its operations.
//
// Threads: Start and Join on the owner's threads (serialized); SetEnabled, Hold, Resume and GetCountdown
// from any thread (they only write or read the countdown and the two flags).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "common/Threadable.h"
#include "sync/Canceler.h"
#include "sync/LogReceiver.h"

namespace HVXSync {

class ChangeDetector : public Cancelable, public Common::Threadable {
 public:
  // `interval` in ms; `tick` the countdown's step; `log` hears of a failure that ends the thread.
  ChangeDetector(std::shared_ptr<const ICanceler> canceler, unsigned interval, std::chrono::milliseconds tick,
                 Common::LogReceiver& log);
  // Joins the thread when the derived class has not (it should have; see above).
  ~ChangeDetector() override;

  void Start();
  // Waits for the thread to end; nothing without a thread.
  void Join();

  // Switches the steps on or off and restarts the countdown; a detector switched off also holds it.
  void SetEnabled(bool on);
  bool IsEnabled() const { return m_enabled.load(); }
  // Restarts the countdown and keeps it from running down until Resume.
  void Hold();
  // Restarts the countdown and lets it run down.
  void Resume();
  // The time left until the next step, in whole seconds.
  std::chrono::seconds GetCountdown() const;

  // Runs one detection step on the calling thread, beside the thread's own (a scan request). False when
  // the detector has nothing more to do. A detector may do more for a request than for its own step.
  virtual bool DetectNow() { return DetectOnce(); }

  // Counts the interval down, tick by tick (held while Hold is in effect). False when the canceler is set
  // (looked at before each tick), true when the step is due. An interval of one tick or less returns at once.
  bool Wait();

 protected:
  void Run() override;
  virtual void Prepare() = 0;
  virtual bool DetectOnce() = 0;
  virtual void Finish() = 0;
  // One tick of the countdown; tests count ticks here instead of sleeping.
  virtual void SleepTick(std::chrono::milliseconds tick);

  std::mutex& DetectionLock() { return m_detectionLock; }

 private:
  // Runs one operation of the derived class; false (with an error event) when it failed.
  template <class Step>
  bool Guarded(Step&& step);

  // Constant after construction.
  const unsigned m_interval;
  const std::chrono::milliseconds m_tick;
  Common::LogReceiver& m_log;

  // Written from several threads, read by the detector's thread each tick.
  std::atomic<unsigned> m_countdown;
  std::atomic<bool> m_enabled{true};
  std::atomic<bool> m_hold{false};

  std::mutex m_startLock;  // serializes Start and Join
  std::mutex m_detectionLock;
};

}  // namespace HVXSync
