// load.h: the load pipeline: a stream becomes an image's pages, decoded at once or on demand.
#ifndef VLM_FORMATS_LOAD_H
#define VLM_FORMATS_LOAD_H

#include "core/image.h"

// The common core of every load export: the image takes the stream. The format's index or a
// status.
IMG_RESULT LoadFromStream(CoreImage* image, DSIO* stream, uint32_t flags);

// Applies a decode option list to a freshly decoded page, progress through callback (may be
// null). The first failure ends the list and is the result.
IMG_RESULT ApplyDecodeOptions(CorePage* page, const DecodeOptionList* options, DCallback* callback);

#endif
