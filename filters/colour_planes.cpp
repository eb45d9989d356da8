// colour_planes.cpp: the five colour models of the plane split, pixel by pixel in double
// precision, and the plain row body.
#include "filters/colour_planes.h"

#include "filters/hls.h"

namespace {

// Truncation toward zero, then 0..255.
inline uint8_t PlaneByte(double v) {
    if (!(v > 0.0)) return 0;
    return v >= 255.0 ? 255 : uint8_t(int(v));
}

}  // namespace

namespace {

// One model's planes of a colour; the row loop is made once per model.
template <uint32_t Model>
inline void PlanesOf(uint8_t b8, uint8_t g8, uint8_t r8, uint8_t out[3]) {
    const double b = b8, g = g8, r = r8;
    if constexpr (Model == kPlanesRgb) {
        // Planes come out in the order R, G, B, the reverse of the bytes in memory.
        out[0] = r8, out[1] = g8, out[2] = b8;
    } else if constexpr (Model == kPlanesHls) {
        const Hls hls = RgbToHls(r8, g8, b8);
        // Degrees are scaled so that a full turn would be 255: a hue of 120 gives 85.
        out[0] = PlaneByte(hls.h * 255.0 / 360.0);
        out[1] = PlaneByte(hls.l * 255.0);
        out[2] = PlaneByte(hls.s * 255.0);
    } else if constexpr (Model == kPlanesYcbcr) {
        // The order of the additions matters: floating-point sums depend on it, and truncation can
        // turn a last-bit difference into another byte. The constants are repeated in MakeForms,
        // whose fixed-point rows must give these same bytes, so change both together.
        const double y = 0.587 * g + 0.299 * r + 0.114 * b;
        out[0] = PlaneByte(y);
        // The offset of 128 keeps differences of either sign in range: pure blue gives 255.65,
        // stored as 255.
        out[1] = PlaneByte((b - y) * 0.565 + 128.0);
        out[2] = PlaneByte((r - y) * 0.713 + 128.0);
    } else if constexpr (Model == kPlanesYiq) {
        out[0] = PlaneByte(0.2992 * r + 0.5868 * g + 0.114 * b);
        // Here the limits do act: pure red comes to about 280 and is stored as 255, pure cyan to
        // about -24 and is stored as 0.
        out[1] = PlaneByte(0.596 * r - 0.2741 * g - 0.3219 * b + 128.0);
        out[2] = PlaneByte(0.2109 * r - 0.5229 * g + 0.312 * b + 128.0);
    } else {
        out[0] = PlaneByte(0.35758 * g + 0.412453 * r + 0.180423 * b);
        out[1] = PlaneByte(0.212671 * r + 0.71516 * g + 0.072169 * b);
        // These weights add up to more than 1, so white comes to about 277.6 and is held at 255.
        out[2] = PlaneByte(0.019334 * r + 0.119193 * g + 0.950227 * b);
    }
}

// The model is fixed at compile time, so no choice is made per pixel. With a stride of 4 the
// fourth byte is skipped.
template <uint32_t Model>
void RowOf(const uint8_t* src, uint32_t stride, uint32_t count, uint8_t* plane1, uint8_t* plane2, uint8_t* plane3) {
    for (uint32_t i = 0; i < count; ++i, src += stride) {
        uint8_t out[3];
        PlanesOf<Model>(src[0], src[1], src[2], out);
        plane1[i] = out[0], plane2[i] = out[1], plane3[i] = out[2];
    }
}

}  // namespace

// SplitPixels calls this once per palette entry. Any model past the named cases is taken as XYZ,
// so callers check the range first.
void ColourPlanes(uint32_t model, uint8_t b, uint8_t g, uint8_t r, uint8_t out[3]) {
    switch (model) {
        case kPlanesRgb: return PlanesOf<kPlanesRgb>(b, g, r, out);
        case kPlanesHls: return PlanesOf<kPlanesHls>(b, g, r, out);
        case kPlanesYcbcr: return PlanesOf<kPlanesYcbcr>(b, g, r, out);
        case kPlanesYiq: return PlanesOf<kPlanesYiq>(b, g, r, out);
        default: return PlanesOf<kPlanesXyz>(b, g, r, out);
    }
}

void GrayPlanes(uint32_t model, uint8_t g, uint8_t out[3]) {
    switch (model) {
        case kPlanesRgb:
            out[0] = out[1] = out[2] = g;
            return;
        case kPlanesHls:
            out[0] = 0, out[1] = g, out[2] = 0;
            return;
        case kPlanesYcbcr:
            out[0] = g, out[1] = out[2] = 128;
            return;
        case kPlanesYiq:
            // The colour formulas centre these two planes on 128, so the same gray gives other
            // bytes from a gray page than from a colour page.
            out[0] = g, out[1] = out[2] = 0;
            return;
        default:
            // The factor is the sum of the three weights of the first XYZ plane; level 255 gives
            // 242.
            out[0] = PlaneByte(0.950456 * double(g));
            out[1] = out[2] = g;
            return;
    }
}

// Besides serving as the general path, this finishes the AVX2 row's last pixels and redoes its
// unsettled blocks, so it must accept any count, including 0.
void SplitPlanesRowPortable(uint32_t model, const uint8_t* src, uint32_t stride, uint32_t count, uint8_t* plane1,
                            uint8_t* plane2, uint8_t* plane3) {
    switch (model) {
        case kPlanesRgb: return RowOf<kPlanesRgb>(src, stride, count, plane1, plane2, plane3);
        case kPlanesHls: return RowOf<kPlanesHls>(src, stride, count, plane1, plane2, plane3);
        case kPlanesYcbcr: return RowOf<kPlanesYcbcr>(src, stride, count, plane1, plane2, plane3);
        case kPlanesYiq: return RowOf<kPlanesYiq>(src, stride, count, plane1, plane2, plane3);
        default: return RowOf<kPlanesXyz>(src, stride, count, plane1, plane2, plane3);
    }
}
