// metafile_platform.h: what the metafile module asks of the platform: turning checked file data
// into a vector page and the operations on such pages. Windows plays metafiles through GDI
// (metafile_gdi.cpp); elsewhere a page is described from its file and cannot be rendered
// (metafile_portable.cpp).
#ifndef VLM_FORMATS_METAFILE_METAFILE_PLATFORM_H
#define VLM_FORMATS_METAFILE_METAFILE_PLATFORM_H

#include "formats/metafile/metafile_parse.h"
#include "vlmplugin.h"

// Gives rec the page of the checked file data: its size (from info where the file says it) and,
// on Windows, the system's enhanced metafile in vectorData[2].
[[nodiscard]] IMG_RESULT MakeMetafilePage(const MetafileInfo& info, const uint8_t* data, size_t size,
                                          FormatRecord* rec);

// Lets go of what MakeMetafilePage gave rec.
void DropMetafilePage(FormatRecord* rec);

// The vector operations of metafile pages, whole (the module copies as much as a caller's record
// declares).
const VectorPageOps& MetafileVectorOps();

#endif  // VLM_FORMATS_METAFILE_METAFILE_PLATFORM_H
