// test_plugins.cpp: format modules found beside a copy of the library (built by the tests into
// bin/plugins/): which modules and formats registration takes, with which flags, and the load
// pipeline on multi-page formats: page-by-page and all-at-once decoding, failures, stop
// requests and the decode option list.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

#ifdef _WIN32
const char kLibraryName[] = "vlmcore.dll";
#else
const char kLibraryName[] = "libvlmcore.so";
#endif

// The exports of the copy, which has its own registry (and its own pages and images).
struct Copy {
    void* module = nullptr;
#define VLM_COPY_FN(name) decltype(&::name) name = nullptr;
#define VLM_COPY_LIST(X)                                                                         \
    X(IMG_GetSupportedFormatsCount) X(IMG_GetFormatID) X(IMG_GetFormatFlags)                     \
    X(IMG_ImageCreateEmpty) X(IMG_ImageDestroy) X(IMG_ImageLoadFromMemory) X(IMG_ImageLoadFromDSIO) \
    X(IMG_ImageGetPagesCount) X(IMG_ImageGetPage) X(IMG_ImageDecodePage) X(IMG_ImageCloseFileData) \
    X(IMG_ImageRemovePage) X(IMG_ImageSetCallback) X(IMG_PageDestroy) X(IMG_PageDecode)          \
    X(IMG_PageGetSize) X(IMG_PageGetPixel) X(IMG_PageGetIntFlags) X(IMG_PageGetFormatLongParameter)     \
    X(IMG_PageCreateNew) X(IMG_PageSetPixel) X(IMG_PageSetFormatLongParameter) X(IMG_PageGetFormat) X(IMG_ImageInsertPage) \
    X(IMG_ImageSaveToDSIO) X(IMG_ImageSaveToFileW) X(IMG_ImageInsertPagesToFileW)                       \
    X(IMG_ImageDeletePagesInFileW) X(IMG_ImageMovePagesInFileW)
    VLM_COPY_LIST(VLM_COPY_FN)
};

Copy* g_copy = nullptr;

// Windows exports some entries by ordinal only; the system takes an ordinal in place of a name.
const char* ExportName(const char* name) {
#ifdef _WIN32
    if (!std::strcmp(name, "IMG_ImageLoadFromDSIO")) return reinterpret_cast<const char*>(uintptr_t(IMG_ORD_ImageLoadFromDSIO));
    if (!std::strcmp(name, "IMG_ImageSaveToDSIO")) return reinterpret_cast<const char*>(uintptr_t(IMG_ORD_ImageSaveToDSIO));
#endif
    return name;
}

class Plugins : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DStringW folder;
        ASSERT_TRUE(GetModuleFolderOf(reinterpret_cast<const void*>(&SetUpTestSuite), folder));
        std::string tail = std::string("plugins") + char(VLM_PATH_SEP) + kLibraryName;
        ASSERT_TRUE(folder.AppendNarrow(tail.c_str()));
        g_copy = new Copy;
        g_copy->module = SecureLoadLibrary(folder.c_str(), 0);
        ASSERT_NE(g_copy->module, nullptr) << "the library copy beside the test modules";
