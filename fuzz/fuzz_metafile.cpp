// fuzz_metafile.cpp: metafile detection and header checks over untrusted bytes, for each of the
// three kinds directly and through a load from memory (which on Linux describes the page from
// the checked file). A check that reads outside the bytes, or a leak of the run-time
// allocator's blocks, is a crash.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "formats/metafile/metafile_parse.h"
#include "vlmcore.h"
#include "vlmrt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    DetectApmBytes(data, size);
    DetectEmfBytes(data, size);
    DetectWmfBytes(data, size);
    for (MetafileKind kind : {MetafileKind::Wmf, MetafileKind::Apm, MetafileKind::Emf}) {
        MetafileInfo info;
        if (ParseMetafile(kind, data, size, &info) < 0) continue;
        // What a sound file says must lie inside it.
        if (uint64_t(info.bodyOffset) + info.bodySize > size) abort();
        if (info.descriptionCount && uint64_t(info.descriptionOffset) + 2ull * info.descriptionCount > size) abort();
        if (kind != MetafileKind::Wmf && (!info.width || !info.height || info.width > INT32_MAX)) abort();
    }
    const int64_t before = MKDebugLiveBlocks();
    IMG_IMAGE image = nullptr;
    if (IMG_ImageCreateEmpty(&image) < 0) abort();
    IMG_ImageLoadFromMemory(image, data, uint32_t(size));
    IMG_ImageDestroy(image);
    if (MKDebugLiveBlocks() != before) abort();  // a leak
    return 0;
}
