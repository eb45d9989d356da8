// test_frame.cpp: status texts, handle checks, format queries, the allocator and callbacks.
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"
#include "vlmstatus.h"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <sys/mman.h>
#endif

// Checks the exported interface from the caller's side, comparing returned statuses, texts and
// output values with fixed expectations. The status tests turn numbers into text, and the handle
// tests pass null, foreign, unmapped and read-only addresses where a page or image is expected.
// The query tests pass the address of a format number in place of a page and watch how that number
// is rewritten. The callback test hands the address of a local log through the page's 64-bit user
// value; the callback appends to it, and the test reads the log once the pixels have moved to
// disk.
extern "C" int vlm_c_header_status_is_error(IMG_RESULT status);

// A null buffer of size 0 only asks for the length, which counts the terminator: 8 for "VlmCore"
// and 10 for "FormatBmp".
TEST(StatusText, ExportsGiveLengthsAndTexts) {
    EXPECT_EQ(IMG_Err_FormatFacility(IMG_E_INVALID_PAGE_FORMAT, nullptr, 0), int32_t(sizeof "VlmCore"));
    EXPECT_EQ(IMG_Err_FormatFacility(IMG_E_BMP_INDEX_RANGE, nullptr, 0), int32_t(sizeof "FormatBmp"));
    char text[64];
    EXPECT_GT(IMG_Err_FormatErrorCode(IMG_W_IMAGE_TOO_SMALL, text, sizeof text), 0);
    EXPECT_STREQ(text, "Image is too small");
    EXPECT_GT(IMG_Err_FormatErrorCode(IMG_E_XMF_OUT_OF_MEMORY, text, sizeof text), 0);
    EXPECT_GT(std::strlen(text), 0u);  // a generic code under a format's facility
    EXPECT_GT(IMG_Err_FormatFacility(IMG_E_XMF_INVALID_ARG, text, sizeof text), 0);
    EXPECT_STREQ(text, "FormatxMF");
    // 0x9C030001 has bits 26 to 28 set besides error bit 31. The call must answer with a negative
    // status, not a length.
    EXPECT_LT(IMG_Err_FormatFacility(IMG_RESULT(0x9C030001u), nullptr, 0), 0);  // reserved bits set
}

TEST(StatusText, TwoLines) {
    // A null second text means that only the first line is compared for that status.
    struct Case {
        uint32_t status;
        const char* first;
        const char* second;
    } cases[] = {
        {0x82032712u, "Error [0x82032712]", "VlmCore : Invalid page format"},
        {0x00000000u, "Success [0x00000000]", ""},
        {0x42032719u, "Warning [0x42032719]", "VlmCore : Image is too small"},
        {0xC20303E8u, "Falure [0xc20303e8]", nullptr},
        {0x82050001u, "Error [0x82050001]", nullptr},  // facility nobody registered
        {0x9C030001u, "Error [0x9c030001]", "Invalid error code"},
    };
    // The top two bits choose the first line's word: 00 for 0x00000000, 01 for 0x42032719, 10 for
    // 0x82032712 and 11 for 0xC20303E8. The status is then printed as eight lower-case hex digits.
    for (const Case& c : cases) {
        char first[IMG_STATUS_TEXT_SIZE], second[IMG_STATUS_TEXT_SIZE];
        IMG_FormatStatusText(IMG_RESULT(c.status), first, second);
        EXPECT_STREQ(first, c.first);
        if (c.second) {
            EXPECT_STREQ(second, c.second) << std::hex << c.status;
        }
    }
    char first[IMG_STATUS_TEXT_SIZE], second[IMG_STATUS_TEXT_SIZE];
    IMG_FormatStatusText(IMG_RESULT(0x82050001u), first, second);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The words after the prefix are left open.
    EXPECT_EQ(std::string(second).rfind("Unknown facility : ", 0), 0u) << second;
    EXPECT_TRUE(vlm_c_header_status_is_error(IMG_E_INVALID_ARG));
}

