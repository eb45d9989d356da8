// dc.h: what the device-context bridge and the lent DIB sections of 32-bit pages share: the
// mark a lent section leaves in the page's context field.
#ifndef VLM_GDI_DC_H
#define VLM_GDI_DC_H

#include <cstdint>

// No context, but in use: a page whose pixels are lent out as a DIB section (ordinal 196).
inline void* const kLentSectionMark = reinterpret_cast<void*>(uintptr_t(1));

#endif
