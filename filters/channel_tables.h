// channel_tables.h: per-channel lookup tables applied to a page, the engine of the tone
// corrections.
#ifndef VLM_FILTERS_CHANNEL_TABLES_H
#define VLM_FILTERS_CHANNEL_TABLES_H

#include "vlmplugin.h"

// Tables for bytes 0, 1, 2 (blue, green, red) of every pixel, or of every palette entry on
// indexed pages; gray pages use table0 on their gray byte. A stop request ends it with
// IMG_E_CANCELLED, the rows done so far staying changed.
[[nodiscard]] IMG_RESULT ApplyChannelTables(FormatRecord* rec, const uint8_t* table0, const uint8_t* table1,
                                            const uint8_t* table2, DCallback* progress);

// Brightness 0, contrast 1 and this gamma on all three channels of the whole page.
[[nodiscard]] IMG_RESULT ApplyGamma(FormatRecord* rec, double gamma, DCallback* progress);

#endif
