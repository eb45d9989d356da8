// vlmplugin.h: the interface between the library and its format modules, the built-in ones and
// the plug-ins found beside it. A plug-in is written against this header and vlmrt.h and links
// only vlmrt, which holds the code of the helpers declared here, the same code the library runs.
// Every record that crosses the module boundary begins with its own size, written by the library
// before the module sees it; sizes and offsets are pinned below.
#ifndef VLMPLUGIN_H
#define VLMPLUGIN_H

#include <cstddef>

#include "vlmcore.h"
#include "vlmrt.h"

// ---------------------------------------------------------------------------------------------
// A page's format parameters: typed values sorted by ascending four-character id.

struct PageParameterEntry {
    uint32_t id;
    uint32_t type;  // IMG_PARAMTYPE_*
    union {
        uint32_t u32;
        double f64;
        DStringW* text;  // owned by the entry
        uint32_t size;   // bytes of the block
    } value;
    void* block;  // binary block, owned by the entry; null otherwise
};
static_assert(sizeof(PageParameterEntry) == 24, "parameter entry");
static_assert(offsetof(PageParameterEntry, value) == 8 && offsetof(PageParameterEntry, block) == 16,
              "parameter entry layout");

struct PageParameterList {
    PageParameterEntry* entries;
    uint64_t count;
    uint64_t capacity;
};
static_assert(sizeof(PageParameterList) == 24, "parameter list");

// The list code of the run-time library. Every setter makes what it must allocate first, so a
// shortage (IMG_E_OUT_OF_MEMORY) leaves the list as it was; a null list is IMG_E_INVALID_ARG.
VLMRT_API PageParameterList* NewParameterList();
VLMRT_API void FreeParameterList(PageParameterList* list);
VLMRT_API void ClearParameters(PageParameterList* list);

// The entry with id, or null.
VLMRT_API PageParameterEntry* FindParameter(const PageParameterList* list, uint32_t id);
// The entry with id and the given type, or null (a different type counts as absent).
VLMRT_API PageParameterEntry* FindParameterOfType(const PageParameterList* list, uint32_t id,
                                                  uint32_t type);
VLMRT_API bool GetLongParameter(const PageParameterList* list, uint32_t id, uint32_t* value);

// Each setter makes the entry of id hold its type and value, whatever it held before.
[[nodiscard]] VLMRT_API IMG_RESULT SetLongParameter(PageParameterList* list, uint32_t id, uint32_t value);
[[nodiscard]] VLMRT_API IMG_RESULT SetDoubleParameter(PageParameterList* list, uint32_t id, double value);
// Null text keeps an existing entry's text (a new entry gets an empty one).
[[nodiscard]] VLMRT_API IMG_RESULT SetStringParameter(PageParameterList* list, uint32_t id, const IMG_WCHAR* text);
// Null data only makes an existing entry a block entry (a new entry gets an empty block).
[[nodiscard]] VLMRT_API IMG_RESULT SetBlockParameter(PageParameterList* list, uint32_t id, const void* data,
                                                     uint32_t size);
VLMRT_API void RemoveParameter(PageParameterList* list, uint32_t id);
// Replaces target's entries by a deep copy of source's; target unchanged on failure.
[[nodiscard]] VLMRT_API IMG_RESULT CopyParameters(PageParameterList* target, const PageParameterList* source);

// ---------------------------------------------------------------------------------------------
// The format record: the part of a page that describes its pixels.

struct VectorPageOps;

// An object a format module may attach to a page; the page deletes it when it is cleared. Its
// memory comes from the run-time allocator, so either side may delete it.
class DPageModuleObject {
public:
    virtual ~DPageModuleObject() = default;
    VLMRT_API static void* operator new(size_t size) noexcept;
    VLMRT_API static void operator delete(void* block) noexcept;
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

static_assert(offsetof(FormatRecord, params) == 8 && offsetof(FormatRecord, header) == 16,
              "format record layout");
static_assert(offsetof(FormatRecord, palette) == offsetof(FormatRecord, header) + 40,
              "header and palette form one BITMAPINFO");
static_assert(offsetof(FormatRecord, frameBuffer) == 1088 && sizeof(FormatRecord) == 1144,
              "format record layout");
static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(RGBQUAD) == 4, "Windows records");

#define IMG_CHANGE_PIXELS 1u
#define IMG_CHANGE_REPLACED 3u

// ---------------------------------------------------------------------------------------------
// Decode option lists: fix-ups a decoder asks for, applied once the pixels are in place.

#define IMG_DECODE_SWAP_CHANNELS_0 0u  // 0..5: channel permutation with this mode
#define IMG_DECODE_INVERT 6u
#define IMG_DECODE_MIRROR 7u           // horizontal mirror
#define IMG_DECODE_FLIP 8u             // vertical flip
#define IMG_DECODE_ROTATE_180 9u
#define IMG_DECODE_ROTATE_CW 10u       // 90 degrees clockwise
#define IMG_DECODE_ROTATE_CCW 11u      // 90 degrees counter-clockwise
#define IMG_DECODE_GAMMA 12u           // value: the gamma's f64 bits

