// page_operations.cpp: convert's page operations, one row of kOperations each: its option, its
// argument's syntax, how the argument is read and how it is done to a page.
#include "page_operations.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "output_file.h"

struct OperationKind {
    const char* option;    // "--scale"
    const char* argument;  // its syntax in the help; null: it takes none
    const char* help;      // the rest of the help line(s)
    // Reads the argument into op; false with the reason when it cannot.
    bool (*parse)(const char* text, PageOperation& op, std::string& why);
    // Does it to the page; what the user should hear of it (deskew's angle) goes into note.
    IMG_RESULT (*run)(IMG_PAGE page, const PageOperation& op, std::string& note);
};

namespace {

// The part before the first ':' and what follows it (empty when there is no ':').
void SplitAtColon(const char* text, std::string& head, std::string& tail) {
    const char* colon = std::strchr(text, ':');
    head = colon ? std::string(text, size_t(colon - text)) : std::string(text);
    tail = colon ? std::string(colon + 1) : std::string();
}

bool ParseNumber(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end && *end == 0 && std::isfinite(*value);
}

bool ParseSide(const std::string& text, uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v == 0 || v > INT32_MAX) return false;
    *value = uint32_t(v);
    return true;
}

// Palette indices, which cannot be averaged or blended.
bool IsIndexed(IMG_PAGE page) {
    uint32_t format = 0;
    return IMG_PageGetFormat(page, &format) >= 0 && (format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8);
}

// ---- --scale SIZE[:METHOD] ------------------------------------------------------------------

enum ScaleSize : uint32_t { kPercent, kBoth, kWidthOnly, kHeightOnly };
constexpr uint32_t kScaleAuto = 3;  // area when both sides shrink, else the B-spline; nearest for indexed pages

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
    if (!size.empty() && size.back() == '%') {
        op.values[0] = kPercent;
        if (!ParseNumber(size.substr(0, size.size() - 1), &op.numbers[0]) || op.numbers[0] <= 0 || op.numbers[0] > 1e6) {
            why = "'" + size + "' is not a percentage above 0";
            return false;
        }
        return true;
    }
    const size_t x = size.find('x');
    const std::string w = x == std::string::npos ? size : size.substr(0, x);
    const std::string h = x == std::string::npos ? std::string() : size.substr(x + 1);
    const bool hasW = ParseSide(w, &op.values[1]), hasH = ParseSide(h, &op.values[2]);
    if (x == std::string::npos || (!hasW && !w.empty()) || (!hasH && !h.empty()) || (!hasW && !hasH)) {
        why = "'" + size + "' is not a size (WxH, Wx or xH in pixels from 1 to 2147483647, or P%)";
        return false;
    }
    op.values[0] = hasW && hasH ? kBoth : hasW ? kWidthOnly : kHeightOnly;
    return true;
}

uint32_t Scaled(uint32_t side, double factor) {
    const double v = std::floor(double(side) * factor + 0.5);
    return v < 1 ? 1u : v > double(INT32_MAX) ? uint32_t(INT32_MAX) : uint32_t(v);
}

IMG_RESULT RunScale(IMG_PAGE page, const PageOperation& op, std::string&) {
    uint32_t w = 0, h = 0;
    if (IMG_RESULT r = IMG_PageGetSize(page, &w, &h); r < 0) return r;
    uint32_t tw = op.values[1], th = op.values[2];
    switch (op.values[0]) {
    case kPercent: tw = Scaled(w, op.numbers[0] / 100), th = Scaled(h, op.numbers[0] / 100); break;
    case kWidthOnly: th = Scaled(h, double(tw) / w); break;
    case kHeightOnly: tw = Scaled(w, double(th) / h); break;
    default: break;
    }
    uint32_t method = op.values[3];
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

uint32_t Interpolation(IMG_PAGE page, uint32_t asked) {
    return asked != kInterpolationAuto ? asked : IsIndexed(page) ? 0 : 1;
}

IMG_RESULT RunRotate(IMG_PAGE page, const PageOperation& op, std::string&) {
    // Clockwise, as the common image tools turn; the library's angles turn counter-clockwise.
    double turn = std::fmod(op.numbers[0], 360.0);
    if (turn < 0) turn += 360.0;
    if (turn == 0) return 0;
    if (turn == 90) return IMG_PageRotate(page, 2);
    if (turn == 180) return IMG_PageRotate(page, 1);
    if (turn == 270) return IMG_PageRotate(page, 0);
    return IMG_PageFreeRotate(page, -turn, op.background, Interpolation(page, op.values[0]), kNearestColour | kUseAlpha);
}

// ---- --flip, --mirror -----------------------------------------------------------------------

bool ParseNothing(const char*, PageOperation&, std::string&) { return true; }

IMG_RESULT RunFlip(IMG_PAGE page, const PageOperation&, std::string&) { return IMG_PageFlip(page, 1); }
IMG_RESULT RunMirror(IMG_PAGE page, const PageOperation&, std::string&) { return IMG_PageFlip(page, 0); }

// ---- --shear ANGLE[:vertical] ---------------------------------------------------------------

bool ParseShear(const char* text, PageOperation& op, std::string& why) {
    std::string angle, direction;
    SplitAtColon(text, angle, direction);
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

IMG_RESULT RunShear(IMG_PAGE page, const PageOperation& op, std::string&) {
    return IMG_PageShear(page, op.numbers[0], op.values[0], op.background, Interpolation(page, kInterpolationAuto),
                         kNearestColour | kUseAlpha);
}

// ---- --deskew[:HOW] --------------------------------------------------------------------------

bool ParseDeskew(const char* text, PageOperation& op, std::string& why) {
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
    note = text;
    if (angle == 0) return 0;
    return IMG_PageFreeRotate(page, -angle, op.background, Interpolation(page, op.values[0]), kNearestColour | kUseAlpha);
}

// ---- --crop WxH+X+Y, --trim -----------------------------------------------------------------

// A non-negative whole number at *at, moving past it.
bool ParseOffset(const char*& at, int32_t* value) {
    if (*at < '0' || *at > '9') return false;
    int64_t v = 0;
    while (*at >= '0' && *at <= '9') {
        v = v * 10 + (*at++ - '0');
        if (v > INT32_MAX) return false;
    }
    *value = int32_t(v);
    return true;
}

bool ParseCrop(const char* text, PageOperation& op, std::string& why) {
    const char* plus = std::strchr(text, '+');
    std::string size = plus ? std::string(text, size_t(plus - text)) : std::string(text);
    const size_t x = size.find('x');
    int32_t left = 0, top = 0;
    const char* at = plus;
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
    const RECT rect = {int32_t(op.values[2]), int32_t(op.values[3]), int32_t(right > INT32_MAX ? INT32_MAX : right),
                       int32_t(bottom > INT32_MAX ? INT32_MAX : bottom)};
    return IMG_PageCrop(page, &rect);
}

// The margins of the top-left pixel's colour go, as the common tools trim.
IMG_RESULT RunTrim(IMG_PAGE page, const PageOperation&, std::string& note) {
    uint32_t format = 0, colour = 0, flags = 0;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &format); r < 0) return r;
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
    std::snprintf(text, sizeof text, "kept %dx%d+%d+%d of %ux%u", int(box.right - box.left), int(box.bottom - box.top),
                  int(box.left), int(box.top), w, h);
    note = text;
    if (box.left == 0 && box.top == 0 && uint32_t(box.right) == w && uint32_t(box.bottom) == h) return 0;
    return IMG_PageCrop(page, &box);
}

