// errors.cpp: the error-text registry (facility names and code tables) and the texts of the
// generic codes and of wrapped Windows errors.
#include "vlmrt.h"

#include "platform/platform.h"

#include <mutex>
#include <stdio.h>
#include <string.h>

namespace {

constexpr uint32_t kFacilities = 0x200;           // 9 bits of facility
constexpr uint32_t kFirstFacilityCode = 10000;    // below: generic codes
constexpr uint32_t kReservedBits = 0x3C000000u;   // bits 29-26
constexpr uint32_t kLibraryBit = 0x02000000u;

// The table stays the caller's (a static constant); the name is copied because callers often
// build it on the stack.
struct Facility {
    const DS_ECodeDescription* table;
    uint32_t count;
    char* name;
};

// Constant-initialised, so that other modules may register from their static initialisers
// whatever order the loader runs them in.
std::mutex g_lock;
Facility g_facilities[kFacilities];

// The generic codes' texts come from the status list, beside their constants.
const DS_ECodeDescription kGenericTexts[] = {
#define VLM_GENERIC(name, code, text) {IMG_CODE_##name, text},
#include "status_list.h"
};

// The Windows errors our own calls come back with; others are shown by number.
const DS_ECodeDescription kWindowsTexts[] = {
    {1, "Invalid function"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "Access denied"},
    {6, "Invalid handle"},
    {8, "Not enough memory"},
    {14, "Not enough storage"},
    {15, "Drive not found"},
    {19, "Medium is write protected"},
    {21, "Device not ready"},
    {23, "Data error (cyclic redundancy check)"},
    {29, "Cannot write to the device"},
    {30, "Cannot read from the device"},
    {32, "Sharing violation"},
    {33, "Lock violation"},
    {38, "Reached the end of the file"},
    {39, "Disk full"},
    {50, "Request not supported"},
    {53, "Network path not found"},
    {80, "File exists"},
    {87, "Invalid parameter"},
    {111, "File name too long"},
    {112, "Disk full"},
    {122, "Data area too small"},
    {123, "Invalid file name"},
    {126, "Module not found"},
    {127, "Procedure not found"},
    {145, "Folder not empty"},
    {183, "File already exists"},
    {206, "File name or extension too long"},
    {267, "Invalid folder name"},
    {1400, "Invalid window handle"},
    {1450, "Insufficient system resources"},
    {1784, "Invalid user buffer"},
};

const char* Lookup(const DS_ECodeDescription* table, uint32_t count, uint32_t code) {
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].code == code) return table[i].text;
    return nullptr;
}

template <size_t N>
const char* Lookup(const DS_ECodeDescription (&table)[N], uint32_t code) {
    return Lookup(table, (uint32_t)N, code);
}

bool IsValidStatus(uint32_t status) {
    if (status & kReservedBits) return false;
    return status == 0 || (status & kLibraryBit);
}

// Copies text (null: no text) and answers the size it needs, terminator included.
int32_t Deliver(const char* text, char* buffer, uint32_t size) {
    size_t length = text ? strlen(text) : 0;
    if (buffer && size) ds_strcpynA(buffer, text ? text : "", size);
    return text ? (int32_t)(length + 1) : 0;
}

}  // namespace

IMG_RESULT RegisterFacilityErrorInfo(uint32_t facility, const DS_ECodeDescription* table,
                                     uint32_t count, const char* name) {
    if (facility >= kFacilities || (count && !table)) return IMG_E_INVALID_ARG;
    char* copy = nullptr;
    if (name) {
        size_t length = strlen(name);
        copy = (char*)MKallocI(length + 1, 255);
        if (!copy) return IMG_E_OUT_OF_MEMORY;
        memcpy(copy, name, length + 1);
    }
    char* replaced;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        Facility& entry = g_facilities[facility];
        replaced = entry.name;
        entry = Facility{count ? table : nullptr, count, copy};
    }
    MKfree(replaced);
    return 0;
}

IMG_RESULT UnRegisterFacilityErrorInfo(uint32_t facility) {
    if (facility >= kFacilities) return IMG_E_INVALID_ARG;
    Facility removed;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        removed = g_facilities[facility];
        g_facilities[facility] = Facility{};
    }
    if (!removed.name && !removed.table) return IMG_E_UNAVAILABLE;
    MKfree(removed.name);
    return 0;
}

int32_t FormatError(IMG_RESULT status, int32_t type, char* buffer, uint32_t size) {
    uint32_t value = (uint32_t)status;
    if (!IsValidStatus(value)) return IMG_E_INVALID_ARG;
    uint32_t facility = IMG_STATUS_FACILITY(value);
    uint32_t code = IMG_STATUS_CODE(value);

    switch (type) {
    case ErrLookupSeverity: {
        static const char* const kSeverities[] = {"Success", "Warning", "Error", "Failure"};
        return Deliver(kSeverities[IMG_STATUS_SEVERITY(value)], buffer, size);
    }
    case ErrLookupFacility: {
        if (value == 0) return Deliver(nullptr, buffer, size);
        // The registered name may be replaced or freed by another thread: copy it under the lock.
        std::lock_guard<std::mutex> hold(g_lock);
        const char* name = g_facilities[facility].name;
        if (!name && facility == IMG_FACILITY_WIN32) name = "Win32";
        return Deliver(name, buffer, size);
    }
    case ErrLookupCode: {
        if (value == 0) return Deliver(nullptr, buffer, size);
        std::lock_guard<std::mutex> hold(g_lock);
        const Facility& entry = g_facilities[facility];
        const char* text = nullptr;
        if (facility == IMG_FACILITY_WIN32) {
            // Here the code is a Windows error number, not one of ours.
            text = Lookup(entry.table, entry.count, code);
            if (!text) text = Lookup(kWindowsTexts, code);
            char numbered[32];
            if (!text) {
                snprintf(numbered, sizeof numbered, "Windows error %u", (unsigned)code);
                text = numbered;
            }
            return Deliver(text, buffer, size);
        }
        if (code < kFirstFacilityCode) text = Lookup(kGenericTexts, code);
        if (!text) text = Lookup(entry.table, entry.count, code);
        return Deliver(text, buffer, size);
    }
    default:
        return IMG_E_INVALID_ARG;
    }
}

IMG_RESULT WrapWin32Error(uint32_t error) {
    if ((int32_t)error < 0) return (IMG_RESULT)error;
    return IMG_WIN32_STATUS(error);
}

IMG_RESULT GetLastErrorStatus() { return WrapWin32Error(vlmplat::LastError()); }
