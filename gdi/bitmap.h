// bitmap.h: a page's pixels handed out as GDI bitmaps (DIB sections and device-dependent
// bitmaps) and pages made from bitmaps; the device-context bridge and the clipboard build on it.
#ifndef VLM_GDI_BITMAP_H
#define VLM_GDI_BITMAP_H

#include <windows.h>

#include "core/api_frame.h"

// What the exports that hand out a page's pixels accept: raster formats as they are; a format
// query about anything else is told to bring 24-bit colour.
inline constexpr AcceptFormats kAcceptBridged{1, 6, IMG_PIXFMT_BGR24};

// The checks after the handle: the page decoded, no context out, raster pixels present.
[[nodiscard]] IMG_RESULT CheckBridgedPage(const CorePage* page);

// A DIB section of area (within the page) holding its pixels in the page's layout (gray+alpha
// as 8-bit gray), made on dc (null: the screen), in the file mapping section at offset when one
// is named. The caller owns *out.
[[nodiscard]] IMG_RESULT MakeDibSection(CorePage* page, HDC dc, HANDLE section, uint32_t offset, const RECT& area,
                                        HBITMAP* out);

// Copies area of the page into a DIB of the page's DIB layout (DibFormatOf), area's size,
// bottom-up at bits.
[[nodiscard]] IMG_RESULT CopyPageIntoDib(CorePage* page, const RECT& area, void* bits);

// Copies a DIB of the page's DIB layout, area's size, bottom-up at bits, back into area of the
// page; gray+alpha pages take the gray bytes and keep their alpha.
[[nodiscard]] IMG_RESULT CopyDibIntoPage(CorePage* page, const RECT& area, void* bits);

// A device-dependent bitmap compatible with dc (null: the screen) showing area of the page at
// 1:1, pixels that carry alpha mixed onto the page's background colour. The caller owns *out.
[[nodiscard]] IMG_RESULT MakeCompatibleBitmap(CorePage* page, HDC dc, const RECT& area, HBITMAP* out);

// A new page holding bitmap's pixels, read through palette (null: the default palette).
[[nodiscard]] IMG_RESULT PageFromBitmap(HBITMAP bitmap, HPALETTE palette, CorePage** out);

// Owns a GDI object until it is handed out.
class GdiObjectGuard {
public:
    explicit GdiObjectGuard(HGDIOBJ object = nullptr) : m_object(object) {}
    ~GdiObjectGuard() {
        if (m_object) DeleteObject(m_object);
    }
    GdiObjectGuard(const GdiObjectGuard&) = delete;
    GdiObjectGuard& operator=(const GdiObjectGuard&) = delete;
    HGDIOBJ get() const { return m_object; }
    HGDIOBJ release() {
        HGDIOBJ o = m_object;
        m_object = nullptr;
        return o;
    }

private:
    HGDIOBJ m_object;
};

// Owns a memory device context until it is handed out.
class MemoryDcGuard {
public:
    explicit MemoryDcGuard(HDC dc = nullptr) : m_dc(dc) {}
    ~MemoryDcGuard() {
        if (m_dc) DeleteDC(m_dc);
    }
    MemoryDcGuard(const MemoryDcGuard&) = delete;
    MemoryDcGuard& operator=(const MemoryDcGuard&) = delete;
    HDC get() const { return m_dc; }
    HDC release() {
        HDC d = m_dc;
        m_dc = nullptr;
        return d;
    }

private:
    HDC m_dc;
};

// The context a call was given, or the screen's for as long as the call needs it.
class ReferenceDc {
public:
    explicit ReferenceDc(HDC given) : m_screen(given ? nullptr : GetDC(nullptr)), m_dc(given ? given : m_screen) {}
    ~ReferenceDc() {
        if (m_screen) ReleaseDC(nullptr, m_screen);
    }
    ReferenceDc(const ReferenceDc&) = delete;
    ReferenceDc& operator=(const ReferenceDc&) = delete;
    HDC get() const { return m_dc; }

private:
    HDC m_screen;
    HDC m_dc;
};

#endif
