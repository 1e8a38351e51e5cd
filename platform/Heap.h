#pragma once
// The process heap: memory freed by the program that the allocator still keeps (what HeapCompact gives back
// on Windows).

namespace Platform {

// Hands the free pages of every heap of the process back to the system, so a burst of short-lived data
// (a first scan's lists) does not stay in its resident memory. It walks the free heap: call it after such a
// burst, not on every small release.
void ReleaseFreeHeap();

}  // namespace Platform
