/* vlmstatus.h: the two-line text of a status, as the library's tool and dialogs show it:
 * "Error [0x82032712]" and "VlmCore : Invalid page format". Built on the IMG_Err_ exports. */
#ifndef VLMSTATUS_H
#define VLMSTATUS_H

#include <stdio.h>
#include <string.h>

#include "vlmcore.h"

#define IMG_STATUS_TEXT_SIZE 256u

/* first and second must hold IMG_STATUS_TEXT_SIZE characters; second stays empty for success. */
static inline void IMG_FormatStatusText(IMG_RESULT status, char* first, char* second) {
    static const char* const severity[4] = {"Success ", "Warning ", "Error ", "Falure "};
    /* Each part gets less than half, so that both fit in the second line with " : " between. */
    char facility[IMG_STATUS_TEXT_SIZE / 2 - 2] = "Unknown facility";
    char code[IMG_STATUS_TEXT_SIZE / 2 - 2] = "Unknown error";
    int32_t length;
    snprintf(first, IMG_STATUS_TEXT_SIZE, "%s[0x%.8x]", severity[(uint32_t)status >> 30],
             (unsigned)(uint32_t)status);
    second[0] = 0;
    if (((uint32_t)status >> 30) == 0) return;
    length = IMG_Err_FormatFacility(status, NULL, 0);
    if (length < 0) {
        snprintf(second, IMG_STATUS_TEXT_SIZE, "%s", "Invalid error code");
        return;
    }
    if (length > 0) IMG_Err_FormatFacility(status, facility, sizeof facility);
    if (IMG_Err_FormatErrorCode(status, NULL, 0) > 0) IMG_Err_FormatErrorCode(status, code, sizeof code);
    snprintf(second, IMG_STATUS_TEXT_SIZE, "%.120s : %.120s", facility, code);  /* both fit */
}

#endif
