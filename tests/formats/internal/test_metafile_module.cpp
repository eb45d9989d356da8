// test_metafile_module.cpp: the metafile module's records and entry points as the registry
// sees them, and (Windows) drawing a metafile page onto a device context.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../metafile_fixtures.h"
#include "core/api_frame.h"
#include "formats/metafile/metafile_module.h"
#include "formats/metafile/metafile_parse.h"
#include "formats/registry.h"

#ifdef _WIN32
#  include <windows.h>
#endif

namespace mf = metafile_fixtures;

TEST(MetafileModule, RecordsAndIndicesOutsideTheModule) {
    FormatModuleInfo info{};
    // One byte short of the full record is refused, and so is a null pointer. The same record
    // passes once its size is right, so the size alone decides.
    info.size = sizeof info - 1;
    EXPECT_EQ(MetafileGetModuleInfo(&info), IMG_E_XMF_INVALID_ARG);
    EXPECT_EQ(MetafileGetModuleInfo(nullptr), IMG_E_XMF_INVALID_ARG);
    info.size = sizeof info;
    ASSERT_EQ(MetafileGetModuleInfo(&info), 0);
    EXPECT_EQ(info.version, VLM_PLUGIN_VERSION);
    EXPECT_EQ(info.formatCount, 3u);
    EXPECT_EQ(info.Init(&info), 0);
    EXPECT_EQ(info.Term(&info), 0);
    FormatDescriptor d{};
    d.size = sizeof d;
    // The indexes of three formats run from 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(info.GetFormatInfo(3, &d, nullptr, nullptr), IMG_E_XMF_UNSUPPORTED_VERSION);
    // The vector operations are copied up to the size the caller declares, and no further.
    VectorPageOps ops[2];
    // Clearing both elements makes a null slot mean "not written", and turns ops[1] into a guard
    // area behind ops[0].
    std::memset(ops, 0, sizeof ops);
    // 24 bytes must end after CloneVector and before SetVectorSize, so this number depends on the
    // record's layout, pointer width included.
    ops[0].size = 24;
    ASSERT_EQ(info.GetFormatInfo(2, nullptr, nullptr, ops), 0);
    EXPECT_NE(ops[0].ReleaseVector, nullptr);
    EXPECT_NE(ops[0].CloneVector, nullptr);
    EXPECT_EQ(ops[0].SetVectorSize, nullptr);
    EXPECT_EQ(ops[0].Reserved5, nullptr);
    ops[0].size = sizeof ops[0];
    ASSERT_EQ(info.GetFormatInfo(2, nullptr, nullptr, ops), 0);
    EXPECT_EQ(ops[0].Reserved5(nullptr), IMG_E_NOT_IMPLEMENTED);
    const char zero[sizeof ops[1]] = {};
    EXPECT_EQ(std::memcmp(&ops[1], zero, sizeof zero), 0);
}

TEST(MetafileModule, OnlyPageZeroAndPlaceholderInstances) {
    const std::vector<uint8_t> bytes = mf::Emf(0, 0, 9, 9);
    // These indexes count from 1, whereas GetFormatInfo in the test above counts from 0.
    for (uint32_t index = 1; index <= 3; ++index) {
        const FormatEntryPoints* e = GetFormatEntryPoints(index);
        ASSERT_NE(e, nullptr);
        void* instance = nullptr;
        ASSERT_EQ(e->Open(1, &instance), 0);
        ASSERT_NE(instance, nullptr);
        uint32_t pages = 0;
        // The stream is null and the answer is still one page, so the count cannot come from the
        // file.
        EXPECT_EQ(e->ReadHeader(instance, nullptr, &pages), 0);
        EXPECT_EQ(pages, 1u);
        DFixedMemoryBlock stream;
        ASSERT_GE(stream.Create(const_cast<uint8_t*>(bytes.data()), bytes.size(), DSIO_ACCESS_READ), 0);
        FormatRecord rec{};
        EXPECT_EQ(e->GetPageInfo(instance, 1, &stream, &rec), IMG_E_XMF_INDEX_RANGE);
        // The record has no frame buffer, and neither options nor a callback are passed, so
        // success shows that decoding needs none of them.
        EXPECT_EQ(e->DecodePage(instance, 0, &stream, &rec, nullptr, nullptr), 0);
        EXPECT_EQ(e->Close(instance), 0);
        EXPECT_EQ(e->SavePages, nullptr);
        EXPECT_EQ(e->PrepareSave, nullptr);
    }
}