TEST(Handles, ValidityProbesNeverFault) {
    PageHolder page(4, 4, IMG_PIXFMT_BGR24, 0);
    EXPECT_EQ(IMG_IsValidPageHandle(page), 0);
    EXPECT_EQ(IMG_IsValidPageHandle(nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_IsValidImageHandle(nullptr), IMG_E_INVALID_ARG);

    // This memory can be read and written, so the refusal can't come from a failed access.
    std::vector<uint8_t> notAPage(4096, 0x11);
    EXPECT_EQ(IMG_IsValidPageHandle(reinterpret_cast<IMG_PAGE>(notAPage.data())), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_IsValidImageHandle(reinterpret_cast<IMG_IMAGE>(notAPage.data())), IMG_E_INVALID_ARG);

    // Memory that is gone, and memory that is readable but not writable, even with the magic.
#ifdef _WIN32
    void* gone = VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(gone, nullptr);
    VirtualFree(gone, 0, MEM_RELEASE);
    void* ro = VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    // The bytes must go in while the memory is still writable, before the protection changes
    // below.
    std::memcpy(ro, "EGAP", 4);
    // VirtualProtect fails without a place for the former protection, so it is received here
    // although it isn't used.
    DWORD old;
    VirtualProtect(ro, 65536, PAGE_READONLY, &old);
#else
    void* gone = mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which isn't null.
    ASSERT_NE(gone, MAP_FAILED);
    munmap(gone, 65536);
    void* ro = mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::memcpy(ro, "EGAP", 4);
    mprotect(ro, 65536, PROT_READ);
#endif
    EXPECT_EQ(IMG_IsValidPageHandle(reinterpret_cast<IMG_PAGE>(gone)), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_IsValidImageHandle(reinterpret_cast<IMG_IMAGE>(gone)), IMG_E_INVALID_ARG);
    // The right first four bytes are not enough to make a page handle valid.
    EXPECT_EQ(IMG_IsValidPageHandle(reinterpret_cast<IMG_PAGE>(ro)), IMG_E_INVALID_ARG);
#ifdef _WIN32
    // MEM_RELEASE requires a size of 0 and gives back the whole reservation.
    VirtualFree(ro, 0, MEM_RELEASE);
#else
    munmap(ro, 65536);
#endif
}

TEST(Handles, EveryExportRefusesANullOrForeignPage) {
    uint32_t u = 0;
    double d = 0;
    RGBQUAD pal[2] = {};
    DBitsData bits{};
    IMG_WCHAR wbuf[4];
    char buf[4];
    // The first word is far above 65535, so the calls that also accept the address of a format
    // number, IMG_PageGetPixel and IMG_PageLockBlock, refuse it as well.
    uint32_t foreign[64] = {0x12345678u};
    for (IMG_PAGE p : {IMG_PAGE(nullptr), reinterpret_cast<IMG_PAGE>(foreign)}) {
        EXPECT_EQ(IMG_PageGetSize(p, &u, &u), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetFormat(p, &u), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetIntFlags(p, &u), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageDecode(p), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageSetCallback(p, nullptr, 0), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetCallback(p, nullptr, nullptr), IMG_E_INVALID_ARG);
        // The name getters return an unsigned length, so a failure arrives as the status cast to
        // uint32_t.
        EXPECT_EQ(IMG_PageGetNameW(p, wbuf, 4), uint32_t(IMG_E_INVALID_ARG));
        EXPECT_EQ(IMG_PageGetNameA(p, buf, 4), uint32_t(IMG_E_INVALID_ARG));
        EXPECT_EQ(IMG_PageSetNameA(p, "x"), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetBgColor(p, &u), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageSetTransparentColor(p, 0), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetDPI(p, &u, &u), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetPalette(p, pal, &u), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageSetPalette(p, pal, 2), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetPaletteItem(p, &u, 0), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetPixel(p, 0, 0, &u), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageSetPixel(p, 0, 0, 0, 0), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageLockBlock(p, nullptr, 1, &bits), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageUnlockBlock(p, &bits), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageSwapToDisk(p, 0), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageUnSwapToMemory(p), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageIsInMemory(p, &u), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageSetSwapParamsW(p, nullptr, 0, 0, 0), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetFormatLongParameter(p, IMG_PARAM_FMT, &u), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetFormatDoubleParameter(p, IMG_PARAM_FMT, &d), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetFormatStringParameterW(p, IMG_PARAM_FMT, wbuf, 4), uint32_t(IMG_E_INVALID_ARG));
        EXPECT_EQ(IMG_PageClearFormatParams(p), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageGetFormatParamsCount(p, &u), IMG_E_INVALID_ARG);
    }
    // Destroying null succeeds, unlike the calls in the loop, so the two destroy cases are checked
    // separately.
    EXPECT_EQ(IMG_PageDestroy(nullptr), 0);
    EXPECT_EQ(IMG_PageDestroy(reinterpret_cast<IMG_PAGE>(foreign)), IMG_E_INVALID_ARG);
}

// Here the handle is the address of a word holding a format number. An accepted format returns 0
// and keeps the word; 0, 7, 0x8000 and 65535 return the conversion warning and become 6. 70000 is
// an error and stays as it was.
TEST(FormatQuery, SimpleRules) {
    struct Case {
        uint32_t in;
        IMG_RESULT expected;
        uint32_t after;
    } cases[] = {
        {3, 0, 3}, {6, 0, 6}, {1, 0, 1}, {0, IMG_W_CONVERSION_NEEDED, 6}, {7, IMG_W_CONVERSION_NEEDED, 6},
        {0x8000, IMG_W_CONVERSION_NEEDED, 6}, {65535, IMG_W_CONVERSION_NEEDED, 6}, {70000, IMG_E_INVALID_ARG, 70000},
    };
    for (const Case& c : cases) {
        uint32_t q = c.in, colour = 0;
        EXPECT_EQ(IMG_PageGetPixel(reinterpret_cast<IMG_PAGE>(&q), 0, 0, &colour), c.expected) << c.in;
        EXPECT_EQ(q, c.after) << c.in;
        // The first call may have overwritten the word. Without this reset an input of 0 would
        // reach the second call as 6 and be accepted.
        q = c.in;
        DBitsData bits{};
        EXPECT_EQ(IMG_PageLockBlock(reinterpret_cast<IMG_PAGE>(&q), nullptr, 1, &bits), c.expected) << c.in;
        EXPECT_EQ(q, c.after);
    }
    // Setting an index accepts 0 to 4 and asks for the 8-bit indexed format otherwise.
    uint32_t q = 5;
    EXPECT_EQ(IMG_PageSetPixelIndex(reinterpret_cast<IMG_PAGE>(&q), 0, 0, 1), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(q, 2u);
    // Format 0 is accepted for setting an index, while reading a pixel asks for a conversion from
    // it.
    q = 0;
    EXPECT_EQ(IMG_PageSetPixelIndex(reinterpret_cast<IMG_PAGE>(&q), 0, 0, 1), 0);
    // Null is never taken as a query; here q only serves as the colour output.
    EXPECT_EQ(IMG_PageGetPixel(nullptr, 0, 0, &q), IMG_E_INVALID_ARG);
}

// Each block is freed through the other family's function, so both families must share one heap.
TEST(Allocator, BlocksCrossTheInterface) {
    void* a = VLM_Alloc(100);
    ASSERT_NE(a, nullptr);
    std::memset(a, 1, 100);
    MKfree(a);
    void* b = MKallocI(10, 255);
    VLM_Free(b);
    VLM_Free(nullptr);
    // With 0 the very next allocation fails. The setting is switched off with -1 before the test
    // ends so that it can't reach later allocations.
    MKDebugFailAfter(0);
    EXPECT_EQ(VLM_Alloc(16), nullptr);
    MKDebugFailAfter(-1);
}

namespace {
struct Events {
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    int stopAt = -1;  // answer 0 to the progress event with this index
};
// The user value carries the address of an Events object, which must be alive during each call.
// The answer is 1, except for the progress event chosen by stopAt.
int32_t Record(uint32_t event, uint32_t value, int64_t user) {
    auto* e = reinterpret_cast<Events*>(user);
    e->seen.emplace_back(event, value);
    if (event == IMG_EVENT_PROGRESS && e->stopAt >= 0) {
        int progressEvents = 0;
        for (auto& s : e->seen) progressEvents += s.first == IMG_EVENT_PROGRESS;
        // The current event is already in the log, so the count less one is its zero-based index:
        // with stopAt 0, the first progress event gives 1 - 1 = 0 and is answered with 0.
        if (progressEvents - 1 == e->stopAt) return 0;
    }
    return 1;
}
}  // namespace

TEST(Callbacks, PageCallbackIsStoredAndReported) {
    PageHolder page(1024, 256, IMG_PIXFMT_BGRA32, 0xFF102030);  // 1 MiB
    Events events;
    ASSERT_EQ(IMG_PageSetCallback(page, Record, reinterpret_cast<int64_t>(&events)), 0);
    IMG_CALLBACK cb = nullptr;
    int64_t user = 0;
    ASSERT_EQ(IMG_PageGetCallback(page, &cb, &user), 0);
    EXPECT_EQ(cb, &Record);
    EXPECT_EQ(user, reinterpret_cast<int64_t>(&events));
    // Both outputs are optional.
    EXPECT_EQ(IMG_PageGetCallback(page, nullptr, nullptr), 0);

    // Moving the pixels to disk reports through the page's callback: start, rising steps, end.
    ASSERT_EQ(IMG_PageSwapToDisk(page, 0), 0);
    // This has to stop the test on failure, because front() and back() below are undefined on an
    // empty log.
    ASSERT_GE(events.seen.size(), 3u);
    EXPECT_EQ(events.seen.front().first, IMG_EVENT_START);
    EXPECT_EQ(events.seen.back().first, IMG_EVENT_FINISH);
    // The start event's value is the total that the progress values may reach but not exceed.
    uint32_t last = 0, total = events.seen.front().second;
    for (auto& [event, value] : events.seen)
        if (event == IMG_EVENT_PROGRESS) {
            EXPECT_GE(value, last);
            EXPECT_LE(value, total);
            last = value;
        }
    // Rising steps alone aren't enough; the last one must arrive at the total.
    EXPECT_EQ(last, total);
}
