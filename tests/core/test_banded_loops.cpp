// test_banded_loops.cpp: the pixel loops that walk rows in bands give a swap-file buffer (many
// bands) the same pixels as one in memory (one band), and report an unlock that fails.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "banded_buffer.h"
#include "compose/swap_channels.cpp"
#include "filters/channel_tables.cpp"
#include "filters/invert.cpp"
#include "geometry/orthogonal.cpp"

namespace {

// The smallest mapping window: rows of about 1000 bytes come 65 to a band.
constexpr uint32_t kWindow = 0x10000;
constexpr uint32_t kHeight = 151;  // odd: the half turn has a middle row

uint32_t BppOf(uint32_t format) { return kPixelFormats[format].bpp; }
uint32_t WidthFor(uint32_t format) { return 8000 / BppOf(format); }  // rows of ~1000 bytes

struct SwapFile {
    TempFolder folder;
    int made = 0;
    // A buffer in a fresh swap file of this folder.
    std::unique_ptr<DFrameBuffer> Make(uint32_t w, uint32_t h, uint32_t bpp) {
        auto* fb = new DMappedFrameBuffer();
        std::basic_string<IMG_WCHAR> name = folder.Wide() + IMG_WCHAR('/');
        for (char ch : "swap" + std::to_string(made++)) name += IMG_WCHAR(ch);
        EXPECT_EQ(fb->Init(name.c_str(), kWindow), 0);
        EXPECT_EQ(fb->InitStore(w, h, bpp, 4), 0);
        EXPECT_GT(fb->GetMaxRows(0), 1u);
        EXPECT_LT(fb->GetMaxRows(0), h) << "a swap file this size takes several bands";
        return std::unique_ptr<DFrameBuffer>(fb);
    }
};

std::unique_ptr<DFrameBuffer> InMemory(uint32_t w, uint32_t h, uint32_t bpp) {
    auto* fb = new DMemFrameBuffer();
    EXPECT_EQ(fb->InitStore(w, h, bpp, 4), 0);
    return std::unique_ptr<DFrameBuffer>(fb);
}

// Every stored byte of the used part of each row (the padding is not the routines' to keep).
std::vector<uint8_t> Bytes(DFrameBuffer* fb) {
    const size_t used = (size_t(fb->GetWidth()) * fb->GetBPP() + 7) / 8;
    std::vector<uint8_t> out;
    RECT all{0, 0, int32_t(fb->GetWidth()), int32_t(fb->GetHeight())};
    DBitsData bits{};
    EXPECT_EQ(fb->LockRect(&all, DLOCK_READ, &bits), 0);
    for (uint32_t y = 0; y < fb->GetHeight(); ++y)
        out.insert(out.end(), bits.bits + int64_t(y) * bits.pitch, bits.bits + int64_t(y) * bits.pitch + used);
    EXPECT_EQ(fb->UnlockRect(&bits), 0);
    return out;
}

// A pattern that differs along both axes, so that any row or column out of place shows.
void Paint(DFrameBuffer* fb) {
    RECT all{0, 0, int32_t(fb->GetWidth()), int32_t(fb->GetHeight())};
    DBitsData bits{};
    ASSERT_EQ(fb->LockRect(&all, DLOCK_WRITE, &bits), 0);
    for (uint32_t y = 0; y < fb->GetHeight(); ++y)
        for (uint32_t x = 0; x < fb->GetLineByteWidth(); ++x)
            bits.bits[int64_t(y) * bits.pitch + x] = uint8_t(x * 7 + y * 13 + (x * y >> 5));
    ASSERT_EQ(fb->UnlockRect(&bits), 0);
}

uint8_t g_tables[3][256];

// A routine of the page loops on one buffer; quarter turns write into a second one.
struct Op {
    const char* name;
    std::vector<uint32_t> formats;
    bool turnsQuarter;
    std::function<IMG_RESULT(uint32_t format, DFrameBuffer* fb, DFrameBuffer* turned, DCallback* progress)> run;
};

IMG_RESULT OnRecord(uint32_t format, DFrameBuffer* fb, const std::function<IMG_RESULT(FormatRecord*)>& f) {
    FormatRecord rec{};
    rec.format = format;
    rec.frameBuffer = fb;
    return f(&rec);
}

const std::vector<Op>& Ops() {
    static const std::vector<Op> ops = [] {
        for (int t = 0; t < 3; ++t)
            for (int i = 0; i < 256; ++i) g_tables[t][i] = uint8_t(255 - i * (t + 1));
        const std::vector<uint32_t> all = {1, 2, 3, 4, 5, 6};
        auto turn = [](uint32_t code) {
            return [code](uint32_t format, DFrameBuffer* fb, DFrameBuffer* turned, DCallback* progress) {
                return SelectRotation(format, code, nullptr)(fb, turned, progress);
            };
        };
        auto flip = [](uint32_t direction) {
            return [direction](uint32_t format, DFrameBuffer* fb, DFrameBuffer*, DCallback* progress) {
                return SelectFlip(format, direction, nullptr)(fb, progress);
            };
        };
        return std::vector<Op>{
            {"channel swap", {5, 6}, false,
             [](uint32_t format, DFrameBuffer* fb, DFrameBuffer*, DCallback* progress) {
                 return OnRecord(format, fb, [&](FormatRecord* rec) { return SwapRecordChannels(rec, 3, progress); });
             }},
            {"invert", {3, 4, 5, 6}, false,
             [](uint32_t format, DFrameBuffer* fb, DFrameBuffer*, DCallback* progress) {
                 return OnRecord(format, fb, [&](FormatRecord* rec) { return InvertRecord(rec, progress); });
             }},
            {"channel tables", {3, 4, 5, 6}, false,
             [](uint32_t format, DFrameBuffer* fb, DFrameBuffer*, DCallback* progress) {
                 return OnRecord(format, fb, [&](FormatRecord* rec) {
                     return ApplyChannelTables(rec, g_tables[0], g_tables[1], g_tables[2], progress);
                 });
             }},
            {"mirror", all, false, flip(kFlipMirror)},
            {"flip", all, false, flip(kFlipUpsideDown)},
            {"half turn", all, false, turn(kTurnHalf)},
            {"quarter turn clockwise", all, true, turn(kTurnQuarterCw)},
            {"quarter turn counter-clockwise", all, true, turn(kTurnQuarterCcw)},
        };
    }();
    return ops;
}

}  // namespace

