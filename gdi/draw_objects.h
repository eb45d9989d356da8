// draw_objects.h: guards for the GDI objects a drawing makes: a memory device context with
// what it had selected put back, and a bitmap or DIB section, deleted on every way out.
#ifndef VLM_GDI_DRAW_OBJECTS_H
#define VLM_GDI_DRAW_OBJECTS_H

#include <windows.h>

// A bitmap (device-dependent or a DIB section), deleted with the guard.
class BitmapGuard {
public:
    explicit BitmapGuard(HBITMAP bitmap = nullptr) : m_bitmap(bitmap) {}
    ~BitmapGuard() {
        if (m_bitmap) DeleteObject(m_bitmap);
    }
    BitmapGuard(const BitmapGuard&) = delete;
    BitmapGuard& operator=(const BitmapGuard&) = delete;
    HBITMAP get() const { return m_bitmap; }

private:
    HBITMAP m_bitmap;
};

// A memory device context compatible with another, with one bitmap selected into it while the
// guard lives; the bitmap it held first is selected back before the context is deleted, so the
// caller's bitmap can be deleted after it.
class MemoryDc {
public:
    explicit MemoryDc(HDC reference) : m_dc(CreateCompatibleDC(reference)) {}
    ~MemoryDc() {
        if (m_old) SelectObject(m_dc, m_old);
        if (m_dc) DeleteDC(m_dc);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC get() const { return m_dc; }
    // False when there is no context or the bitmap cannot be selected.
    [[nodiscard]] bool Select(HBITMAP bitmap) {
        if (!m_dc) return false;
        HGDIOBJ old = SelectObject(m_dc, bitmap);
        if (!old || old == HGDI_ERROR) return false;
        if (!m_old) m_old = old;
        return true;
    }

private:
    HDC m_dc;
    HGDIOBJ m_old = nullptr;
};

#endif