struct DecodeOption {
    uint32_t operation;
    uint64_t value;
};
static_assert(sizeof(DecodeOption) == 16 && offsetof(DecodeOption, value) == 8, "option entry");

struct DecodeOptionList {
    DecodeOption* items;
    uint64_t count;
    uint64_t capacity;
};
static_assert(sizeof(DecodeOptionList) == 24, "option list");

// ---------------------------------------------------------------------------------------------
// The three records a format is registered with.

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

// A row source of the save pipeline: fills buffer with the next converted row of its page.
typedef IMG_RESULT (*SaveRowSource)(uint8_t* buffer, void* context);

// What the load, save and page-editing pipelines call in a format: thirteen 8-byte slots, the
// first holding the size 104.
struct FormatEntryPoints {
    uint32_t size;
    uint32_t reserved0;
    uint32_t (*Detect)(DSIO* stream);  // 1 surely, 2 likely, 3 possibly, else not this format
    IMG_RESULT (*Open)(uint32_t mode, void** instance);  // mode 1 read, 2 write or edit
    IMG_RESULT (*Close)(void* instance);
    IMG_RESULT (*ReadHeader)(void* instance, DSIO* stream, uint32_t* pageCount);
    IMG_RESULT (*GetPageInfo)(void* instance, uint32_t page, DSIO* stream, FormatRecord* record);
    IMG_RESULT (*DecodePage)(void* instance, uint32_t page, DSIO* stream, FormatRecord* record,
                             DecodeOptionList* options, DCallback* progress);
    IMG_RESULT (*DecodeAllPages)(void* instance, uint32_t pageCount, DSIO* stream,
                                 FormatRecord** records, DecodeOptionList* options,
                                 DCallback* progress);
    IMG_RESULT (*PrepareSave)(uint32_t pageCount, FormatRecord** sources, FormatRecord** targets,
                              DecodeOptionList* conversionOptions, uint32_t* requests);
    IMG_RESULT (*SavePages)(void* instance, DSIO* stream, FormatRecord** targets,
                            SaveRowSource* sources, void** contexts, uint32_t pageCount,
                            DCallback* progress);
    IMG_RESULT (*InsertPages)(void* instance, uint32_t position, DSIO* stream,
                              FormatRecord** targets, SaveRowSource* sources, void** contexts,
                              uint32_t pageCount, DCallback* progress);
    IMG_RESULT (*DeletePages)(void* instance, uint32_t first, uint32_t second, DSIO* stream,
                              DCallback* progress);
    IMG_RESULT (*MovePages)(void* instance, uint32_t first, uint32_t second, uint32_t third,
                            DSIO* stream, DCallback* progress);
};
static_assert(sizeof(FormatEntryPoints) == 104, "thirteen slots");
static_assert(offsetof(FormatEntryPoints, Detect) == 8 &&
                  offsetof(FormatEntryPoints, DecodePage) == 48 &&
                  offsetof(FormatEntryPoints, MovePages) == 96,
              "entry point slots");

// Capability flags of a format.
#define FORMAT_READ 0x10u
#define FORMAT_WRITE 0x20u
#define FORMAT_VECTOR 0x100u
#define FORMAT_DELETE_PAGES 0x100000u
#define FORMAT_MOVE_PAGES 0x200000u
#define FORMAT_INSERT_PAGES 0x400000u
#define FORMAT_MULTIPAGE 0x800000u

typedef int32_t (*FormatFillParameters)(FormatParameterList* buffer, uint32_t bufferSize,
                                        uint32_t which);  // which: 1 open, 0 save

struct FormatDescriptor {
    uint32_t size;  // 96
    uint32_t id;    // four-character format id
    uint32_t flags;
    uint32_t reserved0;
    const IMG_WCHAR* name;
    const IMG_WCHAR* extensions;  // "*.bmp;*.dib"
    const IMG_WCHAR* description;
    const IMG_WCHAR* mimeType;
    uint32_t pixelMapCount;
    const uint32_t* pixelMap;  // pairs {pixel format, image type}
    uint32_t fallbackCount;
    const uint32_t* fallbackMap;  // pairs {image type, replacement image type}
    uint32_t defaultImageType;    // 1..24, or 0x8000 for a vector format
    FormatFillParameters FillParameters;
};
static_assert(sizeof(FormatDescriptor) == 96, "format descriptor");
static_assert(offsetof(FormatDescriptor, name) == 16 && offsetof(FormatDescriptor, mimeType) == 40 &&
                  offsetof(FormatDescriptor, pixelMapCount) == 48 &&
                  offsetof(FormatDescriptor, pixelMap) == 56 &&
                  offsetof(FormatDescriptor, fallbackCount) == 64 &&
                  offsetof(FormatDescriptor, fallbackMap) == 72 &&
                  offsetof(FormatDescriptor, defaultImageType) == 80 &&
                  offsetof(FormatDescriptor, FillParameters) == 88,
              "format descriptor layout");