TEST(BandedLoops, SwapFilesGiveWhatMemoryGives) {
    SwapFile swap;
    for (const Op& op : Ops())
        for (uint32_t format : op.formats) {
            SCOPED_TRACE(testing::Message() << op.name << ", format " << format);
            const uint32_t w = WidthFor(format), h = kHeight;
            auto mem = InMemory(w, h, BppOf(format));
            auto disk = swap.Make(w, h, BppOf(format));
            Paint(mem.get());
            Paint(disk.get());
            const std::vector<uint8_t> before = Bytes(mem.get());
            std::unique_ptr<DFrameBuffer> memTurned, diskTurned;
            if (op.turnsQuarter) memTurned = InMemory(h, w, BppOf(format)), diskTurned = swap.Make(h, w, BppOf(format));
            ASSERT_EQ(op.run(format, mem.get(), memTurned.get(), nullptr), 0);
            ASSERT_EQ(op.run(format, disk.get(), diskTurned.get(), nullptr), 0);
            DFrameBuffer* memOut = op.turnsQuarter ? memTurned.get() : mem.get();
            DFrameBuffer* diskOut = op.turnsQuarter ? diskTurned.get() : disk.get();
            const std::vector<uint8_t> expected = Bytes(memOut);
            EXPECT_NE(expected, before) << "the routine changed the pixels";
            EXPECT_TRUE(Bytes(diskOut) == expected);
            EXPECT_EQ(disk->GetLockedBlocksCount() + (diskTurned ? diskTurned->GetLockedBlocksCount() : 0), 0u);
        }
}

TEST(BandedLoops, AFailedUnlockIsTheStatus) {
    for (const Op& op : Ops())
        for (uint32_t format : op.formats) {
            SCOPED_TRACE(testing::Message() << op.name << ", format " << format);
            const uint32_t w = 24, h = 13;
            // The second unlock fails: a band (or row pair) past the first.
            BandedBuffer fb(w, h, BppOf(format), 4, op.turnsQuarter ? -1 : 1);
            BandedBuffer turned(h, w, BppOf(format), 4, 1);
            Paint(&fb);
            EXPECT_EQ(op.run(format, &fb, &turned, nullptr), IMG_E_FRAME_ACCESS);
            EXPECT_EQ(fb.GetLockedBlocksCount() + turned.GetLockedBlocksCount(), 0u);
        }
    // The quarter turns check the source's unlocks too.
    for (uint32_t code : {kTurnQuarterCw, kTurnQuarterCcw}) {
        BandedBuffer fb(24, 13, 24, 4, 2), turned(13, 24, 24, 4);
        EXPECT_EQ(SelectRotation(IMG_PIXFMT_BGR24, code, nullptr)(&fb, &turned, nullptr), IMG_E_FRAME_ACCESS);
    }
}

