// test_banded_engines.cpp: the whole-page routines that walk rows in bands give a swap-file
// buffer (many bands) the same pixels as one in memory (one band), and report an unlock that
// fails.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compose/swap_channels.h"
#include "core/banded_buffer.h"
#include "core/pixel_format.h"
#include "filters/channel_tables.h"
#include "filters/invert.h"
#include "geometry/orthogonal.h"
#include "page_pixels.h"

namespace {

// The smallest mapping window: rows of about 1000 bytes come 65 to a band.
constexpr uint32_t kWindow = 0x10000;
// At 65 rows to a band, 151 rows make three bands of 65, 65 and 21, so a full band, an inner
// boundary and a short last band all occur.
constexpr uint32_t kHeight = 151;  // odd: the half turn has a middle row

// Integer division rounds down: 24 bits give 333 pixels, or 999 bytes, and 32 bits give 250
// pixels, or 1000 bytes.
uint32_t WidthFor(uint32_t format) { return 8000 / BitsPerPixel(format); }  // rows of ~1000 bytes

// The counter gives each buffer its own file name, which matters for quarter turns, where the
// source and the turned copy exist at once.
struct SwapFile {
    TempFolder folder;
    int made = 0;
    // A buffer in a fresh swap file of this folder.
    std::unique_ptr<DFrameBuffer> Make(uint32_t w, uint32_t h, uint32_t bpp) {
        auto* fb = new DMappedFrameBuffer();
        std::basic_string<IMG_WCHAR> name = folder.Wide() + IMG_WCHAR('/');
        // The name is built one character at a time because std::to_string yields char while the
        // path holds IMG_WCHAR.
        for (char ch : "swap" + std::to_string(made++)) name += IMG_WCHAR(ch);
        EXPECT_EQ(fb->Init(name.c_str(), kWindow), 0);
        EXPECT_EQ(fb->InitStore(w, h, bpp, 4), 0);
        // These two checks guard the premise of the comparison: were the whole height to fit one
        // band, the test would pass without crossing a band boundary. They are EXPECT because
        // ASSERT cannot be used in a function that returns a value.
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

// A pattern that differs along both axes, so that any row or column out of place shows.
void Paint(DFrameBuffer* fb) {
    // One lock covers the full height, even on a swap-file buffer whose band is shorter, so
    // painting does not depend on the band walking under test. The product term in the pattern
    // keeps columns 256 apart from being identical, as x * 7 alone repeats modulo 256.
    RECT all{0, 0, int32_t(fb->GetWidth()), int32_t(fb->GetHeight())};
    DBitsData bits{};
    ASSERT_EQ(fb->LockRect(&all, DLOCK_WRITE, &bits), 0);
    for (uint32_t y = 0; y < fb->GetHeight(); ++y)
        for (uint32_t x = 0; x < fb->GetLineByteWidth(); ++x)
            bits.bits[int64_t(y) * bits.pitch + x] = uint8_t(x * 7 + y * 13 + (x * y >> 5));
    ASSERT_EQ(fb->UnlockRect(&bits), 0);
}

// Filled on the first call of Ops(), which also hands out the only routine that reads them.
uint8_t g_tables[3][256];

// A routine of the page loops on one buffer; quarter turns write into a second one.
struct Op {
    const char* name;
    std::vector<uint32_t> formats;
    bool turnsQuarter;
    // For routines that work in place, turned may be null and the result is left in fb.
    std::function<IMG_RESULT(uint32_t format, DFrameBuffer* fb, DFrameBuffer* turned, DCallback* progress)> run;
};

// Wraps a bare buffer in a zeroed record that lives only for this call; the buffer stays owned by
// the caller.
IMG_RESULT OnRecord(uint32_t format, DFrameBuffer* fb, const std::function<IMG_RESULT(FormatRecord*)>& f) {
    FormatRecord rec{};
    rec.format = format;
    rec.frameBuffer = fb;
    return f(&rec);
}

const std::vector<Op>& Ops() {
    static const std::vector<Op> ops = [] {
        // The three tables differ, so channels taken in the wrong order show. The cast wraps
        // modulo 256: entry 100 is 155, 55 and 211 (255 - 300 = -45).
        for (int t = 0; t < 3; ++t)
            for (int i = 0; i < 256; ++i) g_tables[t][i] = uint8_t(255 - i * (t + 1));
        const std::vector<uint32_t> all = {1, 2, 3, 4, 5, 6};
        auto turn = [](uint32_t code) {
            // The code is captured by value because the stored function runs long after this
            // parameter is gone.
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

TEST(BandedEngines, SwapFilesGiveWhatMemoryGives) {
    SwapFile swap;
    for (const Op& op : Ops())
        for (uint32_t format : op.formats) {
            SCOPED_TRACE(testing::Message() << op.name << ", format " << format);
            const uint32_t w = WidthFor(format), h = kHeight;
            auto mem = InMemory(w, h, BitsPerPixel(format));
            auto disk = swap.Make(w, h, BitsPerPixel(format));
            Paint(mem.get());
            Paint(disk.get());
            // Taken before the run, since most routines overwrite their source.
            const std::vector<uint8_t> before = FrameBufferBytes(mem.get());
            std::unique_ptr<DFrameBuffer> memTurned, diskTurned;
            // Width and height change places. At 24 bits, 333 x 151 becomes 151 x 333 with
            // 456-byte rows, about 152000 bytes, so the turned file needs several bands too.
            if (op.turnsQuarter) memTurned = InMemory(h, w, BitsPerPixel(format)), diskTurned = swap.Make(h, w, BitsPerPixel(format));
            ASSERT_EQ(op.run(format, mem.get(), memTurned.get(), nullptr), 0);
            ASSERT_EQ(op.run(format, disk.get(), diskTurned.get(), nullptr), 0);
            DFrameBuffer* memOut = op.turnsQuarter ? memTurned.get() : mem.get();
            DFrameBuffer* diskOut = op.turnsQuarter ? diskTurned.get() : disk.get();
            const std::vector<uint8_t> expected = FrameBufferBytes(memOut);
            // Without this, a routine that did nothing would pass, as both buffers start out
            // equal.
            EXPECT_NE(expected, before) << "the routine changed the pixels";
            EXPECT_TRUE(FrameBufferBytes(diskOut) == expected);
            EXPECT_EQ(disk->GetLockedBlocksCount() + (diskTurned ? diskTurned->GetLockedBlocksCount() : 0), 0u);
        }
}

// Bands of 4 rows split the 13 rows into 4, 4, 4 and 1. In quarter turns only the destination
// fails here; the loop at the end covers their source.
TEST(BandedEngines, AFailedUnlockIsTheStatus) {
    for (const Op& op : Ops())
        for (uint32_t format : op.formats) {
            SCOPED_TRACE(testing::Message() << op.name << ", format " << format);
            const uint32_t w = 24, h = 13;
            // The second unlock fails: a band (or row pair) past the first.
            BandedBuffer fb(w, h, BitsPerPixel(format), 4, op.turnsQuarter ? -1 : 1);
            BandedBuffer turned(h, w, BitsPerPixel(format), 4, 1);
            // BandedBuffer counts unlocks from 0 and painting uses up number 0 of fb, so number 1
            // is the first one the routine itself makes there. The turned buffer is not painted,
            // so its number 1 is the routine's second.
            Paint(&fb);
            EXPECT_EQ(op.run(format, &fb, &turned, nullptr), IMG_E_FRAME_ACCESS);
            // The failing unlock still releases its lock before it reports the error, so a count
            // above zero means the routine returned while holding another one.
            EXPECT_EQ(fb.GetLockedBlocksCount() + turned.GetLockedBlocksCount(), 0u);
        }
    // The quarter turns check the source's unlocks too.
    for (uint32_t code : {kTurnQuarterCw, kTurnQuarterCcw}) {
        // The source is not painted here, so number 2 is the third unlock the turn makes on it;
        // the destination keeps the default of -1 and does not fail, which leaves the source as
        // the one origin of the error.
        BandedBuffer fb(24, 13, 24, 4, 2), turned(13, 24, 24, 4);
        EXPECT_EQ(SelectRotation(IMG_PIXFMT_BGR24, code, nullptr)(&fb, &turned, nullptr), IMG_E_FRAME_ACCESS);
    }
}

