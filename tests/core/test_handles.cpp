// test_handles.cpp: handles the library did not make or has destroyed are refused by every kind
// of export without a read through them: unmapped, protected, freed, of the wrong kind, forged.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <sys/mman.h>
#endif

namespace {

// One page of memory that cannot be read, and one that can only be read.
struct Protected {
    void* none = nullptr;
    void* readOnly = nullptr;
    static constexpr size_t kSize = 65536;
    Protected() {
#ifdef _WIN32
        none = VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
        readOnly = VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
        none = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        readOnly = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (none == MAP_FAILED) none = nullptr;
        if (readOnly == MAP_FAILED) readOnly = nullptr;
#endif
    }
    // The read-only page opens with `word`.
    void SetReadOnlyWord(uint32_t word) {
#ifdef _WIN32
        DWORD old;
        VirtualProtect(readOnly, kSize, PAGE_READWRITE, &old);
        std::memcpy(readOnly, &word, 4);
        VirtualProtect(readOnly, kSize, PAGE_READONLY, &old);
#else
        mprotect(readOnly, kSize, PROT_READ | PROT_WRITE);
        std::memcpy(readOnly, &word, 4);
        mprotect(readOnly, kSize, PROT_READ);
#endif
    }
    ~Protected() {
#ifdef _WIN32
        VirtualFree(none, 0, MEM_RELEASE);
        VirtualFree(readOnly, 0, MEM_RELEASE);
#else
        munmap(none, kSize);
        munmap(readOnly, kSize);
#endif
    }
};

struct BadHandle {
    std::string name;
    void* address;
};

// Every kind of handle the library must refuse. The live page and image are the other kind's
// stand-ins; the destroyed ones are made after them, so that no live record takes their place.
struct BadHandles {
    Protected memory;
    PageHolder livePage{2, 2, IMG_PIXFMT_BGR24, 0};
    ImageHolder liveImage;
    void* forgedPage = std::malloc(8);
    void* forgedImage = std::malloc(8);
    std::vector<BadHandle> asPage, asImage;

    BadHandles() {
        const uint32_t pageMagic = IMG_PAGE_MAGIC, imageMagic = IMG_IMAGE_MAGIC;
        std::memcpy(forgedPage, &pageMagic, 4);
        std::memcpy(forgedImage, &imageMagic, 4);
        IMG_PAGE freedPage = nullptr;
        IMG_IMAGE freedImage = nullptr;
        EXPECT_EQ(IMG_PageCreateNew(2, 2, IMG_PIXFMT_GRAY8, 0, &freedPage), 0);
        EXPECT_EQ(IMG_PageDestroy(freedPage), 0);
        EXPECT_EQ(IMG_ImageCreateEmpty(&freedImage), 0);
        EXPECT_EQ(IMG_ImageDestroy(freedImage), 0);
        // Above the 47-bit user half: no process has it mapped.
        void* wild = reinterpret_cast<void*>(uintptr_t(0x1234567890ABCDE0ull));
        const std::vector<BadHandle> common = {
            {"0x10", reinterpret_cast<void*>(uintptr_t(0x10))},
            {"random pointer", wild},
            {"no-access page", memory.none},
        };
        asPage = common;
        asPage.push_back({"destroyed page", freedPage});
        asPage.push_back({"image as page", liveImage.image});
        asPage.push_back({"forged page", forgedPage});
        asImage = common;
        asImage.push_back({"destroyed image", freedImage});
        asImage.push_back({"page as image", livePage.page});
        asImage.push_back({"forged image", forgedImage});
    }
    ~BadHandles() {
        std::free(forgedPage);
        std::free(forgedImage);
    }
};

}  // namespace

