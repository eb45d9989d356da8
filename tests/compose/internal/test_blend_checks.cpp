// test_blend_checks.cpp: the order in which blending and alpha placing check their two pages
// (a page waiting to be decoded, a page whose device context is out) and their rectangle: pages
// are marked here through their records, which only this suite can reach.
#include "core/page.h"
#include "page_pixels.h"

namespace {

enum class Mark { None, Waiting, DcOut };

struct Marked {
    PageHolder page{4, 4, IMG_PIXFMT_GRAY8, 0};
    int dc = 0;
    void Set(Mark mark) {
        CorePage* p = AsPage(page.page);
        p->rec.decodeIndex = mark == Mark::Waiting ? 0 : -1;
        p->dcState.dc = mark == Mark::DcOut ? &dc : nullptr;
    }
    ~Marked() { Set(Mark::None); }
};

constexpr IMG_RESULT kWaiting = IMG_E_PAGE_NOT_DECODED, kDcOut = IMG_E_PAGE_DC_IN_USE;

}  // namespace

TEST(BlendChecks, SourceFirstThenDestinationThenRectangle) {
    struct Case {
        Mark dst, src;
        bool rect;
        IMG_RESULT want;
    } cases[] = {
        {Mark::DcOut, Mark::Waiting, true, kWaiting}, {Mark::Waiting, Mark::DcOut, true, kDcOut},
        {Mark::Waiting, Mark::None, true, kWaiting},  {Mark::DcOut, Mark::None, false, kDcOut},
        {Mark::None, Mark::Waiting, false, kWaiting}, {Mark::None, Mark::None, false, IMG_E_INVALID_ARG},
        {Mark::None, Mark::None, true, 0},
    };
    const RECT r{0, 0, 4, 4};
    for (const Case& c : cases) {
        Marked dst, src;
        dst.Set(c.dst), src.Set(c.src);
        EXPECT_EQ(IMG_PageBlend(dst.page, c.rect ? &r : nullptr, src.page, 0, 0, 1, 0), c.want)
            << int(c.dst) << " " << int(c.src) << " " << c.rect;
    }
}

TEST(BlendChecks, AlphaPlacingChecksTheDestinationFirstAndTakesNoRectangle) {
    struct Case {
        Mark dst, src;
        IMG_RESULT want;
    } cases[] = {
        {Mark::DcOut, Mark::Waiting, kDcOut}, {Mark::Waiting, Mark::DcOut, kWaiting},
        {Mark::None, Mark::Waiting, kWaiting}, {Mark::None, Mark::DcOut, kDcOut},
        {Mark::None, Mark::None, 0},
    };
    for (const Case& c : cases) {
        Marked dst, src;
        dst.Set(c.dst), src.Set(c.src);
        EXPECT_EQ(IMG_PageAlphaPlace(dst.page, nullptr, src.page, 0, 0, 128, 0), c.want) << int(c.dst) << " " << int(c.src);
    }
    // A query is answered whatever state the page is in.
    Marked dst;
    dst.Set(Mark::Waiting);
    uint32_t s = IMG_PIXFMT_INDEXED1;
    EXPECT_EQ(IMG_PageAlphaPlace(dst.page, nullptr, reinterpret_cast<IMG_PAGE>(&s), 0, 0, 128, 0), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(s, uint32_t(IMG_PIXFMT_INDEXED8));
}