// ---- --blend FILE:MODE, --place FILE:OPACITY[@X,Y] ------------------------------------------

// FILE and what follows its last ':' (a path may hold colons of its own, a drive's on Windows).
bool SplitFileArgument(const char* text, std::string& file, std::string& rest) {
    const char* colon = std::strrchr(text, ':');
    if (!colon || colon == text) return false;
    file.assign(text, size_t(colon - text));
    rest = colon + 1;
    return true;
}

struct BlendModeName {
    const char* name;
    uint32_t mode;
};
constexpr BlendModeName kBlendModes[] = {
    {"copy", IMG_BLEND_COPY},          {"multiply", IMG_BLEND_MULTIPLY},   {"screen", IMG_BLEND_SCREEN},
    {"darken", IMG_BLEND_DARKEN},      {"dodge", IMG_BLEND_COLOR_DODGE},   {"burn", IMG_BLEND_COLOR_BURN},
    {"exclusion", IMG_BLEND_EXCLUSION}, {"overlay", IMG_BLEND_OVERLAY},    {"hardlight", IMG_BLEND_HARD_LIGHT},
    {"softlight", IMG_BLEND_SOFT_LIGHT}, {"xor", IMG_BLEND_XOR},
};

bool ParseBlend(const char* text, PageOperation& op, std::string& why) {
    std::string file, mode;
    if (!SplitFileArgument(text, file, mode)) {
        why = "not FILE:MODE";
        return false;
    }
    for (const BlendModeName& m : kBlendModes)
        if (mode == m.name) return op.values[0] = m.mode, true;
    why = "'" + mode + "' is not a mode (";
    for (size_t i = 0; i < std::size(kBlendModes); ++i) why += std::string(i ? ", " : "") + kBlendModes[i].name;
    why += ")";
    return false;
}

// A whole number from INT32_MIN to INT32_MAX, all of text: an optional '-', then digits.
bool ParseCoordinate(const std::string& text, int32_t* value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 10) return false;
    int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *value = int32_t(v);
    return true;
}

// OPACITY: 0..255, P% (0 to 100), "alpha" (the file's own alpha at full opacity) or
// "alpha*OPACITY"; then @X,Y, where the file's top-left pixel lands (negative: partly off the page).
bool ParsePlace(const char* text, PageOperation& op, std::string& why) {
    std::string file, rest;
    if (!SplitFileArgument(text, file, rest)) {
        why = "not FILE:OPACITY[@X,Y]";
        return false;
    }
    const size_t at = rest.find('@');
    std::string opacity = rest.substr(0, at);
    int32_t x = 0, y = 0;
    if (at != std::string::npos) {
        const std::string where = rest.substr(at + 1);
        const size_t comma = where.find(',');
        if (comma == std::string::npos || !ParseCoordinate(where.substr(0, comma), &x) ||
            !ParseCoordinate(where.substr(comma + 1), &y)) {
            why = "'@" + where + "' is not a position (@X,Y in pixels)";
            return false;
        }
    }
    op.values[1] = 0;
    if (opacity == "alpha") opacity = "255", op.values[1] = IMG_ALPHA_USE_SOURCE;
    else if (opacity.rfind("alpha*", 0) == 0) opacity = opacity.substr(6), op.values[1] = IMG_ALPHA_USE_SOURCE;
    double v = 0;
    const bool percent = !opacity.empty() && opacity.back() == '%';
    if (!ParseNumber(percent ? opacity.substr(0, opacity.size() - 1) : opacity, &v) || v < 0 || v > (percent ? 100 : 255) ||
        (!percent && v != std::floor(v))) {
        why = "'" + opacity + "' is not an opacity (0 to 255, P%, alpha or alpha*OPACITY)";
        return false;
    }
    op.values[0] = uint32_t(percent ? std::floor(v * 255 / 100 + 0.5) : v);
    op.values[2] = uint32_t(x), op.values[3] = uint32_t(y);
    return true;
}

// The first page of another file, with the image that owns it.
struct OtherFile {
    IMG_IMAGE image = nullptr;
    IMG_PAGE page = nullptr;
    ~OtherFile() { IMG_ImageDestroy(image); }
    IMG_RESULT Load(const std::string& path) {
        if (IMG_RESULT r = IMG_ImageCreateEmpty(&image); r < 0) return r;
        if (IMG_RESULT r = IMG_ImageLoadA(image, path.c_str(), 0); r < 0) return r;
        return IMG_ImageGetPage(image, 0, &page);
    }
};

