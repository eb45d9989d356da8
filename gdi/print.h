// print.h: printing a page: its rectangle set on a printer's (or any) device context in one
// stretch, through a DIB where the device stretches DIBs and a device bitmap where it only
// stretches blits.
#ifndef VLM_GDI_PRINT_H
#define VLM_GDI_PRINT_H

#include <windows.h>

#include "core/page.h"

// What IMG_PagePrint does once the page is checked, with the device's raster capabilities
// (GetDeviceCaps RASTERCAPS) given rather than asked, so that every path can be taken on any
// device. 1: the device can stretch neither blits nor DIBs, nothing printed.
[[nodiscard]] IMG_RESULT PrintPage(CorePage* page, HDC dc, const RECT& destination, const RECT& source,
                                   uint32_t flags, int rasterCaps);

#endif
