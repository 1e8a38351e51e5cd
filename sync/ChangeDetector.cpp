/*
 * Drives a detection step on a worker thread, paced by a countdown that other threads may change.
 * Run calls Prepare, then alternates Wait and DetectOnce until a step declines to go on, one fails
 * or the canceler is set, and ends with Finish. Calls that change a running countdown write its
 * state under m_countdownLock, then ring m_wake so that Wait reads it afresh.
 */
#include "sync/ChangeDetector.h"

#include "common/Exception.h"
#include "ipc/messages/LogEvent.h"

namespace HVXSync {
namespace {

// "Common runtime error": what a failure that no detector step handled is logged as.
constexpr int kUnhandledFailureEvent = 75;

}  // namespace

ChangeDetector::ChangeDetector(std::shared_ptr<const ICanceler> canceler, unsigned interval, Common::LogReceiver& log)
    : Cancelable(std::move(canceler)), m_interval(interval), m_log(log) {
  RingOnCancel(m_wake);
}

ChangeDetector::~ChangeDetector() { Join(); }

void ChangeDetector::Start() {
  const std::lock_guard lock(m_startLock);
  Threadable::Start("hvx-detector");
}

void ChangeDetector::Join() {
  const std::lock_guard lock(m_startLock);
  JoinThread();
}

void ChangeDetector::SetEnabled(bool on) {
  m_enabled.exchange(on);
  {
    const std::lock_guard lock(m_countdownLock);
    m_deadline = Clock::now() + m_interval;
    m_hold = !on;
    m_woken = false;
  }
  m_wake->Ring();
}

void ChangeDetector::Hold() {
  {
    const std::lock_guard lock(m_countdownLock);
    m_hold = true;
  }
  m_wake->Ring();
}

void ChangeDetector::Resume() {
  {
    const std::lock_guard lock(m_countdownLock);
    // Also replaces the open deadline of a sleep until woken, which thereby becomes an ordinary
    // interval countdown.
    m_deadline = Clock::now() + m_interval;
    m_hold = false;
    m_woken = false;
  }
  m_wake->Ring();
}

void ChangeDetector::Wake() {
  {
    const std::lock_guard lock(m_countdownLock);
    m_woken = true;
  }
  m_wake->Ring();
}

void ChangeDetector::SleepUntilWoken() {
  const std::lock_guard lock(m_countdownLock);
  m_untilWoken = true;
}

std::chrono::seconds ChangeDetector::GetCountdown() const {
  const std::lock_guard lock(m_countdownLock);
  if (!m_waiting || m_hold || m_deadline == Clock::time_point::max()) {
    return std::chrono::duration_cast<std::chrono::seconds>(m_interval);
  }
  const auto left = m_deadline - Clock::now();
  // An overdue step counts as zero, and part seconds are cut off: 1999 ms left gives 1.
  return std::chrono::duration_cast<std::chrono::seconds>(std::max<Clock::duration>(left, Clock::duration::zero()));
}

bool ChangeDetector::Wait() {
  {
    const std::lock_guard lock(m_countdownLock);
    m_deadline = m_untilWoken ? Clock::time_point::max() : Clock::now() + m_interval;
    m_untilWoken = false;
    m_waiting = true;
  }
  for (;;) {
    if (IsCanceled()) break;
    Clock::time_point until;
    {
      const std::lock_guard lock(m_countdownLock);
      // A Wake that came during the last step counts: what it announced may have come after the step looked.
      const bool due = !m_hold && (m_woken || Clock::now() >= m_deadline);
      if (due) {
        m_woken = false;
        m_waiting = false;
        return true;
      }
      until = m_hold ? Clock::time_point::max() : m_deadline;
    }
    // Sleeps without the countdown lock, so others can change the state; a ring landing just
    // before this call is kept and ends the wait at once.
    m_wake->WaitUntil(until);
  }
  const std::lock_guard lock(m_countdownLock);
  m_waiting = false;
  return false;
}

template <class Step>
bool ChangeDetector::Guarded(Step&& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    m_log.Receive(CHVXReqLogEvent::Event(kUnhandledFailureEvent,
                                         std::shared_ptr<const Common::Exception>(Common::CloneException(e))));
  } catch (...) {
    m_log.Receive(CHVXReqLogEvent::Event(kUnhandledFailureEvent, CHVXReqLogEvent::Event::Error));
  }
  return false;
}

void ChangeDetector::Run() {
  if (Guarded([this] { Prepare(); })) {
    bool go_on = true;
    while (go_on && Wait()) {
      // Drops a step that came due just before SetEnabled(false); the thread lives on and waits
      // again.
      if (!m_enabled) continue;
      // The right-hand go_on is read after Guarded returns, so it holds DetectOnce's answer. A
      // step that throws leaves it true, but Guarded's false still ends the loop.
      go_on = Guarded([&] { go_on = DetectOnce(); }) && go_on;
    }
  }
  // Runs even when Prepare failed, so Finish must cope with a partly prepared detector.
  Guarded([this] { Finish(); });
}

}  // namespace HVXSync