// Converts both pages to formats the operation takes, as its format query answers (query is
// the export called with two format words): the page keeps its format where it can, and the
// other page follows it.
template <class Query>
IMG_RESULT MatchFormats(IMG_PAGE page, IMG_PAGE other, bool otherFollows, Query&& query) {
    uint32_t mine = 0, theirs = 0;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &mine); r < 0) return r;
    if (IMG_RESULT r = IMG_PageGetFormat(other, &theirs); r < 0) return r;
    uint32_t d = mine, s = otherFollows && mine >= IMG_PIXFMT_GRAY8 && mine <= IMG_PIXFMT_BGRA32 ? mine : theirs;
    // A first answer that asks for conversions writes the formats; the second must accept them.
    const IMG_RESULT asked = query(&d, &s);
    if (asked < 0 || (asked != 0 && query(&d, &s) != 0)) return IMG_E_INVALID_PAGE_FORMAT;
    if (d != mine)
        if (IMG_RESULT r = IMG_PageConvertToFormat(page, d); r < 0) return r;
    if (s != theirs)
        if (IMG_RESULT r = IMG_PageConvertToFormat(other, s); r < 0) return r;
    return 0;
}

IMG_RESULT RunBlend(IMG_PAGE page, const PageOperation& op, std::string&) {
    std::string file, mode;
    (void)SplitFileArgument(op.argument.c_str(), file, mode);  // parsed before
    OtherFile other;
    if (IMG_RESULT r = other.Load(file); r < 0) return r;
    const RECT none{0, 0, 1, 1};
    if (IMG_RESULT r = MatchFormats(page, other.page, true, [&](uint32_t* d, uint32_t* s) {
            return IMG_PageBlend(reinterpret_cast<IMG_PAGE>(d), &none, reinterpret_cast<IMG_PAGE>(s), 0, 0, op.values[0], 0);
        });
        r < 0)
        return r;
    uint32_t w = 0, h = 0;
    if (IMG_RESULT r = IMG_PageGetSize(page, &w, &h); r < 0) return r;
    const RECT all{0, 0, int32_t(w), int32_t(h)};
    return IMG_PageBlend(page, &all, other.page, 0, 0, op.values[0], 0);
}

IMG_RESULT RunPlace(IMG_PAGE page, const PageOperation& op, std::string&) {
    std::string file, rest;
    (void)SplitFileArgument(op.argument.c_str(), file, rest);  // parsed before
    OtherFile other;
    if (IMG_RESULT r = other.Load(file); r < 0) return r;
    if (IMG_RESULT r = MatchFormats(page, other.page, false, [&](uint32_t* d, uint32_t* s) {
            return IMG_PageAlphaPlace(reinterpret_cast<IMG_PAGE>(d), nullptr, reinterpret_cast<IMG_PAGE>(s), 0, 0, 0, 0);
        });
        r < 0)
        return r;
    uint32_t w = 0, h = 0;
    if (IMG_RESULT r = IMG_PageGetSize(other.page, &w, &h); r < 0) return r;
    // The file's pixels from (X, Y) on; the library clips them to the page.
    const int64_t x = int32_t(op.values[2]), y = int32_t(op.values[3]);
    auto edge = [](int64_t v) { return int32_t(v > INT32_MAX ? INT32_MAX : v); };
    const RECT where{int32_t(x), int32_t(y), edge(x + w), edge(y + h)};
    return IMG_PageAlphaPlace(page, &where, other.page, 0, 0, uint8_t(op.values[0]), op.values[1]);
}

// ---- --fill COLOUR[@RECT], --invert, --invert-channel C, --replace OLD:NEW ---------------------

bool ParseColour(const char* text, uint32_t* colour);

// WxH+X+Y (+X+Y may go) into values[0..3]: width, height, left, top.
bool ParseRect(const std::string& text, PageOperation& op) {
    const size_t plus = text.find('+');
    const std::string size = text.substr(0, plus);
    const size_t x = size.find('x');
    int32_t left = 0, top = 0;
    bool offsets = true;
    if (plus != std::string::npos) {
        const char* at = text.c_str() + plus;
        offsets = *at++ == '+' && ParseOffset(at, &left) && *at++ == '+' && ParseOffset(at, &top) && !*at;
    }
    if (x == std::string::npos || !ParseSide(size.substr(0, x), &op.values[0]) ||
        !ParseSide(size.substr(x + 1), &op.values[1]) || !offsets)
        return false;
    op.values[2] = uint32_t(left), op.values[3] = uint32_t(top);
    return true;
}

// The rectangle of values[0..3], its right and bottom edges limited to what a RECT holds.
RECT RectOf(const PageOperation& op) {
    const int64_t right = int64_t(op.values[2]) + op.values[0], bottom = int64_t(op.values[3]) + op.values[1];
    return RECT{int32_t(op.values[2]), int32_t(op.values[3]), int32_t(right > INT32_MAX ? INT32_MAX : right),
                int32_t(bottom > INT32_MAX ? INT32_MAX : bottom)};
}

// numbers[0]: the colour (a u32, exact in a double); numbers[1]: 1 with a rectangle in values.
bool ParseFill(const char* text, PageOperation& op, std::string& why) {
    std::string colour = text, rect;
    const size_t at = colour.find('@');
    if (at != std::string::npos) rect = colour.substr(at + 1), colour.resize(at);
    uint32_t value = 0;
    if (!ParseColour(colour.c_str(), &value)) {
        why = "'" + colour + "' is not a colour (#RRGGBB, #RRGGBBAA, white, black, transparent)";
        return false;
    }
    op.numbers[0] = value;
    op.numbers[1] = at != std::string::npos;
    if (op.numbers[1] != 0 && !ParseRect(rect, op)) {
        why = "'" + rect + "' is not a rectangle (WxH+X+Y: a size, then the left and top edges)";
        return false;
    }
    return true;
}

// Palette pages take the colour as a new entry while there is room, else the nearest one; gray
// pages its luminance; pages with alpha the colour's alpha (opaque unless given).
IMG_RESULT RunFill(IMG_PAGE page, const PageOperation& op, std::string&) {
    const RECT rect = RectOf(op);
    const RECT* area = op.numbers[1] != 0 ? &rect : nullptr;
    const uint32_t colour = uint32_t(op.numbers[0]);
    if (IsIndexed(page)) {
        const IMG_RESULT r = IMG_PageFill(page, area, colour, IMG_COLOR_APPEND | IMG_COLOR_ALPHA);
        if (r != IMG_E_INVALID_COLOR) return r;
    }
    return IMG_PageFill(page, area, colour, IMG_COLOR_NEAREST | IMG_COLOR_ALPHA);
}

