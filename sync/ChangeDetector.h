#pragma once
// The base of the change processor and of the local and remote change detectors: one worker thread that
// runs a detection step once per interval until the mirror's canceler is set.
//
// Between two steps the thread sleeps until the step comes due, with one timer for the whole interval; the
// canceler, Hold, Resume, SetEnabled and Wake wake it. The countdown can be held (the step does not come
// due until Resume, which starts the whole interval again), restarted, and the steps switched off without
// ending the thread (SetEnabled(false), which also holds). Wake makes the step due at once; a step may ask
// to sleep until woken instead of the next interval (SleepUntilWoken), when nothing can change without
// someone waking it.
//
// The derived class supplies Prepare (once, first), DetectOnce (each step; false ends the thread) and
// Finish (once, last), and takes DetectionLock() inside DetectOnce where others must not interleave. A
// failure escaping any of them is logged as an error event and ends the thread after Finish; it never ends
// the process. The derived class must Join in its own destructor: the thread calls its operations.
//
// Threads: Start and Join on the owner's threads (serialized); SetEnabled, Hold, Resume, Wake and
// GetCountdown from any thread (they only write or read the countdown's state, under its lock).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "common/Threadable.h"
#include "platform/ThreadRules.h"
#include "sync/Canceler.h"
#include "sync/LogReceiver.h"

namespace HVXSync {

class ChangeDetector : public Cancelable, public Common::Threadable {
 public:
  // `interval` in ms; `log` hears of a failure that ends the thread.
  ChangeDetector(std::shared_ptr<const ICanceler> canceler, unsigned interval, Common::LogReceiver& log);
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
  // Makes the next step due at once (once the countdown is no longer held).
  void Wake();
  // The time left until the next step, in whole seconds: the whole interval while held, or while the
  // detector sleeps until woken.
  std::chrono::seconds GetCountdown() const;

  // Runs one detection step on the calling thread, beside the thread's own (a scan request). False when
  // the detector has nothing more to do. A detector may do more for a request than for its own step.
  virtual bool DetectNow() { return DetectOnce(); }
  // Gives the list the items below the folder at `path` (relative to the detector's root, without a leading
  // separator) that it holds nowhere, and the files it holds read again, as a request. Nothing for a
  // detector that watches no tree.
  virtual void ReadAgainBelow(const std::wstring& /*path*/) {}

  // Sleeps until the step is due: the interval has passed (counted again from each Resume, and not while
  // held) or Wake was called. False when the canceler is set, true when the step is due.
  bool Wait();

 protected:
  void Run() override;
  virtual void Prepare() = 0;
  virtual bool DetectOnce() = 0;
  virtual void Finish() = 0;
  // The next Wait lasts until Wake (or the canceler), not the interval. From the detector's own thread.
  void SleepUntilWoken();

  // Held by a pass; the detectors' pass-only methods check it (debug builds).
  Platform::CheckedMutex<>& DetectionLock() { return m_detectionLock; }

 private:
  // Runs one operation of the derived class; false (with an error event) when it failed.
  template <class Step>
  bool Guarded(Step&& step);

  using Clock = std::chrono::steady_clock;

  // Constant after construction.
  const std::chrono::milliseconds m_interval;
  Common::LogReceiver& m_log;
  const std::shared_ptr<WakeSignal> m_wake = std::make_shared<WakeSignal>();

  std::atomic<bool> m_enabled{true};
  mutable std::mutex m_countdownLock;
  // Guarded by m_countdownLock. The deadline is the next step's while the thread waits; max: until woken.
  Clock::time_point m_deadline = Clock::time_point::max();
  bool m_waiting = false;
  bool m_hold = false;
  bool m_woken = false;
  bool m_untilWoken = false;  // for the next Wait

  std::mutex m_startLock;  // serializes Start and Join
  Platform::CheckedMutex<> m_detectionLock;
};

}  // namespace HVXSync
