#pragma once
// The process heap: memory freed by the program that the allocator still keeps (what HeapCompact gives back
// on Windows).

#include <cstddef>

namespace Platform {

// Hands the free pages of every heap of the process back to the system, so a burst of short-lived data
// (a first scan's lists) does not stay in its resident memory. It walks the free heap: call it after such a
// burst, not on every small release.
void ReleaseFreeHeap();

// Blocks of `bytes` and more are kept out of the heap from now on (what the low-fragmentation heap gives on
// Windows): each is mapped on its own and goes back to the system when freed, so large short-lived buffers
// (a first scan's lists) do not leave the heap's long-lived blocks spread over pages the process cannot
// give back. For the whole process; false when the allocator refuses it.
bool KeepLargeBlocksApart(std::size_t bytes);

// Every thread takes its blocks from one heap from now on, where glibc gives busy threads heaps of their
// own. A thread's own heap keeps the free room at its end resident, which ReleaseFreeHeap cannot hand back:
// a listing made on one thread and dropped on another (a first scan's) would stay with the process. In one
// heap that room is reused by every thread and goes back with ReleaseFreeHeap. Call it before the program
// starts its threads (a thread that already has a heap keeps it). False when the allocator refuses it.
bool ShareOneHeap();

// Hands the whole pages between `begin` and `end` back to the system while the block that holds them stays
// the program's (what DiscardVirtualMemory does on Windows): the room a list no longer uses behind its last
// element, given back as the list shrinks without moving what is left. What those pages held reads as zeros
// afterwards, so only room that holds nothing the program will read may be given.
void DiscardPages(void* begin, void* end);

// What the programs that run the sync engine keep apart: a large mirror's scan lists and listings are
// blocks of megabytes.
constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;

}  // namespace Platform
