#pragma once
// The tries of a mirror's preparation that failed in a row: how long the next one waits (the engine's
// retry pauses, from the first pause doubling up to the limit) and whether a failure's cause is news to
// tell, so that a cause is told once however often it comes back: a failure is told when it is the first
// of a run, or when its cause differs from the one told last.
//
// Not synchronized: the preparation's own thread uses it, one try at a time.

#include <chrono>
#include <exception>
#include <string>

#include "sync/RetrySchedule.h"

namespace HVXSync {

class PreparationRetry {
 public:
  explicit PreparationRetry(RetryPolicy policy) : m_policy(policy) {}

  // A try failed with `cause`: true when the cause is to be told.
  bool Failed(const std::exception& cause);
  // The pause before the next try, after the failures so far.
  std::chrono::milliseconds Pause() const { return m_policy.PauseAfter(m_failures); }
  // A try succeeded: the next failure is told again, and its pause is the first one.
  void Succeeded();

  // What tells one cause from another: the kind of each failure down the chain of causes, its text and,
  // for a system's failure, its error numbers.
  static std::string CauseOf(const std::exception& failure);

 private:
  const RetryPolicy m_policy;
  int m_failures = 0;
  std::string m_told;  // the cause told last in this run of failures
};

}  // namespace HVXSync
