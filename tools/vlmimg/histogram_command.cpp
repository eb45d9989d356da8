// histogram_command.cpp: vlmimg histogram: the library counts, this file draws. The terminal
// chart has a column for every four levels; the picture (a 24-bit BMP) has a panel per channel,
// a bar per level on a ramp of the channel's colour, drawn through the library's own pages.
#include "histogram_command.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "output_file.h"
#include "vlmcore.h"
#include "vlmstatus.h"

namespace {

constexpr int kExitUsage = 2, kExitFailed = 1;

const char* const kChannelNames[4] = {"red", "green", "blue", "luminance"};
// The colours the panels draw in (R in the low byte), and their ramps' ends.
const uint32_t kChannelColours[4] = {0xFF2020C8u, 0xFF20A020u, 0xFFC83C20u, 0xFF404040u};

int Failed(const char* what, const char* path, IMG_RESULT status) {
    char first[IMG_STATUS_TEXT_SIZE], second[IMG_STATUS_TEXT_SIZE];
    IMG_FormatStatusText(status, first, second);
    std::fprintf(stderr, "vlmimg histogram: %s '%s'\n%s\n", what, path, first);
    if (second[0]) std::fprintf(stderr, "%s\n", second);
    return kExitFailed;
}

// The level range in use and the fullest bin.
struct Summary {
    int lowest = -1, highest = -1, fullest = 0;
    uint32_t most = 0;
};

Summary Summarise(const uint32_t* bins) {
    Summary s;
    for (int v = 0; v < 256; ++v) {
        if (!bins[v]) continue;
        if (s.lowest < 0) s.lowest = v;
        s.highest = v;
        if (bins[v] > s.most) s.most = bins[v], s.fullest = v;
    }
    return s;
}

// Eight rows of 64 columns, each column the sum of four levels, scaled to the fullest column;
// a column reaching a row fills it ('#'), one reaching half of it marks it ('.').
void PrintChart(const char* name, const uint32_t* bins) {
    const Summary s = Summarise(bins);
    if (s.lowest < 0) {
        std::printf("%s: no pixels\n", name);
        return;
    }
    std::printf("%s: levels %d to %d, most pixels (%u) at %d\n", name, s.lowest, s.highest, s.most, s.fullest);
    uint64_t columns[64] = {}, top = 0;
    for (int v = 0; v < 256; ++v) columns[v / 4] += bins[v];
    for (uint64_t c : columns) top = c > top ? c : top;
    constexpr int kRows = 8;
    for (int row = kRows; row >= 1; --row) {
        char line[65];
        for (int c = 0; c < 64; ++c) {
            // Height in half rows, rounded up so that any pixel at all shows.
            const uint64_t halves = (columns[c] * 2 * kRows + top - 1) / top;
            line[c] = halves >= uint64_t(2 * row) ? '#' : halves == uint64_t(2 * row - 1) ? '.' : ' ';
        }
        line[64] = 0;
        std::printf("  |%s|\n", line);
    }
    std::printf("  +----------------------------------------------------------------+\n");
    // Level labels under the columns they start: 0, 64, 128 and 192; 255 ends under the last.
    std::string labels(3 + 64, ' ');
    for (int level : {0, 64, 128, 192}) {
        const std::string text = std::to_string(level);
        labels.replace(size_t(3 + level / 4), text.size(), text);
    }
    labels.replace(labels.size() - 3, 3, "255");
    std::printf("%s\n", labels.c_str());
}

// A panel's geometry in the picture.
constexpr uint32_t kMargin = 8, kPlotHeight = 100, kRampHeight = 8, kGap = 2;
constexpr uint32_t kPanelHeight = kMargin + kPlotHeight + kGap + kRampHeight;
constexpr uint32_t kWidth = kMargin + 256 + kMargin, kHeight = 4 * kPanelHeight + kMargin;

uint32_t Mix(uint32_t a, uint32_t b, uint32_t t) {  // t of 255 toward b
    uint32_t out = 0xFF000000u;
    for (int k = 0; k < 24; k += 8) {
        const uint32_t x = (a >> k) & 0xFF, y = (b >> k) & 0xFF;
        out |= ((x * (255 - t) + y * t) / 255) << k;
    }
    return out;
}

IMG_RESULT DrawPanel(IMG_PAGE page, uint32_t index, const uint32_t* bins) {
    const uint32_t top = kMargin + index * kPanelHeight, colour = kChannelColours[index];
    uint32_t most = 0;
    for (int v = 0; v < 256; ++v) most = bins[v] > most ? bins[v] : most;
    const uint32_t frame = 0xFFD8D8D8u, black = 0xFF000000u;
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t x = kMargin + v;
        // Bars grow from the bottom of the plot; any pixel at all makes a bar of at least one row.
        const uint32_t height = most ? uint32_t((uint64_t(bins[v]) * kPlotHeight + most - 1) / most) : 0;
        for (uint32_t y = 0; y < kPlotHeight; ++y) {
            const bool bar = kPlotHeight - y <= height;
            const bool grid = (v % 64 == 0) || y % 25 == 0;
            if (bar || grid)
                if (IMG_RESULT r = IMG_PageSetPixel(page, x, top + y, bar ? colour : frame, 0); r < 0) return r;
        }
        // The ramp: what the level looks like, from black to the channel's colour (white for luminance).
        const uint32_t level = index == 3 ? Mix(black, 0xFFFFFFFFu, v) : Mix(black, colour, v);
        for (uint32_t y = 0; y < kRampHeight; ++y)
            if (IMG_RESULT r = IMG_PageSetPixel(page, x, top + kPlotHeight + kGap + y, level, 0); r < 0) return r;
    }
    return 0;
}