IMG_RESULT RunInvert(IMG_PAGE page, const PageOperation&, std::string&) { return IMG_PageInvert(page, nullptr); }

bool ParseChannel(const char* text, PageOperation& op, std::string& why) {
    static const char* const names[] = {"blue", "green", "red", "alpha"};
    for (uint32_t i = 0; i < 4; ++i)
        if (!std::strcmp(text, names[i]) || (text[0] == char('0' + i) && !text[1])) return op.values[0] = i, true;
    why = std::string("'") + text + "' is not a channel (red, green, blue, alpha)";
    return false;
}

// What a page of the format a query names must become before the operation (0: as it is).
template <class Ask>
IMG_RESULT ConvertForOperation(IMG_PAGE page, Ask&& ask) {
    uint32_t format = 0;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &format); r < 0) return r;
    uint32_t needed = format;
    const IMG_RESULT answer = ask(reinterpret_cast<IMG_PAGE>(&needed));
    if (answer < 0) return answer;
    return needed == format ? 0 : IMG_PageConvertToFormat(page, needed);
}

// A gray page has no colour channels of its own, nor a 24-bit page alpha: the page becomes one
// that has the channel first.
IMG_RESULT RunInvertChannel(IMG_PAGE page, const PageOperation& op, std::string&) {
    const uint32_t channel = op.values[0];
    if (IMG_RESULT r = ConvertForOperation(page, [&](IMG_PAGE q) { return IMG_PageInvertChannel(q, channel, nullptr); }); r < 0)
        return r;
    return IMG_PageInvertChannel(page, channel, nullptr);
}

bool ParseReplace(const char* text, PageOperation& op, std::string& why) {
    std::string from, to;
    SplitAtColon(text, from, to);
    if (!ParseColour(from.c_str(), &op.values[0]) || !ParseColour(to.c_str(), &op.values[1])) {
        why = std::string("'") + text + "' is not two colours (OLD:NEW, each #RRGGBB, white or black)";
        return false;
    }
    return true;
}

// Colours compare exactly and pixels keep their alpha; a palette page may take the new colour
// as an entry.
IMG_RESULT RunReplace(IMG_PAGE page, const PageOperation& op, std::string&) {
    return IMG_PageReplaceColor(page, op.values[0], op.values[1], nullptr, IMG_COLOR_APPEND);
}

// ---- --mosaic N[xM][:average], --noise AMOUNT[:mono] ---------------------------------------------

bool ParseMosaic(const char* text, PageOperation& op, std::string& why) {
    std::string size, how;
    SplitAtColon(text, size, how);
    if (how.empty() || how == "sample") op.values[2] = IMG_MOSAIC_SAMPLE;
    else if (how == "average") op.values[2] = IMG_MOSAIC_AVERAGE;
    else {
        why = "'" + how + "' is not a mosaic (sample, average)";
        return false;
    }
    const size_t x = size.find('x');
    const bool ok = x == std::string::npos ? ParseSide(size, &op.values[0]) && (op.values[1] = op.values[0], true)
                                           : ParseSide(size.substr(0, x), &op.values[0]) && ParseSide(size.substr(x + 1), &op.values[1]);
    if (!ok) {
        why = "'" + size + "' is not a block size (N or WxH pixels from 1)";
        return false;
    }
    return true;
}

// Averaging needs levels or colours: a palette page becomes a 24-bit one first.
IMG_RESULT RunMosaic(IMG_PAGE page, const PageOperation& op, std::string&) {
    const uint32_t* v = op.values;
    if (IMG_RESULT r = ConvertForOperation(page, [&](IMG_PAGE q) { return IMG_PageFilterMosaic(q, v[0], v[1], v[2]); }); r < 0)
        return r;
    return IMG_PageFilterMosaic(page, v[0], v[1], v[2]);
}

bool ParseNoise(const char* text, PageOperation& op, std::string& why) {
    std::string amount, how;
    SplitAtColon(text, amount, how);
    double value = 0;
    if (!ParseNumber(amount, &value) || value < 0 || value > 255 || value != std::floor(value)) {
        why = "'" + amount + "' is not an amount (a whole number from 0 to 255)";
        return false;
    }
    op.values[0] = uint32_t(value);
    if (how.empty()) op.values[1] = 0;
    else if (how == "mono") op.values[1] = IMG_NOISE_SAME_FOR_CHANNELS;
    else {
        why = "'" + how + "' is not a kind of noise (mono: one offset for the three colours of a pixel)";
        return false;
    }
    return true;
}

// Noise needs levels or colours: a palette page becomes a 24-bit one first.
IMG_RESULT RunNoise(IMG_PAGE page, const PageOperation& op, std::string&) {
    if (IMG_RESULT r = ConvertForOperation(page, [&](IMG_PAGE q) { return IMG_PageFilterNoise(q, nullptr, op.values[0], op.values[1]); });
        r < 0)
        return r;
    return IMG_PageFilterNoise(page, nullptr, op.values[0], op.values[1]);
}

// ---- --filter NAME, --matrix COEFFICIENTS[/DIVISOR[/BIAS]] | @FILE -----------------------------

const char* const kFilterNames[] = {"box-blur", "gaussian-blur", "sharpen", "sharpen-more", "diagonal-edges",
                                    "edges-4", "edges-8", "second-differences", "emboss"};
constexpr uint32_t kFilterCount = sizeof kFilterNames / sizeof kFilterNames[0];

bool ParseFilter(const char* text, PageOperation& op, std::string& why) {
    for (uint32_t i = 0; i < kFilterCount; ++i)
        if (!std::strcmp(text, kFilterNames[i])) return op.values[0] = i, true;
    why = std::string("'") + text + "' is not a filter (";
    for (uint32_t i = 0; i < kFilterCount; ++i) why += std::string(i ? ", " : "") + kFilterNames[i];
    why += ")";
    return false;
}