TEST(MetafileModule, DetectionAnswersByTheLeadingBytes) {
    // Offsets 4 and 16 are the version and parameter-count words of the WMF header, written over
    // in an otherwise valid file.
    auto wmf = [](uint16_t version, uint16_t params) {
        auto b = mf::Wmf(10, 10);
        mf::Put16(b, 4, version);
        mf::Put16(b, 16, params);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t wmf, apm, emf;
    } cases[] = {
        {"wmf", wmf(0x300, 0), 1, 4, 4},
        {"wmf with parameters", wmf(0x300, 2), 3, 4, 4},
        {"wmf of a later version", wmf(0x700, 0), 4, 4, 4},
        {"apm", mf::Apm(0, 0, 10, 10), 4, 1, 4},
        {"emf", mf::Emf(0, 0, 9, 9), 4, 4, 1},
        {"emf cut inside the header", [] { auto b = mf::Emf(0, 0, 9, 9); b.resize(100); return b; }(), 4, 4, 4},
    };
    // Every sample goes through all three detectors, so each row also checks that the other two
    // decline: 4 is the answer for bytes a detector does not take, 1 for a sound file of its own
    // format.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DetectWmfBytes(c.bytes.data(), c.bytes.size()), c.wmf);
        EXPECT_EQ(DetectApmBytes(c.bytes.data(), c.bytes.size()), c.apm);
        EXPECT_EQ(DetectEmfBytes(c.bytes.data(), c.bytes.size()), c.emf);
    }
}

#ifdef _WIN32
TEST(MetafileModule, DrawingMapsTheSourceRectangleAndRestoresTheStretchMode) {
    // A metafile filling its 20 x 10 bounds with red, its left half with blue.
    HDC recording = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT all{0, 0, 20, 10}, left{0, 0, 10, 10};
    FillRect(recording, &all, red);
    // Blue has to come second: painted first, it would disappear under the red.
    FillRect(recording, &left, blue);
    DeleteObject(red);
    DeleteObject(blue);
    HENHMETAFILE h = CloseEnhMetaFile(recording);
    // The call with a null buffer returns the size in bytes, and the next one fills the vector.
    std::vector<uint8_t> bytes(GetEnhMetaFileBits(h, 0, nullptr));
    GetEnhMetaFileBits(h, UINT(bytes.size()), bytes.data());
    DeleteEnhMetaFile(h);

    IMG_IMAGE image = nullptr;
    ASSERT_EQ(IMG_ImageCreateEmpty(&image), 0);
    ASSERT_GE(IMG_ImageLoadFromMemory(image, bytes.data(), uint32_t(bytes.size())), 0);
    IMG_PAGE handle = nullptr;
    ASSERT_EQ(IMG_ImageGetPage(image, 0, &handle), 0);
    // This is a reference into the page, so the image has to live until the last DrawVector call.
    FormatRecord& rec = AsPage(handle)->rec;
    ASSERT_EQ(rec.Width(), 20u);
    const VectorPageOps* ops = rec.vectorOps;

    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down, and 32-bit pixels leave no row padding, so y
    // * 20 + x in at() counts from the top left.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 20, -10, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, section);
    auto at = [&](int x, int y) { return static_cast<uint32_t*>(bits)[y * 20 + x] & 0xFFFFFF; };
    // HALFTONE is not a device context's default mode, so finding it again after the drawing is a
    // real check.
    SetStretchBltMode(dc, HALFTONE);
    // The page's right half (source 10..20) onto the whole destination: all red.
    const RECT to{0, 0, 20, 10};
    std::memset(bits, 0, 20 * 10 * 4);
    // The source is 10 wide and the target 20, so x = 1 samples near 10.5 and x = 18 near 19, both
    // right of the blue edge at 10.
    EXPECT_EQ(ops->DrawVector(&rec, dc, &to, 10, 0, 20, 10, 0), 0);
    // GDI may batch its drawing, so the bits can be read directly only after a flush.
    GdiFlush();
    EXPECT_EQ(at(1, 5), 0xFF0000u);
    EXPECT_EQ(at(18, 5), 0xFF0000u);
    EXPECT_EQ(GetStretchBltMode(dc), HALFTONE);
    // The whole page: blue left, red right.
    std::memset(bits, 0, 20 * 10 * 4);
    EXPECT_EQ(ops->DrawVector(&rec, dc, &to, 0, 0, 20, 10, 0), 0);
    GdiFlush();
    EXPECT_EQ(at(2, 5), 0x0000FFu);
    EXPECT_EQ(at(17, 5), 0xFF0000u);
    // Left and right are both 5, an empty source rectangle, which has no scale to the target.
    EXPECT_EQ(ops->DrawVector(&rec, dc, &to, 5, 0, 5, 10, 0), IMG_E_INVALID_ARG);
    // A bitmap cannot be deleted properly while it is selected, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(section);
    DeleteDC(dc);
    IMG_ImageDestroy(image);
}
#endif
