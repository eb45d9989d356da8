// status_text.h: the two-line text of a status, for the library's own dialogs.
#ifndef VLM_CORE_STATUS_TEXT_H
#define VLM_CORE_STATUS_TEXT_H

#include "vlmrt.h"

// first: "<Severity> [0x%08x]"; second: "<facility> : <code text>" (empty for success).
void FormatStatusText(IMG_RESULT status, DString& first, DString& second);

#endif