#define VLM_COPY_GET(name) \
    g_copy->name = reinterpret_cast<decltype(&::name)>(SecureGetProcAddress(g_copy->module, ExportName(#name))); \
    ASSERT_NE(g_copy->name, nullptr) << #name;
        VLM_COPY_LIST(VLM_COPY_GET)
    }
    static void TearDownTestSuite() {
        if (g_copy && g_copy->module) SecureFreeLibrary(g_copy->module);  // Term, then each module unloaded
        delete g_copy;
        g_copy = nullptr;
    }
    Copy& L() { return *g_copy; }

    // The index of the format with this id, or -1.
    int32_t IndexOf(uint32_t id) {
        for (uint32_t i = 0; i < L().IMG_GetSupportedFormatsCount(); ++i) {
            uint32_t got = 0;
            L().IMG_GetFormatID(i, &got);
            if (got == id) return int32_t(i);
        }
        return -1;
    }
    uint32_t Flags(uint32_t id) {
        uint32_t flags = 0xDEAD;
        EXPECT_EQ(L().IMG_GetFormatFlags(uint32_t(IndexOf(id)), &flags), 0);
        return flags;
    }
    uint32_t Count(IMG_IMAGE image) {
        uint32_t n = 0;
        L().IMG_ImageGetPagesCount(image, &n);
        return n;
    }
    IMG_PAGE Page(IMG_IMAGE image, int32_t i) {
        IMG_PAGE p = nullptr;
        EXPECT_EQ(L().IMG_ImageGetPage(image, i, &p), 0);
        return p;
    }
    bool Waiting(IMG_PAGE page) {
        uint32_t f = 0;
        L().IMG_PageGetIntFlags(page, &f);
        return f & IMG_INTFLAG_WAITING;
    }
    uint32_t FileNumber(IMG_PAGE page) {
        uint32_t v = 0xDEAD;
        L().IMG_PageGetFormatLongParameter(page, IMG_FOURCC('P', 'A', 'G', 'E'), &v);
        return v;
    }
};

// One page of the test format.
struct TestPage {
    uint32_t width = 2, height = 2, format = IMG_PIXFMT_GRAY8, flags = 0;
    std::vector<std::pair<uint32_t, uint64_t>> options;
    std::vector<uint8_t> pixels;  // as many bytes per pixel as the format has, rows top-down, unpadded
};

std::vector<uint8_t> TestFile(char letter, const std::vector<TestPage>& pages) {
    std::vector<uint8_t> out = {'V', 'L', 'M', 'T', 'S', 'T', uint8_t(letter), 0};
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i))); };
    put32(uint32_t(pages.size()));
    for (const TestPage& p : pages) {
        for (uint32_t v : {p.width, p.height, p.format, p.flags, uint32_t(p.options.size())}) put32(v);
        for (auto& o : p.options) {
            put32(o.first);
            for (int i = 0; i < 8; ++i) out.push_back(uint8_t(o.second >> (8 * i)));
        }
        uint32_t bpp = BitsOf(p.format);
        size_t rowBytes = (size_t(p.width) * bpp + 7) / 8, pitch = (size_t(p.width) * bpp + 31) / 32 * 4;
        for (uint32_t y = 0; y < p.height; ++y) {
            for (size_t i = 0; i < pitch; ++i) {
                size_t at = y * rowBytes + i;
                out.push_back(i < rowBytes && at < p.pixels.size() ? p.pixels[at] : 0);
            }
        }
    }
    return out;
}

TestPage Gray(uint8_t level, uint32_t flags = 0) {
    TestPage p;
    p.flags = flags;
    p.pixels.assign(4, level);
    return p;
}

struct Img {
    Copy& l;
    IMG_IMAGE image = nullptr;
    std::vector<uint8_t> bytes;
    IMG_RESULT result = 0;
    explicit Img(Copy& lib) : l(lib) { EXPECT_EQ(l.IMG_ImageCreateEmpty(&image), 0); }
    ~Img() { l.IMG_ImageDestroy(image); }
    operator IMG_IMAGE() const { return image; }
    IMG_RESULT Load(std::vector<uint8_t> data, uint32_t flags = 0) {
        bytes = std::move(data);
        if (!flags) return result = l.IMG_ImageLoadFromMemory(image, bytes.data(), uint32_t(bytes.size()));
        auto* stream = new DFixedMemoryBlock();
        EXPECT_GE(stream->Create(bytes.data(), bytes.size(), DSIO_ACCESS_READ), 0);
        return result = l.IMG_ImageLoadFromDSIO(image, stream, flags);
    }
};

}  // namespace

