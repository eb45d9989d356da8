// growable.h: the growth rule every growable list of the library follows.
#ifndef VLM_CORE_GROWABLE_H
#define VLM_CORE_GROWABLE_H

#include <cstring>

#include "vlmrt.h"

// From 16 entries on a list grows by half; smaller lists, or a half that is still too small,
// grow to the needed count rounded up to a multiple of 4.
inline uint64_t GrownCapacity(uint64_t capacity, uint64_t needed) {
    if (capacity >= 16) {
        uint64_t half = capacity + capacity / 2;
        if (half >= needed) return half;
    }
    return (needed + 3) & ~uint64_t(3);
}

// Makes room for `needed` entries of `entrySize` bytes; false (list unchanged) when memory is
// short.
inline bool GrowArray(void** array, uint64_t count, uint64_t* capacity, uint64_t needed,
                      size_t entrySize) {
    if (needed <= *capacity) return true;
    uint64_t newCapacity = GrownCapacity(*capacity, needed);
    uint64_t bytes;
    if (!MKMulSize(newCapacity, entrySize, &bytes)) return false;
    void* grown = *array ? MKreallocI(*array, bytes, 0) : MKallocI(bytes, 255);
    if (!grown && *array) {
        // A fresh block can succeed where growing in place did not.
        grown = MKallocI(bytes, 255);
        if (!grown) return false;
        std::memcpy(grown, *array, count * entrySize);
        MKfree(*array);
    }
    if (!grown) return false;
    *array = grown;
    *capacity = newCapacity;
    return true;
}

#endif
