// test_compose_frame.cpp: the frame of the two-page compositing exports: the order of its checks
// (handles, query, both pages' states in the export's order, the export's own checks, the
// formats), the query's answers from the family's selector, and the clipping of the areas.
#include <climits>

#include "compose/compose_frame.h"
#include "core/page.h"
#include "page_pixels.h"

namespace {

using Routine = IMG_RESULT (*)();
// The tests compare this address to see that the frame handed the selector's choice through; they
// do not call it.
IMG_RESULT Run() { return 0; }

// A family that takes gray destinations from any source and asks for 5 (destination) or 6
// (source) otherwise.
Routine SelectGrayOnly(uint32_t dstFormat, uint32_t* needDst, uint32_t srcFormat, uint32_t* needSrc) {
    *needDst = dstFormat, *needSrc = srcFormat;
    // Both answers start as the formats offered, so an accepted side keeps its own and a refused
    // one is replaced. The pair (3, 9) leaves 3 for the destination and turns the source's 9,
    // outside 1 to 6, into 6.
    const bool dstOk = dstFormat == IMG_PIXFMT_GRAY8, srcOk = srcFormat >= 1 && srcFormat <= 6;
    if (!dstOk) *needDst = IMG_PIXFMT_BGR24;
    if (!srcOk) *needSrc = IMG_PIXFMT_BGRA32;
    // One refused side is enough for a null routine, even when the other one fits.
    return dstOk && srcOk ? Run : nullptr;
}

enum class State { Ready, Waiting, DcOut };

// Both fields are written on each call, so a new state fully replaces the one before. The tests
// declare their pages ahead of the int behind dc, so the int goes first; each test puts its pages
// back to Ready before it ends, and no page is left pointing at it.
void SetState(IMG_PAGE page, State state, int* dc) {
    CorePage* p = AsPage(page);
    p->rec.decodeIndex = state == State::Waiting ? 0 : -1;
    p->dcState.dc = state == State::DcOut ? dc : nullptr;
}

// Runs the frame as an export would, with `own` as the answer of the export's own checks;
// ownAsked, when given, tells whether the frame got as far as asking for them. dst and src are
// untyped because each may be a page handle or a pointer to a format word.
IMG_RESULT Enter(const void* dst, const void* src, PixelCheckOrder order, IMG_RESULT own, bool* ownAsked = nullptr) {
    ComposeCall<Routine> call;
    // A value no check expects, so a path that returns without setting the status shows up in the
    // caller's comparison.
    IMG_RESULT status = 12345;
    const bool goes = EnterComposeCall(
        dst, src, order, SelectGrayOnly,
        [&] {
            if (ownAsked) *ownAsked = true;
            return own;
        },
        &call, &status);
    // The caller may go on exactly when the status is 0 and the selector's routine was handed
    // over; a refusal or a needed conversion must return false.
    EXPECT_EQ(goes, status == 0 && call.routine == Run);
    if (goes) {
        EXPECT_EQ(call.pages.dst, AsPage(static_cast<IMG_PAGE>(const_cast<void*>(dst))));
        EXPECT_EQ(call.pages.src, AsPage(static_cast<IMG_PAGE>(const_cast<void*>(src))));
    }
    return status;
}

}  // namespace