// A whole number in 32 signed bits at *at, moving past it.
bool ParseInteger(const char*& at, int32_t* value) {
    const char* p = at;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > int64_t(INT32_MAX) + 1) return false;
    }
    v = negative ? -v : v;
    if (v > INT32_MAX) return false;
    *value = int32_t(v);
    at = p;
    return true;
}

// Coefficients separated by commas, semicolons or white space ('#' comments to the end of a
// line, for files), n x n of them for n 1..15; then /DIVISOR (default: their sum, or 1 when that
// is 0) and /BIAS (default 0).
bool ParseMatrixText(const std::string& text, PageOperation& op, std::string& why) {
    std::vector<int32_t> c;
    int32_t numbers[2] = {0, 0};
    int tail = 0;  // numbers after the coefficients: divisor, bias
    const char* at = text.c_str();
    while (*at) {
        if (*at == '#') {
            while (*at && *at != '\n') ++at;
        } else if (*at == ',' || *at == ';' || std::isspace(static_cast<unsigned char>(*at))) {
            ++at;
        } else if (*at == '/') {
            ++at;
            if (tail == 2 || !ParseInteger(at, &numbers[tail])) {
                why = "after the coefficients come /DIVISOR and /BIAS, whole numbers";
                return false;
            }
            ++tail;
        } else if (tail > 0 || !ParseInteger(at, &c.emplace_back())) {
            why = "'" + std::string(at, std::strcspn(at, ",; \t\r\n/")) + "' is not a whole number in 32 bits";
            return false;
        }
    }
    uint32_t n = 1;
    while (n * n < c.size()) ++n;
    if (c.empty() || n * n != c.size() || n > 15) {
        why = std::to_string(c.size()) + " coefficients do not make a square of 1 to 15 a side";
        return false;
    }
    int64_t sum = 0;
    for (int32_t v : c) sum += v;
    int32_t divisor = sum == 0 || sum > INT32_MAX || sum < INT32_MIN ? 1 : int32_t(sum);
    if (tail >= 1) divisor = numbers[0];
    if (divisor == 0) {
        why = "the divisor cannot be 0";
        return false;
    }
    op.matrix = std::move(c);
    op.values[0] = n;
    op.values[1] = uint32_t(divisor);
    op.values[2] = uint32_t(tail == 2 ? numbers[1] : 0);
    return true;
}

bool ParseMatrix(const char* text, PageOperation& op, std::string& why) {
    if (*text != '@') return ParseMatrixText(text, op, why);
    std::FILE* f = std::fopen(text + 1, "rb");
    if (!f) {
        why = std::string("cannot read '") + (text + 1) + "'";
        return false;
    }
    std::string content;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        content.append(buffer, got);
        if (content.size() > 65536) break;
    }
    std::fclose(f);
    if (content.size() > 65536) {
        why = std::string("'") + (text + 1) + "' is too large for a matrix (64 KiB at most)";
        return false;
    }
    return ParseMatrixText(content, op, why);
}

// Pages the filters do not take (palette indices) are made what the filter asks for first.
IMG_RESULT FilterPage(IMG_PAGE page, const IMG_FILTER_MATRIX& matrix, std::string& note) {
    uint32_t format = 0;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &format); r < 0) return r;
    uint32_t wanted = format;
    const IMG_RESULT query = IMG_PageFilterMatrix(reinterpret_cast<IMG_PAGE>(&wanted), &matrix, 0);
    if (query < 0) return query;
    if (query == IMG_W_CONVERSION_NEEDED) {
        if (IMG_RESULT r = IMG_PageConvertToFormat(page, wanted); r < 0) return r;
        note = wanted == IMG_PIXFMT_BGR24 ? "palette page filtered as 24-bit colour" : "page filtered as 32-bit colour";
    }
    return IMG_PageFilterMatrix(page, &matrix, 0);
}

IMG_RESULT RunFilter(IMG_PAGE page, const PageOperation& op, std::string& note) {
    // The built-in kernels, as IMG_PageFilterStdMatrix has them, through the same conversion.
    static const int32_t kernels[kFilterCount][11] = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 0},           {1, 2, 1, 2, 4, 2, 1, 2, 1, 16, 0},
        {0, -2, 0, -2, 11, -2, 0, -2, 0, 3, 0},      {-1, -1, -1, -1, 9, -1, -1, -1, -1, 1, 0},
        {-1, 0, -1, 0, 4, 0, -1, 0, -1, 1, 127},     {0, -1, 0, -1, 4, -1, 0, -1, 0, 1, 127},
        {-1, -1, -1, -1, 8, -1, -1, -1, -1, 1, 127}, {1, -2, 1, -2, 4, -2, 1, -2, 1, 1, 127},
        {1, 1, 1, 0, 0, 0, -1, -1, -1, 1, 127},
    };
    uint32_t format = 0;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &format); r < 0) return r;
    uint32_t wanted = format;
    if (IMG_PageFilterStdMatrix(reinterpret_cast<IMG_PAGE>(&wanted), op.values[0]) == 0)
        return IMG_PageFilterStdMatrix(page, op.values[0]);
    const int32_t* k = kernels[op.values[0]];
    return FilterPage(page, IMG_FILTER_MATRIX{3, k[9], k[10], k}, note);
}

IMG_RESULT RunMatrix(IMG_PAGE page, const PageOperation& op, std::string& note) {
    return FilterPage(page, IMG_FILTER_MATRIX{op.values[0], int32_t(op.values[1]), int32_t(op.values[2]), op.matrix.data()},
                      note);
}

// ---- --swap-channels ORDER, --split MODEL:OUT1,OUT2,OUT3 -------------------------------------

