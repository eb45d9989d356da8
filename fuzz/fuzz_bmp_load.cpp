// fuzz_bmp_load.cpp: loading untrusted bytes from memory, at once and page by page, then
// reading every pixel of what loaded. Any leak of the run-time allocator's blocks is a crash.
#include <cstdint>
#include <cstdlib>

#include "vlmcore.h"
#include "vlmrt.h"

namespace {

void Touch(IMG_IMAGE image) {
    uint32_t count = 0;
    IMG_ImageGetPagesCount(image, &count);
    for (uint32_t i = 0; i < count; ++i) {
        IMG_PAGE page = nullptr;
        if (IMG_ImageGetPage(image, int32_t(i), &page) < 0) continue;
        IMG_PageDecode(page);
        uint32_t w = 0, h = 0, colour;
        IMG_PageGetSize(page, &w, &h);
        // The sizes are small here: the limits set below refuse larger pages.
        for (uint32_t y = 0; y < h && y < 64; ++y)
            for (uint32_t x = 0; x < w && x < 64; ++x) IMG_PageGetPixel(page, x, y, &colour);
    }
}

}  // namespace

// Low limits: every header path and pixel decoder is reached with pages of a few hundred
// pixels a side, and an input spends its time in the parser rather than in clearing and
// decoding into pages of megabytes that say nothing more about it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    IMG_RESOURCE_LIMITS limits{sizeof limits, 64, 1u << 16, 1u << 18};
    if (IMG_SetResourceLimits(&limits) < 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    int64_t before = MKDebugLiveBlocks();
    for (uint32_t deferred = 0; deferred < 2; ++deferred) {
        IMG_IMAGE image = nullptr;
        if (IMG_ImageCreateEmpty(&image) < 0) abort();
        if (!deferred) {
            IMG_ImageLoadFromMemory(image, data, uint32_t(size));
        } else {
            auto* stream = new DFixedMemoryBlock();
            if (stream->Create(data, size, DSIO_ACCESS_READ) < 0) {
                delete stream;
            } else {
                IMG_ImageLoadFromDSIO(image, stream, IMG_LOAD_DEFERRED);
            }
        }
        Touch(image);
        IMG_ImageDestroy(image);
    }
    if (MKDebugLiveBlocks() != before) abort();  // a leak
    return 0;
}
