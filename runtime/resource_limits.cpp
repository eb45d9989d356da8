// resource_limits.cpp: the process's limits on what one page described by file data may cost,
// and the allowance check that the load pipeline and every format module make with them.
#include <atomic>

#include "vlmplugin.h"

namespace {

// Defaults that no ordinary file reaches: a gigapixel (32768 x 32768), a 4 GiB frame buffer (a
// BMP file cannot hold more pixel data), and run-length data making at most 1024 bytes of page
// per byte. A run makes at most 255 pixels from 2 bytes; only long chains of delta codes (a
// skip of 255 x 255 pixels in 4 bytes) come near the old 16384, and files made of them are
// bombs, not pictures.
constexpr uint64_t kDefaultPixels = 1ull << 30;
constexpr uint64_t kDefaultBytes = 1ull << 32;
constexpr uint32_t kDefaultExpansion = 1024;

// Plain pixel data makes about as many page bytes as it has (a 4-bit row twice as many, a
// 16-bit one 1.5 times); the margin lets cut files load, never a page of gigabytes from a few
// bytes. Up to a mebibyte of page is always allowed, so small cut files load whatever they hold.
constexpr uint64_t kPlainExpansion = 64;
constexpr uint64_t kAlwaysAllowed = 1ull << 20;

// Each field is read on its own by loads on other threads: a change made while a file loads
// applies to that file's later checks.
std::atomic<uint64_t> g_pixels{kDefaultPixels};
std::atomic<uint64_t> g_bytes{kDefaultBytes};
std::atomic<uint32_t> g_expansion{kDefaultExpansion};

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
    uint64_t p;
    return MKMulSize(a, b, &p) ? p : UINT64_MAX;
}

}  // namespace

IMG_RESULT VlmGetResourceLimits(IMG_RESOURCE_LIMITS* limits) {
    if (!limits || limits->size != sizeof(IMG_RESOURCE_LIMITS)) return IMG_E_INVALID_ARG;
    limits->maxExpansion = g_expansion.load(std::memory_order_relaxed);
    limits->maxPagePixels = g_pixels.load(std::memory_order_relaxed);
    limits->maxFrameBufferBytes = g_bytes.load(std::memory_order_relaxed);
    return 0;
}

IMG_RESULT VlmSetResourceLimits(const IMG_RESOURCE_LIMITS* limits) {
    if (!limits || limits->size != sizeof(IMG_RESOURCE_LIMITS)) return IMG_E_INVALID_ARG;
    // A limit of 0 would refuse every file; a host that wants none says so with the maximum.
    if (!limits->maxExpansion || !limits->maxPagePixels || !limits->maxFrameBufferBytes) return IMG_E_INVALID_ARG;
    g_expansion.store(limits->maxExpansion, std::memory_order_relaxed);
    g_pixels.store(limits->maxPagePixels, std::memory_order_relaxed);
    g_bytes.store(limits->maxFrameBufferBytes, std::memory_order_relaxed);
    return 0;
}

IMG_RESULT VlmCheckPageAllowance(uint32_t width, uint32_t height, uint32_t bitsPerPixel, int64_t dataBytes,
                                 uint32_t dataKind) {
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels > g_pixels.load(std::memory_order_relaxed)) return IMG_E_RESOURCE_LIMITS;
    // Rows padded to 4 bytes, as the frame buffers of decoded pages are made.
    const uint64_t rowBytes = (uint64_t(width) * bitsPerPixel + 31) / 32 * 4;
    const uint64_t pageBytes = SaturatingProduct(rowBytes, height);
    if (pageBytes > g_bytes.load(std::memory_order_relaxed)) return IMG_E_RESOURCE_LIMITS;
    if (dataBytes < 0 || pageBytes <= kAlwaysAllowed) return 0;
    uint64_t factor = g_expansion.load(std::memory_order_relaxed);
    if (dataKind != VLM_DATA_COMPRESSED && factor > kPlainExpansion) factor = kPlainExpansion;
    if (pageBytes > SaturatingProduct(uint64_t(dataBytes), factor)) return IMG_E_RESOURCE_LIMITS;
    return 0;
}
