// load.h: the load pipeline: a stream becomes an image's pages, decoded at once or on demand.
#ifndef VLM_FORMATS_LOAD_H
#define VLM_FORMATS_LOAD_H

#include "core/image.h"

// The common core of every load export: the image takes the stream. The format's index or a
// status.
[[nodiscard]] IMG_RESULT LoadFromStream(CoreImage* image, DSIO* stream, uint32_t flags);

// Decodes the waiting page at position through the image's file data: the page, or null with
// the image's last status set. callback null: the page's own.
CorePage* DecodeImagePage(CoreImage* image, uint64_t position, DCallback* callback);

// A stop request answered: it ends a load, and the pages not reached stay waiting.
inline bool IsCancellation(IMG_RESULT r) {
    return r < 0 && IMG_STATUS_CODE(r) == IMG_CODE_CANCELLED && IMG_STATUS_FACILITY(r) != IMG_FACILITY_WIN32;
}

// Applies a decode option list to a freshly decoded page, progress through callback (may be
// null). The first failure ends the list and is the result.
[[nodiscard]] IMG_RESULT ApplyDecodeOptions(CorePage* page, const DecodeOptionList* options, DCallback* callback);

#endif
