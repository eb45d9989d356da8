// rop3_exports.cpp: IMG_PageRop3: the checks of its three pages, its format query, the area
// clipped to what every page covers, and the rows run through the call's row engine.
#include <cstring>
#include <optional>

#include "core/api_frame.h"
#include "core/cpu_dispatch.h"
#include "core/guards.h"
#include "core/row_walker.h"
#include "raster/rop3.h"

namespace {

enum { kDst, kSrc, kPat };

// One operand page as the rows see it: its frame buffer and the origin of the area in it.
struct OperandRows {
    DFrameBuffer* fb = nullptr;
    int64_t x = 0, y = 0;
    uint32_t bpp = 0;
    const uint8_t* Row(const RectLock& lock, uint32_t i) const {
        const uint8_t* row = lock.bits() + int64_t(i) * lock.pitch();
        return bpp == 1 ? row + x / 8 : row + x * (bpp / 8);
    }
    uint32_t Bit() const { return bpp == 1 ? 7u - uint32_t(x & 7) : 0u; }
};

// The answer of a query: suggestions written through the arguments that are query words, and
// only when each of them can be written.
[[nodiscard]] IMG_RESULT AnswerRop3Query(const PageArgument (&args)[3], const bool (&given)[3]) {
    uint32_t formats[3], needed[3];
    for (int i = 0; i < 3; ++i) formats[i] = given[i] ? args[i].Format() : 0;
    if (SelectRop3Routine(formats[kDst], &needed[kDst], formats[kSrc], &needed[kSrc], formats[kPat], &needed[kPat]))
        return 0;
    for (int i = 0; i < 3; ++i)
        if (given[i] && args[i].query && !ProbeWritable(args[i].query, sizeof(uint32_t))) return IMG_E_INVALID_ARG;
    for (int i = 0; i < 3; ++i)
        if (given[i] && args[i].query) *args[i].query = needed[i];
    return IMG_W_CONVERSION_NEEDED;
}

// The rows of fb from top on that the operation reads, copied: an operand the code reads that is
// the destination's own buffer is read from the copy, so that the result is the same whatever
// the overlap, as if every operand had been read before any row was written.
[[nodiscard]] IMG_RESULT CopyRows(const CorePage* owner, DFrameBuffer* fb, int32_t top, uint32_t rows,
                                  FrameBufferGuard* copy) {
    if (IMG_RESULT r = CreateFrameBuffer(owner, fb->GetWidth(), rows, fb->GetBPP(), fb->GetAlign(), copy->out(),
                                         NewPixels::Overwritten);
        r < 0)
        return r;
    const uint32_t bytes = fb->GetLineByteWidth();
    return WalkRowPairs(copy->get(), nullptr, fb, top, {.lockFlags = DLOCK_WRITE},
                        [&](uint8_t* to, const uint8_t* from, uint32_t) { std::memcpy(to, from, bytes); });
}

// Stores of more bytes than the last-level cache holds may bypass it, as large fills' do: nothing
// written would stay in the cache anyway. Not into a store straight from the system, where plain
// stores measured cheaper (the kernel's clearing of new pages leaves them in the cache).
bool StreamPastTheCache(DFrameBuffer* fb, uint64_t bytes) {
    if (bytes < (uint64_t(32) << 20)) return false;
    return fb->GetType() != DFB_TYPE_MEMORY || !static_cast<DMemFrameBuffer*>(fb)->StoreFromSystem();
}

// Runs the rows of the area: bands as large as every buffer can lock, one engine call and one
// progress tick per row (a stop request is not honoured: rows done stay done either way).
[[nodiscard]] IMG_RESULT RunRows(const Rop3Engine& engine, DFrameBuffer* dst, const RECT& area, const OperandRows& src,
                                 const OperandRows& pat, DCallback* progressTo) {
    const uint32_t rows = uint32_t(area.bottom - area.top), width = uint32_t(area.right - area.left);
    const uint32_t dstBytes = dst->GetBPP() / 8;
    uint32_t band = row_walker::BandRows(dst, rows);
    for (const OperandRows* op : {&src, &pat})
        if (op->fb && row_walker::BandRows(op->fb, rows) < band) band = row_walker::BandRows(op->fb, rows);
    ProgressScope progress(progressTo, rows, width);
    for (uint32_t done = 0; done < rows;) {
        const uint32_t n = rows - done < band ? rows - done : band;
        RectLock d(dst, row_walker::BandRect(dst, area.top + int32_t(done), n), DLOCK_READWRITE);
        if (d.status() < 0) return d.status();
        std::optional<RectLock> s, p;
        if (src.fb) {
            s.emplace(src.fb, row_walker::BandRect(src.fb, int32_t(src.y + done), n), DLOCK_READ);
            if (s->status() < 0) return s->status();
        }
        if (pat.fb) {
            p.emplace(pat.fb, row_walker::BandRect(pat.fb, int32_t(pat.y + done), n), DLOCK_READ);
            if (p->status() < 0) return p->status();
        }
        if (!d.bits() || (s && !s->bits()) || (p && !p->bits())) return IMG_E_FRAME_ACCESS;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t* dRow = d.bits() + int64_t(i) * d.pitch() + int64_t(area.left) * dstBytes;
            engine.Row(dRow, s ? src.Row(*s, i) : nullptr, p ? pat.Row(*p, i) : nullptr, src.Bit(), pat.Bit(), width);
            (void)progress.Tick();  // the answer is not consulted
        }
        // Pattern, source, then destination; the destination's write-back is reported first.
        const IMG_RESULT up = p ? p->Unlock() : 0, us = s ? s->Unlock() : 0, ud = d.Unlock();
        if (ud < 0) return ud;
        if (us < 0) return us;
        if (up < 0) return up;
        done += n;
    }
    return 0;
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageRop3(IMG_PAGE dstHandle, const RECT* rect, IMG_PAGE srcHandle, uint32_t srcX,
                                           uint32_t srcY, uint32_t srcColor, IMG_PAGE patHandle, uint32_t patX,
                                           uint32_t patY, uint32_t patColor, uint8_t rop, uint32_t flags) {
    const bool given[3] = {true, srcHandle != nullptr, patHandle != nullptr};
    const void* handles[3] = {dstHandle, srcHandle, patHandle};
    PageArgument args[3];
    for (int i = 0; i < 3; ++i)
        if (given[i])
            if (IMG_RESULT r = ReadPageArgument(handles[i], args[i]); r < 0) return r;
    if (AnyQuery(args)) return AnswerRop3Query(args, given);

    CorePage* dst = args[kDst].page;
    CorePage* src = args[kSrc].page;
    CorePage* pat = args[kPat].page;
    if (IMG_RESULT r = CheckPixelAccess(dst); r < 0) return r;
    // Origins are coordinates of the pages: 2^31 and above are no place in any of them.
    if ((src && (int32_t(srcX) < 0 || int32_t(srcY) < 0)) || (pat && (int32_t(patX) < 0 || int32_t(patY) < 0)))
        return IMG_E_INVALID_ARG;
    if (pat)
        if (IMG_RESULT r = CheckPixelAccess(pat); r < 0) return r;
    if (src)
        if (IMG_RESULT r = CheckPixelAccess(src); r < 0) return r;

    // The area: the rectangle on the destination, pulled in to what source and pattern cover.
    int64_t left = 0, top = 0, right = dst->rec.Width(), bottom = dst->rec.Height();
    if (rect) {
        if (rect->left > left) left = rect->left;
        if (rect->top > top) top = rect->top;
        if (rect->right < right) right = rect->right;
        if (rect->bottom < bottom) bottom = rect->bottom;
    }
    const auto shrinkTo = [&](const CorePage* page, int64_t x, int64_t y) {
        const int64_t w = int64_t(page->rec.Width()) - x, h = int64_t(page->rec.Height()) - y;
        if (right - left > w) right = left + w;
        if (bottom - top > h) bottom = top + h;
    };
    if (src) shrinkTo(src, srcX, srcY);
    if (pat) shrinkTo(pat, patX, patY);
    if (left >= right || top >= bottom) return IMG_E_INVALID_ARG;

    uint32_t needed[3];
    if (!SelectRop3Routine(dst->rec.format, &needed[kDst], src ? src->rec.format : 0, &needed[kSrc],
                           pat ? pat->rec.format : 0, &needed[kPat]))
        return IMG_E_INVALID_PAGE_FORMAT;
    DFrameBuffer* dfb = dst->rec.frameBuffer;
    if (!dfb || (src && !src->rec.frameBuffer) || (pat && !pat->rec.frameBuffer)) return IMG_E_UNAVAILABLE;
    // From here on the pixels may change, whatever the outcome.
    dst->rec.changeFlags |= IMG_CHANGE_PIXELS;

    Rop3Plan plan;
    plan.rop = rop;
    plan.destinationFormat = dst->rec.format;
    plan.storeMode = RopStoreModeOf(dst->rec.format, flags);
    const auto operand = [](const CorePage* page, uint32_t colour) {
        RopOperand op;
        op.colour = RopColourOperand(colour);
        if (page) {
            op.kind = page->rec.format;
            if (op.kind == IMG_PIXFMT_INDEXED1 || op.kind == IMG_PIXFMT_INDEXED8) op.palette = page->rec.palette;
        }
        return op;
    };
    plan.source = operand(src, srcColor);
    plan.pattern = operand(pat, patColor);
    plan.wide = CpuTierAtLeast(CpuTier::Avx2);
    plan.streamStores = StreamPastTheCache(dfb, uint64_t(right - left) * uint64_t(bottom - top) * (dfb->GetBPP() / 8));

    Rop3Engine engine;
    if (IMG_RESULT r = engine.Prepare(plan, ActiveCpuTier() != CpuTier::Portable); r < 0) return r;

    const RECT area{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
    const uint32_t rows = uint32_t(bottom - top);
    OperandRows operands[2];
    FrameBufferGuard copies[2];
    const CorePage* pages[2] = {src, pat};
    const int64_t origins[2][2] = {{srcX, srcY}, {patX, patY}};
    for (int i = 0; i < 2; ++i) {
        if (!pages[i]) continue;
        OperandRows& op = operands[i];
        op.fb = pages[i]->rec.frameBuffer;
        op.x = origins[i][0];
        op.y = origins[i][1];
        op.bpp = op.fb->GetBPP();
        const bool read = i == 0 ? Rop3UsesSource(rop) : Rop3UsesPattern(rop);
        if (op.fb == dfb && read) {
            if (IMG_RESULT r = CopyRows(dst, op.fb, int32_t(op.y), rows, &copies[i]); r < 0) return r;
            op.fb = copies[i].get();
            op.y = 0;
        }
    }
    return RunRows(engine, dfb, area, operands[0], operands[1], &dst->callback);
}
