// test_windows.cpp: what only the Windows build has: entries exported by number alone.
#ifdef _WIN32
#include <windows.h>

#include "test_util.h"

namespace {
// Entry points found by name or number, cast through a plain pointer.
template <class Fn>
Fn Entry(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

TEST(WindowsExports, OrdinalOnlyEntriesHaveNoName) {
    HMODULE core = GetModuleHandleW(L"vlmcore.dll");
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(GetProcAddress(core, "IMG_PageIsInMemory"), nullptr);
    auto isInMemory = Entry<IMG_RESULT (*)(IMG_PAGE, uint32_t*)>(core, MAKEINTRESOURCEA(IMG_ORD_PageIsInMemory));
    ASSERT_NE(isInMemory, nullptr);
    EXPECT_NE(GetProcAddress(core, "IMG_PageCreateNew"), nullptr);
    EXPECT_NE(GetProcAddress(core, "VLM_Alloc"), nullptr);

    PageHolder page(8, 8, IMG_PIXFMT_BGR24, 0);
    uint32_t inMemory = 0;
    EXPECT_EQ(isInMemory(page, &inMemory), 0);
    EXPECT_EQ(inMemory, 1u);
    EXPECT_EQ(isInMemory(nullptr, &inMemory), IMG_E_INVALID_ARG);
}

TEST(WindowsExports, AlphaOrdinalsHaveNoName) {
    HMODULE core = GetModuleHandleW(L"vlmcore.dll");
    ASSERT_NE(core, nullptr);
    for (const char* name : {"IMG_PageMixAlphaWithBackground", "IMG_PageUnpremultiply"})
        EXPECT_EQ(GetProcAddress(core, name), nullptr) << name;
    auto mix = Entry<IMG_RESULT (*)(IMG_PAGE)>(core, MAKEINTRESOURCEA(IMG_ORD_PageMixAlphaWithBackground));
    auto unmul = Entry<IMG_RESULT (*)(IMG_PAGE)>(core, MAKEINTRESOURCEA(IMG_ORD_PageUnpremultiply));
    ASSERT_NE(mix, nullptr);
    ASSERT_NE(unmul, nullptr);
    PageHolder page(2, 2, IMG_PIXFMT_BGRA32, 0x80402010);
    EXPECT_EQ(unmul(page), 0);
    EXPECT_EQ(Pixel(page, 1, 1), 0x80804020u);
    EXPECT_EQ(mix(page), 0);  // over black: 0x80 * 0x20 / 255, and so on
    EXPECT_EQ(Pixel(page, 0, 0), 0x80402010u);
    EXPECT_EQ(unmul(nullptr), IMG_E_INVALID_ARG);
}

TEST(WindowsExports, LibraryLoadsAndUnloadsAgain) {
    // A second load by full path shares the module; the process keeps its own reference.
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(L"vlmcore.dll"), path, MAX_PATH), 0u);
    HMODULE again = LoadLibraryW(path);
    ASSERT_NE(again, nullptr);
    char text[32];
    auto facility = Entry<int32_t (*)(IMG_RESULT, char*, uint32_t)>(again, "IMG_Err_FormatFacility");
    ASSERT_NE(facility, nullptr);
    EXPECT_GT(facility(IMG_E_INVALID_PAGE_FORMAT, text, sizeof text), 0);
    EXPECT_STREQ(text, "VlmCore");
    EXPECT_TRUE(FreeLibrary(again));
}
#endif
