// memory_mode.cpp: the allocator settings behind the warm and fresh memory modes, and the
// resident-memory checks of pages held in swap files.
#include "memory_mode.h"

#include <malloc.h>
#include <sys/resource.h>
#include <stdint.h>

#include <filesystem>

#include "vlmcore.h"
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

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

SwapEverything::SwapEverything(const char* folderName, uint32_t windowBytes) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / folderName;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    m_folder = folder.string();
    m_ok = !error && IMG_SetDefaultSwapParamsA((m_folder + "/").c_str(), windowBytes, 0, 1) >= 0;
}

SwapEverything::~SwapEverything() {
    (void)IMG_SetDefaultSwapParamsA(nullptr, 0, 0, 0);  // back to the default rules
    std::error_code error;
    std::filesystem::remove_all(m_folder, error);
}
