#pragma once
// The parts a mirror's change processor is made of when the engine runs for real: the change executor
// (ChangeExecutor.h) behind the processor's executor interface, the local change detector on the local
// folder and the remote change detector on the remote scanner. The sync set makes its mirrors' processors
// with MakeEngineChangeProcessorFactory unless the caller chose other parts.

#include <memory>

#include "sync/ChangeProcessor.h"
#include "sync/LocalChangeDetector.h"
#include "sync/MirrorChangeProcessor.h"
#include "sync/MirrorExecutor.h"

namespace HVXSync::Impl2 {

// The change executor made for one processor, as an IMirrorExecutor.
std::unique_ptr<IMirrorExecutor> MakeMirrorExecutor(const MirrorExecutorContext& context);

// What the engine's local change detector runs with: the mirror's warnings of names left out, shared with its
// scans and results, its watcher's retry interval, and its work folder left out.
LocalChangeDetectorOptions EngineLocalDetectorOptions(const LocalDetectorContext& context);

// The engine's executor and detectors.
ChangeProcessorParts EngineProcessorParts();

// MakeChangeProcessorFactory over EngineProcessorParts.
ChangeProcessorFactory MakeEngineChangeProcessorFactory();

}  // namespace HVXSync::Impl2
