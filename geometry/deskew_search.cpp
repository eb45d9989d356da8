// deskew_search.cpp: the projection-profile search for the skew of a gray copy: the mean and
// inversion passes, the profile of one angle and its score, the coarse and refining rounds.
#include "geometry/deskew.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#  include <emmintrin.h>
#  define VLM_DESKEW_SSE2 1
#else
#  define VLM_DESKEW_SSE2 0
#endif

#include "core/cpu_dispatch.h"
#include "core/guards.h"
#include "core/row_walker.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Every angle the search can reach lies below 31 degrees: 30 plus the half steps 0.5 + 0.25 + ...
constexpr double kWidestDegrees = 31.0;
// A run's byte sum is kept in 32 bits: 2^24 pixels of 255 at most.
constexpr uint32_t kLongestRun = 1u << 24;
// Runs shorter than this on average are added a column at a time.
constexpr uint32_t kShortRuns = 4;

// Columns [start of the run, end) of every row add to one bin: the row shift o(x) =
// trunc(x tan a + 0.5) is constant along them. Bins are uint64 (exact for any page, so the order
// of the additions does not matter) and become f64 only for the score.
struct Run {
    uint32_t end;
    int64_t bin;  // the bin of row 0, the base shift included
};

// The sum of row[x0 .. x1), at most kLongestRun bytes, of a row of width bytes.
using RunSum = uint32_t (*)(const uint8_t* row, uint32_t x0, uint32_t x1, uint32_t width);

uint32_t SumRunPortable(const uint8_t* row, uint32_t x0, uint32_t x1, uint32_t) {
    uint32_t sum = 0;
    for (uint32_t x = x0; x < x1; ++x) sum += row[x];
    return sum;
}

#if VLM_DESKEW_SSE2
// The first n bytes of 16 set, for n = 0 .. 16.
struct TailMasks {
    alignas(16) uint8_t bytes[17][16];
    constexpr TailMasks() : bytes{} {
        for (int n = 0; n <= 16; ++n)
            for (int i = 0; i < n; ++i) bytes[n][i] = 0xFF;
    }
};
constexpr TailMasks kTailMasks;

// 16 bytes at a time as two sums of 8 (psadbw against zero); the last 1 to 16 bytes as one
// masked load while 16 bytes from there stay inside the row.
uint32_t SumRunSse2(const uint8_t* row, uint32_t x0, uint32_t x1, uint32_t width) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    uint32_t x = x0;
    for (; x1 - x > 16; x += 16) acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), zero));
    uint32_t sum = 0;
    if (x + 16 <= width) {
        const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kTailMasks.bytes[x1 - x]));
        const __m128i tail = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), mask);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(tail, zero));
    } else {
        for (; x < x1; ++x) sum += row[x];
    }
    return sum + uint32_t(_mm_cvtsi128_si32(acc)) + uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc)));
}
#endif

RunSum SelectRunSum() {
#if VLM_DESKEW_SSE2
    if (CpuTierAtLeast(CpuTier::Sse2)) return SumRunSse2;
#endif
    return SumRunPortable;
}

class Profile {
public:
    // Room for every angle up to kWidestDegrees on a w x h buffer: at most w runs, and h bins
    // plus the widest shift.
    Profile(uint32_t w, uint32_t h)
        : m_w(w), m_h(h), m_maxBins(uint64_t(h) + uint64_t(std::ceil(double(w) * std::tan(kWidestDegrees * kPi / 180.0))) + 1),
          m_runs(Bytes(w, sizeof(Run))), m_columns(Bytes(w, sizeof(uint32_t))), m_bins(Bytes(m_maxBins, sizeof(uint64_t))),
          m_oddBins(Bytes(m_maxBins, sizeof(uint64_t))) {}
    bool Ready() const { return m_runs && m_columns && m_bins && m_oddBins; }

