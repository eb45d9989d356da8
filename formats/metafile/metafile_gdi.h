// metafile_gdi.h: what the metafile exports ask of the GDI side of metafile pages (Windows).
#ifndef VLM_FORMATS_METAFILE_METAFILE_GDI_H
#define VLM_FORMATS_METAFILE_METAFILE_GDI_H

#include "formats/metafile/metafile_platform.h"

#ifdef _WIN32
// A vector page of one of the metafile formats, holding its enhanced metafile.
bool IsMetafilePage(const FormatRecord& rec);
#endif

#endif  // VLM_FORMATS_METAFILE_METAFILE_GDI_H