// ORDER names, for the new red, green and blue, the channel each is taken from ("bgr" exchanges
// red and blue), or is the library's mode 0..5.
bool ParseSwap(const char* text, PageOperation& op, std::string& why) {
    // The library's modes as the old byte each new byte 0, 1, 2 (blue, green, red) comes from.
    static const char* const kModes[6] = {"012", "021", "210", "201", "102", "120"};
    if (text[0] >= '0' && text[0] <= '5' && !text[1]) {
        op.values[0] = uint32_t(text[0] - '0');
        return true;
    }
    auto byteOf = [](char c) { return c == 'b' ? '0' : c == 'g' ? '1' : c == 'r' ? '2' : '?'; };
    if (std::strlen(text) == 3) {
        // Written red first; the modes count from blue.
        const char order[4] = {byteOf(text[2]), byteOf(text[1]), byteOf(text[0]), 0};
        for (uint32_t m = 0; m < 6; ++m)
            if (!std::strcmp(order, kModes[m])) {
                op.values[0] = m;
                return true;
            }
    }
    why = std::string("'") + text + "' is not an order of r, g and b (such as bgr) or a mode from 0 to 5";
    return false;
}

IMG_RESULT RunSwap(IMG_PAGE page, const PageOperation& op, std::string&) { return IMG_PageSwapChannels(page, op.values[0]); }

struct SplitModel {
    const char* name;
    uint32_t mode;
    const char* planes;
};
constexpr SplitModel kSplitModels[] = {
    {"rgb", IMG_SPLIT_RGB, "R, G, B"},     {"hls", IMG_SPLIT_HLS, "H, L, S"}, {"ycbcr", IMG_SPLIT_YCBCR, "Y, Cb, Cr"},
    {"yiq", IMG_SPLIT_YIQ, "Y, I, Q"},     {"xyz", IMG_SPLIT_XYZ, "X, Y, Z"},
};

// The three file names of a split, from its argument.
std::vector<std::string> SplitFiles(const PageOperation& op) {
    std::vector<std::string> files;
    const std::string list = op.argument.substr(op.argument.find(':') + 1);
    size_t from = 0;
    for (size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
        files.push_back(list.substr(from, comma - from));
    files.push_back(list.substr(from));
    return files;
}

bool ParseSplit(const char* text, PageOperation& op, std::string& why) {
    std::string model, files;
    SplitAtColon(text, model, files);
    bool known = false;
    for (const SplitModel& m : kSplitModels)
        if (model == m.name) op.values[0] = m.mode, known = true;
    if (!known) {
        why = "'" + model + "' is not a colour model (rgb, hls, ycbcr, yiq, xyz)";
        return false;
    }
    const std::vector<std::string> names = SplitFiles(op);
    if (names.size() != 3 || names[0].empty() || names[1].empty() || names[2].empty() || names[0] == names[1] ||
        names[0] == names[2] || names[1] == names[2]) {
        why = "needs three different files after the model (MODEL:OUT1,OUT2,OUT3)";
        return false;
    }
    for (const std::string& name : names) {
        OutputPlan plan;
        std::string refusal;
        if (!PlanOutput(name.c_str(), &plan, &refusal) || plan.kind == OutputPlan::Kind::Stream) {
            why = "will not write '" + name + "': " + (refusal.empty() ? "a plane goes to a file" : refusal);
            return false;
        }
    }
    return true;
}

// The file a plane of the n-th page split by this operation goes to: the first page's as named,
// a later page's with its number before the extension (y.bmp, y.2.bmp, ...).
std::string PlaneFile(const std::string& name, int n) {
    if (n == 1) return name;
    const size_t slash = name.find_last_of("/\\"), dot = name.rfind('.');
    const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : name.size();
    return name.substr(0, at) + "." + std::to_string(n) + name.substr(at);
}

IMG_RESULT SavePlane(IMG_PAGE plane, const std::string& file) {
    IMG_IMAGE image = nullptr;
    if (IMG_RESULT r = IMG_ImageCreateEmpty(&image); r < 0) {
        IMG_PageDestroy(plane);
        return r;
    }
    IMG_RESULT r = IMG_ImageInsertPage(image, -1, plane);
    if (r < 0) IMG_PageDestroy(plane);
    // The plane keeps the source's save format; its image type described the source's pixels.
    uint32_t id = 0;
    if (r >= 0 && IMG_PageGetFormatLongParameter(plane, IMG_PARAM_FMT, &id) < 0)
        r = IMG_PageSetFormatLongParameter(plane, IMG_PARAM_FMT, IMG_FOURCC('B', 'M', 'P', ' '));
    if (r >= 0) IMG_PageClearFormatParameterValue(plane, IMG_PARAM_ITYP);
    OutputPlan plan;
    std::string why;
    if (r >= 0 && !PlanOutput(file.c_str(), &plan, &why)) {
        std::fprintf(stderr, "vlmimg convert: will not write '%s': %s\n", file.c_str(), why.c_str());
        r = IMG_E_INVALID_ARG;
    }
    if (r >= 0) {
        const OutputResult written = WriteOutput(image, file.c_str(), plan);
        r = written.saved < 0 ? written.saved : written.placed ? 0 : IMG_RESULT(IMG_E_INVALID_ARG);
    }
    IMG_ImageDestroy(image);
    return r;
}

IMG_RESULT RunSplit(IMG_PAGE page, const PageOperation& op, std::string& note) {
    // Pages are split in order: each operation counts the ones it has done.
    static std::map<const PageOperation*, int> s_pagesDone;
    const int n = ++s_pagesDone[&op];
    IMG_PAGE planes[3] = {};
    if (IMG_RESULT r = IMG_PageSplit3(page, &planes[0], &planes[1], &planes[2], op.values[0]); r < 0) return r;
    const std::vector<std::string> names = SplitFiles(op);
    IMG_RESULT status = 0;
    for (int k = 0; k < 3; ++k) {
        if (status < 0) {
            IMG_PageDestroy(planes[k]);
            continue;
        }
        status = SavePlane(planes[k], PlaneFile(names[size_t(k)], n));
    }
    if (status < 0) return status;
    const char* planeNames = "";
    for (const SplitModel& m : kSplitModels)
        if (m.mode == op.values[0]) planeNames = m.planes;
    note = std::string("wrote the planes ") + planeNames + " to " + PlaneFile(names[0], n) + ", " + PlaneFile(names[1], n) +
           ", " + PlaneFile(names[2], n);
    return 0;
}

// ---- --rop CODE[:FILE|:#COLOUR] -----------------------------------------------------------

bool ParseColour(const char* text, uint32_t* colour);

enum RopSource : uint32_t { kRopNoSource, kRopColour, kRopFile };

bool ParseRop(const char* text, PageOperation& op, std::string& why) {
    std::string code, source;
    SplitAtColon(text, code, source);
    const std::string digits = code.size() > 2 && code[0] == '0' && (code[1] == 'x' || code[1] == 'X') ? code.substr(2) : code;
    char* end = nullptr;
    const unsigned long value = digits.empty() || digits.size() > 2 ? 256 : std::strtoul(digits.c_str(), &end, 16);
    if (value > 255 || !end || *end) {
        why = std::string("'") + code + "' is not a raster-operation code (two hex digits: CC copies the source)";
        return false;
    }
    op.values[0] = uint32_t(value);
    op.values[1] = source.empty() ? kRopNoSource : source[0] == '#' ? kRopColour : kRopFile;
    if (op.values[1] == kRopColour && !ParseColour(source.c_str(), &op.values[2])) {
        why = std::string("'") + source + "' is not a colour (#RRGGBB or #RRGGBBAA)";
        return false;
    }
    return true;
}

// The first page of a file, held for one operation.
struct SourceFile {
    IMG_IMAGE image = nullptr;
    ~SourceFile() { IMG_ImageDestroy(image); }
};

// Combines the page with the source (a file's first page, a colour, or black when none is named)
// through the code; alpha stays. A page the operation cannot take is converted first, to 24-bit
// from indexed and gray pages and to 32-bit from gray and alpha, as the library asks.
IMG_RESULT RunRop(IMG_PAGE page, const PageOperation& op, std::string&) {
    SourceFile file;
    IMG_PAGE source = nullptr;
    if (op.values[1] == kRopFile) {
        std::string code, path;
        SplitAtColon(op.argument.c_str(), code, path);
        if (IMG_RESULT r = IMG_ImageCreateEmpty(&file.image); r < 0) return r;
        if (IMG_RESULT r = IMG_ImageLoadA(file.image, path.c_str(), 0); r < 0) return r;
        if (IMG_RESULT r = IMG_ImageGetPage(file.image, 0, &source); r < 0) return r;
    }
    uint32_t format = 0, sourceFormat = 0;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &format); r < 0) return r;
    if (source)
        if (IMG_RESULT r = IMG_PageGetFormat(source, &sourceFormat); r < 0) return r;
    uint32_t needed = format, sourceNeeded = sourceFormat;
    const uint8_t code = uint8_t(op.values[0]);
    const uint32_t colour = op.values[1] == kRopColour ? op.values[2] : 0xFF000000u;
    IMG_RESULT r = IMG_PageRop3(reinterpret_cast<IMG_PAGE>(&needed), nullptr,
                                source ? reinterpret_cast<IMG_PAGE>(&sourceNeeded) : nullptr, 0, 0, colour, nullptr, 0,
                                0, 0, code, 0);
    if (r < 0) return r;
    if (needed != format)
        if (IMG_RESULT c = IMG_PageConvertToFormat(page, needed); c < 0) return c;
    if (source && sourceNeeded != sourceFormat)
        if (IMG_RESULT c = IMG_PageConvertToFormat(source, sourceNeeded); c < 0) return c;
    return IMG_PageRop3(page, nullptr, source, 0, 0, colour, nullptr, 0, 0, 0, code, 0);
}

