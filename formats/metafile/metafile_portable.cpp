// metafile_portable.cpp: metafile pages where the system has no metafile player. A page is
// described from its checked file (size, format, parameters) and holds no drawing, so every
// operation that needs one answers IMG_E_NOT_SUPPORTED.
#ifndef _WIN32

#include "formats/metafile/metafile_platform.h"

namespace {

IMG_RESULT Release(FormatRecord*) { return 0; }
IMG_RESULT Clone(const FormatRecord*, FormatRecord*) { return 0; }
IMG_RESULT SetSize(FormatRecord* rec, uint32_t width, uint32_t height) {
    rec->header.biWidth = int32_t(width);
    rec->header.biHeight = int32_t(height);
    return 0;
}
IMG_RESULT GetMetafile(FormatRecord*, void**) { return IMG_E_NOT_SUPPORTED; }
IMG_RESULT Reserved(FormatRecord*) { return IMG_E_NOT_IMPLEMENTED; }
IMG_RESULT Render(FormatRecord*, FormatRecord*, uint32_t, DCallback*) { return IMG_E_NOT_SUPPORTED; }
IMG_RESULT Draw(FormatRecord*, void*, const RECT*, double, double, double, double, uint32_t) {
    return IMG_E_NOT_SUPPORTED;
}

}  // namespace

IMG_RESULT MakeMetafilePage(const MetafileInfo& info, const uint8_t*, size_t, FormatRecord* rec) {
    // An old-style file without a window extent says nothing of its size here.
    if (!info.width || !info.height) return IMG_E_XMF_UNKNOWN_DATA;
    rec->header.biWidth = int32_t(info.width);
    rec->header.biHeight = int32_t(info.height);
    rec->vectorData[2] = 0;
    return 0;
}

void DropMetafilePage(FormatRecord*) {}

const VectorPageOps& MetafileVectorOps() {
    static const VectorPageOps ops = [] {
        VectorPageOps all{};
        all.size = sizeof all;
        all.ReleaseVector = Release;
        all.CloneVector = Clone;
        all.SetVectorSize = SetSize;
        all.GetVectorMetafile = GetMetafile;
        all.Reserved5 = Reserved;
        all.RenderOpaque = Render;
        all.RenderWithAlpha = Render;
        all.DrawVector = Draw;
        all.RenderBilevel = Render;
        return all;
    }();
    return ops;
}

#endif  // !_WIN32
