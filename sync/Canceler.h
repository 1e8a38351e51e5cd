#pragma once
// Cancellation of one mirror's engine. The mirror owns one SimpleCanceler and hands it to its change
// processor and through it to every scanner, detector and executor; each of them polls IsCanceled where it
// may stop, or waits on it where it would otherwise sleep.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/Operation.h"

namespace HVXSync {

class ICanceler {
 public:
  virtual bool IsCanceled() const = 0;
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

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  // Guarded by m_mutex.
  bool m_canceled = false;
};

// The base of what a mirror's canceler can stop (scanners, detectors). The canceler counts as set only when
// there is one and it is set: a part made without a canceler cannot be stopped.
class Cancelable {
 public:
  explicit Cancelable(std::shared_ptr<const ICanceler> canceler) : m_canceler(std::move(canceler)) {}

  bool IsCanceled() const { return m_canceler != nullptr && m_canceler->IsCanceled(); }
  const std::shared_ptr<const ICanceler>& GetCanceler() const { return m_canceler; }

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