TEST_F(Plugins, RegistrationTakesWellFormedModulesAndFormatsOnly) {
    // BMP first, the metafiles next; then the formats of the modules that were taken.
    uint32_t first = 0;
    L().IMG_GetFormatID(0, &first);
    EXPECT_EQ(first, IMG_FOURCC('B', 'M', 'P', ' '));
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < L().IMG_GetSupportedFormatsCount(); ++i) {
        uint32_t id = 0;
        L().IMG_GetFormatID(i, &id);
        ids.insert(id);
    }
    const std::set<uint32_t> expected = {
        IMG_FOURCC('B', 'M', 'P', ' '), IMG_FOURCC('T', 'S', 'T', 'A'), IMG_FOURCC('T', 'S', 'T', 'P'),
        IMG_FOURCC('M', 'X', '1', ' '), IMG_FOURCC('M', 'X', '2', ' '), IMG_FOURCC('Q', 'L', 'O', 'W'),
        IMG_FOURCC('Q', 'H', 'I', 'G'), IMG_FOURCC('W', 'M', 'F', ' '), IMG_FOURCC('A', 'M', 'F', ' '),
        IMG_FOURCC('E', 'M', 'F', ' ')};
    // Left out: version 0x30000 (BAD2), no formats (BAD3), a failing Init (BAD4), the module
    // named vlmfxmf (BAD6), a writer with image type 25 (MX0), a lone vector slot (MX3), and a
    // format whose information fails.
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(L().IMG_GetSupportedFormatsCount(), expected.size());

    EXPECT_EQ(Flags(IMG_FOURCC('T', 'S', 'T', 'P')), IMG_FORMAT_READ);
    EXPECT_EQ(Flags(IMG_FOURCC('T', 'S', 'T', 'A')), IMG_FORMAT_READ | IMG_FORMAT_WRITE | IMG_FORMAT_MULTIPAGE |
                                                         IMG_FORMAT_INSERT_PAGES | IMG_FORMAT_DELETE_PAGES |
                                                         IMG_FORMAT_MOVE_PAGES);
    // The module's page-editing bits are recomputed; its other bits stay.
    EXPECT_EQ(Flags(IMG_FOURCC('M', 'X', '1', ' ')), IMG_FORMAT_WRITE | 1u);
    // InsertPages without PrepareSave: multi-page, but neither writable nor inserting.
    EXPECT_EQ(Flags(IMG_FOURCC('M', 'X', '2', ' ')), IMG_FORMAT_READ | IMG_FORMAT_MULTIPAGE);
}

TEST_F(Plugins, TheSurestFormatIsAskedFirst) {
    LeakCheck leaks;
    Img img(L());
    IMG_RESULT r = img.Load(TestFile('Q', {Gray(1)}));
    EXPECT_EQ(r, IndexOf(IMG_FOURCC('Q', 'H', 'I', 'G')));
}

