// colour_planes.h: a colour split into three 8-bit planes of one of five models (RGB, HLS,
// YCbCr, YIQ, XYZ), each plane evaluated in double precision in the order its formula is
// written, truncated and limited to 0..255.
#ifndef VLM_FILTERS_COLOUR_PLANES_H
#define VLM_FILTERS_COLOUR_PLANES_H

#include <cstdint>

enum : uint32_t { kPlanesRgb, kPlanesHls, kPlanesYcbcr, kPlanesYiq, kPlanesXyz, kLastPlaneModel = kPlanesXyz };

// The planes of the colour (b, g, r) in model 0..4.
void ColourPlanes(uint32_t model, uint8_t b, uint8_t g, uint8_t r, uint8_t out[3]);

// The fixed planes of gray level g: (g, g, g), (0, g, 0), (g, 128, 128), (g, 0, 0) and
// (0.950456 g, g, g).
void GrayPlanes(uint32_t model, uint8_t g, uint8_t out[3]);

// count pixels of stride 3 or 4 bytes (B, G, R first) into the three plane rows, by processor
// tier; every tier gives the bytes of ColourPlanes.
void SplitPlanesRow(uint32_t model, const uint8_t* src, uint32_t stride, uint32_t count, uint8_t* plane1,
                    uint8_t* plane2, uint8_t* plane3);
void SplitPlanesRowPortable(uint32_t model, const uint8_t* src, uint32_t stride, uint32_t count, uint8_t* plane1,
                            uint8_t* plane2, uint8_t* plane3);

#endif
