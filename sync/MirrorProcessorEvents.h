#pragma once
// The events the mirror's change processor logs, by their numbers.

#include "ipc/messages/LogEvent.h"

namespace HVXSync::Impl2::ProcessorEvents {

using Event = CHVXReqLogEvent::Event;

// Events of the processor.
enum : int {
  kTraceEvent = 1,
  kPreparationStarted = 36,
  kPreparationFinished = 37,
  kLocalSourceStarting = 40,
  kLocalSourcePrepared = 41,
  kRemoteSourceStarting = 42,
  kSourcesPrepared = 43,
  kFirstChangeQueued = 44,
  kPassQueuedChanges = 45,
  kWorkFolderFailed = 52,
  kSourceFailed = 59,
  kRecordingFailed = 75,
};

inline Event Information(int code) { return Event(code, Event::Information); }

}  // namespace HVXSync::Impl2::ProcessorEvents
