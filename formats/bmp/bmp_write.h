// bmp_write.h: the writing side of the BMP format: PrepareSave and SavePages.
#ifndef VLM_FORMATS_BMP_WRITE_H
#define VLM_FORMATS_BMP_WRITE_H

#include "vlmplugin.h"

// Fills the writing slots (PrepareSave, SavePages).
void BmpFillWriteEntryPoints(FormatEntryPoints* e);

#endif
