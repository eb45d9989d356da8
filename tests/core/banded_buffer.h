// banded_buffer.h: a frame buffer for the tests of the pixel loops: memory pixels, a band
// height of the test's choosing, a record of every lock and one unlock that can fail.
#ifndef VLM_TESTS_CORE_BANDED_BUFFER_H
#define VLM_TESTS_CORE_BANDED_BUFFER_H

#include <utility>
#include <vector>

#include "test_util.h"

// Memory pixels with a chosen band height, a record of every lock, and one unlock that fails
// (after storing, as a swap file whose write-back went wrong would). A band height of 0
// answers as a buffer that cannot say.
class BandedBuffer : public DMemFrameBuffer {
public:
    BandedBuffer(uint32_t w, uint32_t h, uint32_t bpp, uint32_t maxRows, int failUnlock = -1)
        : m_maxRows(maxRows), m_failUnlock(failUnlock) {
        EXPECT_EQ(InitStore(w, h, bpp, 4), 0);
    }
    uint32_t GetMaxRows(uint32_t) override { return m_maxRows; }
    IMG_RESULT LockRect(const RECT* rect, uint32_t flags, DBitsData* bits) override {
        locks.push_back({rect->top, rect->bottom});
        return DMemFrameBuffer::LockRect(rect, flags, bits);
    }
    IMG_RESULT UnlockRect(DBitsData* bits) override {
        IMG_RESULT r = DMemFrameBuffer::UnlockRect(bits);
        return m_unlocks++ == m_failUnlock ? IMG_E_FRAME_ACCESS : r;
    }
    uint8_t At(uint32_t x, uint32_t y) { return m_store[int64_t(y) * m_storePitch + x]; }
    void Set(uint32_t x, uint32_t y, uint8_t v) { m_store[int64_t(y) * m_storePitch + x] = v; }

    std::vector<std::pair<int32_t, int32_t>> locks;  // top, bottom

private:
    uint32_t m_maxRows;
    int m_failUnlock;
    int m_unlocks = 0;
};

#endif
