// version_exports.cpp: the library's version, given by the build from the project's one
// version number (VLM_VERSION_MAJOR, _MINOR, _PATCH).
#include "vlmcore.h"

#define VLM_STRINGIZE2(x) #x
#define VLM_STRINGIZE(x) VLM_STRINGIZE2(x)

static_assert(VLM_VERSION_MINOR < 256 && VLM_VERSION_PATCH < 256, "minor and patch take a byte each");

extern "C" IMG_API uint32_t IMG_GetLibraryVersion(void) {
    return (uint32_t(VLM_VERSION_MAJOR) << 16) | (uint32_t(VLM_VERSION_MINOR) << 8) | uint32_t(VLM_VERSION_PATCH);
}

extern "C" IMG_API const char* IMG_GetLibraryVersionText(void) {
    return VLM_STRINGIZE(VLM_VERSION_MAJOR) "." VLM_STRINGIZE(VLM_VERSION_MINOR) "." VLM_STRINGIZE(VLM_VERSION_PATCH);
}
