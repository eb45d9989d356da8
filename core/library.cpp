// library.cpp: the core's share of the library's life: the texts of its status facilities,
// which the library object registers first and unregisters last, and the allocator exports.
#include "core/library.h"

#include "vlmcore.h"

namespace {

const DS_ECodeDescription kCoreCodes[] = {
    {10000, "Error accessing frame"},
    {10001, "Invalid color"},
    {10002, "Invalid page format"},
    {10003, "Page not decoded"},
    {10004, "Bad file data"},
    {10005, "GDI error"},
    {10006, "Page DC already in use"},
    {10007, "Image isn't empty"},
    {10008, "Image is too large"},
    {10009, "Image is too small"},
    {10010, "Page already included into another image"},
    {10011, "Pages have different formats"},
    {10012, "Parameter not set"},
    {10013, "Page format convertion needed"},
};
static_assert(sizeof(kCoreCodes) / sizeof(kCoreCodes[0]) == 14, "core code table");

}  // namespace

void RegisterStatusFacilities() {
    RegisterFacilityErrorInfo(IMG_FACILITY_CORE, kCoreCodes, 14, "VlmCore");
    RegisterFacilityErrorInfo(IMG_FACILITY_BMP, nullptr, 0, "FormatBmp");
    RegisterFacilityErrorInfo(IMG_FACILITY_XMF, nullptr, 0, "FormatxMF");
}

void UnregisterStatusFacilities() {
    UnRegisterFacilityErrorInfo(IMG_FACILITY_XMF);
    UnRegisterFacilityErrorInfo(IMG_FACILITY_BMP);
    UnRegisterFacilityErrorInfo(IMG_FACILITY_CORE);
}

extern "C" IMG_API void* VLM_Alloc(uint32_t size) { return MKallocI(size, 255); }
extern "C" IMG_API void VLM_Free(void* block) { MKfree(block); }
