// metafile_parse.h: recognising and checking WMF, placeable WMF and EMF data, portable code that
// sees only bytes. Every file is untrusted: a metafile reaches the system's player only after
// its header and the chain of its record sizes were found sound here.
#ifndef VLM_FORMATS_METAFILE_METAFILE_PARSE_H
#define VLM_FORMATS_METAFILE_METAFILE_PARSE_H

#include <cstddef>
#include <cstdint>

#include "vlmcore.h"

enum class MetafileKind : uint32_t { Wmf = 0, Apm = 1, Emf = 2 };

// The bytes each kind's detection reads from the start of a stream.
constexpr uint32_t kApmHeaderBytes = 22;
constexpr uint32_t kEmfHeaderBytes = 108;
constexpr uint32_t kWmfHeaderBytes = 18;

// Detection answers on those first bytes (fewer than the kind reads: not this format):
// 1 surely, 3 possibly, 4 not this format.
uint32_t DetectApmBytes(const uint8_t* data, size_t size);
uint32_t DetectEmfBytes(const uint8_t* data, size_t size);
uint32_t DetectWmfBytes(const uint8_t* data, size_t size);

// What a checked file says about its page.
struct MetafileInfo {
    MetafileKind kind;
    // EMF: bounds (inclusive, device units); APM: the placeable bounding box (exclusive);
    // WMF: the first window extent the records set (0 when none).
    int32_t left, top, right, bottom;
    uint32_t width, height;  // the page size these give; 0 when the file does not say (WMF)
    // APM: offset of the old-style metafile after the placeable header.
    uint32_t bodyOffset, bodySize;
    // EMF: the description, in UTF-16 units, inside the data (count 0: none).
    uint32_t descriptionOffset, descriptionCount;
    uint32_t records;  // records walked, the header and end record included
};

// Checks the whole file of the given kind and fills info: IMG_E_XMF_UNKNOWN_DATA when the data
// is not a sound metafile of that kind (cut short, a record size that leaves its file, bounds
// that give no page or a page wider or higher than INT32_MAX).
[[nodiscard]] IMG_RESULT ParseMetafile(MetafileKind kind, const uint8_t* data, size_t size, MetafileInfo* info);

#endif  // VLM_FORMATS_METAFILE_METAFILE_PARSE_H