struct FormatModuleInfo;
typedef IMG_RESULT (*FormatModuleInit)(FormatModuleInfo* info);
typedef IMG_RESULT (*FormatGetInfo)(uint32_t index, FormatDescriptor* descriptor,
                                    FormatEntryPoints* entryPoints, VectorPageOps* vectorOps);

#define VLM_PLUGIN_VERSION 0x30001u

struct FormatModuleInfo {
    uint32_t size;         // 72
    uint32_t version;      // at least VLM_PLUGIN_VERSION
    uint32_t reserved0;
    uint32_t formatCount;  // not 0
    const void* reserved1;
    uint64_t reserved2;
    void* module;          // the loaded module; null for built-in formats
    uint64_t reserved3;
    FormatModuleInit Init;  // optional
    FormatModuleInit Term;  // optional; its result is ignored
    FormatGetInfo GetFormatInfo;
};
static_assert(sizeof(FormatModuleInfo) == 72, "module record");
static_assert(offsetof(FormatModuleInfo, formatCount) == 12 &&
                  offsetof(FormatModuleInfo, module) == 32 &&
                  offsetof(FormatModuleInfo, Init) == 48 && offsetof(FormatModuleInfo, Term) == 56 &&
                  offsetof(FormatModuleInfo, GetFormatInfo) == 64,
              "module record layout");

// The one export of a plug-in module.
typedef IMG_RESULT (*FormatGetDllInfo)(FormatModuleInfo* info);
#define VLM_PLUGIN_ENTRY_NAME "fmt_GetDllInfo"

// ---------------------------------------------------------------------------------------------
// Codec helpers of the run-time library.

// Decodes BMP pixel data (rows |stride| bytes apart, the bottom row first) from the stream's
// position into target, which already has the page's size and pixel format. compression: 0
// plain, 1 RLE8, 2 RLE4, 3 bit fields (masks: red, green, blue). Every row of target is written;
// what the data does not hold stays zero, and the result then says the data was short.
[[nodiscard]] VLMRT_API IMG_RESULT BMPDecodeEx(uint32_t bitsPerPixel, uint32_t width, uint32_t height,
                                               DSIO* stream, int32_t stride, DFrameBuffer* target,
                                               uint32_t compression, const uint32_t* masks,
                                               DCallback& progress, uint32_t flags, RGBQUAD* palette);

// BMPDecodeEx that also says how many rows the data did not hold in full (0 when it held every
// row, or when run-length data ended the picture early with its end-of-bitmap code); a row the
// data ends inside counts as missing, and a run-length row is whole once its end of line is
// read. A format reports such a page as IMG_W_INCOMPLETE_DATA.
VLMRT_API IMG_RESULT BMPDecodeRows(uint32_t bitsPerPixel, uint32_t width, uint32_t height,
                                   DSIO* stream, int32_t stride, DFrameBuffer* target,
                                   uint32_t compression, const uint32_t* masks,
                                   DCallback& progress, uint32_t* rowsMissing);

// What the file data behind a page is, for the allowance check.
#define VLM_DATA_PLAIN 0u       // stored pixels, about a byte of page per byte of data
#define VLM_DATA_COMPRESSED 1u  // run-length or other coded data

// The check every reader makes before it describes a page, with the page's size, the bits per
// pixel of its frame buffer and the bytes of file data that are there for its pixels (negative
// when the stream's size is not known): IMG_E_RESOURCE_LIMITS when the page is beyond the
// process's limits (IMG_SetResourceLimits) or far beyond what that much data can make. The load
// pipeline makes the same check of the size before it makes a page's frame buffer, so a module
// that skips it is still held to the limits, only later.
VLMRT_API IMG_RESULT VlmCheckPageAllowance(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                           int64_t dataBytes, uint32_t dataKind);

// Copies a static parameter description, with everything it points to, into one buffer. Null
// buffer: the bytes needed. Otherwise the bytes written, or IMG_E_BUFFER_TOO_SMALL when
// bufferSize is short.
VLMRT_API int32_t Fill_FormatParameters(FormatParameterList* buffer,
                                        const FormatParameter* description, uint32_t entryCount,
                                        uint32_t bufferSize);

// ---------------------------------------------------------------------------------------------
// Small helpers of the run-time library that a module may use on the records the library hands
// it.

// Sets a u32 value in a page's parameter list, keeping the ids sorted. False when memory is
// short (the list is then unchanged) or when the id holds a value of another kind: those belong
// to the library.
[[nodiscard]] VLMRT_API bool VlmSetLongParameter(PageParameterList* list, uint32_t id, uint32_t value);

// Appends a decode option, the list growing by the library's rule; false when memory is short.
[[nodiscard]] VLMRT_API bool VlmAppendDecodeOption(DecodeOptionList* list, uint32_t operation, uint64_t value);

#endif  // VLMPLUGIN_H
