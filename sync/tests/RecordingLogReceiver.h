#pragma once
// A log receiver for tests: keeps every event it hears.

#include <mutex>
#include <vector>

#include "sync/LogReceiver.h"

namespace HVXSync::Testing {

class RecordingLogReceiver final : public Common::LogReceiver {
 public:
  void Receive(const CHVXReqLogEvent::Event& event) override {
    const std::lock_guard lock(m_mutex);
    m_events.push_back(event);
  }
  std::vector<CHVXReqLogEvent::Event> Events() const {
    const std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<CHVXReqLogEvent::Event> m_events;
};

}  // namespace HVXSync::Testing