TEST_F(Plugins, PageByPageDecodingKeepsTheFileUntilTheLastPage) {
    LeakCheck leaks;
    {
        Img img(L());
        ASSERT_EQ(img.Load(TestFile('P', {Gray(10), Gray(20), Gray(30)}), IMG_LOAD_DEFERRED),
                  IndexOf(IMG_FOURCC('T', 'S', 'T', 'P')));
        ASSERT_EQ(Count(img), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(Waiting(Page(img, i)));
        EXPECT_EQ(L().IMG_ImageDecodePage(img, 1), 0);
        EXPECT_TRUE(Waiting(Page(img, 0)));
        EXPECT_FALSE(Waiting(Page(img, 1)));
        EXPECT_TRUE(Waiting(Page(img, 2)));
        uint32_t c = 0;
        EXPECT_EQ(L().IMG_PageGetPixel(Page(img, 1), 1, 1, &c), 0);
        EXPECT_EQ(c & 0xFF, 20u);
        EXPECT_EQ(L().IMG_ImageDecodePage(img, 7), 0);
        // Closing the file data drops the two pages still waiting.
        EXPECT_EQ(L().IMG_ImageCloseFileData(img), 0);
        ASSERT_EQ(Count(img), 1u);
        EXPECT_EQ(FileNumber(Page(img, 0)), 1u);
    }
    {
        Img img(L());
        ASSERT_GE(img.Load(TestFile('P', {Gray(10), Gray(20), Gray(30)}), IMG_LOAD_DEFERRED), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(L().IMG_PageDecode(Page(img, i)), 0);
        // Every page decoded: the file data is gone, and closing it again changes nothing.
        EXPECT_EQ(L().IMG_ImageCloseFileData(img), 0);
        EXPECT_EQ(Count(img), 3u);
    }
}

TEST_F(Plugins, FailedPagesAreDroppedAndTheFirstFailureKept) {
    LeakCheck leaks;
    {
        // The second page's pixels are corrupt: the load goes on without it.
        Img img(L());
        ASSERT_GE(img.Load(TestFile('P', {Gray(10), Gray(20, 1), Gray(30)})), 0);
        ASSERT_EQ(Count(img), 2u);
        EXPECT_EQ(FileNumber(Page(img, 0)), 0u);
        EXPECT_EQ(FileNumber(Page(img, 1)), 2u);
        // The image's last decode status is the failure; taking a page out reports it.
        IMG_PAGE page = nullptr;
        EXPECT_EQ(L().IMG_ImageRemovePage(img, 0, &page), IMG_E_BAD_FILE_DATA);
        L().IMG_PageDestroy(page);
    }
    {
        Img img(L());
        EXPECT_EQ(img.Load(TestFile('P', {Gray(10, 1), Gray(20, 1)})), IMG_E_BAD_FILE_DATA);
        EXPECT_EQ(Count(img), 0u);
    }
    {
        // A page that cannot be described is left out at once; a fatal answer ends the load.
        Img img(L());
        ASSERT_GE(img.Load(TestFile('P', {Gray(10), Gray(20, 2), Gray(30)}), IMG_LOAD_DEFERRED), 0);
        EXPECT_EQ(Count(img), 2u);
        Img fatal(L());
        EXPECT_EQ(fatal.Load(TestFile('P', {Gray(10), Gray(20, 4)})), IMG_MAKE_STATUS(IMG_SEVERITY_ERROR, 77, 13));
        EXPECT_EQ(Count(fatal), 0u);
        // Pages that all fail to be described: no format reads the file, and the format that
        // was sure of it says why.
        Img none(L());
        EXPECT_EQ(none.Load(TestFile('P', {Gray(10, 2)})), IMG_E_BAD_FILE_DATA);
    }
    {
        // A waiting page whose decoding failed stays waiting and can be tried again.
        Img img(L());
        ASSERT_GE(img.Load(TestFile('P', {Gray(10, 1)}), IMG_LOAD_DEFERRED), 0);
        EXPECT_EQ(L().IMG_PageDecode(Page(img, 0)), IMG_E_BAD_FILE_DATA);
        EXPECT_TRUE(Waiting(Page(img, 0)));
        EXPECT_EQ(L().IMG_ImageDecodePage(img, 0), IMG_E_BAD_FILE_DATA);
        EXPECT_EQ(Count(img), 1u);
    }
}

namespace {
int32_t StopAtOnce(uint32_t event, uint32_t, int64_t) { return event == IMG_EVENT_PROGRESS ? 0 : 1; }
}  // namespace

TEST_F(Plugins, AStopRequestLeavesTheRestWaiting) {
    LeakCheck leaks;
    Img img(L());
    L().IMG_ImageSetCallback(img, StopAtOnce, 0);
    ASSERT_GE(img.Load(TestFile('P', {Gray(10), Gray(20), Gray(30)})), 0);
    // The first page was stopped and dropped; the others wait with the file data kept.
    ASSERT_EQ(Count(img), 2u);
    EXPECT_TRUE(Waiting(Page(img, 0)));
    EXPECT_TRUE(Waiting(Page(img, 1)));
    L().IMG_ImageSetCallback(img, nullptr, 0);
}

TEST_F(Plugins, FormatsThatDecodeEveryPageAtOnce) {
    LeakCheck leaks;
    {
        Img img(L());
        ASSERT_EQ(img.Load(TestFile('A', {Gray(10), Gray(20), Gray(30)})), IndexOf(IMG_FOURCC('T', 'S', 'T', 'A')));
        ASSERT_EQ(Count(img), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(Waiting(Page(img, i)));
            uint32_t c = 0;
            EXPECT_EQ(L().IMG_PageGetPixel(Page(img, i), 0, 0, &c), 0);
            EXPECT_EQ(c & 0xFF, 10u * (i + 1));
        }
    }
    {
        // On demand: asking for one page decodes them all and releases the file.
        Img img(L());
        ASSERT_GE(img.Load(TestFile('A', {Gray(10), Gray(20)}), IMG_LOAD_DEFERRED), 0);
        EXPECT_EQ(L().IMG_ImageDecodePage(img, 1), 0);
        EXPECT_FALSE(Waiting(Page(img, 0)));
        EXPECT_FALSE(Waiting(Page(img, 1)));
    }
    {
        // One bad page fails the one pass: nothing is left.
        Img img(L());
        EXPECT_EQ(img.Load(TestFile('A', {Gray(10), Gray(20, 1)})), IMG_E_BAD_FILE_DATA);
        EXPECT_EQ(Count(img), 0u);
    }
}

// A plug-in's page of incomplete data comes through as the BMP reader's does: the decode's
// warning is the answer of a later decode (the load answers the format's index), whether the format decodes a page at
// a time ('P') or every page in one pass ('A'), and the page keeps its count of missing rows.
TEST_F(Plugins, IncompleteDataIsPassedOn) {
    LeakCheck leaks;
    for (char letter : {'P', 'A'}) {
        SCOPED_TRACE(letter);
        Img now(L());
        EXPECT_EQ(now.Load(TestFile(letter, {Gray(10), Gray(20, 8)})), IndexOf(IMG_FOURCC('T', 'S', 'T', letter)));
        ASSERT_EQ(Count(now), 2u);
        uint32_t missing = 0;
        EXPECT_EQ(L().IMG_PageGetFormatLongParameter(Page(now, 1), IMG_PARAM_MISSING_ROWS, &missing), 0);
        EXPECT_EQ(missing, 1u);
        Img later(L());
        const uint32_t id = IMG_FOURCC('T', 'S', 'T', letter);
        ASSERT_EQ(later.Load(TestFile(letter, {Gray(10), Gray(20, 8)}), IMG_LOAD_DEFERRED), IndexOf(id));
        EXPECT_EQ(L().IMG_ImageDecodePage(later, 1), IMG_W_INCOMPLETE_DATA);
    }
    // A failed page still wins over another's warning: the load gives the format's index and the
    // failure stays the image's last decode status.
    Img mixed(L());
    EXPECT_EQ(mixed.Load(TestFile('P', {Gray(10, 8), Gray(20, 1)})), IndexOf(IMG_FOURCC('T', 'S', 'T', 'P')));
    EXPECT_EQ(Count(mixed), 1u);
    IMG_PAGE page = nullptr;
    EXPECT_EQ(L().IMG_ImageRemovePage(mixed, 0, &page), IMG_E_BAD_FILE_DATA);
    L().IMG_PageDestroy(page);
}

// Each decode option on small pages of each raster format, checked pixel by pixel against the
// mapping it stands for.
TEST_F(Plugins, DecodeOptionsFixUpTheDecodedPage) {
    LeakCheck leaks;
    struct Format {
        uint32_t format, w, h;
    } formats[] = {{IMG_PIXFMT_GRAY8, 3, 2},  {IMG_PIXFMT_INDEXED8, 5, 3}, {IMG_PIXFMT_GRAYALPHA16, 3, 4},
                   {IMG_PIXFMT_BGR24, 4, 3},  {IMG_PIXFMT_BGRA32, 3, 3},   {IMG_PIXFMT_INDEXED1, 11, 3}};
    // Where the pixel at (x, y) of a W x H source comes from after each operation.
    struct Op {
        uint32_t code;
        bool swaps;
    } ops[] = {{7, false}, {8, false}, {9, false}, {10, true}, {11, true}};
    for (const Format& f : formats) {
        TestPage src;
        src.width = f.w, src.height = f.h, src.format = f.format;
        uint32_t bytes = BytesOf(f.format);
        if (f.format == IMG_PIXFMT_INDEXED1) {
            for (uint32_t y = 0; y < f.h; ++y) {
                uint16_t bits = uint16_t(0x5A3C >> y);
                src.pixels.push_back(uint8_t(bits >> 8));
                src.pixels.push_back(uint8_t(bits));
            }
        } else {
            for (uint32_t i = 0; i < f.w * f.h * bytes; ++i) src.pixels.push_back(uint8_t(i * 7 + 1));
        }
        // The reference page, without options.
        Img ref(L());
        ASSERT_GE(ref.Load(TestFile('P', {src})), 0);
        IMG_PAGE r = Page(ref, 0);
        for (const Op& op : ops) {
            SCOPED_TRACE(testing::Message() << "format " << f.format << " option " << op.code);
            TestPage page = src;
            page.options = {{op.code, 0}};
            Img img(L());
            ASSERT_GE(img.Load(TestFile('P', {page})), 0);
            IMG_PAGE p = Page(img, 0);
            uint32_t w = 0, h = 0;
            L().IMG_PageGetSize(p, &w, &h);
            ASSERT_EQ(w, op.swaps ? f.h : f.w);
            ASSERT_EQ(h, op.swaps ? f.w : f.h);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    uint32_t sx = 0, sy = 0;
                    switch (op.code) {
                        case 7: sx = f.w - 1 - x, sy = y; break;            // mirror
                        case 8: sx = x, sy = f.h - 1 - y; break;            // flip
                        case 9: sx = f.w - 1 - x, sy = f.h - 1 - y; break;  // 180
                        case 10: sx = y, sy = f.h - 1 - x; break;           // clockwise
                        case 11: sx = f.w - 1 - y, sy = x; break;           // counter-clockwise
                    }
                    uint32_t got = 0, want = 0;
                    ASSERT_EQ(L().IMG_PageGetPixel(p, x, y, &got), 0);
                    ASSERT_EQ(L().IMG_PageGetPixel(r, sx, sy, &want), 0);
                    ASSERT_EQ(got, want) << x << "," << y;
                }
        }
    }
    // A 100 x 50 page turned by a quarter is 50 x 100.
    TestPage wide;
    wide.width = 100, wide.height = 50, wide.format = IMG_PIXFMT_BGR24;
    wide.options = {{10, 0}};
    Img img(L());
    ASSERT_GE(img.Load(TestFile('P', {wide})), 0);
    uint32_t w = 0, h = 0;
    L().IMG_PageGetSize(Page(img, 0), &w, &h);
    EXPECT_EQ(w, 50u);
    EXPECT_EQ(h, 100u);
}

TEST_F(Plugins, ColourDecodeOptions) {
    LeakCheck leaks;
    double gamma = 2.0;
    uint64_t gammaBits;
    std::memcpy(&gammaBits, &gamma, 8);
    struct Case {
        uint32_t format;
        std::vector<uint8_t> pixel;  // one pixel, repeated over a 2 x 2 page
        std::vector<std::pair<uint32_t, uint64_t>> options;
        uint32_t want;  // the colour value of a pixel afterwards: red in the low byte
    } cases[] = {
        {IMG_PIXFMT_BGR24, {10, 20, 30}, {{2, 0}}, 0xFF1E140Au},                  // B <-> R
        {IMG_PIXFMT_BGR24, {10, 20, 30}, {{3, 0}, {3, 0}, {3, 0}}, 0xFF0A141Eu},  // a 3-cycle, thrice
        {IMG_PIXFMT_BGRA32, {10, 20, 30, 40}, {{6, 0}}, 0x28F5EBE1u},                         // alpha stays
        {IMG_PIXFMT_GRAY8, {64}, {{12, gammaBits}}, 0xFF808080u},
        {IMG_PIXFMT_GRAYALPHA16, {64, 9}, {{6, 0}}, 0x09BFBFBFu},
        {IMG_PIXFMT_BGR24, {10, 20, 30}, {{99, 0}}, 0xFF0A141Eu},                              // unknown: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " option " << c.options[0].first);
        TestPage page;
        page.format = c.format;
        for (int i = 0; i < 4; ++i) page.pixels.insert(page.pixels.end(), c.pixel.begin(), c.pixel.end());
        page.options = c.options;
        Img img(L());
        ASSERT_GE(img.Load(TestFile('P', {page})), 0);
        uint32_t got = 0;
        ASSERT_EQ(L().IMG_PageGetPixel(Page(img, 0), 1, 1, &got), 0);
        EXPECT_EQ(got, c.want) << std::hex << got;
    }
    {
        // On an indexed page the palette is what changes: entry i is (B i, G 255 - i, R i / 2).
        TestPage page;
        page.format = IMG_PIXFMT_INDEXED8;
        page.pixels.assign(4, 100);
        page.options = {{6, 0}, {2, 0}};
        Img img(L());
        ASSERT_GE(img.Load(TestFile('P', {page})), 0);
        uint32_t got = 0;
        ASSERT_EQ(L().IMG_PageGetPixel(Page(img, 0), 0, 0, &got), 0);
        // inverted (B 155, G 100, R 205), then B <-> R: (B 205, G 100, R 155)
        EXPECT_EQ(got, 0x64000000u | 205u << 16 | 100u << 8 | 155u);
    }
}

// ---- saving and editing multi-page files through the test format 'TSTA' ----

namespace {

constexpr uint32_t kTsta = IMG_FOURCC('T', 'S', 'T', 'A');

// A page of the copy filled with one colour, marked for the test format.
IMG_PAGE SavedPage(Copy& l, uint32_t w, uint32_t h, uint32_t format, uint32_t colour) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(l.IMG_PageCreateNew(w, h, format, colour, &page), 0);
    EXPECT_EQ(l.IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, kTsta), 0);
    return page;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(Plugins, MultiPageSavesKeepEachPagesFormatAndLayout) {
    LeakCheck leaks;
    Img img(L());
    IMG_PAGE colour = SavedPage(L(), 3, 2, IMG_PIXFMT_BGR24, 0x102030);
    IMG_PAGE gray = SavedPage(L(), 2, 3, IMG_PIXFMT_GRAY8, 0x404040);
    IMG_PAGE whole = SavedPage(L(), 4, 4, IMG_PIXFMT_BGR24, 0x0000FF);
    IMG_PAGE asGray = SavedPage(L(), 2, 2, IMG_PIXFMT_BGR24, 0x3C1E0A);
    IMG_PAGE left = SavedPage(L(), 2, 2, IMG_PIXFMT_BGR24, 0);
    // The third page is converted whole and stored bottom-up: its rows must still come out in order.
    EXPECT_EQ(L().IMG_PageSetFormatLongParameter(whole, IMG_FOURCC('W', 'H', 'O', 'L'), 1), 0);
    EXPECT_EQ(L().IMG_PageSetFormatLongParameter(asGray, IMG_FOURCC('G', 'R', 'A', 'Y'), 1), 0);
    EXPECT_EQ(L().IMG_PageSetFormatLongParameter(left, IMG_FOURCC('S', 'T', 'O', 'P'), 1), 0);
    for (IMG_PAGE p : {colour, gray, whole, asGray, left}) EXPECT_EQ(L().IMG_ImageInsertPage(img, -1, p), 0);
    // The whole page's top row differs, so that an upside-down store shows.
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(L().IMG_PageSetPixel(whole, x, 0, 0x00FF00, 0), 0);
    std::vector<uint8_t> buffer(4096);
    DFixedMemoryBlock stream;
    ASSERT_GE(stream.Create(buffer.data(), buffer.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
    ASSERT_GE(stream.SetNewSize(0), 0);
    EXPECT_EQ(L().IMG_ImageSaveToDSIO(img, &stream), 0);
    buffer.resize(size_t(stream.GetDataSize()));

    Img back(L());
    ASSERT_GE(back.Load(buffer), 0);
    ASSERT_EQ(Count(back), 4u);  // the page marked to stop and any after it are left out
    const uint32_t formats[] = {IMG_PIXFMT_BGR24, IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGR24, IMG_PIXFMT_GRAY8};
    const uint32_t colours[] = {0x102030, 0x404040, 0x0000FF, 0x1B1B1B};  // Y(R 10, G 30, B 60) = 27
    for (int32_t i = 0; i < 4; ++i) {
        uint32_t f = 0, c = 0;
        EXPECT_EQ(L().IMG_PageGetFormat(Page(back, i), &f), 0);
        EXPECT_EQ(f, formats[i]) << i;
        EXPECT_EQ(L().IMG_PageGetPixel(Page(back, i), 1, 1, &c), 0);
        EXPECT_EQ(c & 0xFFFFFF, colours[i]) << i;
    }
    uint32_t top = 0;
    EXPECT_EQ(L().IMG_PageGetPixel(Page(back, 2), 1, 0, &top), 0);
    EXPECT_EQ(top & 0xFFFFFF, 0x00FF00u);
    // Pages that name different formats are refused by a multi-page format.
    EXPECT_EQ(L().IMG_PageSetFormatLongParameter(gray, IMG_PARAM_FMT, IMG_FOURCC('B', 'M', 'P', ' ')), 0);
    DFixedMemoryBlock again;
    ASSERT_GE(again.Create(buffer.data(), buffer.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
    EXPECT_EQ(L().IMG_ImageSaveToDSIO(img, &again), IMG_E_PAGES_DIFFERENT_FORMATS);
}

TEST_F(Plugins, PagesAreInsertedDeletedAndMovedInsideAFile) {
    LeakCheck leaks;
    TempFolder folder;
    const auto path = std::filesystem::path(folder.path) / "pages.tst";
    const auto wpath = Wide(path);
    {
        Img img(L());
        for (uint32_t level : {10u, 20u}) EXPECT_EQ(L().IMG_ImageInsertPage(img, -1, SavedPage(L(), 2, 2, IMG_PIXFMT_GRAY8, level * 0x010101u)), 0);
        // Into a missing (so empty) file: a normal save in the pages' own format.
        EXPECT_EQ(L().IMG_ImageInsertPagesToFileW(img, wpath.c_str(), 5), 0);
    }
    auto levels = [&] {
        Img img(L());
        std::vector<uint32_t> out;
        if (img.Load(ReadAll(path)) < 0) return out;
        for (uint32_t i = 0; i < Count(img); ++i) {
            uint32_t c = 0;
            L().IMG_PageGetPixel(Page(img, int32_t(i)), 0, 0, &c);
            out.push_back(c & 0xFF);
        }
        return out;
    };
    EXPECT_EQ(levels(), (std::vector<uint32_t>{10, 20}));
    {
        Img img(L());
        for (uint32_t level : {30u, 40u}) EXPECT_EQ(L().IMG_ImageInsertPage(img, -1, SavedPage(L(), 2, 2, IMG_PIXFMT_GRAY8, level * 0x010101u)), 0);
        EXPECT_EQ(L().IMG_ImageInsertPagesToFileW(img, wpath.c_str(), 1), 0);
    }
    EXPECT_EQ(levels(), (std::vector<uint32_t>{10, 30, 40, 20}));
    EXPECT_EQ(L().IMG_ImageMovePagesInFileW(wpath.c_str(), 0, 1, 3, nullptr, 0), 0);
    EXPECT_EQ(levels(), (std::vector<uint32_t>{30, 40, 20, 10}));
    EXPECT_EQ(L().IMG_ImageDeletePagesInFileW(wpath.c_str(), 1, 2, nullptr, 0), 0);
    EXPECT_EQ(levels(), (std::vector<uint32_t>{30, 10}));
    // The format's own refusals come back unchanged, and the file stays as it was.
    EXPECT_EQ(L().IMG_ImageDeletePagesInFileW(wpath.c_str(), 0, 2, nullptr, 0), IMG_E_INDEX_RANGE);
    EXPECT_EQ(L().IMG_ImageMovePagesInFileW(wpath.c_str(), 1, 1, 5, nullptr, 0), IMG_E_INDEX_RANGE);
    EXPECT_EQ(levels(), (std::vector<uint32_t>{30, 10}));
    // Inserting pages that name another format into this file: the file's format decides.
    {
        Img img(L());
        IMG_PAGE page = SavedPage(L(), 2, 2, IMG_PIXFMT_GRAY8, 0x505050);
        EXPECT_EQ(L().IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, IMG_FOURCC('B', 'M', 'P', ' ')), 0);
        EXPECT_EQ(L().IMG_ImageInsertPage(img, -1, page), 0);
        EXPECT_EQ(L().IMG_ImageInsertPagesToFileW(img, wpath.c_str(), 0), IMG_E_PAGES_DIFFERENT_FORMATS);
    }
    EXPECT_EQ(levels(), (std::vector<uint32_t>{30, 10}));
}
