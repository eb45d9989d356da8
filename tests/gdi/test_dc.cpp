// test_dc.cpp: pages handed out as device contexts (and as locked DIB sections, ordinals 196 and
// 197): the drawing comes back into the page, nothing else changes, and while a context is out
// every export that touches the pixels refuses the page.
#include <functional>

#include "gdi_util.h"

namespace {

// Hands pages out as device contexts or lent DIB sections, draws on them, takes them back and
// compares the raw pixels from before and after. From the get call to its matching release the
// page counts as in use, which shows as bit 2 of its internal flags and as IMG_E_PAGE_DC_IN_USE
// from other calls. The release copies the drawing into the page, or drops it when a lent section
// is discarded, and deletes the GDI object. Destroying the page also ends the loan.
const uint32_t kFormats[] = {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8, IMG_PIXFMT_GRAY8,
                             IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32};

// A colour the page's DIB holds exactly: a palette entry, a gray level, or any colour.
COLORREF ExactColour(IMG_PAGE page, uint32_t format) {
    if (format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8) {
        RGBQUAD entries[256];
        uint32_t count = 256;
        EXPECT_EQ(IMG_PageGetPalette(page, entries, &count), 0);
        // Entry 1 exists in both the 2-entry and the 256-entry palette. GDI maps a brush to the
        // nearest colour of the table, so only a colour already in it can come back unchanged.
        const RGBQUAD e = entries[1];
        return RGB(e.rgbRed, e.rgbGreen, e.rgbBlue);
    }
    // Equal red, green and blue is an exact step of the gray ramp.
    if (format == IMG_PIXFMT_GRAY8 || format == IMG_PIXFMT_GRAYALPHA16) return RGB(0x5A, 0x5A, 0x5A);
    return RGB(0x12, 0x9C, 0xE4);
}

}  // namespace

TEST(PageDc, DrawingComesBackIntoTheShownAreaOnly) {
    for (uint32_t format : kFormats) {
        SCOPED_TRACE(format);
        NoGdiLeak leaks;
        PageHolder page;
        MakePaintedPage(page, 37, 23, format, format);
        const Raw before = ReadRaw(page);
        const RECT shown{5, 3, 30, 20};  // the context's (0, 0) is the page's (5, 3)
        const COLORREF colour = ExactColour(page, format);
        HDC dc = nullptr;
        ASSERT_EQ(IMG_PageGetDC(page, nullptr, &shown, &dc), 0);
        ASSERT_NE(dc, nullptr);
        uint32_t flags = 0;
        EXPECT_EQ(IMG_PageGetIntFlags(page, &flags), 0);
        // The bit is set while the context is out, and must be clear again after the release.
        EXPECT_EQ(flags & 2u, 2u);
        HBRUSH brush = CreateSolidBrush(colour);
        // FillRect leaves out the right and bottom edges, so this paints 7 x 4 pixels.
        const RECT box{2, 4, 9, 8};
        FillRect(dc, &box, brush);
        DeleteObject(brush);
        // Nothing reaches the page before the release.
        EXPECT_EQ(IMG_PageReleaseDC(page, dc), 0);
        EXPECT_EQ(IMG_PageGetIntFlags(page, &flags), 0);
        EXPECT_EQ(flags & 2u, 0u);

        const Raw after = ReadRaw(page);
        for (uint32_t y = 0; y < before.height; ++y)
            for (uint32_t x = 0; x < before.width; ++x) {
                // The box moved by the shown corner: x from 5 + 2 = 7 up to 5 + 9 = 14, y from 3 +
                // 4 = 7 up to 3 + 8 = 11, with the ends excluded.
                const bool drawn = x >= 7 && x < 14 && y >= 7 && y < 11;
                if (!drawn) {
                    // Raw values are compared here, so alpha and palette indices outside the box
                    // must survive too.
                    ASSERT_EQ(after.Get(x, y), before.Get(x, y)) << x << "," << y;
                    continue;
                }
                // The top byte is masked off because GDI fills do not maintain alpha in 32-bit
                // pixels.
                const uint32_t got = Pixel(page, x, y) & 0xFFFFFF;
                ASSERT_EQ(got, uint32_t(colour)) << x << "," << y;
                // Gray+alpha pages were drawn as their gray bytes: their alpha stays.
                if (format == IMG_PIXFMT_GRAYALPHA16) {
                    ASSERT_EQ(after.Get(x, y) >> 8, before.Get(x, y) >> 8);
                }
            }
    }
}

