// memory_mode.h: the two memory modes every benchmark times, on our side and the baseline's
// alike. Warm: a large block a call makes comes from memory the process has touched before, as a
// host that keeps working sees it, so the figure is the computation. Fresh: every large block is
// new from the system, page faults and the system's zeroing included.
#ifndef VLM_BENCH_MEMORY_MODE_H
#define VLM_BENCH_MEMORY_MODE_H

#include <cstdint>
#include <string>

enum class MemoryMode { Warm, Fresh };

// Sets the mode for what follows in the process (the C library's allocator, and the run-time
// library's stores for frame buffers, through MKDebugSystemBlockThreshold).
void UseMemoryMode(MemoryMode mode);

inline const char* MemoryModeName(MemoryMode mode) { return mode == MemoryMode::Warm ? "warm" : "fresh"; }

// Peak resident memory of the process so far, in KiB.
long PeakResidentKiB();

// While it lives, every new page goes to a swap file in a folder of its own under the temporary
// folder, one lock holding at most a window of windowBytes; then the swap rules are back to
// their default and the folder is gone. For checks that an operation on such pages keeps only
// the rows in flight in memory.
class SwapEverything {
public:
    SwapEverything(const char* folderName, uint32_t windowBytes);
    ~SwapEverything();
    SwapEverything(const SwapEverything&) = delete;
    SwapEverything& operator=(const SwapEverything&) = delete;
    bool Ok() const { return m_ok; }

private:
    std::string m_folder;
    bool m_ok = false;
};

#endif
