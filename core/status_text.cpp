// status_text.cpp: the status-text exports, and the two-line text for the dialogs.
#include "core/status_text.h"

#include "vlmstatus.h"

extern "C" IMG_API int32_t IMG_Err_FormatSeverity(IMG_RESULT status, char* buffer, uint32_t size) {
    return FormatError(status, ErrLookupSeverity, buffer, size);
}

extern "C" IMG_API int32_t IMG_Err_FormatFacility(IMG_RESULT status, char* buffer, uint32_t size) {
    return FormatError(status, ErrLookupFacility, buffer, size);
}

extern "C" IMG_API int32_t IMG_Err_FormatErrorCode(IMG_RESULT status, char* buffer, uint32_t size) {
    return FormatError(status, ErrLookupCode, buffer, size);
}

void FormatStatusText(IMG_RESULT status, DString& first, DString& second) {
    char a[IMG_STATUS_TEXT_SIZE], b[IMG_STATUS_TEXT_SIZE];
    IMG_FormatStatusText(status, a, b);
    first.Copy(a);
    second.Copy(b);
}
