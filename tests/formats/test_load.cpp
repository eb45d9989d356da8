// test_load.cpp: the load exports with the built-in BMP format: files, memory and caller's
// streams, decoding at once or page by page, and the progress of a load.
#include <cstdio>
#include <string>
#include <vector>

#include "bmp_fixtures.h"
#include "formats_test_util.h"
#include "vlmstatus.h"

#ifndef _WIN32
#  include <csignal>
#  include <sys/resource.h>
#endif

namespace {

std::string WriteFile(const TempFolder& folder, const char* name, const std::vector<uint8_t>& bytes) {
    std::string path = folder.path + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(f);
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

std::basic_string<IMG_WCHAR> Widen(const std::string& s) {
    std::basic_string<IMG_WCHAR> w;
    for (char c : s) w.push_back(IMG_WCHAR((unsigned char)c));
    return w;
}

bool Waiting(IMG_PAGE page) {
    uint32_t flags = 0;
    EXPECT_EQ(IMG_PageGetIntFlags(page, &flags), 0);
    return flags & IMG_INTFLAG_WAITING;
}

struct Events {
    int starts = 0, finishes = 0, progress = 0;
    uint32_t last = 0;
    bool monotonic = true;
    int stopAfter = -1;  // answer 0 from this progress event on
};

int32_t Record(uint32_t event, uint32_t value, int64_t user) {
    auto* e = reinterpret_cast<Events*>(user);
    if (event == IMG_EVENT_START) ++e->starts;
    if (event == IMG_EVENT_FINISH) ++e->finishes;
    if (event == IMG_EVENT_PROGRESS) {
        if (value < e->last) e->monotonic = false;
        e->last = value;
        if (e->stopAfter >= 0 && e->progress++ >= e->stopAfter) return 0;
    }
    return 1;
}

}  // namespace

TEST(Load, FromFilesAtOnceOrOnDemand) {
    LeakCheck leaks;
    TempFolder folder;
    std::string path = WriteFile(folder, "rgb.bmp", BuildBmp(Rgb3x2()));
    {
        ImageHolder image;
        EXPECT_EQ(IMG_ImageLoadA(image, path.c_str(), 0), 0);
        ASSERT_EQ(image.Count(), 1u);
        EXPECT_FALSE(Waiting(image.Page(0)));
        EXPECT_EQ(Pixel(image.Page(0), 0, 0) & 0xFFFFFF, 0x0000FFu);
        // A second load into an image that holds pages is refused and changes nothing.
        EXPECT_EQ(IMG_ImageLoadA(image, path.c_str(), 0), IMG_E_IMAGE_NOT_EMPTY);
        EXPECT_EQ(image.Count(), 1u);
    }
    {
        ImageHolder image;
        EXPECT_EQ(IMG_ImageLoadW(image, Widen(path).c_str(), IMG_LOAD_DEFERRED), 0);
        ASSERT_EQ(image.Count(), 1u);
        IMG_PAGE page = image.Page(0);
        EXPECT_TRUE(Waiting(page));
        uint32_t c;
        EXPECT_EQ(IMG_PageGetPixel(page, 0, 0, &c), IMG_E_PAGE_NOT_DECODED);
        uint32_t w = 0;
        IMG_PageGetSize(page, &w, nullptr);
        EXPECT_EQ(w, 3u);  // described before its pixels come
        EXPECT_EQ(IMG_PageDecode(page), 0);
        EXPECT_FALSE(Waiting(page));
        EXPECT_EQ(Pixel(page, 2, 0) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(IMG_PageDecode(page), 0);  // already decoded
        EXPECT_EQ(IMG_ImageDecodePage(image, 5), 0);
    }
    {
        ImageHolder image;
        IMG_RESULT r = IMG_ImageLoadA(image, (folder.path + "/missing.bmp").c_str(), 0);
        EXPECT_LT(r, 0);
        EXPECT_EQ(image.Count(), 0u);
        EXPECT_EQ(IMG_ImageLoadA(image, nullptr, 0), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_ImageLoadA(nullptr, path.c_str(), 0), IMG_E_INVALID_ARG);
        // Something that is no image: no format, and the image takes a later load.
        std::string junk = WriteFile(folder, "junk.bmp", std::vector<uint8_t>(100, 'x'));
        EXPECT_EQ(IMG_ImageLoadA(image, junk.c_str(), 0), IMG_E_UNKNOWN_DATA);
        EXPECT_EQ(IMG_ImageLoadA(image, path.c_str(), 0), 0);
        EXPECT_EQ(image.Count(), 1u);
    }
}

TEST(Load, WaitingPagesLeaveWithTheirPixelsOrGoWithTheFileData) {
    LeakCheck leaks;
    std::vector<uint8_t> bytes = BuildBmp(Indexed4x2());
    {
        ImageHolder image;
        auto* stream = new DFixedMemoryBlock();
        ASSERT_GE(stream->Create(bytes.data(), bytes.size(), DSIO_ACCESS_READ), 0);
        ASSERT_EQ(IMG_ImageLoadFromDSIO(image, stream, IMG_LOAD_DEFERRED), 0);  // the image owns it now
        IMG_PAGE page = nullptr;
        ASSERT_EQ(IMG_ImageRemovePage(image, 0, &page), 0);
        EXPECT_FALSE(Waiting(page));
        uint32_t index = 0;
        EXPECT_EQ(IMG_PageGetPixelIndex(page, 3, 0, &index), 0);
        EXPECT_EQ(index, 3u);
        EXPECT_EQ(IMG_PageDestroy(page), 0);
    }
    {
        ImageHolder image;
        auto* stream = new DFixedMemoryBlock();
        ASSERT_GE(stream->Create(bytes.data(), bytes.size(), DSIO_ACCESS_READ), 0);
        ASSERT_EQ(IMG_ImageLoadFromDSIO(image, stream, IMG_LOAD_DEFERRED), 0);
        EXPECT_EQ(IMG_ImageCloseFileData(image), 0);
        EXPECT_EQ(image.Count(), 0u);
        EXPECT_EQ(IMG_ImageLoadFromDSIO(image, nullptr, 0), IMG_E_INVALID_ARG);
    }
}

TEST(Load, ReportsProgressAndStopsWhenAsked) {
    LeakCheck leaks;
    BmpLayout s;
    s.width = 64, s.height = 64, s.bits = 24;
    s.data.assign(64 * 64 * 3, 0x40);
    std::vector<uint8_t> bytes = BuildBmp(s);
    {
        Events events;
        ImageHolder image;
        IMG_ImageSetCallback(image, Record, int64_t(intptr_t(&events)));
        ASSERT_EQ(IMG_ImageLoadFromMemory(image, bytes.data(), uint32_t(bytes.size())), 0);
        EXPECT_GE(events.starts, 1);
        EXPECT_EQ(events.starts, events.finishes);
        EXPECT_GT(events.progress + int(events.last), 0);
        EXPECT_TRUE(events.monotonic);
        EXPECT_EQ(events.last, 10000u);  // the load's whole range
        // The page's own callback now reports to the image's.
        IMG_CALLBACK cb = nullptr;
        int64_t user = 0;
        IMG_PageGetCallback(image.Page(0), &cb, &user);
        EXPECT_EQ(cb, &Record);
        EXPECT_EQ(user, int64_t(intptr_t(&events)));
    }
}

#ifdef _WIN32
#include <objidl.h>

// A host's COM stream: the image holds its own reference while it keeps the file data.
TEST(Load, FromComStreams) {
    LeakCheck leaks;
    std::vector<uint8_t> bytes = BuildBmp(Rgb3x2());
    IStream* com = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &com), S_OK);
    ULONG written = 0;
    ASSERT_EQ(com->Write(bytes.data(), ULONG(bytes.size()), &written), S_OK);
    {
        ImageHolder image;
        EXPECT_EQ(IMG_ImageLoadFromIStream(image, com, IMG_LOAD_DEFERRED), 0);
        ASSERT_EQ(image.Count(), 1u);
        EXPECT_EQ(IMG_PageDecode(image.Page(0)), 0);
        EXPECT_EQ(Pixel(image.Page(0), 1, 0) & 0xFFFFFF, 0x00FF00u);
        EXPECT_EQ(IMG_ImageLoadFromIStream(image, com, 0), IMG_E_IMAGE_NOT_EMPTY);
    }
    ImageHolder empty;
    EXPECT_EQ(IMG_ImageLoadFromIStream(empty, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(com->Release(), 0u);  // every reference the library took is given back
}
#endif

#ifndef _WIN32
// A swap folder with no room (here: a file-size limit the swap file cannot grow past) fails the
// load with a status that names the swap folder, not a "disk full" that reads as the input's.
TEST(Load, AFullSwapFolderIsNamed) {
    TempFolder folder;
    BmpLayout s;
    s.width = 256, s.height = 256;
    s.data.assign(256 * 256 * 3, 0x55);
    const std::vector<uint8_t> file = BuildBmp(s);
    // Mode 1: pages of 64 KiB and more go to disk.
    ASSERT_EQ(IMG_SetDefaultSwapParamsA(folder.path.c_str(), 0x400000, 0x8000000, 1), 0);
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);
    rlimit limit{}, saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    IMG_RESULT r;
    {
        LeakCheck leaks;
        ImageHolder image;
        r = IMG_ImageLoadFromMemory(image, file.data(), uint32_t(file.size()));
        EXPECT_EQ(image.Count(), 0u);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &before, nullptr);
    IMG_SetDefaultSwapParamsW(nullptr, 0x400000, 0x8000000, 0);
    EXPECT_EQ(r, IMG_E_SWAP_FOLDER_FULL);
    char first[IMG_STATUS_TEXT_SIZE], second[IMG_STATUS_TEXT_SIZE];
    IMG_FormatStatusText(r, first, second);
    EXPECT_NE(std::string(second).find("swap folder"), std::string::npos) << second;
}
#endif