namespace {

// Pages made under swap settings that put every page of this size on disk, or keep it in memory.
struct PageMaker {
    TempFolder folder;
    bool onDisk;
    explicit PageMaker(bool disk) : onDisk(disk) {}
    IMG_PAGE Make(uint32_t w, uint32_t h, uint32_t format, uint32_t colour) {
        EXPECT_EQ(IMG_SetDefaultSwapParamsW(folder.Wide().c_str(), kWindow, onDisk ? 0x10000 : 0x8000000, 0), 0);
        IMG_PAGE page = nullptr;
        EXPECT_EQ(IMG_PageCreateNew(w, h, format, colour, &page), 0);
        IMG_SetDefaultSwapParamsW(nullptr, 0x400000, 0x8000000, 0);
        uint32_t inMemory = 7;
        EXPECT_EQ(IMG_PageIsInMemory(page, &inMemory), 0);
        EXPECT_EQ(inMemory, onDisk ? 0u : 1u);
        return page;
    }
};

struct Pages {
    std::vector<IMG_PAGE> list;
    ~Pages() {
        for (IMG_PAGE p : list) IMG_PageDestroy(p);
    }
};

void PaintPage(IMG_PAGE page, uint32_t mod) {
    DBitsData bits{};
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &bits), 0);
    uint32_t w, h;
    IMG_PageGetSize(page, &w, &h);
    const uint32_t bytes = uint32_t(bits.pitch < 0 ? -bits.pitch : bits.pitch);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < bytes; ++x) bits.bits[int64_t(y) * bits.pitch + x] = uint8_t((x * 7 + y * 13) % mod);
    ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
}

// The page's format, size, palette and every pixel byte of its used row parts.
std::vector<uint8_t> PageBytes(IMG_PAGE page) {
    uint32_t w = 0, h = 0, format = 0, count = 256;
    IMG_PageGetSize(page, &w, &h);
    IMG_PageGetFormat(page, &format);
    std::vector<uint8_t> out = {uint8_t(format), uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
    RGBQUAD palette[256] = {};
    if (IMG_PageGetPalette(page, palette, &count) >= 0)
        out.insert(out.end(), reinterpret_cast<uint8_t*>(palette), reinterpret_cast<uint8_t*>(palette + 256));
    DBitsData bits{};
    EXPECT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READ, &bits), 0);
    const size_t used = (size_t(w) * kPixelFormats[format].bpp + 7) / 8;
    for (uint32_t y = 0; y < h; ++y)
        out.insert(out.end(), bits.bits + int64_t(y) * bits.pitch, bits.bits + int64_t(y) * bits.pitch + used);
    EXPECT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
    return out;
}

}  // namespace

TEST(BandedLoops, PagesOnDiskGiveWhatPagesInMemoryGive) {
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
             RECT area{3, 7, 290, 211};
             *status = IMG_PageToGrayscale(p, &area);
             return p;
         }},
        {"gray test finding colour in the last band", 0, [](auto& make, IMG_RESULT* status, uint32_t* answer) {
             IMG_PAGE p = make(333, 220, IMG_PIXFMT_BGR24, 0xFF404040u);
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
             RECT to{5, 9, 290, 215};
             *status = IMG_PagePlace(dst, &to, src, 11, 4, 0);
             return dst;
         }},
        {"placing onto itself, downwards", 7, [](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE p = make(333, 220, IMG_PIXFMT_BGR24, 0);
             PaintPage(p, 256);
             RECT to{0, 70, 300, 220};
             *status = IMG_PagePlace(p, &to, p, 3, 0, 0);
             return p;
         }},
        {"placing 1-bit onto indexed", 7, [](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE dst = make(1000, 150, IMG_PIXFMT_INDEXED8, 0);
             IMG_PAGE src = make(4000, 150, IMG_PIXFMT_INDEXED1, 0);
             PaintPage(src, 256);
             RECT to{7, 3, 990, 150};
             *status = IMG_PagePlace(dst, &to, src, 13, 0, 0);
             return dst;
         }},
        {"placing indexed onto indexed", 7, [&](auto& make, IMG_RESULT* status, uint32_t*) {
             IMG_PAGE dst = make(1000, 150, IMG_PIXFMT_INDEXED8, 0);
             IMG_PAGE src = make(1000, 150, IMG_PIXFMT_INDEXED8, 0);
             const RGBQUAD room[2] = {{1, 2, 3, 0}, {200, 100, 50, 0}};
             EXPECT_EQ(IMG_PageSetPalette(dst, room, 2), 0);
             EXPECT_EQ(IMG_PageSetPalette(src, grays, 4), 0);
             PaintPage(src, 4);
             RECT to{0, 2, 1000, 150};
             *status = IMG_PagePlace(dst, &to, src, 5, 0, 0);
             return dst;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> result[2];
        IMG_RESULT status[2] = {1, 1};
        uint32_t answer[2] = {7, 7};
        for (int disk = 0; disk < 2; ++disk) {
            PageMaker maker(disk == 1);
            Pages pages;
            IMG_PAGE p = c.run(
                [&](uint32_t w, uint32_t h, uint32_t format, uint32_t colour) {
                    pages.list.push_back(maker.Make(w, h, format, colour));
                    return pages.list.back();
                },
                &status[disk], &answer[disk]);
            result[disk] = PageBytes(p);
        }
        EXPECT_EQ(status[0], 0);
        EXPECT_EQ(status[1], status[0]);
        EXPECT_EQ(answer[0], c.answer);
        EXPECT_EQ(answer[1], c.answer);
        EXPECT_TRUE(result[1] == result[0]) << "the page on disk differs from the one in memory";
    }
}
