// deskew.cpp: IMG_PageDeskew: a gray copy of the page, the skew search on it, then the page
// turned back by what was found, all reported as one cascade of steps; and IMG_PageFindSkewAngle,
// the same search without the turn.
#include "geometry/deskew.h"

#include "convert/format_converter.h"
#include "core/api_frame.h"
#include "core/guards.h"
#include "core/pixel_format.h"
#include "core/row_walker.h"
#include "geometry/free_rotate.h"
#include "geometry/geometry_page.h"
#include "vlmcore.h"

namespace {

constexpr uint32_t kCascadeRange = 10000;

// The cascade between the page's callback and the steps, and the callback the steps tick.
// Finish is reported on every way out.
class DeskewProgress {
public:
    explicit DeskewProgress(CorePage* page)
        : m_cascade(DCallbackCascade2DCallback, int64_t(intptr_t(&page->callback))),
          m_step(DCallbackCascade::Callback, m_cascade.UserValue()) {}
    ~DeskewProgress() {
        if (m_begun) m_cascade.FinishInternalCallBack();
    }
    DeskewProgress(const DeskewProgress&) = delete;
    DeskewProgress& operator=(const DeskewProgress&) = delete;

    void Begin(uint32_t steps) {
        m_cascade.InitInternalCallBack(steps, kCascadeRange);
        m_begun = true;
    }
    void Announce(uint32_t step) { m_cascade.CheckInternalCallBack(step); }
    DCallbackCascade* Cascade() { return &m_cascade; }
    DCallback* Step() { return &m_step; }

private:
    DCallbackCascade m_cascade;
    DCallback m_step;
    bool m_begun = false;
};

// The description of an 8-bit gray copy of the page.
FormatRecord GrayRecord(const CorePage* page) {
    FormatRecord dst{};
    dst.format = IMG_PIXFMT_GRAY8;
    dst.decodeIndex = -1;
    dst.header.biSize = sizeof(BITMAPINFOHEADER);
    dst.header.biWidth = page->rec.header.biWidth;
    dst.header.biHeight = page->rec.header.biHeight;
    dst.header.biPlanes = 1;
    dst.header.biBitCount = 8;
    dst.header.biClrUsed = 256;
    MakeGrayRamp(dst.palette);
    return dst;
}

// The steps before the search: the converter's analysis passes (none, one or two), then its
// rows into a new gray buffer; stepsAfter more follow the search (the turn).
IMG_RESULT MakeGrayCopy(CorePage* page, DeskewProgress& progress, FrameBufferGuard& gray, uint32_t* searchStep,
                        uint32_t stepsAfter) {
    FormatRecord dst = GrayRecord(page);
    FormatConverter converter;
    IMG_RESULT r = converter.Setup(&page->rec, &dst, nullptr, VLM_PALETTE_BUILT, VLM_DITHER_DIFFUSE);
    if (r < 0) return r;
    const uint32_t analysis = r == IMG_S_CONVERT_3PASS ? 2 : r == IMG_S_CONVERT_2PASS ? 1 : 0;
    progress.Begin(analysis + 1 + kSkewSearchSteps + stepsAfter);
    if (analysis) progress.Announce(0);
    if (r = converter.Analyse(progress.Step(), analysis ? progress.Cascade() : nullptr, 1); r < 0) return r;
    progress.Announce(analysis);
    if (r = CreateFrameBuffer(page, dst.Width(), dst.Height(), 8, 4, gray.out(), NewPixels::Overwritten); r < 0) return r;
    r = WalkRows(gray.get(), nullptr, {.lockFlags = DLOCK_WRITE, .progress = progress.Step(), .onStop = OnStop::Cancel},
                 [&](uint8_t* row, uint32_t) { return converter.ConvertRow(row); });
    if (r < 0) return r;
    *searchStep = analysis + 1;
    return 0;
}

// The tilt of the page's lines, found on a gray copy that is gone on return.
IMG_RESULT FindPageSkew(CorePage* page, DeskewProgress& progress, uint32_t stepsAfter, double* angle, uint32_t* next) {
    FrameBufferGuard gray;
    uint32_t step = 0;
    if (IMG_RESULT r = MakeGrayCopy(page, progress, gray, &step, stepsAfter); r < 0) return r;
    if (IMG_RESULT r = FindSkewAngle(gray.get(), {progress.Cascade(), step, progress.Step()}, angle); r < 0) return r;
    *next = step + kSkewSearchSteps;
    return 0;
}

}  // namespace

// The angle IMG_PageDeskew would turn the page back by, without turning it: for hosts (and the
// command-line tool) that show or keep it. Any page deskew takes, in any of its formats.
extern "C" IMG_API IMG_RESULT IMG_PageFindSkewAngle(IMG_PAGE handle, double* angle) {
    CorePage* page = CheckPage(handle);  // a page only: the finder answers no format query
    if (!page || !angle || !ProbeWritable(angle, sizeof *angle)) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckSamplingPage(handle, false, &page); r < 0) return r;
    DeskewProgress progress(page);
    double found = 0.0;
    uint32_t next = 0;
    if (IMG_RESULT r = FindPageSkew(page, progress, 0, &found, &next); r < 0) return r;
    *angle = found;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageDeskew(IMG_PAGE handle, uint32_t colour, uint32_t interpolation, uint32_t flags) {
    const bool interpolating = interpolation != 0;
    CorePage* page = nullptr;
    if (IMG_RESULT r = CheckSamplingPage(handle, interpolating, &page); r < 0 || !page) return r;
    if (interpolation > 1) return IMG_E_INVALID_ARG;
    Background bg;
    if (IMG_RESULT r = ResolveBackground(&page->rec, colour, flags, false, &bg); r < 0) return r;

    DeskewProgress progress(page);
    double angle = 0.0;
    uint32_t turnStep = 0;
    if (IMG_RESULT r = FindPageSkew(page, progress, 1, &angle, &turnStep); r < 0) return r;
    if (angle == 0.0) return 0;
    progress.Announce(turnStep);
    DFrameBuffer* turned = nullptr;
    if (IMG_RESULT r = RotateFrameBuffer(page->rec.frameBuffer, page->rec.format, -angle, bg.pixel, interpolating, page->swap,
                                         progress.Step(), &turned);
        r < 0)
        return r;
    TakeNewPixels(page, turned, bg.paletteCount);
    return 0;
}
