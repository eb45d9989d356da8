// bmp_module.cpp: the BMP format's module record, descriptor and parameter descriptions.
#include "formats/bmp/bmp_module.h"

#include "formats/bmp/bmp_reader.h"

#ifdef _WIN32
// Describes the BMP format to the host through constant tables. BmpGetModuleInfo fills the module
// record with callbacks; through these the host asks GetFormatInfo for the descriptor and the
// entry points, and the descriptor in turn carries FillParameters, which serves the open or the
// save parameter list. The records are handed pointers into the tables here rather than copies, so
// the tables have static lifetime and stay unchanged.
#  define W(s) L##s
#else
// Char16_t literals keep the text in 16-bit units where wchar_t is usually wider.
#  define W(s) u##s
#endif

namespace {

constexpr uint32_t kBmpId = 0x424D5020u;  // 'BMP '

// Read as pairs: the descriptor's counts of 6 and 10 are half the number of values in these two
// arrays, so a new pair raises its count by one.
const uint32_t kPixelMap[] = {1, 2, 2, 9, 3, 9, 4, 21, 5, 16, 6, 21};
const uint32_t kFallbackMap[] = {3, 5, 4, 5, 6, 9, 7, 9, 8, 9, 10, 9, 11, 9, 12, 9, 17, 16, 18, 16};

// ---- open parameters: what a loaded page carries
const FormatChoiceNamed kOpenTypes[] = {
    {1, W("1 (Mono)")},         {2, W("1 (Indexed)")},      {5, W("4 (Indexed)")},
    {9, W("8 (Indexed)")},      {19, W("15 (Hi-Color)")},   {20, W("16 (Hi-Color)")},
    {16, W("24 (True-Color)")}, {21, W("32 (True-Color)")},
};
const FormatChoiceNamed kCompression[] = {{1, W("No Compressed")}, {32773, W("Run-Length")}};
const uint32_t kBitDepths[] = {1, 4, 8, 16, 24, 32};
const FormatChoiceNamed kHeaderTypes[] = {{0, W("Windows 2.x")}, {1, W("Windows 3.x+")}, {2, W("OS/2 v.2.x+")}};

// The second field is the length of the choice table beside it, 8 for kOpenTypes and 0 where there
// is none. It is written by hand and must follow any change to that table.
const FormatParameter kOpenDescription[] = {
    {IMG_FOURCC('I', 'T', 'Y', 'P'), 8, IMG_PDESC_NAMED, nullptr, kOpenTypes, W("Image Type")},
    {IMG_FOURCC('C', 'O', 'M', 'P'), 2, IMG_PDESC_NAMED, nullptr, kCompression, W("Compression")},
    {IMG_FOURCC('B', 'P', 'P', ' '), 6, IMG_PDESC_U32, nullptr, kBitDepths, W("Bits Per Pixel")},
    {IMG_FOURCC('D', 'P', 'I', 'X'), 0, IMG_PDESC_U32, nullptr, nullptr, W("X-DPI")},
    {IMG_FOURCC('D', 'P', 'I', 'Y'), 0, IMG_PDESC_U32, nullptr, nullptr, W("Y-DPI")},
    {IMG_FOURCC('T', 'Y', 'P', 'E'), 3, IMG_PDESC_NAMED, nullptr, kHeaderTypes, W("Type")},
};

// ---- save parameters: each image type brings its own sub-parameters
const FormatChoiceNamed kNoYes[] = {{0, W("No")}, {1, W("Yes")}};
// The fourth field points at the default choice inside the parameter's own table, so dithering
// starts at Yes and the other three at their first entry.
const FormatParameter kComp = {IMG_FOURCC('C', 'O', 'M', 'P'), 2, IMG_PDESC_NAMED, &kCompression[0], kCompression, W("Compression")};
const FormatParameter kDith = {IMG_FOURCC('D', 'I', 'T', 'H'), 2, IMG_PDESC_NAMED, &kNoYes[1], kNoYes, W("Dither")};
const FormatParameter kGray = {IMG_FOURCC('G', 'R', 'A', 'Y'), 2, IMG_PDESC_NAMED, &kNoYes[0], kNoYes, W("Grayscale")};
const FormatParameter kAlfa = {IMG_FOURCC('A', 'L', 'F', 'A'), 2, IMG_PDESC_NAMED, &kNoYes[0], kNoYes, W("Alpha")};
// The sub-parameter arrays copy these structs by value, so the single parameters must be defined
// above them.
const FormatParameter kSubDith[] = {kDith};
const FormatParameter kSubDithGray[] = {kDith, kGray};
const FormatParameter kSubCompDithGray[] = {kComp, kDith, kGray};
const FormatParameter kSubGray[] = {kGray};
const FormatParameter kSubAlfaGray[] = {kAlfa, kGray};
const FormatChoiceNamedSub kSaveTypes[] = {
    {1, 1, kSubDith, W("1 (Mono)")},
    {2, 2, kSubDithGray, W("1 (Indexed)")},
    {5, 3, kSubCompDithGray, W("4 (Indexed)")},
    {9, 3, kSubCompDithGray, W("8 (Indexed)")},
    {19, 1, kSubGray, W("15 (Hi-Color)")},
    {20, 1, kSubGray, W("16 (Hi-Color)")},
    {16, 1, kSubGray, W("24 (True-Color)")},
    {21, 2, kSubAlfaGray, W("32 (True-Color)")},
};
const int32_t kDpiRange[] = {50, 19200};
const int32_t kDpiDefault = 96;
// The default image type is chosen by position: a row inserted above the fifth in kSaveTypes would
// change it. For the resolutions the count is of ranges, not numbers, so 50 and 19200 make one.
const FormatParameter kSaveDescription[] = {
    {IMG_FOURCC('I', 'T', 'Y', 'P'), 8, IMG_PDESC_NAMED_SUB, &kSaveTypes[4], kSaveTypes, W("Image type")},
    {IMG_FOURCC('D', 'P', 'I', 'X'), 1, IMG_PDESC_I32_RANGES, &kDpiDefault, kDpiRange, W("X-DPI")},
    {IMG_FOURCC('D', 'P', 'I', 'Y'), 1, IMG_PDESC_I32_RANGES, &kDpiDefault, kDpiRange, W("Y-DPI")},
};

const IMG_WCHAR kEmpty[] = W("");

// Only 1 selects the open list; every other value gets the save list. The literals 6 and 3 are the
// lengths of the two arrays.
int32_t FillParameters(FormatParameterList* buffer, uint32_t size, uint32_t which) {
    if (which == 1) return Fill_FormatParameters(buffer, kOpenDescription, 6, size);
    return Fill_FormatParameters(buffer, kSaveDescription, 3, size);
}

IMG_RESULT NoWork(FormatModuleInfo*) { return 0; }

IMG_RESULT GetFormatInfo(uint32_t index, FormatDescriptor* d, FormatEntryPoints* e, VectorPageOps* v) {
    // The module reports one format, so 0 is the only valid index.
    if (index != 0) return IMG_E_BMP_UNSUPPORTED_VERSION;
    // Each record is optional, and a null one is skipped. All sizes are checked before anything is
    // written, so a short record leaves the others untouched. The vector operations are checked
    // for size but not filled.
    if ((d && d->size < sizeof *d) || (e && e->size < sizeof *e) || (v && v->size < sizeof *v))
        return IMG_E_BMP_STRUCT_TOO_SMALL;
    if (d) {
        d->id = kBmpId;
        d->name = W("BMP - Windows Bitmap");
        d->extensions = W("*.bmp;*.dib;*.rle");
        d->description = W("Windows Bitmap Files");
        d->mimeType = W("image/bmp");
        d->pixelMapCount = 6;
        d->pixelMap = kPixelMap;
        d->fallbackCount = 10;
        d->fallbackMap = kFallbackMap;
        d->defaultImageType = 21;
        d->FillParameters = FillParameters;
    }
    if (e) BmpFillEntryPoints(e);
    return 0;
}

}  // namespace

IMG_RESULT BmpGetModuleInfo(FormatModuleInfo* info) {
    // The caller must set size beforehand; a larger record is accepted, and only the fields known
    // here are written.
    if (!info || info->size < sizeof(FormatModuleInfo)) return IMG_E_BMP_INVALID_ARG;
    info->version = VLM_PLUGIN_VERSION;
    info->formatCount = 1;
    info->reserved1 = kEmpty;
    info->reserved2 = 0;
    info->Init = NoWork;
    info->Term = NoWork;
    info->GetFormatInfo = GetFormatInfo;
    return 0;
}
