/*
 * Wraps a platform event so that its creation and wait failures surface as std::runtime_error, and
 * keeps a waiting thread open to queued calls.
 */
#include "common/Event.h"

#include <stdexcept>
#include <system_error>

namespace Common {
namespace {

std::unique_ptr<Platform::Event> CreatePlatformEvent(bool autoReset, bool initiallySignalled) {
  try {
    return std::make_unique<Platform::Event>(autoReset, initiallySignalled);
  } catch (const std::system_error&) {
    throw std::runtime_error("[CreateEvent() failed]");
  }
}

}  // namespace

Event::Event(bool autoReset, bool initiallySignalled) : m_event(CreatePlatformEvent(autoReset, initiallySignalled)) {}

void Event::Set() { m_event->Set(); }

void Event::Reset() { m_event->Reset(); }

void Event::Wait() {
  for (;;) {
    const DWORD result = m_event->Wait(Platform::kInfinite, true);
    if (result == Platform::kWaitObject0) {
      return;
    }
    // The alertable wait also returns after running a queued call or completion, with the event
    // still unsignalled, so wait again.
    if (result != Platform::kWaitIoCompletion) {
      throw std::runtime_error("[WaitForSingleObjectEx() failed]");
    }
  }
}

}  // namespace Common
