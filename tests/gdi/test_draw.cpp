// test_draw.cpp: pages of every format drawn onto memory device contexts, read back from the
// DIB section under them and compared with what the library's scalers give, placed, clipped,
// masked and mixed as drawing defines; the refusals, and the GDI objects a drawing leaves.
#include <cmath>

#include "core/page.h"
#include "gdi_util.h"
#include "memory_shortage.h"
#include "vlmplugin.h"

namespace {

// No channel is zero, and each differs from the others, so a masked channel, a swapped byte order
// and a gray pixel can all be told from an untouched device.
constexpr uint32_t kDevice = 0x00405060;     // what the device shows before a drawing (DIB pixel)
// Stored in page order, red 0x33, green 0x22 and blue 0x11, so it has to go through DibWord before
// it is compared with a device pixel.
constexpr uint32_t kBackground = 0x00112233;  // a page's background colour (red low)

bool HasAlpha(uint32_t format) { return format == IMG_PIXFMT_GRAYALPHA16 || format == IMG_PIXFMT_BGRA32; }

// What the device must show at (x, y) inside a drawing whose scaled pixels are given.
uint32_t Expected(uint32_t format, uint32_t scaled, uint32_t device, uint32_t flags) {
    // Masking comes before mixing: a masked channel counts as zero in the source, and under
    // partial alpha the device's share of that channel still shows.
    uint32_t mask = 0xFFFFFF;
    if (flags & IMG_DRAW_NO_BLUE) mask &= ~0xFFu;
    if (flags & IMG_DRAW_NO_GREEN) mask &= ~0xFF00u;
    if (flags & IMG_DRAW_NO_RED) mask &= ~0xFF0000u;
    // The mask is 24 bits wide, so this also drops the alpha byte. IMG_DRAW_ON_BACKGROUND has no
    // effect on this path, because nothing under an opaque pixel can show.
    if (!HasAlpha(format) || (flags & IMG_DRAW_IGNORE_ALPHA)) return scaled & mask;
    const uint32_t under = (flags & IMG_DRAW_ON_BACKGROUND) ? DibWord(kBackground) : device;
    // The alpha byte is put back after masking because Over needs it as the weight. With red
    // masked, 0x804080C0 becomes 0x800080C0 and is then mixed.
    return Over((scaled & mask) | (scaled & 0xFF000000u), under);
}

struct DrawCase {
    uint32_t format;
    uint32_t method;
    // Kept inside the device in each case, since this test compares placed pixels and does not
    // work out any clipping at the device's edge.
    RECT destination;          // on a 40 x 30 device
    double l, t, r, b;         // source, within the 13 x 9 page
    uint32_t flags;
};

}  // namespace

