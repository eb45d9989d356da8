// metafile_parse.cpp: the header checks and record walks of WMF, placeable WMF and EMF data.
// The system's players trust the sizes a file declares, so a file is passed on only when each
// of its records lies inside it and its last record is the end record.
#include "formats/metafile/metafile_parse.h"

#include <cstring>

namespace {

constexpr uint32_t kApmKey = 0x9AC6CDD7u;
constexpr uint32_t kEmfSignature = 0x464D4520u;  // " EMF"
constexpr uint32_t kEmrHeader = 1, kEmrEof = 14;
constexpr uint32_t kEmfMinHeader = 88;           // the header up to its millimetre size
constexpr uint16_t kWmfSetWindowExt = 0x020C, kWmfEof = 0;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
int16_t I16(const uint8_t* p) { return int16_t(U16(p)); }
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t I32(const uint8_t* p) { return int32_t(U32(p)); }

// A page side from an extent computed without overflow: 0 when it gives no page or one too big.
uint32_t Side(int64_t extent) { return extent >= 1 && extent <= INT32_MAX ? uint32_t(extent) : 0; }

// Walks the old-style records of data[0, size): each at least its 6-byte head, inside the data,
// the last the end record. Notes the first window extent.
IMG_RESULT WalkWmf(const uint8_t* data, size_t size, MetafileInfo* info) {
    if (size < kWmfHeaderBytes || U16(data + 2) != 9) return IMG_E_XMF_UNKNOWN_DATA;
    const uint64_t declared = uint64_t(U32(data + 6)) * 2;
    if (declared < kWmfHeaderBytes || declared > size) return IMG_E_XMF_UNKNOWN_DATA;
    uint64_t at = kWmfHeaderBytes;
    uint32_t records = 1;
    bool extentSeen = false;
    while (at + 6 <= declared) {
        const uint64_t bytes = uint64_t(U32(data + at)) * 2;
        const uint16_t function = U16(data + at + 4);
        if (bytes < 6 || bytes > declared - at) return IMG_E_XMF_UNKNOWN_DATA;
        ++records;
        if (function == kWmfEof) {
            info->records = records;
            return 0;
        }
        if (function == kWmfSetWindowExt && bytes >= 10 && !extentSeen) {
            // Parameters are stored last first: height, then width.
            info->bottom = I16(data + at + 6);
            info->right = I16(data + at + 8);
            extentSeen = true;
        }
        at += bytes;
    }
    return IMG_E_XMF_UNKNOWN_DATA;  // no end record inside the data
}

IMG_RESULT ParseWmf(const uint8_t* data, size_t size, MetafileInfo* info) {
    if (DetectWmfBytes(data, size) == 4) return IMG_E_XMF_UNKNOWN_DATA;
    if (IMG_RESULT r = WalkWmf(data, size, info); r < 0) return r;
    // The old format has no bounds of its own: what the page measures is worked out when the
    // records are played; the window extent is the size the file asks for.
    auto magnitude = [](int32_t v) { return int64_t(v < 0 ? -int64_t(v) : v); };
    info->width = Side(magnitude(info->right));
    info->height = Side(magnitude(info->bottom));
    info->bodyOffset = 0;
    info->bodySize = uint32_t(uint64_t(U32(data + 6)) * 2);
    return 0;
}

IMG_RESULT ParseApm(const uint8_t* data, size_t size, MetafileInfo* info) {
    if (DetectApmBytes(data, size) != 1) return IMG_E_XMF_UNKNOWN_DATA;
    // The checksum (the XOR of the first ten words) is not checked: writers get it wrong often
    // and nothing in the file depends on it.
    info->left = I16(data + 6);
    info->top = I16(data + 8);
    info->right = I16(data + 10);
    info->bottom = I16(data + 12);
    const uint8_t* body = data + kApmHeaderBytes;
    const size_t bodySize = size - kApmHeaderBytes;
    MetafileInfo inner{};
    if (IMG_RESULT r = WalkWmf(body, bodySize, &inner); r < 0) return r;
    info->records = inner.records;
    info->width = Side(int64_t(info->right) - info->left);
    info->height = Side(int64_t(info->bottom) - info->top);
    if (!info->width || !info->height) return IMG_E_XMF_UNKNOWN_DATA;
    info->bodyOffset = kApmHeaderBytes;
    info->bodySize = uint32_t(uint64_t(U32(body + 6)) * 2);
    return 0;
}

IMG_RESULT ParseEmf(const uint8_t* data, size_t size, MetafileInfo* info) {
    if (DetectEmfBytes(data, size) != 1) return IMG_E_XMF_UNKNOWN_DATA;
    const uint32_t headerSize = U32(data + 4), total = U32(data + 48), declaredRecords = U32(data + 52);
    if (U32(data) != kEmrHeader || headerSize < kEmfMinHeader || headerSize % 4 || total > size ||
        headerSize > total)
        return IMG_E_XMF_UNKNOWN_DATA;
    info->left = I32(data + 8);
    info->top = I32(data + 12);
    info->right = I32(data + 16);
    info->bottom = I32(data + 20);
    info->width = Side(int64_t(info->right) - info->left + 1);
    info->height = Side(int64_t(info->bottom) - info->top + 1);
    if (!info->width || !info->height) return IMG_E_XMF_UNKNOWN_DATA;
    const uint32_t count = U32(data + 60), offset = U32(data + 64);
    if (count) {
        if (offset % 2 || offset < kEmfMinHeader || uint64_t(offset) + uint64_t(count) * 2 > headerSize)
            return IMG_E_XMF_UNKNOWN_DATA;
        info->descriptionOffset = offset;
        info->descriptionCount = count;
    }
    // The records: each a multiple of four bytes of at least its 8-byte head, inside the file,
    // as many as the header says, the last one the end record.
    uint64_t at = 0;
    uint32_t records = 0;
    while (at + 8 <= total) {
        const uint32_t type = U32(data + at), bytes = U32(data + at + 4);
        if (bytes < 8 || bytes % 4 || bytes > total - at) return IMG_E_XMF_UNKNOWN_DATA;
        if ((records == 0) != (type == kEmrHeader)) return IMG_E_XMF_UNKNOWN_DATA;
        ++records;
        at += bytes;
        if (type == kEmrEof) {
            if (at != total || records != declaredRecords) return IMG_E_XMF_UNKNOWN_DATA;
            info->records = records;
            info->bodyOffset = 0;
            info->bodySize = total;
            return 0;
        }
    }
    return IMG_E_XMF_UNKNOWN_DATA;
}

}  // namespace

uint32_t DetectApmBytes(const uint8_t* data, size_t size) {
    return size >= kApmHeaderBytes && U32(data) == kApmKey ? 1 : 4;
}

uint32_t DetectEmfBytes(const uint8_t* data, size_t size) {
    return size >= kEmfHeaderBytes && U32(data + 40) == kEmfSignature ? 1 : 4;
}

uint32_t DetectWmfBytes(const uint8_t* data, size_t size) {
    if (size < kWmfHeaderBytes || U16(data) != 1 || U16(data + 2) != 9) return 4;
    if (U16(data + 4) >= 0x700) return 4;
    return U16(data + 16) != 0 ? 3 : 1;
}

IMG_RESULT ParseMetafile(MetafileKind kind, const uint8_t* data, size_t size, MetafileInfo* info) {
    if (!data || !info) return IMG_E_XMF_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    info->kind = kind;
    switch (kind) {
        case MetafileKind::Wmf: return ParseWmf(data, size, info);
        case MetafileKind::Apm: return ParseApm(data, size, info);
        case MetafileKind::Emf: return ParseEmf(data, size, info);
    }
    return IMG_E_XMF_INVALID_ARG;
}