// The four panels on a white page, saved as a 24-bit BMP file.
int WritePicture(const char* out, uint32_t (*hist)[256]) {
    OutputPlan plan;
    std::string why;
    if (!PlanOutput(out, &plan, &why)) {
        std::fprintf(stderr, "vlmimg histogram: will not write '%s': %s\n", out, why.c_str());
        return kExitFailed;
    }
    IMG_PAGE page = nullptr;
    if (IMG_RESULT r = IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0xFFFFFFFFu, &page); r < 0)
        return Failed("cannot draw", out, r);
    IMG_IMAGE image = nullptr;
    IMG_RESULT r = IMG_ImageCreateEmpty(&image);
    if (r >= 0) r = IMG_ImageInsertPage(image, -1, page);
    if (r < 0) {
        if (image) IMG_ImageDestroy(image);
        IMG_PageDestroy(page);
        return Failed("cannot draw", out, r);
    }
    for (uint32_t c = 0; c < 4 && r >= 0; ++c) r = DrawPanel(page, c, hist[c]);
    if (r >= 0) r = IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, IMG_FOURCC('B', 'M', 'P', ' '));
    if (r >= 0) r = IMG_PageSetFormatLongParameter(page, IMG_PARAM_ITYP, 16);
    if (r < 0) {
        IMG_ImageDestroy(image);
        return Failed("cannot draw", out, r);
    }
    const OutputResult written = WriteOutput(image, out, plan);
    IMG_ImageDestroy(image);
    if (written.saved < 0) return Failed("cannot write", out, written.saved);
    return written.placed ? 0 : kExitFailed;
}

}  // namespace

int HistogramCommand(int argc, char** argv) {
    if (argc < 2 || argc > 3) return kExitUsage;
    const char* in = argv[1];
    const char* out = argc == 3 ? argv[2] : nullptr;
    IMG_IMAGE image = nullptr;
    if (IMG_RESULT r = IMG_ImageCreateEmpty(&image); r < 0) return Failed("cannot read", in, r);
    IMG_RESULT r = IMG_ImageLoadA(image, in, 0);
    if (r < 0) {
        IMG_ImageDestroy(image);
        return Failed("cannot read", in, r);
    }
    uint32_t pages = 0, w = 0, h = 0, colours = 0;
    IMG_PAGE page = nullptr;
    r = IMG_ImageGetPagesCount(image, &pages);
    if (r >= 0) r = IMG_ImageGetPage(image, 0, &page);
    static uint32_t hist[4][256];
    if (r >= 0) r = IMG_PageGetSize(page, &w, &h);
    if (r >= 0) r = IMG_PageCountColors(page, nullptr, &colours);
    if (r >= 0) r = IMG_PageGetHistogramm(page, nullptr, hist[0], hist[1], hist[2], hist[3]);
    IMG_ImageDestroy(image);
    if (r < 0) return Failed("cannot count the colours of", in, r);
    std::printf("%s: %u x %u%s, %u colour%s\n", in, w, h, pages > 1 ? " (page 0)" : "", colours, colours == 1 ? "" : "s");
    for (uint32_t c = 0; c < 4; ++c) PrintChart(kChannelNames[c], hist[c]);
    if (!out) return 0;
    if (int rc = WritePicture(out, hist); rc) return rc;
    std::printf("%s: the histograms as a %u x %u picture\n", out, kWidth, kHeight);
    return 0;
}
