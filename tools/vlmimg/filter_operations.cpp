// filter_operations.cpp: convert's rows for the filters: convolution kernels, rank filters, mosaic
// and noise.
#include "operation_rows.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "operation_args.h"

namespace page_ops {

// ---- --filter NAME, --matrix COEFFICIENTS[/DIVISOR[/BIAS]] | @FILE -----------------------------

const char* const kFilterNames[] = {"box-blur", "gaussian-blur", "sharpen", "sharpen-more", "diagonal-edges",
                                    "edges-4", "edges-8", "second-differences", "emboss"};
constexpr uint32_t kFilterCount = sizeof kFilterNames / sizeof kFilterNames[0];

// The index stored in values[0] is used twice by RunFilter: as the library's standard filter
// number and as the row of its own kernel table. The order of kFilterNames therefore has to match
// both; "sharpen", for instance, gives 2.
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
    // Work goes on in a copy of the pointer, so a failed parse leaves the caller's position at the
    // start of the number, where ParseMatrixText picks up the text to quote in its message.
    const char* p = at;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Checked after each digit, so a long run of digits cannot overflow the 64-bit value. One
        // more than INT32_MAX is let through because -2147483648 needs it; the test after the sign
        // is applied then refuses a positive 2147483648.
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
            // tail is both the count of numbers read and the index of the next one: 0 for the
            // divisor, 1 for the bias. Testing it first refuses a third '/' before numbers is
            // indexed out of range. The number must follow the slash directly, as ParseInteger
            // skips no white space.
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
    // Finds the smallest n whose square reaches the count: 9 coefficients give 3 and pass, while 8
    // also give 3 and are refused because 9 is not 8.
    uint32_t n = 1;
    while (n * n < c.size()) ++n;
    if (c.empty() || n * n != c.size() || n > 15) {
        why = std::to_string(c.size()) + " coefficients do not make a square of 1 to 15 a side";
        return false;
    }
    // Summed in 64 bits, since up to 225 coefficients of 32 bits each can exceed an int32_t.
    int64_t sum = 0;
    for (int32_t v : c) sum += v;
    // Nine ones give a divisor of 9, which keeps the brightness. A sum that does not fit 32 signed
    // bits falls back to 1, just as a sum of 0 does.
    int32_t divisor = sum == 0 || sum > INT32_MAX || sum < INT32_MIN ? 1 : int32_t(sum);
    if (tail >= 1) divisor = numbers[0];
    // Only a divisor written out as 0 gets here, as the default is never 0.
    if (divisor == 0) {
        why = "the divisor cannot be 0";
        return false;
    }
    op.matrix = std::move(c);
    // The side n goes with exactly n * n entries in op.matrix, which RunMatrix relies on. Divisor
    // and bias are kept as unsigned bit patterns, so -1 is stored as 4294967295 and cast back to
    // -1 there.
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
        // Reading stops once the limit is passed, so a huge file is never loaded whole; the size
        // test after fclose then reports it.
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
    // The query takes the address of a format variable in place of a page. It starts as the page's
    // own format and, when a conversion is needed, holds the format to convert to; the page itself
    // is untouched until then.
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
    // A result of 0 means the page's format is taken as it is. Any other result, errors included,
    // goes on to FilterPage, which asks again with the equivalent matrix and either converts the
    // page or returns the error.
    if (IMG_PageFilterStdMatrix(reinterpret_cast<IMG_PAGE>(&wanted), op.values[0]) == 0)
        return IMG_PageFilterStdMatrix(page, op.values[0]);
    // A row holds nine coefficients, then the divisor at index 9 and the bias at 10. Sharpen sums
    // to 11 - 8 = 3, hence its divisor of 3; the kernels with bias 127 sum to 0, so flat areas
    // come out as mid-gray.
    const int32_t* k = kernels[op.values[0]];
    return FilterPage(page, IMG_FILTER_MATRIX{3, k[9], k[10], k}, note);
}

IMG_RESULT RunMatrix(IMG_PAGE page, const PageOperation& op, std::string& note) {
    return FilterPage(page, IMG_FILTER_MATRIX{op.values[0], int32_t(op.values[1]), int32_t(op.values[2]), op.matrix.data()},
                      note);
}

// ---- --median R, --despeckle, --dust-scratch R:T ----------------------------------------------

constexpr uint32_t kMaxRadius = 32767;  // the library's largest window side is 2 x 32767 + 1

// Only the upper bound is tested here; a radius of 3 means a window of 7 x 7 pixels.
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
    // The threshold must be whole and at most 255 because RunDustScratch narrows it to a uint8_t.
    // "3:10" stores radius 3 and threshold 10.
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
    // One median query with radius 1 decides for all three rank filters, and overwrites format
    // with the one to convert to. On any other result the page is left alone and the filter call
    // that follows gives the outcome.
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

// ---- --mosaic N[xM][:average], --noise AMOUNT[:mono] ---------------------------------------------

bool ParseMosaic(const char* text, PageOperation& op, std::string& why) {
    std::string size, how;
    SplitAtColon(text, size, how);
    // With no mode given, blocks are sampled.
    if (how.empty() || how == "sample") op.values[2] = IMG_MOSAIC_SAMPLE;
    else if (how == "average") op.values[2] = IMG_MOSAIC_AVERAGE;
    else {
        why = "'" + how + "' is not a mosaic (sample, average)";
        return false;
    }
    const size_t x = size.find('x');
    // A single number sets both sides: "8" gives 8 x 8, "16x8" gives 16 wide and 8 high. The comma
    // expression copies the width only after it has parsed, and makes the condition true.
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
    // The lambda repeats the call below with the same block size and mode on the handle it is
    // given, so keep the two argument lists alike.
    if (IMG_RESULT r = ConvertForOperation(page, [&](IMG_PAGE q) { return IMG_PageFilterMosaic(q, v[0], v[1], v[2]); }); r < 0)
        return r;
    return IMG_PageFilterMosaic(page, v[0], v[1], v[2]);
}

bool ParseNoise(const char* text, PageOperation& op, std::string& why) {
    std::string amount, how;
    SplitAtColon(text, amount, how);
    double value = 0;
    // Comparing with floor refuses fractions such as 12.5, and also NaN, which passes both range
    // tests but is unequal to everything.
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
    // Amount and flags are the same as in the real call below, so the conversion is settled for
    // the noise that is then applied.
    if (IMG_RESULT r = ConvertForOperation(page, [&](IMG_PAGE q) { return IMG_PageFilterNoise(q, nullptr, op.values[0], op.values[1]); });
        r < 0)
        return r;
    return IMG_PageFilterNoise(page, nullptr, op.values[0], op.values[1]);
}

}  // namespace page_ops