TEST(PageDraw, EveryFormatShowsTheScaledPixelsInPlace) {
    // The cases pair formats with scaling methods 0 to 2 and with flags, and cover both enlarging
    // and shrinking. A new case needs a source inside the page, because the expected pixels are
    // asked for at the full destination size.
    const DrawCase cases[] = {
        {IMG_PIXFMT_INDEXED1, 0, {3, 2, 16, 11}, 0, 0, 13, 9, 0},         // 1:1
        {IMG_PIXFMT_INDEXED1, 1, {1, 1, 27, 19}, 0, 0, 13, 9, 0},         // 2:1
        {IMG_PIXFMT_INDEXED8, 0, {5, 4, 35, 27}, 1.5, 0.25, 11, 8.5, 0},  // fractional source
        {IMG_PIXFMT_INDEXED8, 2, {0, 0, 7, 5}, 0, 0, 13, 9, 0},           // shrunk
        {IMG_PIXFMT_GRAY8, 1, {2, 3, 9, 8}, 0, 0, 13, 9, 0},
        {IMG_PIXFMT_GRAY8, 2, {0, 0, 40, 30}, 2, 1, 12, 8, 0},
        {IMG_PIXFMT_GRAYALPHA16, 0, {4, 4, 17, 13}, 0, 0, 13, 9, 0},
        {IMG_PIXFMT_GRAYALPHA16, 2, {1, 2, 31, 22}, 0, 0, 13, 9, IMG_DRAW_ON_BACKGROUND},
        {IMG_PIXFMT_BGR24, 0, {10, 10, 23, 19}, 0, 0, 13, 9, IMG_DRAW_NO_GREEN},
        {IMG_PIXFMT_BGR24, 2, {0, 0, 33, 21}, 0.5, 0.5, 12.5, 8.5, IMG_DRAW_NO_RED | IMG_DRAW_NO_BLUE},
        {IMG_PIXFMT_BGRA32, 0, {0, 0, 13, 9}, 0, 0, 13, 9, 0},
        {IMG_PIXFMT_BGRA32, 1, {6, 5, 12, 9}, 0, 0, 13, 9, IMG_DRAW_ON_BACKGROUND},
        {IMG_PIXFMT_BGRA32, 2, {2, 2, 38, 29}, 0, 0, 13, 9, IMG_DRAW_NO_BLUE | IMG_DRAW_NO_GREEN},
        {IMG_PIXFMT_BGRA32, 1, {3, 1, 20, 25}, 1, 1, 12, 8, IMG_DRAW_IGNORE_ALPHA},
        // Unscaled, opaque and unmasked: the stored rows themselves, from any whole-pixel origin.
        {IMG_PIXFMT_BGRA32, 0, {7, 3, 17, 10}, 2, 1, 12, 8, IMG_DRAW_IGNORE_ALPHA},
        {IMG_PIXFMT_INDEXED8, 0, {0, 20, 11, 27}, 1, 2, 12, 9, 0},
        {IMG_PIXFMT_GRAY8, 0, {30, 0, 39, 9}, 3, 0, 12, 9, 0},
        {IMG_PIXFMT_BGR24, 0, {1, 1, 6, 9}, 7, 0, 12, 8, 0},
        {IMG_PIXFMT_BGR24, 0, {9, 9, 19, 17}, 0.5, 1, 10.5, 9, 0},  // half-pixel origin: scaled
        // Unscaled with alpha: mixed from the stored rows.
        {IMG_PIXFMT_BGRA32, 0, {5, 6, 15, 12}, 2, 3, 12, 9, 0},
        {IMG_PIXFMT_BGRA32, 0, {20, 15, 28, 21}, 4, 2, 12, 8, IMG_DRAW_NO_RED | IMG_DRAW_ON_BACKGROUND},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " method " << c.method << " flags " << c.flags);
        PageHolder page(13, 9, c.format, 0);
        Randomise(page, c.format * 7 + c.method);
        // Set for every case, even those without IMG_DRAW_ON_BACKGROUND: a page that merely has a
        // background colour must still mix with the device.
        ASSERT_EQ(IMG_PageSetBgColor(page, kBackground), 0);
        DibDc dc(40, 30, kDevice);
        ASSERT_NE(dc.bits, nullptr);
        ASSERT_EQ(IMG_PageDrawF(page, dc.dc, &c.destination, c.l, c.t, c.r, c.b, c.flags, c.method), 0);
        const int w = c.destination.right - c.destination.left, h = c.destination.bottom - c.destination.top;
        // The same source, size and method as the drawing, so a mismatch points at placing,
        // masking or mixing and not at the choice of scaler.
        const std::vector<uint32_t> scaled = ScaledPixels(page, c.l, c.t, c.r, c.b, w, h, c.method);
        // Checked before the loop, which indexes this vector by destination row and column.
        ASSERT_EQ(scaled.size(), size_t(w) * h);
        int wrong = 0;
        // The whole device is read, not just the destination, so a drawing that spills over an
        // edge fails as well.
        for (int y = 0; y < dc.height; ++y)
            for (int x = 0; x < dc.width; ++x) {
                const bool inside = x >= c.destination.left && x < c.destination.right && y >= c.destination.top &&
                                    y < c.destination.bottom;
                // The index counts from the destination's corner. In the first case w is 13 and
                // the corner is (3, 2), so device pixel (5, 4) takes scaled[2 * 13 + 2], which is
                // element 28.
                const uint32_t want =
                    inside ? Expected(c.format, scaled[(y - c.destination.top) * w + (x - c.destination.left)],
                                      kDevice, c.flags)
                           : kDevice;
                // The counter moves only on a mismatch, because && stops before it otherwise. It
                // counts every wrong pixel but reports the first three, so a badly misplaced
                // drawing does not flood the log.
                if (dc.At(x, y) != want && wrong++ < 3)
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << dc.At(x, y) << " for " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PageDraw, UnscaledDrawingShowsThePagesOwnColours) {
    // 1:1 needs no scaler to say what is right: each device pixel is the page's pixel.
    for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8, IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGR24}) {
        SCOPED_TRACE(format);
        PageHolder page(11, 7, format, 0);
        Randomise(page, format);
        DibDc dc(20, 20, kDevice);
        // Arguments are the destination corner (4, 5), the size 9 x 6, then the source origin (2,
        // 1). Since 2 + 9 = 11 and 1 + 6 = 7, the source ends exactly on the page's far edges and
        // nothing is clipped.
        ASSERT_EQ(IMG_PageDraw(page, dc.dc, 4, 5, 9, 6, 2, 1, 0), 0);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= 4 && x < 13 && y >= 5 && y < 11;
                // Undoes the placing: device (4, 5) shows page pixel (2, 1), and the last one
                // drawn, (12, 10), shows (10, 6), the page's bottom right pixel.
                const uint32_t want = inside ? DibWord(Pixel(page, x - 4 + 2, y - 5 + 1)) : kDevice;
                ASSERT_EQ(dc.At(x, y), want) << x << ", " << y;
            }
    }
}

