// test_util.h: small helpers shared by the test suites of the library.
#ifndef VLM_TESTS_COMMON_TEST_UTIL_H
#define VLM_TESTS_COMMON_TEST_UTIL_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "vlmcore.h"
#include "vlmrt.h"

#ifdef _WIN32
#  define WTEXT(s) L##s
#else
#  define WTEXT(s) u##s
#endif

// A path as the library's wide text.
inline std::basic_string<IMG_WCHAR> Wide(const std::filesystem::path& p) {
#ifdef _WIN32
    return p.wstring();
#else
    std::u16string s = p.u16string();
    return std::basic_string<IMG_WCHAR>(s.begin(), s.end());
#endif
}

// A page that is destroyed when the test leaves its scope.
struct PageHolder {
    IMG_PAGE page = nullptr;
    PageHolder() = default;
    PageHolder(uint32_t w, uint32_t h, uint32_t format, uint32_t colour) {
        EXPECT_GE(IMG_PageCreateNew(w, h, format, colour, &page), 0);
    }
    ~PageHolder() { IMG_PageDestroy(page); }
    PageHolder(const PageHolder&) = delete;
    PageHolder& operator=(const PageHolder&) = delete;
    operator IMG_PAGE() const { return page; }
};

// An empty image that is destroyed when the test leaves its scope.
struct ImageHolder {
    IMG_IMAGE image = nullptr;
    ImageHolder() { EXPECT_EQ(IMG_ImageCreateEmpty(&image), 0); }
    ~ImageHolder() { IMG_ImageDestroy(image); }
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;
    operator IMG_IMAGE() const { return image; }
    uint32_t Count() const {
        uint32_t n = 0;
        EXPECT_EQ(IMG_ImageGetPagesCount(image, &n), 0);
        return n;
    }
    IMG_PAGE Page(int32_t i) const {
        IMG_PAGE p = nullptr;
        EXPECT_EQ(IMG_ImageGetPage(image, i, &p), 0);
        return p;
    }
};

// Bits per pixel of a raster format (IMG_PIXFMT_INDEXED1 ... IMG_PIXFMT_BGRA32); 0 for others.
inline uint32_t BitsOf(uint32_t format) {
    static const uint32_t bits[] = {0, 1, 8, 8, 16, 24, 32};
    return format < sizeof bits / sizeof bits[0] ? bits[format] : 0;
}

// Whole bytes per pixel: 0 for 1-bit pixels, which share their bytes.
inline uint32_t BytesOf(uint32_t format) { return BitsOf(format) / 8; }

inline uint32_t Pixel(IMG_PAGE page, uint32_t x, uint32_t y) {
    uint32_t c = 0xDEADBEEF;
    EXPECT_EQ(IMG_PageGetPixel(page, x, y, &c), 0);
    return c;
}

// Checks that the allocator holds as many blocks at the end of a scope as at its start.
struct LeakCheck {
    int64_t before = MKDebugLiveBlocks();
    ~LeakCheck() { EXPECT_EQ(MKDebugLiveBlocks(), before) << "blocks leaked"; }
};

// A fresh empty folder, removed with what it holds at the end.
struct TempFolder {
    std::string path;
    TempFolder();
    ~TempFolder();
    std::basic_string<IMG_WCHAR> Wide() const;
    int CountFiles(const char* prefix) const;
    // Files of the folder with the prefix that exist by name or that this process holds open:
    // on POSIX a swap file loses its name as soon as it is mapped.
    int CountFilesInUse(const char* prefix) const;
};

#endif
