#pragma once
// The parts a mirror's change processor is made of when the engine runs for real: the change executor
// (ChangeExecutor.h) behind the processor's executor interface, the local change detector on the local
// folder and the remote change detector on the remote scanner. The sync set makes its mirrors' processors
// with MakeEngineChangeProcessorFactory unless the caller chose other parts.

#include <memory>

#include "sync/ChangeProcessor.h"
#include "sync/MirrorChangeProcessor.h"
#include "sync/MirrorExecutor.h"

namespace HVXSync::Impl2 {

// The change executor made for one processor, as an IMirrorExecutor.
std::unique_ptr<IMirrorExecutor> MakeMirrorExecutor(const MirrorExecutorContext& context);

// The engine's executor and detectors.
ChangeProcessorParts EngineProcessorParts();

// MakeChangeProcessorFactory over EngineProcessorParts.
ChangeProcessorFactory MakeEngineChangeProcessorFactory();

}  // namespace HVXSync::Impl2