TEST(PageDraw, UnscaledDrawingCountsDevicePixels) {
    // 10 x 10 logical units on a device of two pixels a unit: 20 x 20 source pixels, unscaled.
    PageHolder page(30, 30, IMG_PIXFMT_BGR24, 0);
    Randomise(page, 3);
    DibDc dc(40, 40, kDevice);
    // The mapping mode has to be set first, because GDI ignores extent changes while a context is
    // in MM_TEXT.
    SetMapMode(dc.dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc.dc, 1, 1, nullptr);
    SetViewportExtEx(dc.dc, 2, 2, nullptr);
    ASSERT_EQ(IMG_PageDraw(page, dc.dc, 2, 3, 10, 10, 0, 0, 0), 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // Position and size both double: the corner (2, 3) lands on (4, 6), and 10 units cover
            // 20 pixels, ending before 24 and 26. Taking 10 x 10 source pixels and stretching them
            // would fail from the second pixel on.
            const bool inside = x >= 4 && x < 24 && y >= 6 && y < 26;
            ASSERT_EQ(dc.At(x, y), inside ? DibWord(Pixel(page, x - 4, y - 6)) : kDevice) << x << ", " << y;
        }
}

TEST(PageDraw, SourceBeyondThePageShrinksTheDestinationInProportion) {
    PageHolder page(10, 10, IMG_PIXFMT_BGR24, 0);
    Randomise(page, 4);
    // The cut edge of the destination is rounded inwards to a whole pixel, and the source is then
    // adjusted to that pixel. This keeps the scale the caller asked for and never shows a device
    // pixel lying partly off the page. In the last case the page ends at 8 * 25 / 9 = 22.2, so 22
    // columns are drawn and the source stops at 11 - 1.08 = 9.92.
    struct Clip {
        RECT source, destination;
        RECT drawn;               // the device pixels drawn
        double l, t, r, b;        // the source part they show
    } cases[] = {
        {{-5, 0, 10, 10}, {0, 0, 30, 20}, {10, 0, 30, 20}, 0, 0, 10, 10},       // left, 2:1
        {{0, -2, 10, 8}, {5, 5, 15, 15}, {5, 7, 15, 15}, 0, 0, 10, 8},         // top, 1:1
        {{4, 4, 14, 16}, {0, 0, 20, 24}, {0, 0, 12, 12}, 4, 4, 10, 10},        // right and bottom
        {{-10, -10, 20, 20}, {0, 0, 30, 30}, {10, 10, 20, 20}, 0, 0, 10, 10},  // all sides
        // 2.5 device pixels a source pixel: the left edge moves to the next whole pixel, 3, which
        // shows the source from 0.2 on.
        {{-1, 0, 9, 10}, {0, 0, 25, 20}, {3, 0, 25, 20}, -1 + 3 / 2.5, 0, 9, 10},
        // 25/9 a pixel: the right edge moves back to 22, the source ends 3 device pixels early.
        {{2, 0, 11, 10}, {0, 0, 25, 20}, {0, 0, 22, 20}, 2, 0, 11 - 3 / (25.0 / 9), 10},
    };
    for (const Clip& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.left << "," << c.source.top << "," << c.source.right << ","
                                        << c.source.bottom);
        DibDc dc(32, 32, kDevice);
        ASSERT_EQ(IMG_PageStretchDraw(page, dc.dc, &c.destination, &c.source, 0, IMG_SCALE_AREA), 0);
        const int w = c.drawn.right - c.drawn.left, h = c.drawn.bottom - c.drawn.top;
        // Scaling just the visible part to just the drawn size must give the same pixels as the
        // clipped call, fractional source edges included.
        const std::vector<uint32_t> want = ScaledPixels(page, c.l, c.t, c.r, c.b, w, h, IMG_SCALE_AREA);
        ASSERT_EQ(want.size(), size_t(w) * h);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool inside = x >= c.drawn.left && x < c.drawn.right && y >= c.drawn.top && y < c.drawn.bottom;
                ASSERT_EQ(dc.At(x, y),
                          inside ? want[(y - c.drawn.top) * w + (x - c.drawn.left)] & 0xFFFFFF : kDevice)
                    << x << ", " << y;
            }
    }
}

