// alloc_exports.cpp: the allocator exports, so that a host frees what the library hands it with
// the allocator that made it.
#include "vlmcore.h"
#include "vlmrt.h"

extern "C" IMG_API void* VLM_Alloc(uint32_t size) { return MKallocI(size, 255); }
extern "C" IMG_API void VLM_Free(void* block) { MKfree(block); }