    [[nodiscard]] IMG_RESULT Score(DFrameBuffer* gray, double degrees, DCallback* progress, double* score) {
        const double slope = std::tan(degrees * kPi / 180.0);
        const int64_t last = Shift(m_w - 1, slope);
        const int64_t base = last < 0 ? -last : 0;
        const uint64_t n = uint64_t(m_h) + uint64_t(base ? base : last);
        if (n > m_maxBins) return IMG_E_INVALID_ARG;  // beyond the angles searched
        Run* runs = reinterpret_cast<Run*>(m_runs.get());
        uint32_t count = 0;
        for (uint32_t x = 0; x < m_w;) {
            const int64_t shift = Shift(x, slope);
            uint32_t end = x + 1;
            while (end < m_w && end - x < kLongestRun && Shift(end, slope) == shift) ++end;
            runs[count++] = Run{end, shift + base};
            x = end;
        }
        uint64_t* bins = reinterpret_cast<uint64_t*>(m_bins.get());
        uint64_t* oddBins = reinterpret_cast<uint64_t*>(m_oddBins.get());
        std::memset(bins, 0, size_t(n) * sizeof(uint64_t));
        // Steep angles shift every pixel or two: there a bin per column beats the run loop, whose
        // inner trip counts of 1 or 2 the processor cannot predict.
        const bool perColumn = uint64_t(count) * kShortRuns > m_w;
        uint32_t* column = reinterpret_cast<uint32_t*>(m_columns.get());
        if (perColumn) {
            for (uint32_t i = 0, x = 0; i < count; ++i)
                for (; x < runs[i].end; ++x) column[x] = uint32_t(runs[i].bin);
            std::memset(oddBins, 0, size_t(n) * sizeof(uint64_t));
        }
        const RunSum sumRun = SelectRunSum();
        const RowWalk walk{.lockFlags = DLOCK_READ, .progress = progress, .onStop = OnStop::Cancel};
        const IMG_RESULT r = perColumn ? WalkRows(gray, nullptr, walk,
                                                  [&](uint8_t* row, uint32_t y) {
                                                      // Odd columns add to bins of their own, so
                                                      // that two columns of one bin do not wait
                                                      // on each other's store.
                                                      uint64_t* at = bins + y;
                                                      uint64_t* odd = oddBins + y;
                                                      uint32_t x = 0;
                                                      for (; x + 1 < m_w; x += 2) {
                                                          at[column[x]] += row[x];
                                                          odd[column[x + 1]] += row[x + 1];
                                                      }
                                                      if (x < m_w) at[column[x]] += row[x];
                                                  })
                                       : WalkRows(gray, nullptr, walk, [&](uint8_t* row, uint32_t y) {
                                             uint64_t* at = bins + y;
                                             uint32_t x = 0;
                                             for (uint32_t i = 0; i < count; ++i) {
                                                 const uint32_t end = runs[i].end;
                                                 at[runs[i].bin] += sumRun(row, x, end, m_w);
                                                 x = end;
                                             }
                                         });
        if (r < 0) return r;
        if (perColumn)
            for (uint64_t i = 0; i < n; ++i) bins[i] += oddBins[i];
        double s = 0.0;
        for (uint64_t i = 1; i < n; ++i) {
            const double d = double(bins[i]) - double(bins[i - 1]);
            s += d * d;
        }
        *score = s;
        return 0;
    }

private:
    static size_t Bytes(uint64_t count, size_t each) { return count <= SIZE_MAX / each ? size_t(count * each) : SIZE_MAX; }
    static int64_t Shift(uint32_t x, double slope) { return int64_t(std::trunc(double(x) * slope + 0.5)); }

    uint32_t m_w, m_h;
    uint64_t m_maxBins;
    TempBuffer m_runs, m_columns, m_bins, m_oddBins;
};

