#pragma once
// Thread priority, in place of SetThreadPriority (THREAD_PRIORITY_HIGHEST).

namespace Platform {

// Asks the system to schedule the calling thread ahead of normal threads (its nice value lowered by 2).
// Needs a privilege or a nice limit that allows it; returns false, changing nothing, when refused.
bool RaiseCurrentThreadPriority();

}  // namespace Platform