TEST(BadHandles, EveryKindOfExportRefusesThem) {
    BadHandles bad;
    ASSERT_NE(bad.memory.none, nullptr);
    IMG_PAGE live = bad.livePage;
    IMG_IMAGE image = bad.liveImage;
    uint32_t u = 0;
    int32_t i = 0;
    IMG_PAGE out = nullptr;
    DBitsData bits{};

    struct PageExport {
        const char* name;
        std::function<IMG_RESULT(IMG_PAGE)> call;
    } pageExports[] = {
        {"PageGetSize", [&](IMG_PAGE p) { return IMG_PageGetSize(p, &u, &u); }},
        {"PageGetFormat", [&](IMG_PAGE p) { return IMG_PageGetFormat(p, &u); }},
        {"PageSetCallback", [&](IMG_PAGE p) { return IMG_PageSetCallback(p, nullptr, 0); }},
        {"PageGetFormatParamsCount", [&](IMG_PAGE p) { return IMG_PageGetFormatParamsCount(p, &u); }},
        {"PageClone", [&](IMG_PAGE p) { return IMG_PageClone(p, &out, nullptr); }},
        {"ImageInsertPage", [&](IMG_PAGE p) { return IMG_ImageInsertPage(image, -1, p); }},
        {"ImageFindPageIndex", [&](IMG_PAGE p) { return IMG_ImageFindPageIndex(image, p, &i); }},
        {"PageGetPixel (query)", [&](IMG_PAGE p) { return IMG_PageGetPixel(p, 0, 0, &u); }},
        {"PageLockBlock (query)", [&](IMG_PAGE p) { return IMG_PageLockBlock(p, nullptr, DLOCK_READ, &bits); }},
        {"IsValidPageHandle", [&](IMG_PAGE p) { return IMG_IsValidPageHandle(p); }},
        {"PageDestroy", [&](IMG_PAGE p) { return IMG_PageDestroy(p); }},
    };
    struct ImageExport {
        const char* name;
        std::function<IMG_RESULT(IMG_IMAGE)> call;
    } imageExports[] = {
        {"ImageGetPagesCount", [&](IMG_IMAGE m) { return IMG_ImageGetPagesCount(m, &u); }},
        {"ImageGetPage", [&](IMG_IMAGE m) { return IMG_ImageGetPage(m, 0, &out); }},
        {"ImageInsertPage", [&](IMG_IMAGE m) { return IMG_ImageInsertPage(m, -1, live); }},
        {"ImageDeletePage", [&](IMG_IMAGE m) { return IMG_ImageDeletePage(m, 0); }},
        {"ImageSetCallback", [&](IMG_IMAGE m) { return IMG_ImageSetCallback(m, nullptr, 0); }},
        {"ImageCloseFileData", [&](IMG_IMAGE m) { return IMG_ImageCloseFileData(m); }},
        {"ImageLoadFromMemory", [&](IMG_IMAGE m) { return IMG_ImageLoadFromMemory(m, nullptr, 0); }},
        {"IsValidImageHandle", [&](IMG_IMAGE m) { return IMG_IsValidImageHandle(m); }},
        {"ImageDestroy", [&](IMG_IMAGE m) { return IMG_ImageDestroy(m); }},
    };
    for (const BadHandle& h : bad.asPage)
        for (const PageExport& e : pageExports)
            EXPECT_EQ(e.call(static_cast<IMG_PAGE>(h.address)), IMG_E_INVALID_ARG) << e.name << " with " << h.name;
    for (const BadHandle& h : bad.asImage)
        for (const ImageExport& e : imageExports)
            EXPECT_EQ(e.call(static_cast<IMG_IMAGE>(h.address)), IMG_E_INVALID_ARG) << e.name << " with " << h.name;

    // The live stand-ins took no harm: the page went into no image, the image holds nothing.
    EXPECT_EQ(IMG_ImageFindPageIndex(image, live, &i), 0);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(bad.liveImage.Count(), 0u);
    EXPECT_EQ(IMG_IsValidPageHandle(live), 0);
    EXPECT_EQ(IMG_IsValidImageHandle(image), 0);
    EXPECT_EQ(IMG_PageDestroy(nullptr), 0);
    EXPECT_EQ(IMG_ImageDestroy(nullptr), 0);
}

TEST(BadHandles, APageLivesUntilItsImageDestroysIt) {
    IMG_IMAGE image = nullptr;
    IMG_PAGE page = nullptr;
    ASSERT_EQ(IMG_ImageCreateEmpty(&image), 0);
    ASSERT_EQ(IMG_PageCreateNew(3, 2, IMG_PIXFMT_GRAY8, 0, &page), 0);
    ASSERT_EQ(IMG_ImageInsertPage(image, -1, page), 0);
    EXPECT_EQ(IMG_PageDestroy(page), 0);  // the image's to destroy: nothing happens
    uint32_t w = 0, h = 0;
    EXPECT_EQ(IMG_PageGetSize(page, &w, &h), 0);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(IMG_IsValidPageHandle(page), 0);

    ASSERT_EQ(IMG_ImageDestroy(image), 0);
    EXPECT_EQ(IMG_IsValidPageHandle(page), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageGetSize(page, &w, &h), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageDestroy(page), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_IsValidImageHandle(image), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_ImageDestroy(image), IMG_E_INVALID_ARG);
}

TEST(BadHandles, AQueryWordIsReadOnlyWhereItCanBeAndWrittenOnlyWhereItCanBe) {
    Protected memory;
    ASSERT_NE(memory.readOnly, nullptr);
    uint32_t colour = 0;
    // An accepted format in read-only memory: the query is answered, nothing is written.
    memory.SetReadOnlyWord(IMG_PIXFMT_BGR24);
    EXPECT_EQ(IMG_PageGetPixel(static_cast<IMG_PAGE>(memory.readOnly), 0, 0, &colour), 0);
    // One that needs a conversion would have the answer written over it: refused, not faulted.
    memory.SetReadOnlyWord(IMG_PIXFMT_NONE);
    EXPECT_EQ(IMG_PageGetPixel(static_cast<IMG_PAGE>(memory.readOnly), 0, 0, &colour), IMG_E_INVALID_ARG);
    EXPECT_EQ(*static_cast<const uint32_t*>(memory.readOnly), uint32_t(IMG_PIXFMT_NONE));
    // The caller's own word still works as before.
    uint32_t query = IMG_PIXFMT_NONE;
    EXPECT_EQ(IMG_PageGetPixel(reinterpret_cast<IMG_PAGE>(&query), 0, 0, &colour), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(query, uint32_t(IMG_PIXFMT_BGRA32));
}
