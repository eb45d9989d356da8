// page_operations.cpp: convert's page operations, one row of kOperations each: its option, its
// argument's syntax, how the argument is read and how it is done to a page.
#include "page_operations.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// ---- --median R, --despeckle, --dust-scratch R:T ----------------------------------------------

constexpr uint32_t kMaxRadius = 32767;  // the library's largest window side is 2 x 32767 + 1

bool ParseRadius(const std::string& text, uint32_t* radius) { return ParseSide(text, radius) && *radius <= kMaxRadius; }

bool ParseMedian(const char* text, PageOperation& op, std::string& why) {
    if (ParseRadius(text, &op.values[0])) return true;
    why = std::string("'") + text + "' is not a radius (1 to 32767: the window is 2R + 1 pixels square)";
    return false;
}

bool ParseDustScratch(const char* text, PageOperation& op, std::string& why) {
    std::string radius, threshold;
    SplitAtColon(text, radius, threshold);
    double t = -1;
    if (!ParseRadius(radius, &op.values[0]) || !ParseNumber(threshold, &t) || t < 0 || t > 255 || t != std::floor(t)) {
        why = std::string("'") + text + "' is not R:T (a radius of 1 to 32767 and a threshold of 0 to 255)";
        return false;
    }
    op.values[1] = uint32_t(t);
    return true;
}

// The rank filters work on gray and colour pixels: an indexed page becomes the format the
// library's format query names first, as filtering a palette image in the common tools does.
IMG_RESULT ToRankFormat(IMG_PAGE page) {
    uint32_t format = 0;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &format); r < 0) return r;
    if (IMG_PageFilterMedian(reinterpret_cast<IMG_PAGE>(&format), 1, 0) != IMG_W_CONVERSION_NEEDED) return 0;
    return IMG_PageConvertToFormat(page, format);
}

IMG_RESULT RunMedian(IMG_PAGE page, const PageOperation& op, std::string&) {
    if (IMG_RESULT r = ToRankFormat(page); r < 0) return r;
    return IMG_PageFilterMedian(page, op.values[0], 0);
}

IMG_RESULT RunDespeckle(IMG_PAGE page, const PageOperation&, std::string&) {
    if (IMG_RESULT r = ToRankFormat(page); r < 0) return r;
    return IMG_PageFilterDespeckle(page, 0);
}

IMG_RESULT RunDustScratch(IMG_PAGE page, const PageOperation& op, std::string&) {
    if (IMG_RESULT r = ToRankFormat(page); r < 0) return r;
    return IMG_PageFilterDustScratch(page, op.values[0], uint8_t(op.values[1]), 0);
}

constexpr OperationKind kOperations[] = {
    {"--scale", "SIZE[:METHOD]",
     "scale to WxH, Wx or xH pixels (the other side keeps the proportions) or to P% of the\n"
     "               size; METHOD nearest, area or bspline (default: area when both sides shrink,\n"
     "               else bspline; nearest for indexed pages)",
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
    {"--median", "R",
     "replace each colour value by the rank value of the (2R + 1) x (2R + 1) pixels around it\n"
     "               (one below their middle); indexed pages become 24-bit first",
     ParseMedian, RunMedian},
    {"--despeckle", nullptr, "remove specks: values more than 32 from their 3 x 3 rank value take it", ParseNothing,
     RunDespeckle},
    {"--dust-scratch", "R:T",
     "remove dust and scratches: values more than T (0 to 255) from the rank value of the\n"
     "               (2R + 1) x (2R + 1) pixels around them take it",
     ParseDustScratch, RunDustScratch},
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
