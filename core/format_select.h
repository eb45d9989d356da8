// format_select.h: the selector that picks a whole-page routine by pixel format: one table of
// the routine made once per raster format, from the format's traits.
#ifndef VLM_CORE_FORMAT_SELECT_H
#define VLM_CORE_FORMAT_SELECT_H

#include "core/pixel_format.h"

// The traits of raster format F, with the format's number, for the routines made per format.
template <uint32_t F>
struct RasterFormat : PixelTraits<F> {
    static constexpr uint32_t format = F;
};

namespace format_select {

template <uint32_t F, class R, class Routine>
R Run(Routine& routine) {
    return routine(RasterFormat<F>{});
}

}  // namespace format_select

// Runs routine(RasterFormat<F>{}) for the raster format F, or answers `otherwise` for any other
// code. The routine is one generic lambda made for all six formats (it tells them apart with
// `if constexpr`), and the table holds its six instances.
template <class R, class Routine>
R WithRasterFormat(uint32_t format, R otherwise, Routine&& routine) {
    using Entry = R (*)(Routine&);
    static constexpr Entry kRoutines[] = {
        format_select::Run<IMG_PIXFMT_INDEXED1, R, Routine>, format_select::Run<IMG_PIXFMT_INDEXED8, R, Routine>,
        format_select::Run<IMG_PIXFMT_GRAY8, R, Routine>,    format_select::Run<IMG_PIXFMT_GRAYALPHA16, R, Routine>,
        format_select::Run<IMG_PIXFMT_BGR24, R, Routine>,    format_select::Run<IMG_PIXFMT_BGRA32, R, Routine>,
    };
    if (!IsRasterFormat(format)) return otherwise;
    return kRoutines[format - 1](routine);
}

#endif
