// save.h: the save pipeline: the pages of an image written into a stream in one registered
// format, and the editing of pages inside an existing file.
#ifndef VLM_FORMATS_SAVE_H
#define VLM_FORMATS_SAVE_H

#include "core/image.h"

// Checks the pages, lets the target format choose their stored layout and holds the outcome in
// the image. id 0xFFFFFFFF: the first page's 'FMT '; any other id means inserting. 1 when
// ready, 0 with the reason in the image's last status (nothing is then held).
uint32_t PrepareImageSave(CoreImage* image, uint32_t id);
// Renders, converts and hands the pages to the format; always releases the preparation.
IMG_RESULT WriteImage(CoreImage* image, DSIO* stream, bool inserting, uint32_t position);
void ReleaseSavePreparation(CoreImage* image);

#endif
