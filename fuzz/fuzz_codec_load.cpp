// fuzz_codec_load.cpp: untrusted bytes loaded from memory by one codec plug-in (VLM_FUZZ_MAGIC:
// the signature that keeps every input with that plug-in), at once and page by page, then every
// pixel read. Any leak of the run-time allocator's blocks is a crash; so is a fatal error of a
// codec library that escapes its plug-in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vlmcore.h"
#include "vlmrt.h"

namespace {

const uint8_t kMagic[] = {VLM_FUZZ_MAGIC};

void Touch(IMG_IMAGE image) {
    uint32_t count = 0;
    IMG_ImageGetPagesCount(image, &count);
    for (uint32_t i = 0; i < count; ++i) {
        IMG_PAGE page = nullptr;
        if (IMG_ImageGetPage(image, int32_t(i), &page) < 0) continue;
        IMG_PageDecode(page);
        uint32_t w = 0, h = 0, colour;
        IMG_PageGetSize(page, &w, &h);
        for (uint32_t y = 0; y < h && y < 64; ++y)
            for (uint32_t x = 0; x < w && x < 64; ++x) IMG_PageGetPixel(page, x, y, &colour);
    }
}

}  // namespace

// Low limits, as for the BMP target: small pages keep each input's time in the parsers.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    IMG_RESOURCE_LIMITS limits{sizeof limits, 64, 1u << 16, 1u << 18};
    if (IMG_SetResourceLimits(&limits) < 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> input(data, data + size);
    if (input.size() < sizeof kMagic) input.resize(sizeof kMagic);
    std::memcpy(input.data(), kMagic, sizeof kMagic);
    int64_t before = MKDebugLiveBlocks();
    for (uint32_t deferred = 0; deferred < 2; ++deferred) {
        IMG_IMAGE image = nullptr;
        if (IMG_ImageCreateEmpty(&image) < 0) abort();
        if (!deferred) {
            IMG_ImageLoadFromMemory(image, input.data(), uint32_t(input.size()));
        } else {
            auto* stream = new DFixedMemoryBlock();
            if (stream->Create(input.data(), input.size(), DSIO_ACCESS_READ) < 0) {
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
