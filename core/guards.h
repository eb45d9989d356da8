// guards.h: the small guards that release locks, progress and buffers on every path.
#ifndef VLM_CORE_GUARDS_H
#define VLM_CORE_GUARDS_H

#include "vlmrt.h"

// One locked row of a frame buffer.
class RowLock {
public:
    RowLock(DFrameBuffer* fb, uint32_t row, uint32_t flags) : m_fb(fb) {
        m_row = fb->LockRow(row, flags, &m_bits, &m_status);
        if (!m_row && m_status >= 0) m_status = IMG_E_FRAME_ACCESS;
    }
    ~RowLock() { (void)Unlock(); }  // a caller that needs the status unlocks first
    RowLock(const RowLock&) = delete;
    RowLock& operator=(const RowLock&) = delete;
    uint8_t* get() const { return m_row; }
    IMG_RESULT status() const { return m_status; }
    [[nodiscard]] IMG_RESULT Unlock() {
        if (!m_row) return 0;
        m_row = nullptr;
        return m_fb->UnlockRow(&m_bits);
    }

private:
    DFrameBuffer* m_fb;
    DBitsData m_bits{};
    IMG_RESULT m_status = 0;
    uint8_t* m_row = nullptr;
};

// A locked rectangle of a frame buffer.
class RectLock {
public:
    RectLock(DFrameBuffer* fb, const RECT& rect, uint32_t flags) : m_fb(fb) {
        m_status = fb->LockRect(&rect, flags, &m_bits);
        m_locked = m_status >= 0;
    }
    ~RectLock() { (void)Unlock(); }  // a caller that needs the status unlocks first
    RectLock(const RectLock&) = delete;
    RectLock& operator=(const RectLock&) = delete;
    IMG_RESULT status() const { return m_status; }
    uint8_t* bits() const { return m_bits.bits; }
    int32_t pitch() const { return m_bits.pitch; }
    [[nodiscard]] IMG_RESULT Unlock() {
        if (!m_locked) return 0;
        m_locked = false;
        return m_fb->UnlockRect(&m_bits);
    }

private:
    DFrameBuffer* m_fb;
    DBitsData m_bits{};
    IMG_RESULT m_status = 0;
    bool m_locked = false;
};

// A started progress: Start now, Finish on every way out.
class ProgressScope {
public:
    ProgressScope(DCallback* cb, uint32_t steps, uint32_t width) : m_cb(cb) {
        if (m_cb) m_cb->Start(steps, width, steps);
    }
    ~ProgressScope() {
        if (m_cb) m_cb->Finish();
    }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
    // False when the caller asked to stop.
    bool Tick(uint32_t n = 1) { return !m_cb || m_cb->Tick(n) != 0; }

private:
    DCallback* m_cb;
};

// A temporary buffer from the run-time allocator.
class TempBuffer {
public:
    explicit TempBuffer(size_t size) : m_block(static_cast<uint8_t*>(MKallocI(size ? size : 1, 255))) {}
    ~TempBuffer() { MKfree(m_block); }
    TempBuffer(const TempBuffer&) = delete;
    TempBuffer& operator=(const TempBuffer&) = delete;
    uint8_t* get() const { return m_block; }
    explicit operator bool() const { return m_block != nullptr; }

private:
    uint8_t* m_block;
};

// Owns an object until it is handed on: Free releases it on every other way out.
template <class T, void (*Free)(T*)>
class Owned {
public:
    explicit Owned(T* object = nullptr) : m_object(object) {}
    ~Owned() {
        if (m_object) Free(m_object);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    T** out() { return &m_object; }  // for a maker that answers through a pointer
    T* release() {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

private:
    T* m_object;
};

inline void DeleteFrameBuffer(DFrameBuffer* fb) { delete fb; }

// Owns a frame buffer until it is handed to a page.
using FrameBufferGuard = Owned<DFrameBuffer, DeleteFrameBuffer>;

#endif
