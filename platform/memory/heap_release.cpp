// platform/memory/heap_release.cpp: the allocator call behind ReleaseFreeHeapPages.
#include "platform/memory/heap_release.h"

#include <malloc.h>

namespace ondrel::memory {

void ReleaseFreeHeapPages() {
  // No padding kept at the top: the point is to give back all that is free now.
  (void)malloc_trim(0);
}

}  // namespace ondrel::memory
