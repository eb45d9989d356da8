// image.h: the multi-page image record behind an IMG_IMAGE, and the end of a page's life, which
// takes it out of its image first.
#ifndef VLM_CORE_IMAGE_H
#define VLM_CORE_IMAGE_H

#include "core/guards.h"
#include "core/handle_registry.h"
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

// The record behind a live image handle; null for null, and for anything the library did not
// make or has destroyed (checked without reading through the handle).
inline CoreImage* AsImage(IMG_IMAGE image) {
    return IsLiveImage(image) ? reinterpret_cast<CoreImage*>(image) : nullptr;
}

// A new empty image record, registered as a live handle, or null when memory is short.
CoreImage* NewImage();
// Inserts page at index (0..count), moving later pages up; the owner link is the caller's.
[[nodiscard]] IMG_RESULT InsertImagePage(CoreImage* image, uint64_t index, CorePage* page);
// The checks both insertions of a page make, in their order: handles, then the position (a
// negative index appends: *at is where the page goes), then the page's magic.
[[nodiscard]] IMG_RESULT CheckInsertion(const CoreImage* image, int32_t index, IMG_PAGE handle, CorePage** page, uint64_t* at);
// Destroys the pages still waiting to be decoded, closes the codec instance and the stream.
void CloseFileData(CoreImage* image);
// Position of page in the image's list, or -1.
int64_t FindImagePage(const CoreImage* image, const CorePage* page);
// Takes page out of the list, keeping the others' order, and clears its owner link.
void DetachPage(CoreImage* image, CorePage* page);
// Takes the page out of its image, if any, clears it and frees the record.
void DestroyPage(CorePage* page);

// Owns a page until it is handed out.
using PageGuard = Owned<CorePage, DestroyPage>;

// True when index names one of the image's pages.
inline bool HasPageAt(const CoreImage* image, int32_t index) {
    return index >= 0 && uint64_t(index) < image->count;
}

#endif
