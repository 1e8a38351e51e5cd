#pragma once
// Symbolic links below a mirror's folder. The engine never synchronizes a link (the local scan skips them),
// and it never acts through one either: a file written, moved or deleted through a link below the folder
// would land in, or vanish from, a folder outside the mirror, which the user never gave to the engine.
//
// Before the executor carries out a change on the local side, it looks at each component of the change's
// paths without following links. A link that stands where the service's item is to go (or above it) is set
// aside under a conflict name, as a file that blocks a folder is, so the service's item takes its own
// name and the link stays as it is, told of once. A deletion whose item is a link or lies beyond one
// deletes nothing: the service's item is gone, and what the link shows was never the mirror's.
//
// Threads: the executor's worker, under its queue lock.

#include <string>

#include "ipc/messages/LogEvent.h"
#include "sync/ChangePriorityList.h"
#include "sync/OperationHost.h"

namespace HVXSync {

// The relative path ("/a/b") of the first component of `relativePath` ("/a/b/c.txt") below the folder
// `root` that is a symbolic link; empty when none is. The root itself is not looked at, nor anything below
// the first missing component.
std::wstring FirstLinkBelow(const std::wstring& root, const std::wstring& relativePath);

namespace Impl2 {

// Looks at a local-side change's paths before it runs. Sets aside a link in the way of a creation, a
// download or a rename (`tell` gets the warning), and finishes a deletion through a link with a warning as
// its result. True when the change is decided (finished, or failed to be tried again); false when it may
// run.
bool KeepOffLinks(IOperationHost& host, ChangeData& change,
                  const std::function<void(const CHVXReqLogEvent::Event&)>& tell);

// A file that stands where a folder above a local-side creation or download belongs (the service made a
// folder of that name, or one was turned into a file here while the service's item in it changed) moves
// aside under a conflict name, and the change runs. True when the change is decided (failed: the file
// cannot move). KeepOffLinks does this as its last step.
bool SetAsideFilesAbove(IOperationHost& host, ChangeData& change);

}  // namespace Impl2
}  // namespace HVXSync
