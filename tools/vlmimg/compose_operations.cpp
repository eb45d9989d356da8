// compose_operations.cpp: convert's rows for the operations with another file (blend, place, tile)
// and the channel swaps and splits.
#include "operation_rows.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

#include "operation_args.h"
#include "output_file.h"

namespace page_ops {

// ---- --blend FILE:MODE, --place FILE:OPACITY[@X,Y] ------------------------------------------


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

// ---- --tile FILE[:OPACITY][@X,Y] -------------------------------------------------------------

// values[0], values[1]: the offset into the tile; values[2]: the opacity (0..255); values[3]: how
// long the file name is at the start of the argument. Read from the right: what follows the last
// '@' is the offset, and a number after the last ':' before it the opacity, so that a path with
// a colon of its own ("C:\tiles\a.bmp") stays a path.
bool ParseTile(const char* text, PageOperation& op, std::string& why) {
    std::string rest(text);
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        int32_t x = 0, y = 0;
        const char* p = rest.c_str() + at + 1;
        if (!ParseOffset(p, &x) || *p++ != ',' || !ParseOffset(p, &y) || *p) {
            why = "'" + rest.substr(at + 1) + "' is not an offset into the tile (X,Y: whole numbers from 0)";
            return false;
        }
        op.values[0] = uint32_t(x), op.values[1] = uint32_t(y);
        rest.resize(at);
    }
    op.values[2] = 255;
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        const std::string value = rest.substr(colon + 1);
        const bool percent = !value.empty() && value.back() == '%';
        const std::string digits = percent ? value.substr(0, value.size() - 1) : value;
        if (!digits.empty() && digits.size() <= 3 && digits.find_first_not_of("0123456789") == std::string::npos) {
            const uint32_t v = uint32_t(std::atoi(digits.c_str()));
            if (v > (percent ? 100u : 255u)) {
                why = "'" + value + "' is not an opacity (0 to 255, or 0% to 100%)";
                return false;
            }
            op.values[2] = percent ? (v * 255 + 50) / 100 : v;
            rest.resize(colon);
        }
    }
    if (rest.empty()) {
        why = std::string("'") + text + "' names no file";
        return false;
    }
    op.values[3] = uint32_t(rest.size());
    return true;
}

const char* FormatWords(uint32_t format) {
    switch (format) {
    case IMG_PIXFMT_BGR24: return "24-bit";
    case IMG_PIXFMT_BGRA32: return "32-bit";
    default: return "another format";
    }
}

// The tile is the first page of the file. Either page is converted first when the library asks
// for it (indexed pages take no tile: they become 24-bit); tiles with alpha are mixed through it.
IMG_RESULT RunTile(IMG_PAGE page, const PageOperation& op, std::string& note) {
    OtherFile tile;
    if (IMG_RESULT r = tile.Load(op.argument.substr(0, op.values[3])); r < 0) return r;
    uint32_t before = 0, after = 0;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &before); r < 0) return r;
    if (IMG_RESULT r = MatchFormats(page, tile.page, false, [](uint32_t* d, uint32_t* s) {
            return IMG_PageTile(reinterpret_cast<IMG_PAGE>(d), nullptr, reinterpret_cast<IMG_PAGE>(s), nullptr, nullptr,
                                IMG_PLACE_USE_ALPHA);
        });
        r < 0)
        return r;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &after); r < 0) return r;
    if (after != before) note = std::string("the page became ") + FormatWords(after) + " to take the tile";
    const int32_t offset[2] = {int32_t(op.values[0]), int32_t(op.values[1])};
    return IMG_PageAlphaTile(page, nullptr, tile.page, nullptr, offset, uint8_t(op.values[2]), IMG_PLACE_USE_ALPHA);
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

}  // namespace page_ops
