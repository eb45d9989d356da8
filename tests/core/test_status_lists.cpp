// test_status_lists.cpp: the public status and ordinal constants against their lists, and the
// text every listed status is shown with.
#include <cstring>
#include <string>

#include "test_util.h"
#include "vlmstatus.h"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

extern "C" int vlm_c_header_status_kind(IMG_RESULT status);

namespace {

#define VLM_NO_TEXT nullptr

// The header's constants are the list's compositions (a header edited by hand fails here too).
#define VLM_FACILITY(name, number, text) static_assert(IMG_FACILITY_##name == number##u, #name);
#define VLM_GENERIC(name, code, text) static_assert(IMG_CODE_##name == code##u, #name);
#define VLM_STATUS(name, severity, facility, code)                                                     \
    static_assert(IMG_##name == IMG_MAKE_STATUS(IMG_SEVERITY_##severity, IMG_FACILITY_##facility, IMG_CODE_##code), \
                  #name);
#define VLM_OWN_STATUS(name, severity, facility, code, text)                                           \
    static_assert(IMG_##name == IMG_MAKE_STATUS(IMG_SEVERITY_##severity, IMG_FACILITY_##facility, code), #name);
#include "runtime/status_list.h"

struct Listed {
    const char* name;
    IMG_RESULT status;
    const char* facility;  // the facility's registered name
    const char* text;      // what the code reads as; null: no text
};

struct Named {
    uint32_t number;
    const char* name;
};

constexpr Named kFacilities[] = {
#define VLM_FACILITY(name, number, text) {number, text},
#include "runtime/status_list.h"
};

constexpr Named kGeneric[] = {
#define VLM_GENERIC(name, code, text) {code, text},
#include "runtime/status_list.h"
};

constexpr const char* FacilityName(uint32_t number) {
    for (const Named& f : kFacilities)
        if (f.number == number) return f.name;
    return nullptr;
}

constexpr const char* GenericText(uint32_t code) {
    for (const Named& g : kGeneric)
        if (g.number == code) return g.name;
    return nullptr;
}

const Listed kStatuses[] = {
#define VLM_STATUS(name, severity, facility, code) \
    {#name, IMG_##name, FacilityName(IMG_FACILITY_##facility), GenericText(IMG_CODE_##code)},
#define VLM_OWN_STATUS(name, severity, facility, code, text) \
    {#name, IMG_##name, FacilityName(IMG_FACILITY_##facility), text},
#include "runtime/status_list.h"
};

std::string SecondLine(IMG_RESULT status) {
    char first[IMG_STATUS_TEXT_SIZE], second[IMG_STATUS_TEXT_SIZE];
    IMG_FormatStatusText(status, first, second);
    return second;
}

}  // namespace

// Every listed failure and warning reads as "<facility> : <its text>" once the library is loaded:
// a facility left unregistered or a text missing from its table shows here.
TEST(StatusList, EveryListedStatusShowsItsText) {
    for (const Listed& s : kStatuses) {
        SCOPED_TRACE(s.name);
        ASSERT_NE(s.facility, nullptr) << "listed under a facility the library does not name";
        if (IMG_STATUS_SEVERITY(s.status) == IMG_SEVERITY_SUCCESS) {
            EXPECT_EQ(SecondLine(s.status), "");
            continue;
        }
        EXPECT_EQ(SecondLine(s.status), std::string(s.facility) + " : " + (s.text ? s.text : "Unknown error"));
        if (s.text) {
            EXPECT_EQ(IMG_Err_FormatErrorCode(s.status, nullptr, 0), int32_t(std::strlen(s.text) + 1));
        }
    }
}

// C hosts switch on the constants (tests/core/c_header.c is compiled as C).
TEST(StatusList, ConstantsServeAsCaseLabelsInC) {
    EXPECT_EQ(vlm_c_header_status_kind(IMG_E_OUT_OF_MEMORY), 2);
    EXPECT_EQ(vlm_c_header_status_kind(IMG_E_BMP_OUT_OF_MEMORY), 2);
    EXPECT_EQ(vlm_c_header_status_kind(IMG_W_PAGES_NOT_SAVED), 1);
    EXPECT_EQ(vlm_c_header_status_kind(IMG_S_CONVERT_1PASS), 0);
    EXPECT_EQ(vlm_c_header_status_kind(IMG_E_XMF_OUT_OF_MEMORY), -1);
}

// The texts as hosts have always been shown them, one of each kind, written out.
TEST(StatusList, TextsAsTheyHaveAlwaysRead) {
    struct Case {
        IMG_RESULT status;
        const char* first;
        const char* second;
    } cases[] = {
        {IMG_E_OUT_OF_MEMORY, "Falure [0xc20303e8]", "VlmCore : Out of memory"},
        {IMG_E_CANCELLED, "Error [0x820301f4]", "VlmCore : Cancelled"},
        {IMG_E_IMAGE_NOT_EMPTY, "Error [0x82032717]", "VlmCore : Image isn't empty"},
        {IMG_E_PAGE_IN_OTHER_IMAGE, "Error [0x8203271a]", "VlmCore : Page already included into another image"},
        {IMG_W_CONVERSION_NEEDED, "Warning [0x4203271d]", "VlmCore : Page format convertion needed"},
        {IMG_W_PAGES_NOT_SAVED, "Warning [0x4203fffe]", "VlmCore : Unknown error"},
        {IMG_S_CONVERT_2PASS, "Success [0x02030001]", ""},
        {IMG_E_BMP_STRUCT_TOO_SMALL, "Error [0x826402bc]", "FormatBmp : Structure too small"},
        {IMG_E_BMP_OUT_OF_MEMORY, "Error [0x826403e8]", "FormatBmp : Out of memory"},
        {IMG_E_XMF_UNKNOWN_DATA, "Error [0x82670002]", "FormatxMF : Unknown data format"},
        {IMG_WIN32_STATUS(2), "Error [0x83f40002]", "Win32 : File not found"},
        {IMG_MAKE_STATUS(IMG_SEVERITY_ERROR, IMG_FACILITY_CORE, 10099), "Error [0x82032773]", "VlmCore : Unknown error"},
    };
    for (const Case& c : cases) {
        char first[IMG_STATUS_TEXT_SIZE], second[IMG_STATUS_TEXT_SIZE];
        IMG_FormatStatusText(c.status, first, second);
        EXPECT_STREQ(first, c.first);
        EXPECT_STREQ(second, c.second) << c.first;
    }
}

// Each entry the list marks exported is there: by number alone on Windows, by name elsewhere
// (where a reserved one is not there yet).
TEST(OrdinalList, ExportedEntriesAreThere) {
    struct Entry {
        const char* name;
        uint32_t ordinal;
        bool exported;
    } entries[] = {
#define VLM_EXPORTED true
#define VLM_RESERVED false
#ifdef _WIN32
#define VLM_WINDOWS_ONLY true
#else
#define VLM_WINDOWS_ONLY false
#endif
#define VLM_ORDINAL(name, ordinal, state) {"IMG_" #name, IMG_ORD_##name, state},
#include "core/ordinal_list.h"
#undef VLM_ORDINAL
#undef VLM_RESERVED
#undef VLM_WINDOWS_ONLY
#undef VLM_EXPORTED
    };
#ifdef _WIN32
    HMODULE core = GetModuleHandleW(L"vlmcore.dll");
    ASSERT_NE(core, nullptr);
#endif
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
#ifdef _WIN32
        EXPECT_EQ(GetProcAddress(core, e.name), nullptr);
        // A reserved number may answer: the linker numbers the named exports from 1 up.
        if (e.exported) {
            EXPECT_NE(GetProcAddress(core, MAKEINTRESOURCEA(e.ordinal)), nullptr);
        }
#else
        EXPECT_EQ(dlsym(RTLD_DEFAULT, e.name) != nullptr, e.exported);
#endif
    }
}
