// image.h: the multi-page image record behind an IMG_IMAGE.
#ifndef VLM_CORE_IMAGE_H
#define VLM_CORE_IMAGE_H

#include "core/page.h"

struct CoreImage {
    uint32_t magic;  // IMG_IMAGE_MAGIC
    CorePage** pages;
    uint64_t count;
    uint64_t capacity;
    DSIO* stream;             // file data kept for pages waiting to be decoded
    void* codecInstance;      // what the reading format's Open returned
    const FormatEntryPoints* entryPoints;
    IMG_RESULT lastStatus;  // of the last decode or save step; several exports answer it
    IMG_CALLBACK callback;
    int64_t callbackUser;
};
static_assert(offsetof(CoreImage, magic) == 0, "the magic opens the record");

inline CoreImage* AsImage(IMG_IMAGE image) { return reinterpret_cast<CoreImage*>(image); }

// A new empty image record, or null when memory is short.
CoreImage* NewImage();
// Inserts page at index (0..count), moving later pages up; the owner link is the caller's.
IMG_RESULT InsertImagePage(CoreImage* image, uint64_t index, CorePage* page);
// Destroys the pages still waiting to be decoded, closes the codec instance and the stream.
void CloseFileData(CoreImage* image);
// Position of page in the image's list, or -1.
int64_t FindImagePage(const CoreImage* image, const CorePage* page);
// Takes page out of the list, keeping the others' order, and clears its owner link.
void DetachPage(CoreImage* image, CorePage* page);
// Decodes the waiting page at position (the load pipeline, formats/load.cpp): the page, or null
// with the image's last status set. callback null: the page's own.
CorePage* DecodeImagePage(CoreImage* image, uint64_t position, DCallback* callback);

#endif
