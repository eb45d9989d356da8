// frame_storage.cpp: where new pixels go, memory or a swap file, by a set of swap rules; and
// the swap rules new pages start with.
#include "core/frame_storage.h"

#include "core/guards.h"

namespace {

bool GoesToDisk(const SwapParams& swap, int64_t size) {
    switch (swap.mode) {
        case 1:
            return size >= kSwapDiskFloor;
        case 2:
            return size > kSwapMemoryCeiling;
        default:
            return size > int64_t(swap.threshold);
    }
}

IMG_RESULT CreateOnDisk(const SwapParams& swap, uint32_t width, uint32_t height, uint32_t bpp,
                        uint32_t alignment, DFrameBuffer** out) {
    FrameBufferGuard fb(new DMappedFrameBuffer());
    if (!fb.get()) return IMG_E_OUT_OF_MEMORY;
    DStringW name;
    IMG_RESULT r = MakeTempFileName(swap.folder.c_str(), "vlm", name);
    if (r < 0) return r;
    auto* mapped = static_cast<DMappedFrameBuffer*>(fb.get());
    r = mapped->Init(name.c_str(), swap.window);
    if (r >= 0) r = mapped->InitStore(width, height, bpp, alignment);
    if (r < 0) {
        // Whether or not the buffer had taken the file over, no empty swap file stays behind.
        delete fb.release();
        (void)DeleteFileByName(name.c_str());  // the failure to report is r; removal is a courtesy
        return r;
    }
    *out = fb.release();
    return 0;
}

// Pixel bytes as the swap rules count them: whole bytes per row, without the alignment.
// Negative when the size does not fit in 63 bits.
int64_t PixelBytes(uint32_t width, uint32_t height, uint32_t bpp) {
    uint64_t bits, rowBytes, size;
    if (!MKMulSize(bpp, width, &bits)) return -1;
    rowBytes = (bits + 7) / 8;
    if (!MKMulSize(rowBytes, height, &size) || size > uint64_t(INT64_MAX)) return -1;
    return int64_t(size);
}

// Made on first use, which is the library object's start-up, so that it outlives the library
// object.
SwapParams& Defaults() {
    static SwapParams defaults;
    return defaults;
}

}  // namespace

const SwapParams& DefaultSwapParams() { return Defaults(); }

void SetDefaultSwapParams(SwapParams& settings) {
    SwapParams& defaults = Defaults();
    defaults.folder.Swap(settings.folder);
    defaults.window = settings.window;
    defaults.threshold = settings.threshold;
    defaults.mode = settings.mode;
}

IMG_RESULT CreateFrameBuffer(const SwapParams& swap, uint32_t width, uint32_t height,
                             uint32_t bitsPerPixel, uint32_t alignment, DFrameBuffer** out,
                             NewPixels pixels) {
    *out = nullptr;
    int64_t size = PixelBytes(width, height, bitsPerPixel);
    if (size == 0) return IMG_E_UNAVAILABLE;
    if (size < 0) return IMG_E_OUT_OF_MEMORY;
    if (!GoesToDisk(swap, size)) {
        auto* memory = new DMemFrameBuffer();
        FrameBufferGuard fb(memory);
        if (!memory) return IMG_E_OUT_OF_MEMORY;
        if (pixels == NewPixels::Overwritten) memory->SkipClearing();
        if (memory->InitStore(width, height, bitsPerPixel, alignment) >= 0) {
            *out = fb.release();
            return 0;
        }
        // Memory would not take the pixels: they go to disk instead.
    }
    return CreateOnDisk(swap, width, height, bitsPerPixel, alignment, out);
}
