// status_text.cpp: the status-text exports, and the facility tables registered from the status
// list (runtime/status_list.h).
#include "core/status_text.h"

#include <array>
#include <cstddef>

#include "vlmcore.h"
#include "vlmrt.h"

namespace {

#define VLM_NO_TEXT nullptr

struct OwnText {
    uint32_t facility;
    uint32_t code;
    const char* text;  // null: the code has no text of its own
};

constexpr OwnText kOwnTexts[] = {
#define VLM_OWN_STATUS(name, severity, facility, code, text) {IMG_FACILITY_##facility, code, text},
#include "runtime/status_list.h"
};

struct Facility {
    uint32_t number;
    const char* name;  // null: not the library's to name
};

constexpr Facility kFacilities[] = {
#define VLM_FACILITY(name, number, text) {number, text},
#include "runtime/status_list.h"
};
constexpr size_t kFacilityCount = sizeof kFacilities / sizeof kFacilities[0];

// The registry looks up codes below 10000 in the generic table first: an own text there would
// never be shown.
constexpr bool OwnTextsAreReachable() {
    for (const OwnText& t : kOwnTexts)
        if (t.text && t.code < 10000) return false;
    return true;
}
static_assert(OwnTextsAreReachable(), "a facility's own texts need codes from 10000 on");

constexpr bool FacilitiesAreNamed() {
    for (const OwnText& t : kOwnTexts) {
        bool found = false;
        for (const Facility& f : kFacilities) found = found || (f.number == t.facility && f.name);
        if (t.text && !found) return false;
    }
    return true;
}
static_assert(FacilitiesAreNamed(), "own texts are registered with their facility's name");

constexpr size_t TextCount(uint32_t facility) {
    size_t n = 0;
    for (const OwnText& t : kOwnTexts) n += t.facility == facility && t.text;
    return n;
}

template <size_t F>
constexpr auto TableOf() {
    std::array<DS_ECodeDescription, TextCount(kFacilities[F].number)> table{};
    size_t n = 0;
    for (const OwnText& t : kOwnTexts)
        if (t.facility == kFacilities[F].number && t.text) table[n++] = DS_ECodeDescription{t.code, t.text};
    return table;
}

// One static table per facility: the registry keeps the caller's table, not a copy.
template <size_t F>
struct TableHolder {
    static constexpr auto table = TableOf<F>();
};

template <size_t... F>
void RegisterAll(std::index_sequence<F...>) {
    // Loading the library cannot fail over a text: a facility whose texts found no memory has
    // no name and only the generic texts, as a facility nobody registered.
    auto one = [](const Facility& f, const DS_ECodeDescription* table, size_t count) {
        if (f.name) (void)RegisterFacilityErrorInfo(f.number, count ? table : nullptr, uint32_t(count), f.name);
    };
    (one(kFacilities[F], TableHolder<F>::table.data(), TableHolder<F>::table.size()), ...);
}

}  // namespace

void RegisterStatusTexts() { RegisterAll(std::make_index_sequence<kFacilityCount>()); }

void UnregisterStatusTexts() {
    for (size_t i = kFacilityCount; i-- > 0;)
        if (kFacilities[i].name) (void)UnRegisterFacilityErrorInfo(kFacilities[i].number);  // unregistered: nothing to free
}

extern "C" IMG_API int32_t IMG_Err_FormatSeverity(IMG_RESULT status, char* buffer, uint32_t size) {
    return FormatError(status, ErrLookupSeverity, buffer, size);
}

extern "C" IMG_API int32_t IMG_Err_FormatFacility(IMG_RESULT status, char* buffer, uint32_t size) {
    return FormatError(status, ErrLookupFacility, buffer, size);
}

extern "C" IMG_API int32_t IMG_Err_FormatErrorCode(IMG_RESULT status, char* buffer, uint32_t size) {
    return FormatError(status, ErrLookupCode, buffer, size);
}
