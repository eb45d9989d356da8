// formats_test_util.h: an image loaded from bytes, destroyed at the end of the scope.
#ifndef VLM_TESTS_FORMATS_TEST_UTIL_H
#define VLM_TESTS_FORMATS_TEST_UTIL_H

#include <vector>

#include "test_util.h"

struct ImageHolder {
    IMG_IMAGE image = nullptr;
    ImageHolder() { EXPECT_EQ(IMG_ImageCreateEmpty(&image), 0); }
    ~ImageHolder() { IMG_ImageDestroy(image); }
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;
    operator IMG_IMAGE() const { return image; }
    uint32_t Count() const {
        uint32_t n = 0;
        EXPECT_EQ(IMG_ImageGetPagesCount(image, &n), 0);
        return n;
    }
    IMG_PAGE Page(int32_t i) const {
        IMG_PAGE p = nullptr;
        EXPECT_EQ(IMG_ImageGetPage(image, i, &p), 0);
        return p;
    }
};

// Loads bytes from memory (copied first, so that the source may go) into a fresh image.
struct Loaded : ImageHolder {
    std::vector<uint8_t> bytes;
    IMG_RESULT result;
    explicit Loaded(std::vector<uint8_t> data) : bytes(std::move(data)) {
        result = IMG_ImageLoadFromMemory(image, bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()));
    }
};

#endif
