// bmp_reader.h: the reading side of the BMP format: detection, header and page description,
// and pixel decoding through BMPDecodeEx.
#ifndef VLM_FORMATS_BMP_READER_H
#define VLM_FORMATS_BMP_READER_H

#include "vlmplugin.h"

// Fills every slot the format has: reading here, writing from bmp_write.cpp.
void BmpFillEntryPoints(FormatEntryPoints* e);
// Whether handle is a codec instance that Open made.
bool BmpCheckedInstance(void* handle);

#endif
