// test_banded_loops.cpp: the page operations whose loops walk rows in bands give a page on disk
// (a swap file of several bands) what they give a page in memory (one band).
#include <functional>
#include <vector>

#include "core/pixel_format.h"
#include "test_util.h"

// The smallest mapping window: rows of about 1000 bytes come 65 to a band.
constexpr uint32_t kWindow = 0x10000;

namespace {

// Pages made under swap settings that put every page of this size on disk, or keep it in memory.
struct PageMaker {
    // Holds the swap files, so it has to outlive the pages made here.
    TempFolder folder;
    bool onDisk;
    explicit PageMaker(bool disk) : onDisk(disk) {}
    // The swap settings are defaults read when a page is created, so they are set just before and
    // put back right after. The limit is 64 KiB for pages on disk and 128 MiB for pages in memory.
    // The smallest page below, 4000 by 150 at 1 bit, has 75,000 bytes; a new case needs pages
    // above 64 KiB too.
    IMG_PAGE Make(uint32_t w, uint32_t h, uint32_t format, uint32_t colour) {
        EXPECT_EQ(IMG_SetDefaultSwapParamsW(folder.Wide().c_str(), kWindow, onDisk ? 0x10000 : 0x8000000, 0), 0);
        IMG_PAGE page = nullptr;
        EXPECT_EQ(IMG_PageCreateNew(w, h, format, colour, &page), 0);
        IMG_SetDefaultSwapParamsW(nullptr, 0x400000, 0x8000000, 0);
        uint32_t inMemory = 7;
        // Without this check a page that quietly stayed in memory would turn the test into a
        // comparison of memory with memory.
        EXPECT_EQ(IMG_PageIsInMemory(page, &inMemory), 0);
        EXPECT_EQ(inMemory, onDisk ? 0u : 1u);
        return page;
    }
};

// Owns the pages a case makes, including sources it does not return, so the cases never destroy
// their own.
struct Pages {
    std::vector<IMG_PAGE> list;
    ~Pages() {
        for (IMG_PAGE p : list) IMG_PageDestroy(p);
    }
};

// Fills whole rows, padding included, with a pattern that depends on column and row, so rows
// swapped or skipped at a band edge show. A mod of 4 keeps each byte a valid index into a palette
// of four; 256 allows any byte value.
void PaintPage(IMG_PAGE page, uint32_t mod) {
    DBitsData bits{};
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &bits), 0);
    uint32_t w, h;
    IMG_PageGetSize(page, &w, &h);
    // A negative pitch means that rows run upwards in memory. The width needs its magnitude, while
    // the row offset below keeps the sign.
    const uint32_t bytes = uint32_t(bits.pitch < 0 ? -bits.pitch : bits.pitch);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < bytes; ++x) bits.bits[int64_t(y) * bits.pitch + x] = uint8_t((x * 7 + y * 13) % mod);
    ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
}

// The page's format, size, palette and every pixel byte of its used row parts.
std::vector<uint8_t> PageBytes(IMG_PAGE page) {
    // The count goes in as the room in the palette array.
    uint32_t w = 0, h = 0, format = 0, count = 256;
    IMG_PageGetSize(page, &w, &h);
    IMG_PageGetFormat(page, &format);
    std::vector<uint8_t> out = {uint8_t(format), uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
    // Zeroed because all 256 entries are compared, including those the call may leave unwritten.
    RGBQUAD palette[256] = {};
    if (IMG_PageGetPalette(page, palette, &count) >= 0)
        out.insert(out.end(), reinterpret_cast<uint8_t*>(palette), reinterpret_cast<uint8_t*>(palette + 256));
    DBitsData bits{};
    EXPECT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READ, &bits), 0);
    // Rounded up to whole bytes: 333 pixels of 24 bits use 999. Padding after that is no part of
    // the picture and may differ between the two pages.
    const size_t used = (size_t(w) * kPixelFormats[format].bpp + 7) / 8;
    for (uint32_t y = 0; y < h; ++y)
        out.insert(out.end(), bits.bits + int64_t(y) * bits.pitch, bits.bits + int64_t(y) * bits.pitch + used);
    EXPECT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
    return out;
}

}  // namespace

