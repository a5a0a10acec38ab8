// platform/memory/heap_release.h: handing the heap's freed pages back to the system. The
// C library's allocator keeps memory it was given back for reuse, and pages freed in the
// middle of its heap stay resident until it is asked to let them go. Thread-safe; it
// walks the free lists of every arena, which takes milliseconds on a large heap, so
// callers ask rarely (after many objects have gone, never per object).
#pragma once

namespace ondrel::memory {

// Returns the free pages of every heap arena to the system; what is in use stays.
void ReleaseFreeHeapPages();

}  // namespace ondrel::memory
