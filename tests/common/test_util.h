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
