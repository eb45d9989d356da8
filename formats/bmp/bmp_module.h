// bmp_module.h: the built-in BMP format module, registered first through the plug-in interface.
#ifndef VLM_FORMATS_BMP_MODULE_H
#define VLM_FORMATS_BMP_MODULE_H

#include "vlmplugin.h"

// The built-in counterpart of a plug-in's fmt_GetDllInfo.
[[nodiscard]] IMG_RESULT BmpGetModuleInfo(FormatModuleInfo* info);

#endif
