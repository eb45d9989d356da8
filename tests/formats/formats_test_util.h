// formats_test_util.h: an image loaded from bytes, destroyed at the end of the scope.
#ifndef VLM_TESTS_FORMATS_TEST_UTIL_H
#define VLM_TESTS_FORMATS_TEST_UTIL_H

#include <vector>

#include "test_util.h"

// Loads bytes from memory (copied first, so that the source may go) into a fresh image.
struct Loaded : ImageHolder {
    std::vector<uint8_t> bytes;
    IMG_RESULT result;
    explicit Loaded(std::vector<uint8_t> data) : bytes(std::move(data)) {
        result = IMG_ImageLoadFromMemory(image, bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()));
    }
};

#endif
