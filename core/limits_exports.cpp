// limits_exports.cpp: the exports of the resource limits, which the run-time library keeps so
// that format modules check against the same values as the load pipeline.
#include <cstddef>

#include "vlmcore.h"
#include "vlmrt.h"

static_assert(sizeof(IMG_RESOURCE_LIMITS) == 24 && offsetof(IMG_RESOURCE_LIMITS, maxExpansion) == 4 &&
                  offsetof(IMG_RESOURCE_LIMITS, maxPagePixels) == 8 &&
                  offsetof(IMG_RESOURCE_LIMITS, maxFrameBufferBytes) == 16,
              "resource limits record layout");

extern "C" IMG_API IMG_RESULT IMG_GetResourceLimits(IMG_RESOURCE_LIMITS* limits) {
    return VlmGetResourceLimits(limits);
}

extern "C" IMG_API IMG_RESULT IMG_SetResourceLimits(const IMG_RESOURCE_LIMITS* limits) {
    return VlmSetResourceLimits(limits);
}
