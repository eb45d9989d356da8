// memory_mode.h: the two memory modes every benchmark times, on our side and the baseline's
// alike. Warm: a large block a call makes comes from memory the process has touched before, as a
// host that keeps working sees it, so the figure is the computation. Fresh: every large block is
// new from the system, page faults and the system's zeroing included.
#ifndef VLM_BENCH_MEMORY_MODE_H
#define VLM_BENCH_MEMORY_MODE_H

enum class MemoryMode { Warm, Fresh };

// Sets the mode for what follows in the process (the C library's allocator, and the run-time
// library's stores for frame buffers, through MKDebugSystemBlockThreshold).
void UseMemoryMode(MemoryMode mode);

inline const char* MemoryModeName(MemoryMode mode) { return mode == MemoryMode::Warm ? "warm" : "fresh"; }

#endif
