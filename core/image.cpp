// image.cpp: the image record's page list and the image exports that keep it.
#include "core/image.h"

#include <cstring>

#include "core/api_frame.h"

// Keeps each image's pages in a dense, ordered array of pointers, paired with an owner link in
// each page that points back to its image. The exports resolve handles to records and check their
// arguments before they touch the list. Insertion sets the array entry first and the owner link
// last, while destruction follows the owner link back to remove the entry before the page is
// freed. Code that breaks the pairing leaves the list with dangling pointers.
int64_t FindImagePage(const CoreImage* image, const CorePage* page) {
    if (!image || !page) return -1;
    for (uint64_t i = 0; i < image->count; ++i)
        if (image->pages[i] == page) return int64_t(i);
    return -1;
}

void DestroyPage(CorePage* page) {
    if (!page) return;
    if (page->owner) DetachPage(page->owner, page);
    FreePage(page);
}

void DetachPage(CoreImage* image, CorePage* page) {
    int64_t at = FindImagePage(image, page);
    // A page that is not in this list keeps its owner link, and the count stays as it was.
    if (at < 0) return;
    // Closes the gap: with 5 pages and at = 1, the 3 pointers in slots 2 to 4 move down to 1 to 3.
    // For the last page the length is zero.
    std::memmove(&image->pages[at], &image->pages[at + 1],
                 (image->count - uint64_t(at) - 1) * sizeof(CorePage*));
    --image->count;
    page->owner = nullptr;
}

CoreImage* NewImage() {
    auto* image = static_cast<CoreImage*>(MKallocI(sizeof(CoreImage), 255));
    if (!image) return nullptr;
    std::memset(image, 0, sizeof *image);
    image->magic = IMG_IMAGE_MAGIC;
    // AsImage accepts only registered records, so one that cannot be registered is freed here
    // instead of being returned as an unusable handle.
    if (!LiveHandles().Insert(image, HandleKind::Image)) {
        MKfree(image);
        return nullptr;
    }
    return image;
}

IMG_RESULT InsertImagePage(CoreImage* image, uint64_t index, CorePage* page) {
    if (index > image->count) return IMG_E_INDEX_RANGE;
    void* array = image->pages;
    // Growing may move the array, so the new pointer is stored only on success; on failure the
    // page is not added and the count stays.
    if (!GrowArray(&array, image->count, &image->capacity, image->count + 1, sizeof(CorePage*)))
        return IMG_E_OUT_OF_MEMORY;
    image->pages = static_cast<CorePage**>(array);
    std::memmove(&image->pages[index + 1], &image->pages[index], (image->count - index) * sizeof(CorePage*));
    image->pages[index] = page;
    ++image->count;
    return 0;
}

IMG_RESULT CheckInsertion(const CoreImage* image, int32_t index, IMG_PAGE handle, CorePage** page, uint64_t* at) {
    if (!image || !handle) return IMG_E_INVALID_ARG;
    *at = index < 0 ? image->count : uint64_t(index);
    // An index equal to the count passes and appends: with 3 pages, -1 and 3 both give position 3,
    // while 4 is refused.
    if (*at > image->count) return IMG_E_INDEX_RANGE;
    *page = CheckPage(handle);
    return *page ? 0 : IMG_E_INVALID_ARG;
}

void CloseFileData(CoreImage* image) {
    // Runs backwards because DestroyPage shifts later entries down. If page 1 of 3 goes, page 2,
    // already visited, lands in slot 1 and the walk continues at 0.
    for (uint64_t i = image->count; i-- > 0;) {
        CorePage* page = image->pages[i];
        if (IsWaiting(page)) DestroyPage(page);  // takes it out of the list
    }
    // The codec instance is closed while its stream still exists. Clearing the fields afterwards
    // makes a second call harmless, such as destroying an image whose file data was already
    // closed.
    if (image->entryPoints && image->codecInstance) image->entryPoints->Close(image->codecInstance);
    delete image->stream;
    image->stream = nullptr;
    image->codecInstance = nullptr;
    image->entryPoints = nullptr;
}

extern "C" IMG_API IMG_RESULT IMG_ImageCreateEmpty(IMG_IMAGE* out) {
    if (!out) return IMG_E_INVALID_ARG;
    CoreImage* image = NewImage();
    *out = reinterpret_cast<IMG_IMAGE>(image);
    return image ? 0 : IMG_E_OUT_OF_MEMORY;
}

