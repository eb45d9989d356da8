// format_record.h: the part of a page that describes its pixels, shared with pixel routines,
// converters and format modules, and the vector formats' operation table.
#ifndef VLM_CORE_FORMAT_RECORD_H
#define VLM_CORE_FORMAT_RECORD_H

#include <cstddef>

#include "vlmrt.h"

struct PageParameterList;
struct VectorPageOps;

// An object a format module may attach to a page; the page deletes it when it is cleared.
class DPageModuleObject {
public:
    virtual ~DPageModuleObject() = default;
    static void* operator new(size_t size) noexcept { return MKallocI(size, 255); }
    static void operator delete(void* block) noexcept { MKfree(block); }
};

struct FormatRecord {
    uint32_t format;          // pixel format number
    int32_t decodeIndex;      // -1: pixels present; otherwise the page's number in its file
    PageParameterList* params;
    BITMAPINFOHEADER header;  // width, height, bits per pixel, colours used = palette count
    RGBQUAD palette[256];     // directly after the header: together a 256-colour BITMAPINFO
    uint32_t bgColour;
    uint32_t transparentColour;
    DFrameBuffer* frameBuffer;  // null for vector pages and pages waiting to be decoded
    uint64_t vectorData[3];     // the vector format's; metafiles keep their handle in [2]
    uint32_t moduleValue;       // a format module's; copied into copies and derived pages
    uint32_t changeFlags;       // bit 0 pixels changed, bit 1 pixels replaced
    DPageModuleObject* moduleObject;
    const VectorPageOps* vectorOps;  // null for raster pages

    uint32_t Width() const { return (uint32_t)header.biWidth; }
    uint32_t Height() const { return (uint32_t)header.biHeight; }
    uint32_t Bpp() const { return header.biBitCount; }
    uint32_t PaletteCount() const { return header.biClrUsed; }
};

static_assert(offsetof(FormatRecord, palette) == offsetof(FormatRecord, header) + 40,
              "header and palette form one BITMAPINFO");
static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(RGBQUAD) == 4, "Windows records");

#define IMG_CHANGE_PIXELS 1u
#define IMG_CHANGE_REPLACED 3u

// Operations on vector page data; ten 8-byte slots, the first holding the size 80.
struct VectorPageOps {
    uint32_t size;
    uint32_t reserved0;
    IMG_RESULT (*ReleaseVector)(FormatRecord* record);
    IMG_RESULT (*CloneVector)(const FormatRecord* source, FormatRecord* target);
    IMG_RESULT (*SetVectorSize)(FormatRecord* record, uint32_t width, uint32_t height);
    IMG_RESULT (*GetVectorMetafile)(FormatRecord* record, void** metafile);
    IMG_RESULT (*Reserved5)(FormatRecord* record);
    IMG_RESULT (*RenderOpaque)(FormatRecord* record, FormatRecord* target, uint32_t background,
                               DCallback* progress);
    IMG_RESULT (*RenderWithAlpha)(FormatRecord* record, FormatRecord* target,
                                  uint32_t background, DCallback* progress);
    IMG_RESULT (*DrawVector)(FormatRecord* record, void* dc, const RECT* destination,
                             double left, double top, double right, double bottom,
                             uint32_t flags);
    IMG_RESULT (*RenderBilevel)(FormatRecord* record, FormatRecord* target, uint32_t background,
                                DCallback* progress);
};
static_assert(sizeof(VectorPageOps) == 80, "ten slots");

// What the load, save and page-editing pipelines call in a format: thirteen 8-byte slots, the
// first holding the size 104. The slots of saving and editing are typed where those pipelines
// are built.
struct FormatEntryPoints {
    uint32_t size;
    uint32_t reserved0;
    uint32_t (*Detect)(DSIO* stream);  // 1 surely, 2 likely, 3 possibly, else not this format
    IMG_RESULT (*Open)(uint32_t mode, void** instance);  // mode 1 read, 2 write or edit
    IMG_RESULT (*Close)(void* instance);
    IMG_RESULT (*ReadHeader)(void* instance, DSIO* stream, uint32_t* pageCount);
    IMG_RESULT (*GetPageInfo)(void* instance, uint32_t page, DSIO* stream, FormatRecord* record);
    void* DecodePage;
    void* DecodeAllPages;
    void* PrepareSave;
    void* SavePages;
    void* InsertPages;
    void* DeletePages;
    void* MovePages;
};
static_assert(sizeof(FormatEntryPoints) == 104, "thirteen slots");

#endif
