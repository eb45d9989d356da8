// tile_exports.cpp: IMG_PageTile and IMG_PageAlphaTile, the tiling engine's exports.
#include "compose/compose_frame.h"
#include "compose/tile.h"

namespace {

// Shared body of both exports. EnterComposeCall checks the two handles and chooses the routine;
// when it refuses, nothing is drawn and its status goes back to the caller unchanged.
IMG_RESULT Tile(IMG_PAGE dstHandle, const RECT* dstRect, IMG_PAGE srcHandle, const RECT* tileRect, const int32_t* offset,
                uint32_t opacity, uint32_t flags) {
    ComposeCall<TileRoutine> call;
    IMG_RESULT status;
    if (!EnterComposeCall(dstHandle, srcHandle, PixelCheckOrder::DestinationFirst, SelectTileRoutine, NoOwnChecks, &call,
                          &status))
        return status;
    TileRequest request;
    request.dstRect = dstRect;
    request.tileRect = tileRect;
    // A null offset is allowed and leaves the request's initial offsets in place; otherwise two
    // values are read, x first.
    if (offset) request.offsetX = offset[0], request.offsetY = offset[1];
    request.opacity = opacity;
    request.flags = flags;
    CorePage* dst = call.pages.dst;
    return call.routine(&dst->rec, &call.pages.src->rec, request, dst->swap, &dst->callback);
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageTile(IMG_PAGE dst, const RECT* dstRect, IMG_PAGE src, const RECT* tileRect,
                                           const int32_t* offset, uint32_t flags) {
    // Opacity 255 is the top of the uint8_t range that IMG_PageAlphaTile accepts, so a plain tile
    // is an alpha tile at the highest opacity.
    return Tile(dst, dstRect, src, tileRect, offset, 255, flags);
}

extern "C" IMG_API IMG_RESULT IMG_PageAlphaTile(IMG_PAGE dst, const RECT* dstRect, IMG_PAGE src, const RECT* tileRect,
                                                const int32_t* offset, uint8_t opacity, uint32_t flags) {
    return Tile(dst, dstRect, src, tileRect, offset, opacity, flags);
}
