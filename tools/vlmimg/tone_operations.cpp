// tone_operations.cpp: convert's rows for the tone adjustments: brightness, contrast, gamma,
// tables, balance, auto contrast, HLS.
#include "operation_rows.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "operation_args.h"

namespace page_ops {

// ---- tone: --brightness, --contrast, --gamma, --correct, --table, --balance, --auto-contrast,
// --hls ---------------------------------------------------------------------------------------

// V (all three channels) or R,G,B, each within lo..hi, into numbers[at..at + 2] (red first).
bool ParseChannels(const std::string& text, double lo, double hi, double* out, std::string& why, const char* what) {
    // Empty pieces are kept, so an empty text still gives one part and "1,,2" gives three, the
    // middle one empty; ParseNumber decides on those.
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t comma = text.find(',', from);
        parts.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // Values wait here until all of them pass, so a failed parse leaves out untouched.
    double v[3];
    // This count check also keeps k inside v: four or more parts never reach the loop below.
    bool ok = parts.size() == 1 || parts.size() == 3;
    // The range is tested as "inside" rather than "outside", so a NaN fails both comparisons and
    // is refused.
    for (size_t k = 0; ok && k < parts.size(); ++k) ok = ParseNumber(parts[k], &v[k]) && v[k] >= lo && v[k] <= hi;
    if (!ok) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", lo, hi);
        why = "'" + text + "' is not " + what + " (V for every channel, or R,G,B; each " + range + ")";
        return false;
    }
    // One value is spread over the channels: "10" gives 10, 10, 10, while "10,0,-5" is copied in
    // order.
    for (size_t k = 0; k < 3; ++k) out[k] = v[parts.size() == 1 ? 0 : k];
    return true;
}

bool ParseBrightness(const char* text, PageOperation& op, std::string& why) {
    return ParseChannels(text, -255, 255, op.numbers, why, "a brightness");
}
bool ParseContrast(const char* text, PageOperation& op, std::string& why) {
    return ParseChannels(text, 0, 2, op.numbers, why, "a contrast");
}
// The limits are 1/8 and 8, even about the neutral 1, and the lower one keeps a gamma of zero out.
bool ParseGamma(const char* text, PageOperation& op, std::string& why) {
    return ParseChannels(text, 0.125, 8, op.numbers, why, "a gamma");
}

IMG_RESULT RunBrightness(IMG_PAGE page, const PageOperation& op, std::string&) {
    return IMG_PageBrightness(page, op.numbers[0], op.numbers[1], op.numbers[2], nullptr);
}
IMG_RESULT RunContrast(IMG_PAGE page, const PageOperation& op, std::string&) {
    return IMG_PageContrast(page, op.numbers[0], op.numbers[1], op.numbers[2], nullptr);
}
IMG_RESULT RunGamma(IMG_PAGE page, const PageOperation& op, std::string&) {
    return IMG_PageGammaCorrection(page, op.numbers[0], op.numbers[1], op.numbers[2], nullptr);
}

// BRIGHTNESS:CONTRAST:GAMMA, each V or R,G,B.
bool ParseCorrect(const char* text, PageOperation& op, std::string& why) {
    // Two splits give three parts: "10:1.2:0.9" becomes b "10" and rest "1.2:0.9", then c "1.2"
    // and g "0.9". Each part may itself be V or R,G,B, as commas are left for ParseChannels.
    std::string b, rest, c, g;
    SplitAtColon(text, b, rest);
    SplitAtColon(rest.c_str(), c, g);
    if (rest.empty() || g.empty()) {
        why = std::string("'") + text + "' is not BRIGHTNESS:CONTRAST:GAMMA";
        return false;
    }
    // Brightness goes to numbers[0..2], contrast to [3..5] and gamma to [6..8], the order
    // RunCorrect hands on. The first failing group stops the chain, so why describes that group;
    // groups before it have already been written to op.
    return ParseChannels(b, -255, 255, op.numbers, why, "a brightness") &&
           ParseChannels(c, 0, 2, op.numbers + 3, why, "a contrast") &&
           ParseChannels(g, 0.125, 8, op.numbers + 6, why, "a gamma");
}

IMG_RESULT RunCorrect(IMG_PAGE page, const PageOperation& op, std::string&) {
    const double* n = op.numbers;
    return IMG_PageCorrection(page, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], nullptr);
}

