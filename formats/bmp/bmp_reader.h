// bmp_reader.h: the reading side of the BMP format: detection, header and page description,
// and pixel decoding through BMPDecodeEx.
#ifndef VLM_FORMATS_BMP_READER_H
#define VLM_FORMATS_BMP_READER_H

#include "vlmplugin.h"

// Fills the reading slots (Detect, Open, Close, ReadHeader, GetPageInfo, DecodePage).
void BmpFillEntryPoints(FormatEntryPoints* e);

#endif