// The rounded mean of all pixels, and 255 - v for every pixel when it is above 128. *uniform
// tells whether every pixel has one value.
[[nodiscard]] IMG_RESULT InvertWhenLight(DFrameBuffer* gray, const SkewProgress& progress, bool* uniform) {
    const uint32_t w = gray->GetWidth(), h = gray->GetHeight();
    if (progress.steps) progress.steps->CheckInternalCallBack(progress.first);
    uint64_t sum = 0;
    uint8_t lo = 255, hi = 0;
    const RowWalk read{.lockFlags = DLOCK_READ, .progress = progress.rows, .onStop = OnStop::Cancel};
    if (IMG_RESULT r = WalkRows(gray, nullptr, read, [&](uint8_t* row, uint32_t) {
            for (uint32_t x = 0; x < w;) {
                const uint32_t end = w - x > kLongestRun ? x + kLongestRun : w;
                uint32_t part = 0;  // 2^24 pixels at most between folds
                uint8_t partLo = 255, partHi = 0;
                for (; x < end; ++x) {
                    const uint8_t v = row[x];
                    part += v;
                    partLo = v < partLo ? v : partLo;
                    partHi = v > partHi ? v : partHi;
                }
                sum += part;
                lo = partLo < lo ? partLo : lo;
                hi = partHi > hi ? partHi : hi;
            }
        });
        r < 0)
        return r;
    *uniform = lo == hi;
    const double mean = std::trunc(double(sum) / (double(w) * double(h)) + 0.5);
    if (progress.steps) progress.steps->CheckInternalCallBack(progress.first + 1);
    if (mean <= 128) return 0;
    const RowWalk write{.lockFlags = DLOCK_READWRITE, .progress = progress.rows, .onStop = OnStop::Cancel};
    return WalkRows(gray, nullptr, write, [&](uint8_t* row, uint32_t) {
        for (uint32_t x = 0; x < w; ++x) row[x] = uint8_t(255 - row[x]);
    });
}

}  // namespace

IMG_RESULT ScoreSkewAngle(DFrameBuffer* gray, double degrees, DCallback* progress, double* score) {
    if (!gray || !score || !std::isfinite(degrees) || std::fabs(degrees) >= kWidestDegrees) return IMG_E_INVALID_ARG;
    Profile profile(gray->GetWidth(), gray->GetHeight());
    if (!profile.Ready()) return IMG_E_OUT_OF_MEMORY;
    return profile.Score(gray, degrees, progress, score);
}

IMG_RESULT FindSkewAngle(DFrameBuffer* gray, const SkewProgress& progress, double* degrees) {
    if (!gray || !degrees) return IMG_E_INVALID_ARG;
    Profile profile(gray->GetWidth(), gray->GetHeight());
    if (!profile.Ready()) return IMG_E_OUT_OF_MEMORY;
    bool uniform = false;
    if (IMG_RESULT r = InvertWhenLight(gray, progress, &uniform); r < 0) return r;
    // One value everywhere holds no lines. Only black (and white, inverted) would score 0 at every
    // angle: any other level makes the partly filled bins at the ends of a slanted profile ramp
    // up and down, and that ramp alone would pick an angle to turn a blank page by.
    if (uniform) {
        *degrees = 0.0;
        return 0;
    }
    uint32_t step = progress.first + 2;
    auto score = [&](double a, double* s) {
        if (progress.steps) progress.steps->CheckInternalCallBack(step);
        ++step;
        return profile.Score(gray, a, progress.rows, s);
    };
    double best = 0.0, bestScore = 0.0, s = 0.0;
    for (double a = -kSkewCoarseLimit; a <= kSkewCoarseLimit; a += 1.0) {
        if (IMG_RESULT r = score(a, &s); r < 0) return r;
        if (s > bestScore) best = a, bestScore = s;  // the first of equal scores stays
    }
    for (double half = 0.5; half >= 0.01; half /= 2) {
        const double b = best;
        double below = 0.0, above = 0.0;
        if (IMG_RESULT r = score(b - half, &below); r < 0) return r;
        if (IMG_RESULT r = score(b + half, &above); r < 0) return r;
        if (below > bestScore) best = b - half, bestScore = below;
        if (above > bestScore) best = b + half, bestScore = above;
    }
    *degrees = best;
    return 0;
}