constexpr OperationKind kOperations[] = {
    {"--scale", "SIZE[:METHOD]",
     "scale to WxH, Wx or xH pixels (the other side keeps the proportions) or to P% of the\n"
     "               size; METHOD nearest, area or bspline (default: area when both sides shrink,\n"
     "               else bspline; nearest for indexed pages); a metafile's page is drawn at that size",
     ParseScale, RunScale},
    {"--rotate", "ANGLE[:HOW]",
     "turn clockwise by ANGLE degrees: multiples of 90 exactly, any other angle onto a larger\n"
     "               page with the background in the corners; HOW bilinear or nearest (default:\n"
     "               bilinear, nearest for indexed pages)",
     ParseRotate, RunRotate},
    {"--flip", nullptr, "turn the page upside down", ParseNothing, RunFlip},
    {"--mirror", nullptr, "mirror the page left to right", ParseNothing, RunMirror},
    {"--deskew", nullptr,
     "straighten a scanned page whose lines are tilted (up to 30 degrees), saying the angle\n"
     "               found, the background in the corners",
     ParseDeskew, RunDeskew},
    {"--crop", "WxH+X+Y", "keep the W x H pixels from column X and row Y (+X+Y may go: the top left)",
     ParseCrop, RunCrop},
    {"--trim", nullptr, "cut away the margins of the top-left pixel's colour, saying what was kept", ParseNothing,
     RunTrim},
    {"--shear", "ANGLE[:DIR]",
     "shear by ANGLE degrees (-45 to 45), rows sideways (horizontal, the default) or columns\n"
     "               up and down (vertical), the background in the uncovered corners; blended\n"
     "               but for indexed pages",
     ParseShear, RunShear},
    {"--blend", "FILE:MODE",
     "blend the first page of FILE onto the page from its top-left corner, byte by byte:\n"
     "               MODE multiply, screen, darken, dodge, burn, exclusion, overlay, hardlight,\n"
     "               softlight, xor or copy (FILE follows the page's format)",
     ParseBlend, RunBlend},
    {"--place", "FILE:OPACITY[@X,Y]",
     "lay the first page of FILE over the page with its top-left pixel at X,Y (default 0,0)\n"
     "               with OPACITY 0 to 255 or P%; alpha, or alpha*OPACITY, scales it by FILE's\n"
     "               own alpha pixel by pixel",
     ParsePlace, RunPlace},
    {"--fill", "COLOUR[@RECT]",
     "paint the page, or the WxH+X+Y rectangle, in #RRGGBB[AA], white, black or transparent\n"
     "               (palette pages take it as a new entry, or the nearest one when full)",
     ParseFill, RunFill},
    {"--invert", nullptr, "invert the colours (palette pages: their palette; alpha stays)", ParseNothing, RunInvert},
    {"--invert-channel", "C",
     "invert one channel: red, green, blue or alpha (a page without it gets it first)", ParseChannel,
     RunInvertChannel},
    {"--replace", "OLD:NEW", "make every pixel of colour OLD colour NEW (alpha stays)", ParseReplace, RunReplace},
    {"--mosaic", "N[:HOW]",
     "blocks of N x N (or WxH) pixels of one colour: the block's middle pixel (sample, the\n"
     "               default) or its average (average; palette pages become 24-bit first)",
     ParseMosaic, RunMosaic},
    {"--noise", "AMOUNT[:mono]",
     "add random noise of up to AMOUNT / 2 (0 to 255) either way to every colour byte, one\n"
     "               offset for a pixel's three with mono (palette pages become 24-bit first)",
     ParseNoise, RunNoise},
    {"--filter", "NAME",
     "convolve with a built-in 3 x 3 kernel: box-blur, gaussian-blur, sharpen, sharpen-more,\n"
     "               diagonal-edges, edges-4, edges-8, second-differences or emboss (alpha kept;\n"
     "               palette pages become 24-bit colour)",
     ParseFilter, RunFilter},
    {"--matrix", "KERNEL",
     "convolve with n x n whole coefficients (n 1 to 15) separated by commas or spaces, then\n"
     "               /DIVISOR (default: their sum, or 1) and /BIAS (default 0), as in 1,2,1,2,4,2,1,2,1/16;\n"
     "               @FILE reads them from a text file ('#' starts a comment)",
     ParseMatrix, RunMatrix},
    {"--swap-channels", "ORDER",
     "rearrange the colour channels: ORDER names the old channels the new red,\n"
     "               green and blue come from (bgr exchanges red and blue; brg, gbr, ...;\n"
     "               or the library's mode 0 to 5)",
     ParseSwap, RunSwap},
    {"--split", "MODEL:F1,F2,F3",
     "write the three planes of colour model MODEL (rgb, hls, ycbcr, yiq, xyz) as\n"
     "               gray pictures to F1, F2, F3 (a later page's to F1.2, ...); the page\n"
     "               itself goes on unchanged",
     ParseSplit, RunSplit},
    {"--rop", "CODE[:SOURCE]",
     "combine the page with SOURCE (a file's first page from the top left, or #RRGGBB; black\n"
     "               when none is named) through the ternary raster operation CODE, two hex digits\n"
     "               as in GDI: CC copies the source, 66 is source XOR page, 55 inverts; alpha stays",
     ParseRop, RunRop},
};

