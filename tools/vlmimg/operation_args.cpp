// operation_args.cpp: the argument pieces the page operations share.
#include "operation_args.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace page_ops {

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

bool ParseNothing(const char*, PageOperation&, std::string&) { return true; }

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

// FILE and what follows its last ':' (a path may hold colons of its own, a drive's on Windows).
bool SplitFileArgument(const char* text, std::string& file, std::string& rest) {
    const char* colon = std::strrchr(text, ':');
    if (!colon || colon == text) return false;
    file.assign(text, size_t(colon - text));
    rest = colon + 1;
    return true;
}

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

}  // namespace page_ops
