#pragma once
// Process-wide signal settings that libraries need.

namespace Platform {

// A write to a connection whose peer has gone fails with an error instead of ending the process
// (SIGPIPE is ignored, unless the program installed a handler of its own). Idempotent; any thread.
void IgnoreBrokenPipeSignal();

}  // namespace Platform
