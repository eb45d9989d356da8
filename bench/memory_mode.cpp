// memory_mode.cpp: the allocator settings behind the warm and fresh memory modes.
#include "memory_mode.h"

#include <malloc.h>
#include <stdint.h>

#include "vlmrt.h"

void UseMemoryMode(MemoryMode mode) {
    if (mode == MemoryMode::Warm) {
        // Every block from the heap, and nothing freed given back: a block the size of a page
        // lands where an earlier one was.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        // The library's own large stores from the heap too, instead of straight from the system.
        MKDebugSystemBlockThreshold(SIZE_MAX);
    } else {
        // Blocks of 1 MiB and more are mapped on request and unmapped when freed.
        mallopt(M_MMAP_MAX, 1 << 16);
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 20);
        malloc_trim(0);
        MKDebugSystemBlockThreshold(0);  // the library's default
    }
}
