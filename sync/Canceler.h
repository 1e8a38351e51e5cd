#pragma once
// Cancellation of one mirror's engine. The mirror owns one SimpleCanceler and hands it to its change
// processor and through it to every scanner, detector and executor; each of them polls IsCanceled where it
// may stop, or waits on it where it would otherwise sleep.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "common/Operation.h"

namespace HVXSync {

// What a sleeping worker waits on: any thread rings it, the worker waits for a ring or a deadline. A ring
// while no one waits is kept for the next wait; several rings before it count as one.
class WakeSignal {
 public:
  void Ring();
  // Waits until rung or until `deadline` (none: only a ring ends it); true when rung. Takes the ring.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

 private:
  std::mutex m_mutex;
  std::condition_variable m_rung;
  bool m_ringing = false;  // guarded by m_mutex
};

class ICanceler {
 public:
  virtual bool IsCanceled() const = 0;
  // Rings `signal` when the canceler is set (at once when it is set already), for as long as the signal
  // lives. A canceler that is never set may ignore it.
  virtual void RingOnCancel(const std::shared_ptr<WakeSignal>& signal) const { (void)signal; }
  virtual ~ICanceler() = default;
};

// One flag. Any thread may set, clear, read and wait.
class SimpleCanceler final : public ICanceler {
 public:
  void Cancel();
  void Reset();
  bool IsCanceled() const override;
  // Sleeps for `duration` or until Cancel, whichever comes first; returns IsCanceled. A canceler that is
  // set returns at once.
  bool WaitFor(std::chrono::milliseconds duration) const;
  void RingOnCancel(const std::shared_ptr<WakeSignal>& signal) const override;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  // Guarded by m_mutex.
  bool m_canceled = false;
  mutable std::vector<std::weak_ptr<WakeSignal>> m_signals;
};

// The base of what a mirror's canceler can stop (scanners, detectors). The canceler counts as set only when
// there is one and it is set: a part made without a canceler cannot be stopped.
class Cancelable {
 public:
  explicit Cancelable(std::shared_ptr<const ICanceler> canceler) : m_canceler(std::move(canceler)) {}

  bool IsCanceled() const { return m_canceler != nullptr && m_canceler->IsCanceled(); }
  const std::shared_ptr<const ICanceler>& GetCanceler() const { return m_canceler; }
  // Rings `signal` once the canceler is set; nothing without a canceler.
  void RingOnCancel(const std::shared_ptr<WakeSignal>& signal) const {
    if (m_canceler != nullptr) m_canceler->RingOnCancel(signal);
  }

 protected:
  ~Cancelable() = default;

 private:
  const std::shared_ptr<const ICanceler> m_canceler;
};

// Runs a service call (or any operation) to its end on the calling thread, asking it to abort once the
// canceler is set: waits `wait` for its end, looks at the canceler, pauses `pause`, and again. Raises the
// operation's failure; Common::ExAbort when it ended because of the abort.
void RunCancelable(Common::Operation& operation, const ICanceler& canceler, std::chrono::milliseconds wait,
                   std::chrono::milliseconds pause);

}  // namespace HVXSync