// #RRGGBB, #RRGGBBAA (with or without the #), white, black or transparent; R lands in the low
// byte, alpha (255 unless given) in the top one.
bool ParseColour(const char* text, uint32_t* colour) {
    if (!std::strcmp(text, "white")) return *colour = 0xFFFFFFFFu, true;
    if (!std::strcmp(text, "black")) return *colour = 0xFF000000u, true;
    if (!std::strcmp(text, "transparent")) return *colour = 0, true;
    if (*text == '#') ++text;
    const size_t n = std::strlen(text);
    if (n != 6 && n != 8) return false;
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    uint32_t value = 0xFF000000u;
    for (size_t i = 0; i < n; i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        const uint32_t shift = uint32_t(i / 2) * 8;
        value = (value & ~(0xFFu << shift)) | uint32_t(hi * 16 + lo) << shift;
    }
    *colour = value;
    return true;
}

}  // namespace

int PageOperations::Take(const char* command, int argc, char** argv, int* i) {
    const char* a = argv[*i];
    if (!std::strcmp(a, "--background")) {
        if (*i + 1 >= argc) {
            std::fprintf(stderr, "vlmimg %s: --background needs a colour\n", command);
            return -1;
        }
        const char* v = argv[++*i];
        if (!ParseColour(v, &m_background)) {
            std::fprintf(stderr, "vlmimg %s: --background %s: not a colour (#RRGGBB, #RRGGBBAA, white, black, transparent)\n",
                         command, v);
            return -1;
        }
        return 1;
    }
    for (const OperationKind& kind : kOperations) {
        if (std::strcmp(a, kind.option)) continue;
        PageOperation op;
        op.kind = &kind;
        op.background = m_background;
        if (kind.argument) {
            if (*i + 1 >= argc) {
                std::fprintf(stderr, "vlmimg %s: %s needs %s\n", command, kind.option, kind.argument);
                return -1;
            }
            op.argument = argv[++*i];
        }
        std::string why;
        if (!kind.parse(op.argument.c_str(), op, why)) {
            std::fprintf(stderr, "vlmimg %s: %s %s: %s\n", command, kind.option, op.argument.c_str(), why.c_str());
            return -1;
        }
        m_operations.push_back(op);
        return 1;
    }
    return 0;
}

IMG_RESULT PageOperations::Apply(IMG_PAGE page, const std::function<void(const char*)>& step, std::string* failed,
                                 std::vector<std::string>* notes) const {
    for (const PageOperation& op : m_operations) {
        step(op.kind->option + 2);
        const std::string written = std::string(op.kind->option) + (op.argument.empty() ? "" : " " + op.argument);
        std::string note;
        if (const IMG_RESULT r = op.kind->run(page, op, note); r < 0) {
            *failed = written;
            return r;
        }
        if (!note.empty()) notes->push_back(written + ": " + note);
    }
    return 0;
}

void PrintPageOperationsHelp() {
    std::printf("\nPage operations, applied to every page in the order given, after loading and before\n"
                "--gray, --pixels and --reduce:\n");
    for (const OperationKind& kind : kOperations) {
        std::string head = std::string(kind.option) + (kind.argument ? std::string(" ") + kind.argument : std::string());
        if (head.size() > 14) std::printf("%s\n%-14s %s\n", head.c_str(), "", kind.help);
        else std::printf("%-14s %s\n", head.c_str(), kind.help);
    }
    std::printf("--background C the colour later operations fill uncovered corners with: #RRGGBB, #RRGGBBAA,\n"
                "               white (the default), black or transparent\n");
}
