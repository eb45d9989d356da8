// pixel_rows.h: the row bodies of the plain moves between 24-bit, 32-bit and gray pixels (the
// converter's rows and placing's), vector paths chosen by processor tier with the same bytes.
#ifndef VLM_CORE_PIXEL_ROWS_H
#define VLM_CORE_PIXEL_ROWS_H

#include <cstdint>

// Each moves count pixels from s to d, rows that do not overlap, and writes no byte past the
// count's; the 24/32-bit bodies reorder B, G, R to R, G, B when swapRedBlue is set. Gray comes
// from colour by Luminance(). A 32-bit target from 24-bit or gray pixels is opaque (alpha 255).
void RowBgr24ToBgra32(const uint8_t* s, uint8_t* d, uint32_t count, bool swapRedBlue = false);
void RowBgra32ToBgr24(const uint8_t* s, uint8_t* d, uint32_t count, bool swapRedBlue = false);
void RowBgr24ToGray(const uint8_t* s, uint8_t* d, uint32_t count);
void RowBgra32ToGray(const uint8_t* s, uint8_t* d, uint32_t count);
void RowGrayToBgr24(const uint8_t* s, uint8_t* d, uint32_t count);
void RowGrayToBgra32(const uint8_t* s, uint8_t* d, uint32_t count);

#endif