extern "C" IMG_API IMG_RESULT IMG_ImageDestroy(IMG_IMAGE handle) {
    if (!handle) return 0;
    CoreImage* image = AsImage(handle);
    if (!image) return IMG_E_INVALID_ARG;
    // Unregistering comes first, so the handle stops resolving before anything behind it is torn
    // down.
    LiveHandles().Erase(image, HandleKind::Image);
    CloseFileData(image);
    for (uint64_t i = 0; i < image->count; ++i) {
        image->pages[i]->owner = nullptr;  // so that destroying it leaves the list alone
        DestroyPage(image->pages[i]);
    }
    MKfree(image->pages);
    image->magic = 0;
    MKfree(image);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_ImageGetPagesCount(IMG_IMAGE handle, uint32_t* count) {
    CoreImage* image = AsImage(handle);
    if (!image) return IMG_E_INVALID_ARG;
    if (count) *count = uint32_t(image->count);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_ImageGetPage(IMG_IMAGE handle, int32_t index, IMG_PAGE* page) {
    CoreImage* image = AsImage(handle);
    if (!image || !page) return IMG_E_INVALID_ARG;
    if (!HasPageAt(image, index)) return IMG_E_INDEX_RANGE;
    *page = AsHandle(image->pages[index]);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_ImageInsertPage(IMG_IMAGE handle, int32_t index, IMG_PAGE pageHandle) {
    CoreImage* image = AsImage(handle);
    CorePage* page;
    uint64_t at;
    if (IMG_RESULT r = CheckInsertion(image, index, pageHandle, &page, &at); r < 0) return r;
    // Any owner blocks the insertion, even this same image, so a page is never listed twice.
    if (page->owner) return IMG_E_PAGE_IN_OTHER_IMAGE;
    if (IMG_RESULT r = InsertImagePage(image, at, page); r < 0) return r;
    // Set only once the page is in the list; after a failed insertion the page still has no owner.
    page->owner = image;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_ImageDeletePage(IMG_IMAGE handle, int32_t index) {
    CoreImage* image = AsImage(handle);
    if (!image) return IMG_E_INVALID_ARG;
    if (!HasPageAt(image, index)) return IMG_E_INDEX_RANGE;
    // The page leaves the list through its owner link, so the indexes of later pages drop by one.
    DestroyPage(image->pages[index]);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_ImageSwapPages(IMG_IMAGE handle, int32_t index1, int32_t index2) {
    CoreImage* image = AsImage(handle);
    if (!image) return IMG_E_INVALID_ARG;
    if (!HasPageAt(image, index1) || !HasPageAt(image, index2)) return IMG_E_INDEX_RANGE;
    CorePage* t = image->pages[index1];
    image->pages[index1] = image->pages[index2];
    image->pages[index2] = t;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_ImageFindPageIndex(IMG_IMAGE handle, IMG_PAGE pageHandle, int32_t* index) {
    CoreImage* image = AsImage(handle);
    CorePage* page = CheckPage(pageHandle);
    if (!image || !page || !index) return IMG_E_INVALID_ARG;
    // Success has three answers: -2 for a page in no image, -1 for one in another image, otherwise
    // its position.
    if (!page->owner) {
        *index = -2;
        return 0;
    }
    *index = -1;
    if (page->owner != image) return 0;
    int64_t at = FindImagePage(image, page);
    // The owner link names this image but the list lacks the page, so the mismatch is reported as
    // an error.
    if (at < 0) return IMG_E_UNAVAILABLE;
    *index = int32_t(at);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_ImageCloseFileData(IMG_IMAGE handle) {
    CoreImage* image = AsImage(handle);
    if (!image) return IMG_E_INVALID_ARG;
    // The page count can drop here, since pages still waiting to be decoded are destroyed with the
    // file data.
    CloseFileData(image);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_ImageSetCallback(IMG_IMAGE handle, IMG_CALLBACK callback, int64_t user) {
    CoreImage* image = AsImage(handle);
    if (!image) return IMG_E_INVALID_ARG;
    image->callback = callback;
    image->callbackUser = user;
    return 0;
}

// Answered from the set of live handles alone: a record the library made is readable and
// writable and opens with its magic for as long as it lives.
extern "C" IMG_API IMG_RESULT IMG_IsValidImageHandle(IMG_IMAGE handle) {
    return IsLiveImage(handle) ? 0 : IMG_E_INVALID_ARG;
}
