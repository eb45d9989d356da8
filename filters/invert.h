// invert.h: inversion of a whole page's colour values.
#ifndef VLM_FILTERS_INVERT_H
#define VLM_FILTERS_INVERT_H

#include "vlmplugin.h"

// Indexed pages invert their palette, gray and 24-bit pages every byte, gray+alpha and 32-bit
// pages their colour bytes (alpha stays).
[[nodiscard]] IMG_RESULT InvertRecord(FormatRecord* rec, DCallback* progress);

#endif
