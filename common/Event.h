#pragma once
// An event object whose wait lets the waiting thread's queued calls and I/O completions run: the wait of
// threads that begin overlapped I/O (common/AsyncIo.h).

#include <memory>

#include "platform/Apc.h"

namespace Common {

class Event {
 public:
  // A manual-reset event unless autoReset. Throws std::runtime_error "[CreateEvent() failed]" when the
  // system has no descriptors left.
  Event(bool autoReset, bool initiallySignalled);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Any thread; they cannot fail on this platform.
  void Set();
  void Reset();
  // Waits without a time limit until the event is signalled; queued calls and completions of the calling
  // thread run meanwhile. Throws std::runtime_error "[WaitForSingleObjectEx() failed]" when the wait fails.
  void Wait();

 private:
  const std::unique_ptr<Platform::Event> m_event;
};

}  // namespace Common
