// channel_tables.h: per-channel lookup tables applied to a page, the engine of every table-based
// tone adjustment and of the decode options' gamma.
#ifndef VLM_FILTERS_CHANNEL_TABLES_H
#define VLM_FILTERS_CHANNEL_TABLES_H

#include "vlmplugin.h"

// Tables for bytes 0, 1, 2 (blue, green, red) of every pixel inside rect (null: the whole page;
// otherwise clipped to it, nothing to do when empty), or of all 256 palette entries on indexed
// pages, which can only change as a whole: a rect other than null or exactly the page is
// IMG_E_INVALID_PAGE_FORMAT. Gray pages use table0 on their gray byte; alpha never changes. A
// null table is the identity. A stop request ends it with IMG_E_CANCELLED, the rows done so far
// staying changed.
[[nodiscard]] IMG_RESULT ApplyChannelTables(FormatRecord* rec, const RECT* rect, const uint8_t* table0,
                                            const uint8_t* table1, const uint8_t* table2, DCallback* progress);

// The whole page.
[[nodiscard]] inline IMG_RESULT ApplyChannelTables(FormatRecord* rec, const uint8_t* table0, const uint8_t* table1,
                                                   const uint8_t* table2, DCallback* progress) {
    return ApplyChannelTables(rec, nullptr, table0, table1, table2, progress);
}

// Whether rect names the whole of an indexed page (null does), the only area a palette change
// can cover; pixel pages take any rect.
[[nodiscard]] bool CoversWholePalettePage(const FormatRecord& rec, const RECT* rect);

// One row of count pixels of `bytes` bytes each (1, 2, 3 or 4: gray, gray+alpha, 24-bit, 32-bit),
// mapped in place: byte 0 through table0, and on colour pixels (3 or 4 bytes) bytes 1 and 2
// through table1 and table2. Tables must not be null.
void MapChannelRow(uint8_t* row, uint32_t count, uint32_t bytes, const uint8_t* table0, const uint8_t* table1,
                   const uint8_t* table2);

// Brightness 0, contrast 1 and this gamma on all three channels of the whole page.
[[nodiscard]] IMG_RESULT ApplyGamma(FormatRecord* rec, double gamma, DCallback* progress);

#endif