TEST(PageDc, RefusalsAndReleasingTwice) {
    NoGdiLeak leaks;
    PageHolder page(8, 8, IMG_PIXFMT_BGR24, 0x102030);
    HDC dc = nullptr;
    EXPECT_EQ(IMG_PageGetDC(page, nullptr, nullptr, nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageGetDC(nullptr, nullptr, nullptr, &dc), IMG_E_INVALID_ARG);
    // Lies wholly beyond the 8 x 8 page, so nothing is left after clipping and the call is
    // refused.
    const RECT outside{20, 20, 30, 30};
    EXPECT_EQ(IMG_PageGetDC(page, nullptr, &outside, &dc), IMG_E_INVALID_ARG);
    EXPECT_EQ(dc, nullptr);
    // Releasing what was never handed out does nothing.
    EXPECT_EQ(IMG_PageReleaseDC(page, nullptr), 0);

    // A page hands out one context at a time; the second request fails and leaves its output null.
    ASSERT_EQ(IMG_PageGetDC(page, nullptr, nullptr, &dc), 0);
    HDC second = nullptr;
    EXPECT_EQ(IMG_PageGetDC(page, nullptr, nullptr, &second), IMG_E_PAGE_DC_IN_USE);
    EXPECT_EQ(second, nullptr);
    HDC foreign = CreateCompatibleDC(nullptr);
    // A valid context that is not this page's is refused, and so is null, which was accepted while
    // nothing was out. Neither attempt ends the loan, so the proper release further down still
    // succeeds.
    EXPECT_EQ(IMG_PageReleaseDC(page, foreign), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageReleaseDC(page, nullptr), IMG_E_INVALID_ARG);
    DeleteDC(foreign);
    EXPECT_EQ(IMG_PageReleaseDC(nullptr, dc), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageReleaseDC(page, dc), 0);
    // GetObjectType returns 0 for a handle that no longer names an object.
    EXPECT_EQ(GetObjectType(dc), 0u) << "the context is deleted";
    // The page has forgotten the context by now, so a second release is a harmless 0 and not an
    // error.
    EXPECT_EQ(IMG_PageReleaseDC(page, dc), 0);
    // Nothing was drawn, so the page must still have its fill colour after the round trip.
    EXPECT_EQ(Pixel(page, 7, 7) & 0xFFFFFF, 0x102030u);
}

TEST(PageDc, FormatQueriesNameColourForVectorFormats) {
    HDC dc = nullptr;
    // The variable's address takes the place of a page, which makes the call a format query: no
    // context is created and dc stays null. Gray with alpha needs no conversion, while a vector
    // format is answered with BGR24.
    uint32_t query = IMG_PIXFMT_GRAYALPHA16;
    EXPECT_EQ(IMG_PageGetDC(reinterpret_cast<IMG_PAGE>(&query), nullptr, nullptr, &dc), 0);
    query = IMG_PIXFMT_VECTOR;
    EXPECT_EQ(IMG_PageGetDC(reinterpret_cast<IMG_PAGE>(&query), nullptr, nullptr, &dc), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(query, IMG_PIXFMT_BGR24);
    EXPECT_EQ(dc, nullptr);
}

// Every export that reads or changes a page's pixels refuses it while a context is out, and
// leaves it as it was.
TEST(PageDc, PagesWithAContextOutAreRefusedEverywhere) {
    using Call = std::function<IMG_RESULT(IMG_PAGE)>;
    // Static, so that lambdas without a capture can use it too.
    static RECT some{0, 0, 4, 4};
    struct Case {
        const char* name;
        Call call;
    };
    // This page has nothing handed out, so in the two-page calls only the tested page can cause
    // the refusal. Place is tried with that page as target and as source.
    PageHolder other(16, 16, IMG_PIXFMT_BGRA32, 0xFF000000);
    const Case cases[] = {
        {"Clone", [](IMG_PAGE p) { IMG_PAGE c = nullptr; return IMG_PageClone(p, &c, nullptr); }},
        {"InsertPageCopy", [](IMG_PAGE p) { ImageHolder i; return IMG_ImageInsertPageCopy(i, -1, p); }},
        {"LockBlock", [](IMG_PAGE p) { DBitsData b{}; return IMG_PageLockBlock(p, nullptr, DLOCK_READ, &b); }},
        {"SetPixel", [](IMG_PAGE p) { return IMG_PageSetPixel(p, 1, 1, 0, 0); }},
        {"ConvertToFormat", [](IMG_PAGE p) { return IMG_PageConvertToFormat(p, IMG_PIXFMT_BGR24); }},
        {"Scale", [](IMG_PAGE p) { return IMG_PageScale(p, 8, 8, 0); }},
        {"Rotate", [](IMG_PAGE p) { return IMG_PageRotate(p, 1); }},
        {"Flip", [](IMG_PAGE p) { return IMG_PageFlip(p, 0); }},
        {"FreeRotate", [](IMG_PAGE p) { return IMG_PageFreeRotate(p, 10.0, 0, 0, 0); }},
        {"Crop", [](IMG_PAGE p) { return IMG_PageCrop(p, &some); }},
        {"Fill", [](IMG_PAGE p) { return IMG_PageFill(p, nullptr, 0xFF, 0); }},
        {"Invert", [](IMG_PAGE p) { return IMG_PageInvert(p, nullptr); }},
        {"FillChannel", [](IMG_PAGE p) { return IMG_PageFillChannel(p, nullptr, 0, 9); }},
        {"FilterStdMatrix", [](IMG_PAGE p) { return IMG_PageFilterStdMatrix(p, IMG_STDMATRIX_EMBOSS); }},
        {"FilterMosaic", [](IMG_PAGE p) { return IMG_PageFilterMosaic(p, 3, 3, 0); }},
        {"PlaceOnto", [&](IMG_PAGE p) { return IMG_PagePlace(p, &some, other, 0, 0, 0); }},
        {"PlaceFrom", [&](IMG_PAGE p) { return IMG_PagePlace(other, &some, p, 0, 0, 0); }},
        {"Blend", [&](IMG_PAGE p) { return IMG_PageBlend(p, &some, other, 0, 0, 1, 0); }},
        {"Rop3", [&](IMG_PAGE p) { return IMG_PageRop3(p, nullptr, other, 0, 0, 0, nullptr, 0, 0, 0, 0x66, 0); }},
        {"GetDC", [](IMG_PAGE p) { HDC d = nullptr; return IMG_PageGetDC(p, nullptr, nullptr, &d); }},
        {"GetDibSection",
         [](IMG_PAGE p) { HBITMAP b = nullptr; return IMG_PageGetDibSection(p, &b, nullptr, nullptr, nullptr, 0); }},
        {"GetHBITMAP", [](IMG_PAGE p) { HBITMAP b = nullptr; return IMG_PageGetHBITMAP(p, &b, nullptr, nullptr); }},
        {"GetLockedDibSection",
         [](IMG_PAGE p) { HBITMAP b = nullptr; DBitsData l{}; return IMG_PageGetLockedDibSection(p, nullptr, &b, &l); }},
        {"CopyToClipboard", [](IMG_PAGE p) { return IMG_PageCopyToClipboard(p, IMG_CLIP_DIB, nullptr); }},
    };
    NoGdiLeak leaks;
    // Runs the whole table twice, first with a context out and then with a lent section, since
    // both must block the same calls.
    for (bool lent : {false, true}) {
        PageHolder page;
        // BGRA32, because a section can be lent only from a 32-bit page.
        MakePaintedPage(page, 16, 16, IMG_PIXFMT_BGRA32, 5);
        const Raw before = ReadRaw(page);
        HDC dc = nullptr;
        HBITMAP section = nullptr;
        DBitsData lock{};
        if (lent)
            ASSERT_EQ(IMG_PageGetLockedDibSection(page, nullptr, &section, &lock), 0);
        else
            ASSERT_EQ(IMG_PageGetDC(page, nullptr, nullptr, &dc), 0);
        for (const Case& c : cases) EXPECT_EQ(c.call(page), IMG_E_PAGE_DC_IN_USE) << c.name << (lent ? " (lent)" : "");
        if (lent)
            ASSERT_EQ(IMG_PageReleaseLockedDibSection(page, &lock, section, 0), 0);
        else
            ASSERT_EQ(IMG_PageReleaseDC(page, dc), 0);
        // Shows both that no refused call touched the pixels and that an unused loan returns them
        // unchanged.
        EXPECT_TRUE(ReadRaw(page) == before);
    }
}

TEST(LockedDibSection, LendsThePixelsAndTakesThemBack) {
    NoGdiLeak leaks;
    PageHolder page;
    MakePaintedPage(page, 13, 9, IMG_PIXFMT_BGRA32, 11);
    const Raw before = ReadRaw(page);
    HBITMAP section = nullptr;
    DBitsData lock{};
    ASSERT_EQ(IMG_PageGetLockedDibSection(page, nullptr, &section, &lock), 0);
    ASSERT_NE(section, nullptr);
    // The lock describes the section's rows, top row first.
    for (uint32_t y = 0; y < before.height; ++y)
        ASSERT_EQ(std::memcmp(lock.bits + ptrdiff_t(y) * lock.pitch, before.Row(y), before.rowBytes), 0) << y;
    // The first byte of a BGRA pixel is blue, so this changes the low byte of pixel (0, 0).
    lock.bits[0] = 0x77;  // through the lock ...
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, section);
    // (12, 8) is the last pixel of the 13 x 9 page, so the far corner is checked as well as the
    // first.
    SetPixelV(dc, 12, 8, RGB(1, 2, 3));  // ... and through GDI
    // The section must be deselected before the release, because GDI does not delete a bitmap that
    // is selected into a DC.
    SelectObject(dc, old);
    DeleteDC(dc);

    DBitsData wrong = lock;
    // One pixel further on: the lock passed back must describe the memory that was lent. The
    // refusals here leave the loan in place, so the correct release below still works.
    wrong.bits += 4;
    EXPECT_EQ(IMG_PageReleaseLockedDibSection(page, &wrong, section, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageReleaseLockedDibSection(page, &lock, nullptr, 0), IMG_E_INVALID_ARG);
    // A lent section cannot be ended through the context release.
    EXPECT_EQ(IMG_PageReleaseDC(page, reinterpret_cast<HDC>(uintptr_t(1))), IMG_E_INVALID_ARG);
    ASSERT_EQ(IMG_PageReleaseLockedDibSection(page, &lock, section, 0), 0);
    EXPECT_EQ(GetObjectType(section), 0u);
    EXPECT_EQ(Raw(ReadRaw(page)).Get(0, 0) & 0xFF, 0x77u);
    // RGB(1, 2, 3) is 0x030201 with red in the low byte.
    EXPECT_EQ(Pixel(page, 12, 8) & 0xFFFFFF, 0x030201u);
    EXPECT_EQ(ReadRaw(page).Get(5, 5), before.Get(5, 5));

    // Discarded, what was done to the section stays out of the page.
    const Raw kept = ReadRaw(page);
    ASSERT_EQ(IMG_PageGetLockedDibSection(page, nullptr, &section, &lock), 0);
    // Clears the first two pixels. Pixel (0, 0) has 0x77 in its low byte from the first loan, so a
    // copy back would show in the comparison.
    std::memset(lock.bits, 0, 8);
    ASSERT_EQ(IMG_PageReleaseLockedDibSection(page, &lock, section, IMG_LOCKED_DIB_DISCARD), 0);
    EXPECT_TRUE(ReadRaw(page) == kept);
    EXPECT_EQ(IMG_PageReleaseLockedDibSection(page, &lock, section, 0), 0) << "nothing is lent any more";
}

TEST(LockedDibSection, OnlyThirtyTwoBitPages) {
    PageHolder page(4, 4, IMG_PIXFMT_BGR24, 0);
    HBITMAP section = nullptr;
    DBitsData lock{};
    EXPECT_EQ(IMG_PageGetLockedDibSection(page, nullptr, &section, &lock), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageGetLockedDibSection(page, nullptr, &section, nullptr), IMG_E_INVALID_ARG);
    // As a format query the same call does not fail for BGR24, but warns and names BGRA32 as the
    // format to convert to.
    uint32_t query = IMG_PIXFMT_BGR24;
    EXPECT_EQ(IMG_PageGetLockedDibSection(reinterpret_cast<IMG_PAGE>(&query), nullptr, &section, &lock),
              IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(query, IMG_PIXFMT_BGRA32);
    HDC dc = nullptr;
    ASSERT_EQ(IMG_PageGetDC(page, nullptr, nullptr, &dc), 0);
    // The reverse mismatch: a context that is out cannot be ended through the section release, and
    // it stays valid for the proper one.
    EXPECT_EQ(IMG_PageReleaseLockedDibSection(page, &lock, section, 0), IMG_E_INVALID_ARG) << "a context, not a section";
    EXPECT_EQ(IMG_PageReleaseDC(page, dc), 0);
}

TEST(PageDc, DestroyingAPageWithAContextOrSectionOutDeletesThem) {
    NoGdiLeak leaks;
    for (bool lent : {false, true}) {
        // A plain handle, because the test destroys the page itself while the loan is still open.
        IMG_PAGE page = nullptr;
        ASSERT_EQ(IMG_PageCreateNew(6, 6, IMG_PIXFMT_BGRA32, 0, &page), 0);
        HDC dc = nullptr;
        HBITMAP section = nullptr;
        DBitsData lock{};
        if (lent)
            ASSERT_EQ(IMG_PageGetLockedDibSection(page, nullptr, &section, &lock), 0);
        else
            ASSERT_EQ(IMG_PageGetDC(page, nullptr, nullptr, &dc), 0);
        EXPECT_EQ(IMG_PageDestroy(page), 0);
        // Both kinds of handle must be dead after the destroy, although neither was released.
        EXPECT_EQ(GetObjectType(lent ? static_cast<HGDIOBJ>(section) : static_cast<HGDIOBJ>(dc)), 0u);
    }
}

TEST(PageDc, ForeignReferenceContextsAreRefused) {
    NoGdiLeak leaks;
    PageHolder page(6, 4, IMG_PIXFMT_BGR24, 0x112233);
    // A live GDI object of the wrong type, passed where a reference context is expected.
    HBITMAP notAContext = CreateBitmap(2, 2, 1, 32, nullptr);
    HDC dc = nullptr;
    EXPECT_EQ(IMG_PageGetDC(page, reinterpret_cast<HDC>(notAContext), nullptr, &dc), IMG_E_GDI);
    EXPECT_EQ(dc, nullptr);
    HBITMAP bitmap = nullptr;
    EXPECT_EQ(IMG_PageGetHBITMAP(page, &bitmap, nullptr, reinterpret_cast<HDC>(notAContext)), IMG_E_GDI);
    EXPECT_EQ(bitmap, nullptr);
    DeleteObject(notAContext);
    // Nothing was handed out: the page works as before.
    uint32_t flags = 0;
    EXPECT_EQ(IMG_PageGetIntFlags(page, &flags), 0);
    EXPECT_EQ(flags & 2u, 0u);
    // Fill would answer IMG_E_PAGE_DC_IN_USE if the failed request had left the page marked as in
    // use.
    EXPECT_EQ(IMG_PageFill(page, nullptr, 0x445566, 0), 0);
}
