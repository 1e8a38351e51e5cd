#include "platform/Heap.h"

#include <malloc.h>

namespace Platform {

void ReleaseFreeHeap() { ::malloc_trim(0); }

}  // namespace Platform
