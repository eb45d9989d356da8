// test_save_windows.cpp: the Windows-only side of saving: the entries exported by number alone
// and the COM stream exports.
#ifdef _WIN32
#include <windows.h>
#include <objbase.h>

#include "formats_test_util.h"

namespace {

// Looks an export up by name or, with MAKEINTRESOURCEA, by number; Fn must match the export's real
// signature, since the casts check nothing.
template <class Fn>
Fn Entry(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

TEST(SaveWindows, OrdinalsAndComStreams) {
    // The handle adds no reference, so it is not freed, and the DLL must already be loaded.
    HMODULE core = GetModuleHandleW(L"vlmcore.dll");
    ASSERT_NE(core, nullptr);
    for (const char* name : {"IMG_ImageSaveToDSIO", "IMG_PageCreateFromMemoryEx"})
        EXPECT_EQ(GetProcAddress(core, name), nullptr) << name;
    auto save = Entry<IMG_RESULT (*)(IMG_IMAGE, DSIO*)>(core, MAKEINTRESOURCEA(IMG_ORD_ImageSaveToDSIO));
    auto fromMemory = Entry<IMG_RESULT (*)(uint32_t, uint32_t, uint32_t, const void*, int32_t, uint32_t, uint32_t,
                                           const uint32_t*, IMG_PAGE*, uint32_t)>(
        core, MAKEINTRESOURCEA(IMG_ORD_PageCreateFromMemoryEx));
    ASSERT_NE(save, nullptr);
    ASSERT_NE(fromMemory, nullptr);

    // Two one-pixel rows, each three colour bytes and one of padding.
    const uint8_t rows[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    IMG_PAGE page = nullptr;
    ASSERT_EQ(fromMemory(1, 2, 5, rows, 4, 8, 0, nullptr, &page, 1), 0);
    // Pixel (0, 0) comes from the second row in memory, so the rows are taken bottom-up: B=4, G=5,
    // R=6 gives 0x040506 with red lowest.
    EXPECT_EQ(Pixel(page, 0, 0) & 0xFFFFFF, 0x040506u);
    ImageHolder image;
    ASSERT_EQ(IMG_ImageInsertPage(image, -1, page), 0);
    EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, IMG_FOURCC('B', 'M', 'P', ' ')), 0);
    EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_ITYP, 16), 0);
    uint8_t buffer[256];
    DFixedMemoryBlock block;
    ASSERT_GE(block.Create(buffer, sizeof buffer, DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
    EXPECT_EQ(save(image, &block), 0);
    // 54 header bytes plus two 3-byte rows, each padded to 4.
    EXPECT_EQ(block.GetDataSize(), 54 + 8);

    IStream* com = nullptr;
    // TRUE ties the memory to the stream, so the final Release frees both.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &com), S_OK);
    EXPECT_EQ(IMG_ImageSaveToIStream(image, com), 0);
    STATSTG stat{};
    // STATFLAG_NONAME leaves no name string to free.
    ASSERT_EQ(com->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 62u);
    // These refusals need the BMP saved above as the stream's content.
    EXPECT_EQ(IMG_ImageDeletePagesInIStream(com, 0, 1, nullptr, 0), IMG_E_NOT_SUPPORTED);
    EXPECT_EQ(IMG_ImageInsertPagesToIStream(image, com, 0), IMG_E_NOT_SUPPORTED);
    EXPECT_EQ(IMG_ImageSaveToIStream(image, nullptr), IMG_E_INVALID_ARG);
    com->Release();
}

}  // namespace
#endif
