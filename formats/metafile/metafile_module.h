// metafile_module.h: the built-in module of the three metafile formats (WMF, placeable WMF,
// EMF), registered right after BMP.
#ifndef VLM_FORMATS_METAFILE_METAFILE_MODULE_H
#define VLM_FORMATS_METAFILE_METAFILE_MODULE_H

#include "vlmplugin.h"

IMG_RESULT MetafileGetModuleInfo(FormatModuleInfo* info);

#endif  // VLM_FORMATS_METAFILE_METAFILE_MODULE_H