// Runs each case twice, in memory and then on disk, and compares status, answer and page bytes. A
// 333-pixel row of 24 bits takes about 1000 bytes, so 220 rows make four bands of at most 65.
TEST(BandedLoops, PagesOnDiskGiveWhatPagesInMemoryGive) {
    // Entries 0 and 2 are equal, which gives the compaction a duplicate to deal with.
    const RGBQUAD grays[4] = {{0, 0, 0, 0}, {9, 9, 9, 0}, {0, 0, 0, 0}, {200, 100, 50, 0}};
    struct Case {
        const char* what;
        uint32_t answer;  // what the call answers besides its status (7: nothing)
        // Makes the pages it works on with make, runs, and answers the page to compare and a
        // value the call gave back.
        std::function<IMG_PAGE(const std::function<IMG_PAGE(uint32_t, uint32_t, uint32_t, uint32_t)>& make,
                               IMG_RESULT* status, uint32_t* answer)>
            run;
    } cases[] = {
        {"fill of a new page", 7, [](auto& make, IMG_RESULT* status, uint32_t*) {
             *status = 0;
             return make(333, 300, IMG_PIXFMT_BGR24, 0xFF102030u);
         }},
        {"gray conversion of an area", 7, [](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE p = make(300, 220, IMG_PIXFMT_BGRA32, 0);
             PaintPage(p, 256);
             // Starts and ends inside the page, so the first and last bands are worked on only in
             // part and the border must stay.
             RECT area{3, 7, 290, 211};
             *status = IMG_PageToGrayscale(p, &area);
             return p;
         }},
        {"gray test finding colour in the last band", 0, [](auto& make, IMG_RESULT* status, uint32_t* answer) {
             IMG_PAGE p = make(333, 220, IMG_PIXFMT_BGR24, 0xFF404040u);
             // Row 210 lies in the fourth band, rows 195 to 219, and the pixel is off gray by one
             // in red. A loop that stops early would answer gray.
             EXPECT_EQ(IMG_PageSetPixel(p, 300, 210, 0xFF404041u, 0), 0);
             *status = IMG_PageIsGrayscale(p, answer);
             return p;
         }},
        {"gray test of a gray page", 1, [](auto& make, IMG_RESULT* status, uint32_t* answer) {
             IMG_PAGE p = make(333, 220, IMG_PIXFMT_BGR24, 0xFF404040u);
             *status = IMG_PageIsGrayscale(p, answer);
             return p;
         }},
        {"palette compaction", 7, [&](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE p = make(1000, 150, IMG_PIXFMT_INDEXED8, 0);
             EXPECT_EQ(IMG_PageSetPalette(p, grays, 4), 0);
             PaintPage(p, 4);
             *status = IMG_PageOptimizePalette(p);
             return p;
         }},
        {"conversion to 24 bits", 7, [](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE p = make(300, 220, IMG_PIXFMT_BGRA32, 0);
             PaintPage(p, 256);
             *status = IMG_PageConvertToFormat(p, IMG_PIXFMT_BGR24);
             return p;
         }},
        {"mixing with the background", 7, [](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE p = make(300, 220, IMG_PIXFMT_BGRA32, 0);
             PaintPage(p, 256);
             IMG_PageSetBgColor(p, 0x00336699u);
             *status = IMG_PageMixAlphaWithBackground(p);
             return p;
         }},
        {"unpremultiplying", 7, [](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE p = make(300, 220, IMG_PIXFMT_BGRA32, 0);
             PaintPage(p, 256);
             *status = IMG_PageUnpremultiply(p);
             return p;
         }},
        {"placing across formats", 7, [](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE dst = make(300, 220, IMG_PIXFMT_BGRA32, 0xFF000000u);
             IMG_PAGE src = make(333, 230, IMG_PIXFMT_BGR24, 0);
             PaintPage(src, 256);
             // Target row 9 takes source row 4, and the two pages have rows of different lengths,
             // so their bands end at different places.
             RECT to{5, 9, 290, 215};
             *status = IMG_PagePlace(dst, &to, src, 11, 4, 0);
             return dst;
         }},
        {"placing onto itself, downwards", 7, [](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE p = make(333, 220, IMG_PIXFMT_BGR24, 0);
             PaintPage(p, 256);
             // Source rows 0 to 149 land on rows 70 to 219. Copied from the top, row 70 would be
             // overwritten before it is read for row 140, so the bands must be taken from the
             // bottom up.
             RECT to{0, 70, 300, 220};
             *status = IMG_PagePlace(p, &to, p, 3, 0, 0);
             return p;
         }},
        {"placing 1-bit onto indexed", 7, [](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE dst = make(1000, 150, IMG_PIXFMT_INDEXED8, 0);
             IMG_PAGE src = make(4000, 150, IMG_PIXFMT_INDEXED1, 0);
             PaintPage(src, 256);
             // Reading starts at source pixel 13, in the middle of a byte. Source rows are half as
             // long as target rows, so about 131 of them fit a band against 65.
             RECT to{7, 3, 990, 150};
             *status = IMG_PagePlace(dst, &to, src, 13, 0, 0);
             return dst;
         }},
        {"placing indexed onto indexed", 7, [&](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE dst = make(1000, 150, IMG_PIXFMT_INDEXED8, 0);
             IMG_PAGE src = make(1000, 150, IMG_PIXFMT_INDEXED8, 0);
             // The colour shared with the source is entry 1 here and entry 3 there, so copying
             // indexes unchanged would give wrong colours.
             const RGBQUAD room[2] = {{1, 2, 3, 0}, {200, 100, 50, 0}};
             EXPECT_EQ(IMG_PageSetPalette(dst, room, 2), 0);
             EXPECT_EQ(IMG_PageSetPalette(src, grays, 4), 0);
             PaintPage(src, 4);
             // From source column 5 only 995 columns remain for a target 1000 wide; both runs must
             // treat the excess alike.
             RECT to{0, 2, 1000, 150};
             *status = IMG_PagePlace(dst, &to, src, 5, 0, 0);
             return dst;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> result[2];
        // Neither starting value is a result the checks accept from a call: status must become 0,
        // and 7 survives only where a case gives no answer.
        IMG_RESULT status[2] = {1, 1};
        uint32_t answer[2] = {7, 7};
        for (int disk = 0; disk < 2; ++disk) {
            PageMaker maker(disk == 1);
            // Declared after the maker so that it is destroyed first: the pages go before the
            // folder with their swap files.
            Pages pages;
            IMG_PAGE p = c.run(
                [&](uint32_t w, uint32_t h, uint32_t format, uint32_t colour) {
                    pages.list.push_back(maker.Make(w, h, format, colour));
                    return pages.list.back();
                },
                &status[disk], &answer[disk]);
            // Copied out now, since the pages are destroyed when this round ends.
            result[disk] = PageBytes(p);
        }
        // Checked against 0 first; otherwise two runs failing in the same way would pass.
        EXPECT_EQ(status[0], 0);
        EXPECT_EQ(status[1], status[0]);
        EXPECT_EQ(answer[0], c.answer);
        EXPECT_EQ(answer[1], c.answer);
        // Compared inside EXPECT_TRUE so that a failure prints this message, not the contents of
        // two large vectors.
        EXPECT_TRUE(result[1] == result[0]) << "the page on disk differs from the one in memory";
    }
}
