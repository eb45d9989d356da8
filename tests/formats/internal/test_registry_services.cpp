// test_registry_services.cpp: the registry's services that no export reaches yet (the dialogs'
// filter lists and the detection for editing), on a build of the library's sources into this
// test program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../bmp_fixtures.h"
#include "formats/registry.h"

#ifdef _WIN32
#  define WTEXT(s) L##s
#else
#  define WTEXT(s) u##s
#endif

namespace {

#ifdef _WIN32
#  define W(s) L##s
#else
#  define W(s) u##s
#endif

using WString = std::basic_string<IMG_WCHAR>;

// The zero-separated texts of a filter list, up to its final zero.
std::vector<WString> Split(const std::vector<IMG_WCHAR>& list, int32_t count) {
    std::vector<WString> out;
    WString cur;
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (list[i]) cur.push_back(list[i]);
        else out.push_back(cur), cur.clear();
    }
    return out;
}

std::vector<WString> OpenFilter(uint32_t options) {
    int32_t need = BuildOpenFilter(nullptr, 0, options);
    EXPECT_GT(need, 0);
    std::vector<IMG_WCHAR> buffer(size_t(need > 0 ? need : 1));
    int32_t got = BuildOpenFilter(buffer.data(), need, options);
    EXPECT_GT(got, 0);
    EXPECT_LE(got, need);
    EXPECT_EQ(buffer[size_t(got - 1)], 0);
    return Split(buffer, got);
}

}  // namespace

TEST(RegistryServices, OpenFilterLists) {
    const WString bmp = W("*.bmp;*.dib;*.rle"), name = W("BMP - Windows Bitmap");
    const WString metafiles = W("*.wmf;*.apm;*.emf");
    const std::vector<WString> vectorPairs = {W("Standard Windows metafile"), W("*.wmf"), W("Placeable Aldus metafile"),
                                              W("*.apm"), W("Enhanced Windows metafile"), W("*.emf")};
    auto joined = [](std::vector<WString> head, const std::vector<WString>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<WString> both = joined({W("All supported files"), bmp + W(";") + metafiles, W("Raster images"), bmp,
                                              W("Vector images"), metafiles, name, bmp},
                                             vectorPairs);
    EXPECT_EQ(OpenFilter(0), joined(both, {W("All files"), W("*.*")}));
    // Without the final entry the list ends after the last format's pair.
    EXPECT_EQ(OpenFilter(4), both);
    // Raster formats left out: the metafiles alone.
    EXPECT_EQ(OpenFilter(1), joined(joined({W("All supported files"), metafiles, W("Vector images"), metafiles}, vectorPairs),
                                    {W("All files"), W("*.*")}));
    // Vector formats left out: BMP alone.
    EXPECT_EQ(OpenFilter(2), (std::vector<WString>{W("All supported files"), bmp, W("Raster images"), bmp, name, bmp,
                                                    W("All files"), W("*.*")}));
    // Only multi-page formats: no built-in format is one.
    EXPECT_EQ(OpenFilter(8 | 4), (std::vector<WString>{W("All supported files"), W("")}));
    EXPECT_EQ(BuildOpenFilter(nullptr, 0, 3), IMG_E_INVALID_ARG);
    EXPECT_EQ(BuildOpenFilter(nullptr, 0, 0x18), IMG_E_INVALID_ARG);
    IMG_WCHAR small[10];
    EXPECT_EQ(BuildOpenFilter(small, 10, 0), IMG_E_BUFFER_TOO_SMALL);
    EXPECT_GT(BuildOpenFilter(small, 1, 0), 10);  // a size below 2 asks for the size
}

TEST(RegistryServices, SaveFilterListsWritableFormatsOnly) {
    // BMP is the one writable format: its name and extensions, then the closing terminator.
    uint32_t count = 99;
    int32_t need = BuildSaveFilter(nullptr, 0, 0, &count);
    EXPECT_EQ(need, 40);
    EXPECT_EQ(count, 1u);
    IMG_WCHAR buffer[40];
    uint32_t ids[1] = {0};
    EXPECT_EQ(BuildSaveFilter(buffer, 40, 0, ids), 40);
    EXPECT_EQ(std::basic_string<IMG_WCHAR>(buffer), std::basic_string<IMG_WCHAR>(WTEXT("BMP - Windows Bitmap")));
    EXPECT_EQ(std::basic_string<IMG_WCHAR>(buffer + 21), std::basic_string<IMG_WCHAR>(WTEXT("*.bmp;*.dib;*.rle")));
    EXPECT_EQ(buffer[39], 0);
    EXPECT_EQ(ids[0], IMG_FOURCC('B', 'M', 'P', ' '));
    // Vector-only and multi-page-only lists leave the raster single-page format out.
    EXPECT_EQ(BuildSaveFilter(nullptr, 0, 1, nullptr), 1);
    EXPECT_EQ(BuildSaveFilter(nullptr, 0, 8, nullptr), 1);
    EXPECT_EQ(BuildSaveFilter(buffer, 39, 0, nullptr), IMG_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(BuildSaveFilter(nullptr, 0, 3, nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(BuildSaveFilter(nullptr, 0, 0x18, nullptr), IMG_E_INVALID_ARG);
}

TEST(RegistryServices, DetectionForEditingTakesOnlySureFormats) {
    auto detect = [](const std::vector<uint8_t>& bytes, uint32_t* id) {
        DFixedMemoryBlock stream;
        EXPECT_GE(stream.Create(bytes.data(), bytes.size(), DSIO_ACCESS_READ), 0);
        return DetectForEdit(&stream, id);
    };
    uint32_t id = 0;
    EXPECT_EQ(detect(BuildBmp(Rgb3x2()), &id), 0);
    EXPECT_EQ(id, IMG_FOURCC('B', 'M', 'P', ' '));
    BmpLayout damaged = Rgb3x2(12);
    damaged.planes = 2;  // "possibly" BMP: not enough to edit it
    EXPECT_EQ(detect(BuildBmp(damaged), &id), IMG_E_UNKNOWN_DATA);
    EXPECT_EQ(detect(std::vector<uint8_t>(64, 'x'), &id), IMG_E_UNKNOWN_DATA);
}
