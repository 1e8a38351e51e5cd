#pragma once
// Where the parts of one mirror's engine send their log events. The mirror receives them, keeps its
// state and error paths from them and passes them on to the manager's log.

#include "ipc/messages/LogEvent.h"

namespace Common {

class LogReceiver {
 public:
  virtual void Receive(const CHVXReqLogEvent::Event& event) = 0;

 protected:
  ~LogReceiver() = default;  // never deleted through this interface
};

}  // namespace Common
