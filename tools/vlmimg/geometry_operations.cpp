// geometry_operations.cpp: convert's rows for the geometry operations: scaling, turns and flips,
// deskew, crop and trim, shear.
#include "operation_rows.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "operation_args.h"

namespace page_ops {

// ---- --scale SIZE[:METHOD] ------------------------------------------------------------------

enum ScaleSize : uint32_t { kPercent, kBoth, kWidthOnly, kHeightOnly };
constexpr uint32_t kScaleAuto = 3;  // area when both sides shrink, else the B-spline; nearest for indexed pages

// The answer goes into op's slots, which RunScale reads back: values[0] the ScaleSize kind,
// values[1] and values[2] the width and height in pixels, values[3] the method, numbers[0] the
// percentage. "50%:area" gives kPercent, 50 and IMG_SCALE_AREA. On false, why holds the message
// and op may be half filled.
bool ParseScale(const char* text, PageOperation& op, std::string& why) {
    std::string size, method;
    SplitAtColon(text, size, method);
    if (method.empty()) op.values[3] = kScaleAuto;
    else if (method == "nearest") op.values[3] = IMG_SCALE_NEAREST;
    else if (method == "area") op.values[3] = IMG_SCALE_AREA;
    else if (method == "bspline") op.values[3] = IMG_SCALE_BSPLINE;
    else {
        why = "'" + method + "' is not a method (nearest, area, bspline)";
        return false;
    }
    // A trailing % decides the form before an x is looked for, so "50%" does not reach the WxH
    // test.
    if (!size.empty() && size.back() == '%') {
        op.values[0] = kPercent;
        if (!ParseNumber(size.substr(0, size.size() - 1), &op.numbers[0]) || op.numbers[0] <= 0 || op.numbers[0] > 1e6) {
            why = "'" + size + "' is not a percentage above 0";
            return false;
        }
        return true;
    }
    // "800x" splits into "800" and an empty height, and "x600" into an empty width and "600". A
    // plain "800" has no x and is refused below.
    const size_t x = size.find('x');
    const std::string w = x == std::string::npos ? size : size.substr(0, x);
    const std::string h = x == std::string::npos ? std::string() : size.substr(x + 1);
    const bool hasW = ParseSide(w, &op.values[1]), hasH = ParseSide(h, &op.values[2]);
    // A side that does not parse is an error when it has text. An empty one is left for RunScale
    // to derive from the page's shape, as long as the other side was given.
    if (x == std::string::npos || (!hasW && !w.empty()) || (!hasH && !h.empty()) || (!hasW && !hasH)) {
        why = "'" + size + "' is not a size (WxH, Wx or xH in pixels from 1 to 2147483647, or P%)";
        return false;
    }
    op.values[0] = hasW && hasH ? kBoth : hasW ? kWidthOnly : kHeightOnly;
    return true;
}

uint32_t Scaled(uint32_t side, double factor) {
    const double v = std::floor(double(side) * factor + 0.5);
    // The range is tested on the double, because converting one that does not fit in uint32_t is
    // undefined.
    return v < 1 ? 1u : v > double(INT32_MAX) ? uint32_t(INT32_MAX) : uint32_t(v);
}

// Works out the target size first, since the automatic method depends on whether the page shrinks
// or grows.
IMG_RESULT RunScale(IMG_PAGE page, const PageOperation& op, std::string&) {
    uint32_t w = 0, h = 0;
    if (IMG_RESULT r = IMG_PageGetSize(page, &w, &h); r < 0) return r;
    uint32_t tw = op.values[1], th = op.values[2];
    switch (op.values[0]) {
    case kPercent: tw = Scaled(w, op.numbers[0] / 100), th = Scaled(h, op.numbers[0] / 100); break;
    // The missing side follows the factor of the given one: a 1000x500 page with "300x" has the
    // factor 0.3 and becomes 300x150. The cast to double keeps the division from being done in
    // integers.
    case kWidthOnly: th = Scaled(h, double(tw) / w); break;
    case kHeightOnly: tw = Scaled(w, double(th) / h); break;
    default: break;
    }
    uint32_t method = op.values[3];
    // An unchanged side counts as shrinking here, and growth on one side is enough for the
    // B-spline: 400x300 to 200x600 takes IMG_SCALE_BSPLINE.
    if (method == kScaleAuto) {
        // Palette indices cannot be averaged: nearest neighbour keeps the palette.
        if (IsIndexed(page)) method = IMG_SCALE_NEAREST;
        else method = tw <= w && th <= h ? IMG_SCALE_AREA : IMG_SCALE_BSPLINE;
    }
    return IMG_PageScale(page, tw, th, method);
}

// ---- --rotate ANGLE[:nearest|bilinear] -------------------------------------------------------

// Bilinear unless the page holds palette indices, which cannot be blended.
constexpr uint32_t kInterpolationAuto = 2;

// Shared by --rotate and --deskew. 0 and 1 go to the library as they are; kInterpolationAuto is
// the tool's own and has to pass through Interpolation with the page at hand.
bool ParseInterpolation(const std::string& text, uint32_t* value, std::string& why) {
    if (text.empty()) *value = kInterpolationAuto;
    else if (text == "bilinear") *value = 1;
    else if (text == "nearest") *value = 0;
    else {
        why = "'" + text + "' is not an interpolation (nearest, bilinear)";
        return false;
    }
    return true;
}

// The angle is stored as typed, whole turns and sign included; RunRotate folds it into one turn.
bool ParseRotate(const char* text, PageOperation& op, std::string& why) {
    std::string angle, how;
    SplitAtColon(text, angle, how);
    if (!ParseNumber(angle, &op.numbers[0]) || std::fabs(op.numbers[0]) > 1e9) {
        why = "'" + angle + "' is not an angle in degrees";
        return false;
    }
    return ParseInterpolation(how, &op.values[0], why);
}

// The background's colour-argument flags: indexed and gray pages take the nearest entry or
// level, and the colour's alpha (opaque unless given) fills the uncovered area of pages with
// alpha.
constexpr uint32_t kNearestColour = 2, kUseAlpha = 4;

// An explicit choice wins even on an indexed page; the page's format matters for the automatic
// value alone.
uint32_t Interpolation(IMG_PAGE page, uint32_t asked) {
    return asked != kInterpolationAuto ? asked : IsIndexed(page) ? 0 : 1;
}

IMG_RESULT RunRotate(IMG_PAGE page, const PageOperation& op, std::string&) {
    // Clockwise, as the common image tools turn; the library's angles turn counter-clockwise.
    double turn = std::fmod(op.numbers[0], 360.0);
    // fmod keeps the sign of its first argument, so -90 stays -90 and becomes 270 here. After this
    // line turn is at least 0.
    if (turn < 0) turn += 360.0;
    // Exact comparison works for whole degrees because fmod is exact: 450 gives 90. An angle such
    // as 89.99 goes on to the free rotation.
    if (turn == 0) return 0;
    // The codes are counter-clockwise quarter turns less one: 90 clockwise is three quarters the
    // other way, hence 2, and 270 clockwise is one quarter, hence 0.
    if (turn == 90) return IMG_PageRotate(page, 2);
    if (turn == 180) return IMG_PageRotate(page, 1);
    if (turn == 270) return IMG_PageRotate(page, 0);
    return IMG_PageFreeRotate(page, -turn, op.background, Interpolation(page, op.values[0]), kNearestColour | kUseAlpha);
}

// ---- --flip, --mirror -----------------------------------------------------------------------


IMG_RESULT RunFlip(IMG_PAGE page, const PageOperation&, std::string&) { return IMG_PageFlip(page, 1); }
IMG_RESULT RunMirror(IMG_PAGE page, const PageOperation&, std::string&) { return IMG_PageFlip(page, 0); }

// ---- --shear ANGLE[:vertical] ---------------------------------------------------------------

bool ParseShear(const char* text, PageOperation& op, std::string& why) {
    std::string angle, direction;
    SplitAtColon(text, angle, direction);
    // Both ends, -45 and 45, are accepted. The angle goes into numbers[0] and the axis into
    // values[0], 0 for horizontal and 1 for vertical, which RunShear hands on unchanged.
    if (!ParseNumber(angle, &op.numbers[0]) || std::fabs(op.numbers[0]) > 45) {
        why = "'" + angle + "' is not an angle from -45 to 45 degrees";
        return false;
    }
    if (direction.empty() || direction == "horizontal") op.values[0] = 0;
    else if (direction == "vertical") op.values[0] = 1;
    else {
        why = "'" + direction + "' is not a direction (horizontal, vertical)";
        return false;
    }
    return true;
}

// The option has no word for the interpolation, so the automatic value is resolved here: nearest
// for an indexed page, bilinear otherwise.
IMG_RESULT RunShear(IMG_PAGE page, const PageOperation& op, std::string&) {
    return IMG_PageShear(page, op.numbers[0], op.values[0], op.background, Interpolation(page, kInterpolationAuto),
                         kNearestColour | kUseAlpha);
}

// ---- --deskew[:HOW] --------------------------------------------------------------------------

bool ParseDeskew(const char* text, PageOperation& op, std::string& why) {
    // There is no angle to split off: the whole text is the interpolation, and an empty one means
    // automatic.
    return ParseInterpolation(text, &op.values[0], why);
}

// The library's deskew is the angle it finds and the free rotation back by it; done in two
// calls here, the tool can say the angle.
IMG_RESULT RunDeskew(IMG_PAGE page, const PageOperation& op, std::string& note) {
    double angle = 0;
    if (IMG_RESULT r = IMG_PageFindSkewAngle(page, &angle); r < 0) return r;
    char text[96];
    if (angle == 0) {
        std::snprintf(text, sizeof text, "no tilt found");
    } else {
        std::snprintf(text, sizeof text, "the lines were tilted by %.4g degrees (%s), turned back", std::fabs(angle),
                      angle > 0 ? "rising to the right" : "falling to the right");
    }
    // The note is set before the rotation, so the angle found is reported even when turning the
    // page then fails.
    note = text;
    if (angle == 0) return 0;
    // A positive angle means lines that rise to the right, a counter-clockwise tilt; the negated
    // angle turns them back.
    return IMG_PageFreeRotate(page, -angle, op.background, Interpolation(page, op.values[0]), kNearestColour | kUseAlpha);
}

// ---- --crop WxH+X+Y, --trim -----------------------------------------------------------------


bool ParseCrop(const char* text, PageOperation& op, std::string& why) {
    const char* plus = std::strchr(text, '+');
    std::string size = plus ? std::string(text, size_t(plus - text)) : std::string(text);
    const size_t x = size.find('x');
    int32_t left = 0, top = 0;
    const char* at = plus;
    // Reads "+X+Y" from left to right, with && stopping at the first mismatch. ParseOffset has to
    // move at past the number for the next '+' to be found, and !*at refuses trailing text.
    // "100x50+10+20" gives left 10 and top 20; without a plus both stay 0, and "100x50+10" fails
    // for want of the second plus.
    const bool offsets = !plus || (*at++ == '+' && ParseOffset(at, &left) && *at++ == '+' && ParseOffset(at, &top) && !*at);
    if (x == std::string::npos || !ParseSide(size.substr(0, x), &op.values[0]) ||
        !ParseSide(size.substr(x + 1), &op.values[1]) || !offsets) {
        why = std::string("'") + text + "' is not a rectangle (WxH+X+Y: a size, then the left and top edges)";
        return false;
    }
    op.values[2] = uint32_t(left), op.values[3] = uint32_t(top);
    return true;
}

IMG_RESULT RunCrop(IMG_PAGE page, const PageOperation& op, std::string&) {
    // The library clips the rectangle to the page; none of it on the page is a refusal.
    const int64_t right = int64_t(op.values[2]) + op.values[0], bottom = int64_t(op.values[3]) + op.values[1];
    // The far edges were added in 64 bits and are cut to what RECT holds: left 2147483000 with
    // width 1000 gives 2147484000, stored as 2147483647.
    const RECT rect = {int32_t(op.values[2]), int32_t(op.values[3]), int32_t(right > INT32_MAX ? INT32_MAX : right),
                       int32_t(bottom > INT32_MAX ? INT32_MAX : bottom)};
    return IMG_PageCrop(page, &rect);
}

// The margins of the top-left pixel's colour go, as the common tools trim.
IMG_RESULT RunTrim(IMG_PAGE page, const PageOperation&, std::string& note) {
    uint32_t format = 0, colour = 0, flags = 0;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &format); r < 0) return r;
    // The range test relies on the indexed, gray and gray-alpha formats having consecutive values.
    // For those, colour holds an index or level, and flags tells IMG_PageFindCropBox to read it
    // that way.
    if (format >= IMG_PIXFMT_INDEXED1 && format <= IMG_PIXFMT_GRAYALPHA16) {
        flags = 1;  // the corner's own index or level
        if (IMG_RESULT r = IMG_PageGetPixelIndex(page, 0, 0, &colour); r < 0) return r;
    } else if (IMG_RESULT r = IMG_PageGetPixel(page, 0, 0, &colour); r < 0) {
        return r;
    }
    RECT box = {};
    if (IMG_RESULT r = IMG_PageFindCropBox(page, &box, colour, flags); r < 0) return r;
    uint32_t w = 0, h = 0;
    if (IMG_RESULT r = IMG_PageGetSize(page, &w, &h); r < 0) return r;
    char text[96];
    // Written in the form --crop takes: a box from (10, 20) to (110, 70) on a 200x100 page reads
    // "kept 100x50+10+20 of 200x100".
    std::snprintf(text, sizeof text, "kept %dx%d+%d+%d of %ux%u", int(box.right - box.left), int(box.bottom - box.top),
                  int(box.left), int(box.top), w, h);
    note = text;
    // With no margin found the box is the page itself, and the page is left untouched.
    if (box.left == 0 && box.top == 0 && uint32_t(box.right) == w && uint32_t(box.bottom) == h) return 0;
    return IMG_PageCrop(page, &box);
}

}  // namespace page_ops
