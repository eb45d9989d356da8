// limit_options.cpp: --max-pixels, --max-bytes and --max-expansion, read into the library's
// resource-limits record.
#include "limit_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A count above 0, with an optional K, M or G (binary multiples: 64M is 64 x 2^20).
bool ParseCount(const char* text, uint64_t max, uint64_t* value) {
    // strtoull accepts a sign and turns -1 into a huge positive number, so a leading sign is
    // refused before it runs.
    if (!*text || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || end == text) return false;
    unsigned shift = 0;
    if (*end) {
        const char* units = "KMG";
        // The unit's place in the string gives the shift: K 10, M 20, G 30. Lower-case letters and
        // longer units such as "64MB" are refused.
        const char* unit = std::strchr(units, *end);
        if (!unit || end[1]) return false;
        shift = unsigned(unit - units + 1) * 10;
    }
    // Comparing with max moved down keeps the shift below from overflowing: with a 32-bit max and
    // G the bound is 3, so 3G passes and 4G does not.
    if (v == 0 || v > (max >> shift)) return false;
    *value = uint64_t(v) << shift;
    return true;
}

}  // namespace

void PrintLimitOptionsHelp() {
    // A fresh record is read from the library, so the help shows the limits in force.
    const LimitOptions now;
    std::printf("--max-pixels N     the largest page a file may describe, in pixels (now %llu)\n"
                "--max-bytes N      the most memory or swap file one page of a file may take (now %llu)\n"
                "--max-expansion N  bytes of page that one byte of run-length data may make (now %u)\n"
                "                   N takes K, M or G (times 1024, 1024^2, 1024^3). The limits refuse files\n"
                "                   that would make huge pages from a few bytes; these raise them\n",
                static_cast<unsigned long long>(now.limits.maxPagePixels),
                static_cast<unsigned long long>(now.limits.maxFrameBufferBytes), unsigned(now.limits.maxExpansion));
}

LimitOptions::LimitOptions() {
    // The size is filled in before the library gets the record. Starting from the current limits
    // means Apply sends back unchanged those that no option touched.
    limits.size = sizeof limits;
    IMG_GetResourceLimits(&limits);
}

int LimitOptions::Take(const char* command, int argc, char** argv, int* i) {
    const char* name = argv[*i];
    const bool pixels = !std::strcmp(name, "--max-pixels"), bytes = !std::strcmp(name, "--max-bytes");
    const bool expansion = !std::strcmp(name, "--max-expansion");
    if (!pixels && !bytes && !expansion) return 0;
    if (*i + 1 >= argc) {
        std::fprintf(stderr, "vlmimg %s: %s needs a value\n", command, name);
        return -1;
    }
    // Leaves *i on the value, so the caller's own ++i reaches the next argument.
    const char* text = argv[++*i];
    uint64_t value = 0;
    // maxExpansion has 32 bits; the smaller bound makes the cast below lossless.
    if (!ParseCount(text, expansion ? UINT32_MAX : UINT64_MAX, &value)) {
        std::fprintf(stderr, "vlmimg %s: %s '%s' is not a count above 0 (K, M and G allowed%s)\n", command, name,
                     text, expansion ? ", at most 4294967295" : "");
        return -1;
    }
    if (pixels) limits.maxPagePixels = value;
    else if (bytes) limits.maxFrameBufferBytes = value;
    else limits.maxExpansion = uint32_t(value);
    return 1;
}

bool LimitOptions::Apply(const char* command) const {
    if (IMG_RESULT r = IMG_SetResourceLimits(&limits); r < 0) {
        std::fprintf(stderr, "vlmimg %s: the library refused the limits (0x%08x)\n", command, unsigned(r));
        return false;
    }
    return true;
}

void PrintLimitsHint(IMG_RESULT status) {
    // Other statuses print nothing, so callers can pass whatever failure they have.
    if (status >= 0 || IMG_STATUS_CODE(status) != IMG_CODE_RESOURCE_LIMITS) return;
    std::fprintf(stderr, "vlmimg: the file's page is beyond the resource limits; --max-pixels, --max-bytes "
                         "and --max-expansion raise them for a file you trust\n");
}
