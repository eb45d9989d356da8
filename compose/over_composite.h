// over_composite.h: the row converter of a 32-bit source over a 32-bit destination with alpha.
#ifndef VLM_COMPOSE_OVER_COMPOSITE_H
#define VLM_COMPOSE_OVER_COMPOSITE_H

#include "vlmrt.h"

// Per pixel, with source alpha A and destination alpha D: outA = L(255, D, A); colours stay when
// outA is 0, else each becomes ((A*s + 63)*255 + ((255 - A)*d + 63)*D) / (outA*255), at most 255;
// the destination alpha becomes outA.
void OverComposite(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t bit, const RGBQUAD* palette);

#endif
