// decode_options.cpp: the fix-ups a decoder asks for after the pixels are in place: channel
// orders, inversion, flips and rotations, and a gamma correction, each through the pixel
// routine its layer offers.
#include <cstring>

#include "compose/swap_channels.h"
#include "core/frame_storage.h"
#include "core/guards.h"
#include "filters/channel_tables.h"
#include "filters/invert.h"
#include "formats/load.h"
#include "geometry/orthogonal.h"

namespace {

// Runs a decoder's list of fix-ups on a loaded page, strictly in list order, so each option works
// on the result of the one before. ApplyDecodeOptions walks the list and gives every step its own
// share of the progress, RunOption picks the routine, and Flip and Rotate handle the geometry.
// Most steps change the page's record in place, but a quarter turn replaces its frame buffer. The
// first error ends the run, and earlier steps are not undone.
IMG_RESULT Flip(CorePage* page, uint32_t direction, DCallback* cb) {
    FlipRoutine flip = SelectFlip(page->rec.format, direction, nullptr);
    if (!flip || !page->rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    IMG_RESULT r = flip(page->rec.frameBuffer, cb);
    if (r >= 0) page->rec.changeFlags |= IMG_CHANGE_PIXELS;
    return r;
}

// A half turn keeps the dimensions and works in place, hence the null target. A quarter turn needs
// a new buffer with the sides swapped: 640 by 480 becomes 480 by 640.
IMG_RESULT Rotate(CorePage* page, uint32_t code, DCallback* cb) {
    RotateRoutine rotate = SelectRotation(page->rec.format, code, nullptr);
    DFrameBuffer* fb = page->rec.frameBuffer;
    if (!rotate || !fb) return IMG_E_INVALID_PAGE_FORMAT;
    if (code == kTurnHalf) {
        IMG_RESULT r = rotate(fb, nullptr, cb);
        if (r >= 0) page->rec.changeFlags |= IMG_CHANGE_PIXELS;
        return r;
    }
    FrameBufferGuard turned;
    IMG_RESULT r = CreateFrameBuffer(page, fb->GetHeight(), fb->GetWidth(), fb->GetBPP(), 4, turned.out());
    if (r < 0) return r;
    r = rotate(fb, turned.get(), cb);
    if (r < 0) return r;
    // The old buffer goes only after the turn has succeeded, so a failure leaves the page as it
    // was. From here on fb dangles.
    delete page->rec.frameBuffer;
    page->rec.frameBuffer = turned.release();
    page->rec.header.biWidth = int32_t(page->rec.frameBuffer->GetWidth());
    page->rec.header.biHeight = int32_t(page->rec.frameBuffer->GetHeight());
    page->rec.changeFlags |= IMG_CHANGE_REPLACED;
    return 0;
}

IMG_RESULT RunOption(CorePage* page, const DecodeOption& option, DCallback* cb) {
    uint32_t op = option.operation;
    // The lowest codes are passed on unchanged as the channel order.
    if (op <= 5) {
        IMG_RESULT r = SwapRecordChannels(&page->rec, op, cb);
        return r == IMG_E_UNAVAILABLE ? IMG_E_INVALID_PAGE_FORMAT : r;
    }
    switch (op) {
        case IMG_DECODE_INVERT: {
            IMG_RESULT r = InvertRecord(&page->rec, cb);
            return r == IMG_E_UNAVAILABLE ? IMG_E_INVALID_PAGE_FORMAT : r;
        }
        case IMG_DECODE_MIRROR: return Flip(page, kFlipMirror, cb);
        case IMG_DECODE_FLIP: return Flip(page, kFlipUpsideDown, cb);
        case IMG_DECODE_ROTATE_180: return Rotate(page, kTurnHalf, cb);
        case IMG_DECODE_ROTATE_CW: return Rotate(page, kTurnQuarterCw, cb);
        case IMG_DECODE_ROTATE_CCW: return Rotate(page, kTurnQuarterCcw, cb);
        case IMG_DECODE_GAMMA: {
            double gamma;
            // The option's value holds the bit pattern of a double, so it is copied, not
            // converted.
            std::memcpy(&gamma, &option.value, sizeof gamma);
            IMG_RESULT r = ApplyGamma(&page->rec, gamma, cb);
            return r == IMG_E_UNAVAILABLE ? IMG_E_INVALID_PAGE_FORMAT : r;
        }
        default:
            // An unknown operation is skipped as a success, and the list goes on.
            return 0;
    }
}

}  // namespace

IMG_RESULT ApplyDecodeOptions(CorePage* page, const DecodeOptionList* options, DCallback* callback) {
    if (!options || options->count == 0) return 0;
    DCallbackCascade cascade(callback ? DCallbackCascade2DCallback : nullptr, int64_t(intptr_t(callback)));
    cascade.InitInternalCallBack(uint32_t(options->count), 10000);
    IMG_RESULT result = 0;
    for (uint64_t k = 0; k < options->count; ++k) {
        cascade.CheckInternalCallBack(uint32_t(k));
        DCallback step(DCallbackCascade::Callback, cascade.UserValue());
        result = RunOption(page, options->items[k], &step);
        if (result < 0) break;
    }
    // Reached after a failure too, so the progress is closed either way.
    cascade.CheckInternalCallBack(uint32_t(options->count));
    cascade.FinishInternalCallBack();
    return result;
}
