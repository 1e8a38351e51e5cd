#include "platform/Heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace Platform {

void ReleaseFreeHeap() { ::malloc_trim(0); }

// A fixed threshold also ends glibc's habit of raising it to the size of every large block freed, after
// which blocks of that size come from the heap.
bool KeepLargeBlocksApart(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)) == 1;
}

void DiscardPages(void* begin, void* end) {
  static const std::uintptr_t pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Only pages wholly inside: the first and last may hold the neighbours' bytes or the allocator's.
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + pageSize - 1) & ~(pageSize - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(pageSize - 1);
  if (first >= last) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

bool ShareOneHeap() { return ::mallopt(M_ARENA_MAX, 1) == 1; }

}  // namespace Platform
