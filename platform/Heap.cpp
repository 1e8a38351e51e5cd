#include "platform/Heap.h"

#include <malloc.h>

#include <limits>

namespace Platform {

void ReleaseFreeHeap() { ::malloc_trim(0); }

// A fixed threshold also ends glibc's habit of raising it to the size of every large block freed, after
// which blocks of that size come from the heap.
bool KeepLargeBlocksApart(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)) == 1;
}

bool ShareOneHeap() { return ::mallopt(M_ARENA_MAX, 1) == 1; }

}  // namespace Platform