TEST(PageDraw, NothingToDrawLeavesTheDeviceAlone) {
    // White, so a single pixel drawn by mistake would differ from the device colour.
    PageHolder page(8, 8, IMG_PIXFMT_BGR24, 0x00FFFFFF);
    DibDc dc(16, 16, kDevice);
    const RECT all{0, 0, 16, 16};
    // One source has no width, one starts beyond the page's right edge, and one ends before its
    // left edge. Each leaves nothing after clipping, which counts as success and not as a bad
    // argument.
    const RECT empty{3, 3, 3, 9}, outside{20, 0, 30, 8}, left{-9, 0, -1, 8};
    EXPECT_EQ(IMG_PageStretchDraw(page, dc.dc, &all, &empty, 0, 0), 0);
    EXPECT_EQ(IMG_PageStretchDraw(page, dc.dc, &all, &outside, 0, 0), 0);
    EXPECT_EQ(IMG_PageStretchDraw(page, dc.dc, &all, &left, 0, 0), 0);
    // A null destination is also a drawing of nothing, and so is the empty one on the next line,
    // where the null source plays no part in the outcome.
    EXPECT_EQ(IMG_PageStretchDraw(page, dc.dc, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(IMG_PageStretchDraw(page, dc.dc, &empty, nullptr, 0, 0), 0);
    EXPECT_EQ(IMG_PageDraw(page, dc.dc, 0, 0, 0, 5, 0, 0, 0), 0);
    for (int i = 0; i < 16 * 16; ++i) ASSERT_EQ(dc.bits[i] & 0xFFFFFF, kDevice) << i;
}

TEST(PageDraw, TransparentPixelsShowTheDeviceOrTheBackground) {
    // The hidden colour is white so that it shows at once if alpha is not applied.
    PageHolder page(6, 6, IMG_PIXFMT_BGRA32, 0x00FFFFFF);  // white, alpha 0
    ASSERT_EQ(IMG_PageSetBgColor(page, kBackground), 0);
    const RECT whole{0, 0, 6, 6};
    DibDc dc(6, 6, kDevice);
    // The three drawings share one device without refilling it. This first one must leave it
    // unchanged, so the second proves that the background replaces the device's colour and does
    // not mix with it.
    ASSERT_EQ(IMG_PageStretchDraw(page, dc.dc, &whole, &whole, 0, 0), 0);
    for (int i = 0; i < 36; ++i) ASSERT_EQ(dc.bits[i] & 0xFFFFFF, kDevice) << i;
    ASSERT_EQ(IMG_PageStretchDraw(page, dc.dc, &whole, &whole, IMG_DRAW_ON_BACKGROUND, 0), 0);
    for (int i = 0; i < 36; ++i) ASSERT_EQ(dc.bits[i] & 0xFFFFFF, DibWord(kBackground)) << i;
    // Ignoring alpha, the stored colour bytes are drawn as they are.
    ASSERT_EQ(IMG_PageStretchDraw(page, dc.dc, &whole, &whole, IMG_DRAW_IGNORE_ALPHA, 0), 0);
    for (int i = 0; i < 36; ++i) ASSERT_EQ(dc.bits[i] & 0xFFFFFF, 0xFFFFFFu) << i;
}

TEST(PageDraw, MaskedChannelsAreWrittenAsZero) {
    PageHolder page(4, 4, IMG_PIXFMT_BGR24, 0x00C08040);  // red 0x40, green 0x80, blue 0xC0
    // The same colour at alpha 128 and at 255, both in the format that goes through mixing, to
    // compare with the plain BGR24 page.
    PageHolder half(4, 4, IMG_PIXFMT_BGRA32, 0x80C08040), solid(4, 4, IMG_PIXFMT_BGRA32, 0xFFC08040);
    const RECT whole{0, 0, 4, 4};
    struct Mask {
        uint32_t flags, opaque, mixed;  // DIB pixels over a device of kDevice
    } masks[] = {
        {IMG_DRAW_NO_BLUE | IMG_DRAW_NO_GREEN, 0x400000, Over(0x80400000, kDevice)},  // the red channel alone
        {IMG_DRAW_NO_RED, 0x0080C0, Over(0x800080C0, kDevice)},
        {IMG_DRAW_NO_BLUE | IMG_DRAW_NO_GREEN | IMG_DRAW_NO_RED, 0, Over(0x80000000, kDevice)},
    };
    for (const Mask& m : masks) {
        SCOPED_TRACE(m.flags);
        DibDc dc(4, 4, kDevice);
        ASSERT_EQ(IMG_PageStretchDraw(page, dc.dc, &whole, &whole, m.flags, 0), 0);
        EXPECT_EQ(dc.At(2, 3), m.opaque);
        // The opaque drawing has replaced the device's colour, and the mixed values are worked out
        // over kDevice, so it has to be put back first.
        dc.Fill(kDevice);
        ASSERT_EQ(IMG_PageStretchDraw(half, dc.dc, &whole, &whole, m.flags, 0), 0);
        EXPECT_EQ(dc.At(1, 1), m.mixed);
        // No refill is needed here: at alpha 255 nothing of the previous drawing may remain, and
        // the result must equal that of the opaque page.
        ASSERT_EQ(IMG_PageStretchDraw(solid, dc.dc, &whole, &whole, m.flags, 0), 0);  // alpha 255 mixed
        EXPECT_EQ(dc.At(3, 0), m.opaque);
    }
}

TEST(PageDraw, DrawsIntoADeviceDependentBitmap) {
    // A bitmap compatible with the screen, read back through GetDIBits.
    PageHolder page(9, 5, IMG_PIXFMT_BGR24, 0);
    Randomise(page, 9);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // Made from the screen's context, because a new memory context holds a monochrome bitmap and a
    // bitmap compatible with it would be monochrome too.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 9, 5);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(memory, bitmap);
    EXPECT_EQ(IMG_PageDraw(page, memory, 0, 0, 9, 5, 0, 0, 0), 0);
    // GetDIBits requires that the bitmap is not selected into a device context, and it could not
    // be deleted below while still selected.
    SelectObject(memory, old);
    BITMAPINFO info{};
    // The negative height asks for rows from the top down, so pixels[i] is column i % 9 of row i /
    // 9. At 32 bits a pixel the rows need no padding, and 45 words hold them exactly.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 9, -5, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    uint32_t pixels[45] = {};
    EXPECT_EQ(GetDIBits(memory, bitmap, 0, 5, pixels, &info, DIB_RGB_COLORS), 5);
    DeleteObject(bitmap);
    DeleteDC(memory);
    for (int i = 0; i < 45; ++i) EXPECT_EQ(pixels[i] & 0xFFFFFF, DibWord(Pixel(page, i % 9, i / 9))) << i;
}

TEST(PageDraw, Refusals) {
    PageHolder page(4, 4, IMG_PIXFMT_BGR24, 0x00FFFFFF);
    DibDc dc(4, 4, kDevice);
    const RECT whole{0, 0, 4, 4};
    HBITMAP bitmap = CreateCompatibleBitmap(dc.dc, 2, 2);
    // Created and deleted at once, to have a handle value that no longer names a device context.
    HDC gone = CreateCompatibleDC(nullptr);
    DeleteDC(gone);
    // Its width is 2^32 - 1, which does not fit a signed 32-bit integer. The arguments are well
    // formed, so the expected status is the GDI error and not the one for invalid arguments.
    const RECT huge{INT32_MIN, 0, INT32_MAX, 4};
    // The calls run while the array is being initialised, before the first comparison. Each must
    // therefore leave page and device usable for the ones after it.
    struct Refusal {
        const char* what;
        IMG_RESULT status;
        IMG_RESULT got;
    } cases[] = {
        {"null page", IMG_E_INVALID_ARG, IMG_PageDraw(nullptr, dc.dc, 0, 0, 4, 4, 0, 0, 0)},
        {"a DC as a page", IMG_E_INVALID_ARG, IMG_PageStretchDraw(IMG_PAGE(dc.dc), dc.dc, &whole, &whole, 0, 0)},
        {"null dc", IMG_E_INVALID_ARG, IMG_PageDraw(page, nullptr, 0, 0, 4, 4, 0, 0, 0)},
        {"a bitmap as dc", IMG_E_INVALID_ARG, IMG_PageStretchDraw(page, HDC(bitmap), &whole, &whole, 0, 0)},
        {"a deleted dc", IMG_E_INVALID_ARG, IMG_PageDrawF(page, gone, &whole, 0, 0, 4, 4, 0, 0)},
        {"method", IMG_E_INVALID_ARG, IMG_PageStretchDraw(page, dc.dc, &whole, &whole, 0, 3)},
        {"NaN", IMG_E_INVALID_ARG, IMG_PageDrawF(page, dc.dc, &whole, 0, 0, std::nan(""), 4, 0, 0)},
        {"infinity", IMG_E_INVALID_ARG, IMG_PageDrawF(page, dc.dc, &whole, -INFINITY, 0, 4, 4, 0, 0)},
        {"wrapping size", IMG_E_INVALID_ARG, IMG_PageDraw(page, dc.dc, INT32_MAX, 0, 4, 4, 0, 0, 0)},
        {"no DIB that wide", IMG_E_GDI, IMG_PageDrawF(page, dc.dc, &huge, 0, 0, 4, 4, 0, 0)},
    };
    for (const Refusal& r : cases) EXPECT_EQ(r.got, r.status) << r.what;
    DeleteObject(bitmap);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(dc.bits[i] & 0xFFFFFF, kDevice) << i;
}

TEST(PageDraw, PageStatesAreRefusedInOrder) {
    PageHolder page(4, 4, IMG_PIXFMT_BGR24, 0x00FFFFFF);
    DibDc dc(4, 4, kDevice);
    const RECT whole{0, 0, 4, 4};
    CorePage* p = AsPage(page);
    // The second call also passes a null device context and an unknown method, each refused as an
    // invalid argument on a page in order. Getting the page's status instead shows that the state
    // is checked before the arguments.
    auto all = [&](IMG_RESULT want) {
        EXPECT_EQ(IMG_PageDraw(page, dc.dc, 0, 0, 4, 4, 0, 0, 0), want);
        EXPECT_EQ(IMG_PageStretchDraw(page, nullptr, &whole, &whole, 0, 9), want);
        EXPECT_EQ(IMG_PageDrawF(page, dc.dc, &whole, 0, 0, 4, 4, 0, 0), want);
    };
    // A device context handed out, then a page waiting as well: waiting is said first.
    p->dcState.dc = dc.dc;
    all(IMG_E_PAGE_DC_IN_USE);
    p->rec.decodeIndex = 0;
    all(IMG_E_PAGE_NOT_DECODED);
    p->rec.decodeIndex = -1;
    p->dcState.dc = nullptr;
    for (int i = 0; i < 16; ++i) ASSERT_EQ(dc.bits[i] & 0xFFFFFF, kDevice) << i;
}

namespace {
// A vector page's drawing operation that notes what it was given.
struct VectorCall {
    // The operation is called through a plain function pointer that can capture nothing, so its
    // notes go to a global. The test clears it before the first noted call.
    int calls = 0;
    HDC dc = nullptr;
    RECT destination{};
    double l = 0, t = 0, r = 0, b = 0;
    uint32_t flags = 0;
} g_vector;

IMG_RESULT NoteDrawVector(FormatRecord*, void* dc, const RECT* destination, double l, double t, double r, double b,
                          uint32_t flags) {
    ++g_vector.calls;
    g_vector.dc = static_cast<HDC>(dc);
    // Copied by value, so the comparison does not depend on the caller's rectangle still existing
    // after the call.
    g_vector.destination = *destination;
    g_vector.l = l, g_vector.t = t, g_vector.r = r, g_vector.b = b;
    g_vector.flags = flags;
    // A recognisable value, neither success nor a named status: the test checks that the drawing
    // and printing functions hand it back unchanged.
    return 7;
}

// A raster page that passes for a vector page with the given operations while it lives.
struct AsVector {
    // Declared before format because members are initialised in this order, and format is read
    // through page.
    CorePage* page;
    uint32_t format;
    AsVector(IMG_PAGE handle, const VectorPageOps* ops) : page(AsPage(handle)), format(page->rec.format) {
        page->rec.format = IMG_PIXFMT_VECTOR;
        // The page keeps the pointer and not a copy, so the table must outlive this object.
        // Changes made to the table afterwards are seen by the next drawing.
        page->rec.vectorOps = ops;
    }
    ~AsVector() {
        // Puts the raster format back, so that the page is an ordinary one again by the time its
        // holder is destroyed.
        page->rec.format = format;
        page->rec.vectorOps = nullptr;
    }
};
}  // namespace

TEST(PageDraw, VectorPagesDrawThroughTheirOwnOperation) {
    PageHolder page(4, 4, IMG_PIXFMT_BGR24, 0);
    DibDc dc(4, 4, kDevice);
    const RECT destination{1, 2, 3, 4}, source{0, 1, 2, 3};
    VectorPageOps ops{};
    ops.size = sizeof ops;
    {
        // The inner block ends this object's life before the table and the page go.
        AsVector vector(page, &ops);
        // The table has no DrawVector yet, which must be answered with a status and not by calling
        // a null pointer.
        EXPECT_EQ(IMG_PageStretchDraw(page, dc.dc, &destination, &source, 0, 0), IMG_E_UNAVAILABLE);
        ops.DrawVector = NoteDrawVector;
        g_vector = {};
        // Fractional source edges and flags arrive untouched and unrounded. The method, 1 here,
        // has no parameter in the operation and is not passed on.
        EXPECT_EQ(IMG_PageDrawF(page, dc.dc, &destination, 0.5, 1.25, 2.5, 3.75, 0x101, 1), 7);
        EXPECT_EQ(g_vector.calls, 1);
        EXPECT_EQ(g_vector.dc, dc.dc);
        EXPECT_TRUE(EqualRect(&g_vector.destination, &destination));
        EXPECT_EQ(g_vector.l, 0.5);
        EXPECT_EQ(g_vector.t, 1.25);
        EXPECT_EQ(g_vector.r, 2.5);
        EXPECT_EQ(g_vector.b, 3.75);
        EXPECT_EQ(g_vector.flags, 0x101u);  // a vector page's own alpha is the module's to judge
        // Printing takes the same operation. With a null source the right edge becomes 4.0, the
        // page's width.
        EXPECT_EQ(IMG_PagePrint(page, dc.dc, &destination, nullptr, 0), 7);
        EXPECT_EQ(g_vector.r, 4.0);  // a print of all zeros is the whole page
    }
}

TEST(PageDraw, LeavesNoGdiObjectBehind) {
    PageHolder opaque(12, 9, IMG_PIXFMT_BGR24, 0x00336699), alpha(12, 9, IMG_PIXFMT_BGRA32, 0x80336699);
    DibDc dc(30, 30, kDevice);
    const RECT destination{1, 1, 29, 25}, source{-2, 0, 12, 9};
    // Covers a clipped opaque drawing, a mixed one, a masked one and a refusal, with i % 3 running
    // through the scaling methods. A fatal assertion leaves only this lambda, so later rounds
    // still run.
    auto draw = [&](int i) {
        ASSERT_EQ(IMG_PageStretchDraw(opaque, dc.dc, &destination, &source, 0, i % 3), 0);
        ASSERT_EQ(IMG_PageStretchDraw(alpha, dc.dc, &destination, &source, i & 1, i % 3), 0);
        ASSERT_EQ(IMG_PageStretchDraw(opaque, dc.dc, &destination, &source, IMG_DRAW_NO_RED, 1), 0);
        ASSERT_EQ(IMG_PageDraw(alpha, nullptr, 0, 0, 4, 4, 0, 0, 0), IMG_E_INVALID_ARG);
    };
    draw(0);  // GDI makes some objects of its own on first use
    const int before = LiveGdiObjects();
    // Twenty rounds, so an object left by any one path adds up instead of passing unnoticed.
    for (int i = 0; i < 20; ++i) draw(i);
    EXPECT_EQ(LiveGdiObjects(), before);
    // The count sees objects made and deleted.
    HBRUSH brush = CreateSolidBrush(0);
    EXPECT_EQ(LiveGdiObjects(), before + 1);
    DeleteObject(brush);
}

TEST(PageDraw, ShortOfMemoryTheDeviceIsLeftAsItWas) {
    PageHolder page(12, 9, IMG_PIXFMT_BGRA32, 0);
    Randomise(page, 12);
    const RECT destination{1, 1, 25, 19}, source{0, 0, 12, 9};
    // The first value takes the path that mixes with the device, the second the opaque path with a
    // masked channel. Their working buffers may fail at different points.
    for (uint32_t flags : {0u, IMG_DRAW_IGNORE_ALPHA | IMG_DRAW_NO_RED}) {
        SCOPED_TRACE(flags);
        DibDc dc(30, 30, kDevice);
        const int objects = LiveGdiObjects();
        // The second lambda checks the state after a failed run. The device is not refilled
        // between runs, so even one partly finished drawing would be caught.
        const int64_t failed = ForEachFailedAllocation(
            [&] { return IMG_PageStretchDraw(page, dc.dc, &destination, &source, flags, IMG_SCALE_BSPLINE); },
            [&](IMG_RESULT) {
                for (int i = 0; i < 30 * 30; ++i) ASSERT_EQ(dc.bits[i] & 0xFFFFFF, kDevice) << i;
                EXPECT_EQ(LiveGdiObjects(), objects);
            });
        // Without this, a drawing that allocated nothing would pass with the check above never
        // having run.
        EXPECT_GT(failed, 0);
        // The point lies inside the destination, and its drawn colour must differ from the
        // device's for this to hold. Keep both true when changing the page or the rectangle.
        EXPECT_NE(dc.At(10, 10), kDevice);  // the run that got through drew
    }
}