// A text file of 256 levels (0 to 255, between spaces, commas or line ends) for every channel,
// or 768: red's, green's, then blue's.
bool ParseTable(const char* text, PageOperation& op, std::string& why) {
    FILE* f = std::fopen(text, "rb");
    if (!f) {
        why = "cannot be read";
        return false;
    }
    std::vector<uint8_t> levels;
    bool ok = true;
    // c is always the next unread byte, and both paths through the body read on, so the loop has
    // no step of its own. It is an int so that EOF stays distinct from byte 255.
    for (int c = std::fgetc(f); c != EOF && ok;) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            c = std::fgetc(f);
            continue;
        }
        // Stopping after four digits keeps v at 9999 at most, so a long run of digits can't
        // overflow. Three digits is the longest level accepted: "007" is 7, but "0255" fails.
        int v = 0, digits = 0;
        while (c >= '0' && c <= '9' && digits < 4) v = v * 10 + (c - '0'), ++digits, c = std::fgetc(f);
        // A level must be followed by a separator or the end of the file, so "12x" fails; "-1"
        // fails because it starts with no digit. The size test stops an overlong file at its 769th
        // level.
        ok = digits > 0 && digits < 4 && v <= 255 && levels.size() < 768 &&
             (c == EOF || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',');
        // A bad level is pushed too, perhaps cut to eight bits, but ok is then false and the list
        // is dropped below.
        levels.push_back(uint8_t(v));
    }
    std::fclose(f);
    if (!ok || (levels.size() != 256 && levels.size() != 768)) {
        why = "is not a table (256 levels from 0 to 255 for every channel, or 768: red, green, blue)";
        return false;
    }
    // Either way op.data ends up with 768 bytes, which RunTable relies on; a single table is
    // repeated three times. The clear matters because insert appends.
    if (levels.size() == 256) {
        op.data.clear();
        for (int k = 0; k < 3; ++k) op.data.insert(op.data.end(), levels.begin(), levels.end());
    } else {
        op.data = levels;
    }
    return true;
}

IMG_RESULT RunTable(IMG_PAGE page, const PageOperation& op, std::string&) {
    // The library's tables come blue, green, red (bytes 0, 1, 2 of a pixel).
    const uint8_t* t = op.data.data();
    // Red sits at offset 0, green at 256 and blue at 512, so the pointers go in from last to
    // first. They point into op.data, which must hold all 768 bytes.
    return IMG_PageFilterTable(page, nullptr, t + 512, t + 256, t);
}

bool ParseBalance(const char* text, PageOperation& op, std::string& why) {
    if (!ParseChannels(text, -255, 255, op.numbers, why, "a colour balance")) return false;
    // Fractions are refused so that the int32_t casts in RunBalance lose nothing: 12 passes, while
    // -0.5 has floor -1 and fails.
    for (int k = 0; k < 3; ++k)
        if (op.numbers[k] != std::floor(op.numbers[k])) {
            why = std::string("'") + text + "' is not a colour balance (whole shifts from -255 to 255)";
            return false;
        }
    return true;
}

IMG_RESULT RunBalance(IMG_PAGE page, const PageOperation& op, std::string&) {
    return IMG_PageColorBalance(page, nullptr, int32_t(op.numbers[0]), int32_t(op.numbers[1]), int32_t(op.numbers[2]));
}

IMG_RESULT RunAutoContrast(IMG_PAGE page, const PageOperation&, std::string&) {
    return IMG_PageAutoContrast(page, nullptr);
}

// HUE:LIGHTNESS:SATURATION: degrees, then -1..1 twice.
bool ParseHls(const char* text, PageOperation& op, std::string& why) {
    std::string h, rest, l, s;
    SplitAtColon(text, h, rest);
    SplitAtColon(rest.c_str(), l, s);
    // The hue may go past a full turn, so 370 or -90 is accepted up to a million degrees either
    // way. Numbers are stored as they are parsed, so op may be partly filled when this fails.
    if (!ParseNumber(h, &op.numbers[0]) || std::fabs(op.numbers[0]) > 1e6 || !ParseNumber(l, &op.numbers[1]) ||
        std::fabs(op.numbers[1]) > 1 || !ParseNumber(s, &op.numbers[2]) || std::fabs(op.numbers[2]) > 1) {
        why = std::string("'") + text + "' is not HUE:LIGHTNESS:SATURATION (degrees, then -1 to 1 twice)";
        return false;
    }
    return true;
}

// Hue and saturation need colours: a gray page becomes a colour page first.
IMG_RESULT RunHls(IMG_PAGE page, const PageOperation& op, std::string&) {
    const double* n = op.numbers;
    // The callback makes the same adjustment on whichever page it is handed, so a change to the
    // arguments belongs in both calls. A negative result ends the operation before the final call;
    // zero or above goes on to it.
    if (IMG_RESULT r = ConvertForOperation(page, [&](IMG_PAGE q) { return IMG_PageAdjustHLS(q, nullptr, n[0], n[1], n[2]); });
        r < 0)
        return r;
    return IMG_PageAdjustHLS(page, nullptr, n[0], n[1], n[2]);
}

}  // namespace page_ops
