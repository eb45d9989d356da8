// colour_planes_rows.cpp: the split's row body by processor tier.
#include "core/cpu_dispatch.h"
#include "filters/colour_planes.h"

void SplitPlanesRow(uint32_t model, const uint8_t* src, uint32_t stride, uint32_t count, uint8_t* plane1,
                    uint8_t* plane2, uint8_t* plane3) {
    SplitPlanesRowPortable(model, src, stride, count, plane1, plane2, plane3);
}
