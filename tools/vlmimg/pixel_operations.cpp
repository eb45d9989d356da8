// pixel_operations.cpp: convert's rows for fills, inversions, colour replacement and raster
// operations.
#include "operation_rows.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "operation_args.h"

namespace page_ops {

// ---- --fill COLOUR[@RECT], --invert, --invert-channel C, --replace OLD:NEW ---------------------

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

// ---- --rop CODE[:FILE|:#COLOUR] -----------------------------------------------------------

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

// Combines the page with the source (a file's first page, a colour, or black when none is named)
// through the code; alpha stays. A page the operation cannot take is converted first, to 24-bit
// from indexed and gray pages and to 32-bit from gray and alpha, as the library asks.
IMG_RESULT RunRop(IMG_PAGE page, const PageOperation& op, std::string&) {
    const uint8_t code = uint8_t(op.values[0]);
    const uint32_t colour = op.values[1] == kRopColour ? op.values[2] : 0xFF000000u;
    auto rop = [&](IMG_PAGE dst, IMG_PAGE src) {
        return IMG_PageRop3(dst, nullptr, src, 0, 0, colour, nullptr, 0, 0, 0, code, 0);
    };
    if (op.values[1] != kRopFile) {
        if (IMG_RESULT r = ConvertForOperation(page, [&](IMG_PAGE query) { return rop(query, nullptr); }); r < 0) return r;
        return rop(page, nullptr);
    }
    std::string digits, path;
    SplitAtColon(op.argument.c_str(), digits, path);
    OtherFile source;
    if (IMG_RESULT r = source.Load(path); r < 0) return r;
    if (IMG_RESULT r = MatchFormats(page, source.page, false, [&](uint32_t* d, uint32_t* s) {
            return rop(reinterpret_cast<IMG_PAGE>(d), reinterpret_cast<IMG_PAGE>(s));
        });
        r < 0)
        return r;
    return rop(page, source.page);
}

}  // namespace page_ops