// With both pages in a state, the order decides whose error is seen: a waiting destination and a
// source with its context out give IMG_E_PAGE_DC_IN_USE source first, but IMG_E_PAGE_NOT_DECODED
// destination first. The cases with one page Ready show that the page checked second is still
// checked once the first has passed.
TEST(ComposeFrame, ChecksComeInTheExportsOrder) {
    PageHolder gray(2, 2, IMG_PIXFMT_GRAY8, 0), colour(2, 2, IMG_PIXFMT_BGR24, 0);
    int dc = 0;
    struct Case {
        State dst, src;
        PixelCheckOrder order;
        IMG_RESULT want;
    } cases[] = {
        {State::Ready, State::Ready, PixelCheckOrder::SourceFirst, 0},
        {State::Waiting, State::DcOut, PixelCheckOrder::SourceFirst, IMG_E_PAGE_DC_IN_USE},
        {State::Waiting, State::DcOut, PixelCheckOrder::DestinationFirst, IMG_E_PAGE_NOT_DECODED},
        {State::DcOut, State::Waiting, PixelCheckOrder::SourceFirst, IMG_E_PAGE_NOT_DECODED},
        {State::DcOut, State::Waiting, PixelCheckOrder::DestinationFirst, IMG_E_PAGE_DC_IN_USE},
        {State::Ready, State::Waiting, PixelCheckOrder::DestinationFirst, IMG_E_PAGE_NOT_DECODED},
        {State::DcOut, State::Ready, PixelCheckOrder::SourceFirst, IMG_E_PAGE_DC_IN_USE},
    };
    for (const Case& c : cases) {
        SetState(gray, c.dst, &dc);
        SetState(colour, c.src, &dc);
        bool ownAsked = false;
        EXPECT_EQ(Enter(gray, colour, c.order, 0, &ownAsked), c.want) << int(c.dst) << " " << int(c.src) << " " << int(c.order);
        EXPECT_EQ(ownAsked, c.want == 0) << "the export's own checks come after both pages'";
    }
    // Both states have to be cleared here, or the checks below would stop at a page state and not
    // reach the own checks and the formats.
    SetState(gray, State::Ready, &dc);
    SetState(colour, State::Ready, &dc);
    // The export's own checks come before the formats; a pair without a routine is refused last.
    EXPECT_EQ(Enter(gray, colour, PixelCheckOrder::SourceFirst, IMG_E_INVALID_ARG), IMG_E_INVALID_ARG);
    // Swapped, the pair has a destination the selector refuses, yet the own checks' answer still
    // wins. The next call lets them pass, and only then does the format error appear.
    EXPECT_EQ(Enter(colour, gray, PixelCheckOrder::SourceFirst, IMG_E_INVALID_ARG), IMG_E_INVALID_ARG);
    EXPECT_EQ(Enter(colour, gray, PixelCheckOrder::SourceFirst, 0), IMG_E_INVALID_PAGE_FORMAT);
    // Null handles before anything, whatever the other argument is.
    uint32_t word = IMG_PIXFMT_GRAY8;
    EXPECT_EQ(Enter(nullptr, colour, PixelCheckOrder::SourceFirst, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(Enter(&word, nullptr, PixelCheckOrder::DestinationFirst, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(word, uint32_t(IMG_PIXFMT_GRAY8));
}

TEST(ComposeFrame, QueriesAnswerFromTheSelectorBeforeAnyPageState) {
    PageHolder gray(2, 2, IMG_PIXFMT_GRAY8, 0), colour(2, 2, IMG_PIXFMT_BGR24, 0);
    int dc = 0;
    SetState(colour, State::Waiting, &dc);  // a query does not look at the pixels
    // The pair (5, 5) is refused because of its destination, but the replacement is 5 again, so
    // neither word changes. A caller must therefore go by the status and not by whether the words
    // were altered. In (4, 0) both sides are replaced, giving 5 and 6.
    struct Case {
        uint32_t dst, src;
        IMG_RESULT want;
        uint32_t needDst, needSrc;
    } cases[] = {
        {3, 5, 0, 3, 5},
        {5, 5, IMG_W_CONVERSION_NEEDED, 5, 5},
        {3, 9, IMG_W_CONVERSION_NEEDED, 3, 6},
        {4, 0, IMG_W_CONVERSION_NEEDED, 5, 6},
    };
    for (const Case& c : cases) {
        uint32_t d = c.dst, s = c.src;
        // The own checks would answer IMG_E_INVALID_ARG here. None of the wanted statuses is that
        // one, so each case also shows that a query is answered without them.
        EXPECT_EQ(Enter(&d, &s, PixelCheckOrder::DestinationFirst, IMG_E_INVALID_ARG), c.want) << c.dst << " " << c.src;
        EXPECT_EQ(d, c.needDst);
        EXPECT_EQ(s, c.needSrc);
    }
    // A page takes part with its own format and is never written.
    uint32_t s = 9;
    // One page and one format word still make a query: the gray page supplies an accepted
    // destination, and only the source word goes from 9 to 6.
    EXPECT_EQ(Enter(gray, &s, PixelCheckOrder::SourceFirst, IMG_E_INVALID_ARG), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(s, 6u);
    uint32_t d = 3;
    // The source page is still Waiting, but its format alone makes the pair (3, 5), which is
    // accepted with status 0.
    EXPECT_EQ(Enter(&d, colour, PixelCheckOrder::SourceFirst, IMG_E_INVALID_ARG), 0);
    SetState(colour, State::Ready, &dc);
}

TEST(ComposeFrame, ClipsAreasWithoutOverflow) {
    PageHolder dst(8, 6, IMG_PIXFMT_GRAY8, 0), src(5, 4, IMG_PIXFMT_GRAY8, 0);
    DFrameBuffer* d = AsPage(dst)->rec.frameBuffer;
    DFrameBuffer* s = AsPage(src)->rec.frameBuffer;
    // Second case traced: the left edge moves from -2 to 0 and the source column from 1 to 3; the
    // top moves from -1 to 0 and the source row from 0 to 1. That leaves 5 - 3 = 2 columns and 4 -
    // 1 = 3 rows of source, so the area is 2 by 3. An area that comes out empty is no error and
    // gives status 0; only an origin of 0x80000000 or more is refused as an argument.
    struct Case {
        bool whole;
        RECT rect;
        uint32_t srcX, srcY;
        IMG_RESULT status;
        bool goes;
        RECT wantRect, wantSource;
    } cases[] = {
        {true, {}, 0, 0, 0, true, {0, 0, 5, 4}, {0, 0, 5, 4}},             // null: the whole destination, cut to the source
        {false, {-2, -1, 3, 9}, 1, 0, 0, true, {0, 0, 2, 3}, {3, 1, 5, 4}},  // negative edges move the origin
        {false, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0, 0, 0, false, {}, {}},
        {false, {1, 1, 7, 5}, 4, 3, 0, true, {1, 1, 2, 2}, {4, 3, 5, 4}},
        {false, {3, 3, 1, 1}, 0, 0, 0, false, {}, {}},                         // inverted
        {false, {0, 0, 3, 3}, 5, 0, 0, false, {}, {}},                         // origin at the source's width
        {false, {0, 0, 3, 3}, 0x80000000u, 0, IMG_E_INVALID_ARG, false, {}, {}},
        {false, {0, 0, 3, 3}, 0, 0xFFFFFFFFu, IMG_E_INVALID_ARG, false, {}, {}},
    };
    for (const Case& c : cases) {
        ComposeArea area{};
        // The status has to be written even when there is nothing to draw, since an empty area is
        // told from a refused one by the status alone.
        IMG_RESULT status = 12345;
        const bool goes = ClipComposeArea(d, s, c.whole ? nullptr : &c.rect, c.srcX, c.srcY, &area, &status);
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom);
        EXPECT_EQ(goes, c.goes);
        EXPECT_EQ(status, c.status);
        // The area is compared only when there is something to draw; its contents are not relied
        // on otherwise.
        if (!goes) continue;
        EXPECT_TRUE(std::memcmp(&area.rect, &c.wantRect, sizeof(RECT)) == 0)
            << area.rect.left << "," << area.rect.top << "," << area.rect.right << "," << area.rect.bottom;
        EXPECT_TRUE(std::memcmp(&area.source, &c.wantSource, sizeof(RECT)) == 0)
            << area.source.left << "," << area.source.top << "," << area.source.right << "," << area.source.bottom;
    }
}

TEST(ComposeFrame, ClipsARectangleToItsBuffer) {
    // Right and bottom edges are exclusive: a rectangle starting at column 8 of an 8 wide buffer,
    // or ending at row 0, covers nothing. Edges beyond the buffer are cut, so {-5, -5, 100, 4}
    // becomes {0, 0, 8, 4}.
    struct Case {
        bool whole;
        RECT rect;
        bool goes;
        RECT want;
    } cases[] = {
        {true, {}, true, {0, 0, 8, 6}},
        {false, {2, 1, 5, 3}, true, {2, 1, 5, 3}},
        {false, {-5, -5, 100, 4}, true, {0, 0, 8, 4}},
        {false, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, true, {0, 0, 8, 6}},
        {false, {3, 2, 3, 5}, false, {}},  // empty
        {false, {5, 4, 2, 1}, false, {}},  // inverted
        {false, {8, 0, 12, 6}, false, {}},  // right of the buffer
        {false, {0, -4, 8, 0}, false, {}},  // above it
        {false, {INT_MAX - 1, 0, INT_MAX, 6}, false, {}},
    };
    for (const Case& c : cases) {
        RECT out{-1, -1, -1, -1};
        EXPECT_EQ(ClipToBuffer(8, 6, c.whole ? nullptr : &c.rect, &out), c.goes)
            << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
        if (c.goes) {
            EXPECT_TRUE(std::memcmp(&out, &c.want, sizeof(RECT)) == 0) << out.left << "," << out.top;
        }
    }
    RECT out;
    // A null rectangle means the whole buffer, which is still empty when the width is 0.
    EXPECT_FALSE(ClipToBuffer(0, 6, nullptr, &out));
}

TEST(ComposeFrame, PlacingChecksItsSourceFirstAndThenItsRectangle) {
    PageHolder dst(2, 2, IMG_PIXFMT_BGR24, 0), src(2, 2, IMG_PIXFMT_BGR24, 0), indexed(2, 2, IMG_PIXFMT_INDEXED8, 0);
    int dc = 0;
    const RECT r{0, 0, 2, 2};
    SetState(dst, State::Waiting, &dc);
    SetState(src, State::DcOut, &dc);
    // Both pages are in a state, and the source's is the one reported. The states are then cleared
    // one at a time, so that each call reaches the next check in line.
    EXPECT_EQ(IMG_PagePlace(dst, &r, src, 0, 0, 0), IMG_E_PAGE_DC_IN_USE);
    SetState(src, State::Ready, &dc);
    EXPECT_EQ(IMG_PagePlace(dst, &r, src, 0, 0, 0), IMG_E_PAGE_NOT_DECODED);
    SetState(dst, State::Ready, &dc);
    // The rectangle before the formats.
    EXPECT_EQ(IMG_PagePlace(indexed, nullptr, src, 0, 0, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PagePlace(indexed, &r, src, 0, 0, 0), IMG_E_INVALID_PAGE_FORMAT);
}

TEST(ComposeFrame, TilingChecksItsDestinationFirst) {
    PageHolder dst(2, 2, IMG_PIXFMT_BGR24, 0), src(2, 2, IMG_PIXFMT_BGR24, 0), indexed(2, 2, IMG_PIXFMT_INDEXED8, 0);
    int dc = 0;
    SetState(dst, State::DcOut, &dc);
    SetState(src, State::Waiting, &dc);
    // The opposite of placing: with both pages in a state, the destination's error comes back.
    EXPECT_EQ(IMG_PageTile(dst, nullptr, src, nullptr, nullptr, 0), IMG_E_PAGE_DC_IN_USE);
    EXPECT_EQ(IMG_PageAlphaTile(dst, nullptr, src, nullptr, nullptr, 9, 0), IMG_E_PAGE_DC_IN_USE);
    // A null tile is no argument at all, before any page's state: the call cannot be told from
    // a format query before both arguments are read.
    EXPECT_EQ(IMG_PageTile(dst, nullptr, nullptr, nullptr, nullptr, 0), IMG_E_INVALID_ARG);
    SetState(dst, State::Ready, &dc);
    EXPECT_EQ(IMG_PageTile(dst, nullptr, src, nullptr, nullptr, 0), IMG_E_PAGE_NOT_DECODED);
    // Both pages' states before the formats.
    EXPECT_EQ(IMG_PageTile(indexed, nullptr, src, nullptr, nullptr, 0), IMG_E_PAGE_NOT_DECODED);
    SetState(src, State::Ready, &dc);
    // The same call as before with the source ready, so the indexed destination's format is now
    // what stops it.
    EXPECT_EQ(IMG_PageTile(indexed, nullptr, src, nullptr, nullptr, 0), IMG_E_INVALID_PAGE_FORMAT);
}
