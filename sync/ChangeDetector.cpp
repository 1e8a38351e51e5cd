#include "sync/ChangeDetector.h"

#include <thread>

#include "common/Exception.h"
#include "ipc/messages/LogEvent.h"

namespace HVXSync {
namespace {

// "Common runtime error": what a failure that no detector step handled is logged as.
constexpr int kUnhandledFailureEvent = 75;

}  // namespace

ChangeDetector::ChangeDetector(std::shared_ptr<const ICanceler> canceler, unsigned interval,
                               std::chrono::milliseconds tick, Common::LogReceiver& log)
    : Cancelable(std::move(canceler)), m_interval(interval), m_tick(tick), m_log(log), m_countdown(interval) {}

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
  m_countdown = m_interval;
  m_hold = !on;
}

void ChangeDetector::Hold() {
  m_countdown = m_interval;
  m_hold = true;
}

void ChangeDetector::Resume() {
  m_countdown = m_interval;
  m_hold = false;
}

std::chrono::seconds ChangeDetector::GetCountdown() const { return std::chrono::seconds(m_countdown.load() / 1000); }

bool ChangeDetector::Wait() {
  m_countdown = m_interval;
  if (IsCanceled()) return false;
  const auto tick = static_cast<unsigned>(m_tick.count());
  while (m_countdown.load() > tick) {
    if (IsCanceled()) return false;
    SleepTick(m_tick);
    if (m_hold) {
      m_countdown = m_interval;
    } else {
      // Never below the tick: a Hold or Resume between the test and here only sets the whole interval.
      m_countdown -= tick;
    }
  }
  return true;
}

void ChangeDetector::SleepTick(std::chrono::milliseconds tick) { std::this_thread::sleep_for(tick); }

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
      if (!m_enabled) continue;
      go_on = Guarded([&] { go_on = DetectOnce(); }) && go_on;
    }
  }
  Guarded([this] { Finish(); });
}

}  // namespace HVXSync
