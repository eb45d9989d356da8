// test_registry.cpp: the format queries of the built-in registry, the parameter descriptions
// and the save defaults chosen from them.
#include <cstring>
#include <vector>

#include "formats_test_util.h"

namespace {

// Queries the format at index 0, BMP, and uses index 4, one past the last, for the error cases.
// Description fetches a parameter list into one byte buffer, Entry copies a record out of it, and
// Inside tells whether a pointer leads back into the same buffer, which is how the tests prove a
// deep copy. The last test reads parameters through Long after the library has filled or corrected
// a page's save settings.
constexpr uint32_t kBmp = IMG_FOURCC('B', 'M', 'P', ' ');

uint32_t Long(IMG_PAGE page, uint32_t id) {
    // A start value that no test expects, so a failed read cannot pass for a real 0.
    uint32_t v = 0xDEAD;
    EXPECT_EQ(IMG_PageGetFormatLongParameter(page, id, &v), 0) << std::hex << id;
    return v;
}

std::vector<uint8_t> Description(uint32_t which) {
    // Nonzero picks the open parameters, 0 the save parameters. The first call, with no buffer,
    // returns the bytes needed; the second must return the same number.
    int32_t size = which ? IMG_GetFormatOpenParams(0, nullptr, 0) : IMG_GetFormatSaveParams(0, nullptr, 0);
    EXPECT_GT(size, 0);
    std::vector<uint8_t> buffer(size_t(size > 0 ? size : 0));
    auto* list = reinterpret_cast<FormatParameterList*>(buffer.data());
    int32_t r = which ? IMG_GetFormatOpenParams(0, list, uint32_t(size)) : IMG_GetFormatSaveParams(0, list, uint32_t(size));
    EXPECT_EQ(r, size);
    // The records hold pointers into this buffer. Returning the local vector keeps its heap block,
    // so they stay valid; a copy of the vector would still point into the original's storage.
    return buffer;
}

FormatParameter Entry(const std::vector<uint8_t>& buffer, uint32_t i) {
    FormatParameter e;
    // Records start right after the 4-byte count and are packed, so they are copied out instead of
    // being read in place.
    std::memcpy(&e, buffer.data() + 4 + i * sizeof(FormatParameter), sizeof e);
    return e;
}

bool Inside(const std::vector<uint8_t>& buffer, const void* p) {
    auto* b = reinterpret_cast<const uint8_t*>(p);
    // Tests the start address only, not the length of what it points to; null gives false.
    return b >= buffer.data() && b < buffer.data() + buffer.size();
}

}  // namespace

TEST(Registry, BmpAndTheThreeMetafilesAreBuiltInAndAnswerQueries) {
    EXPECT_EQ(IMG_GetSupportedFormatsCount(), 4u);
    uint32_t id = 0, flags = 0;
    EXPECT_EQ(IMG_GetFormatID(0, &id), 0);
    EXPECT_EQ(id, kBmp);
    EXPECT_EQ(IMG_GetFormatFlags(0, &flags), 0);
    EXPECT_EQ(flags, IMG_FORMAT_READ | IMG_FORMAT_WRITE);
    // A null output pointer is accepted when the index is valid.
    EXPECT_EQ(IMG_GetFormatID(0, nullptr), 0);
    EXPECT_EQ(IMG_GetFormatID(4, &id), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_GetFormatFlags(4, &flags), IMG_E_INVALID_ARG);
    // The name query returns an unsigned count, so the error code is compared after a cast.
    EXPECT_EQ(IMG_GetFormatNameW(4, nullptr, 0), uint32_t(IMG_E_INVALID_ARG));
    EXPECT_EQ(IMG_GetFormatOpenParams(4, nullptr, 0), IMG_E_INVALID_ARG);

    IMG_WCHAR w[32];
    // Counts include the terminator: the name has 20 characters, hence 21. With room for 5 the
    // text is cut to 4 characters plus the terminator, and the return value is the 5 written.
    EXPECT_EQ(IMG_GetFormatNameW(0, nullptr, 0), 21u);
    EXPECT_EQ(IMG_GetFormatNameW(0, w, 5), 5u);
    EXPECT_EQ(std::basic_string<IMG_WCHAR>(w), std::basic_string<IMG_WCHAR>(WTEXT("BMP ")));
    EXPECT_EQ(IMG_GetFormatNameW(0, w, 32), 21u);
    EXPECT_EQ(std::basic_string<IMG_WCHAR>(w), std::basic_string<IMG_WCHAR>(WTEXT("BMP - Windows Bitmap")));
    EXPECT_EQ(IMG_GetFormatExtensionsW(0, w, 32), 18u);
    EXPECT_EQ(std::basic_string<IMG_WCHAR>(w), std::basic_string<IMG_WCHAR>(WTEXT("*.bmp;*.dib;*.rle")));
    char a[32];
    EXPECT_EQ(IMG_GetFormatMIMEtypeA(0, nullptr, 0), 10u);
    EXPECT_EQ(IMG_GetFormatMIMEtypeA(0, a, 6), 6u);
    EXPECT_STREQ(a, "image");
    EXPECT_EQ(IMG_GetFormatDescriptionA(0, a, 32), 21u);
    EXPECT_STREQ(a, "Windows Bitmap Files");
}

TEST(Registry, ParameterDescriptionsAreDeepCopies) {
    // Declared first, so it is destroyed last, after the vectors have released their memory.
    LeakCheck leaks;
    std::vector<uint8_t> open = Description(1);
    ASSERT_EQ(reinterpret_cast<FormatParameterList*>(open.data())->count, 6u);
    const uint32_t ids[] = {IMG_PARAM_ITYP, IMG_FOURCC('C', 'O', 'M', 'P'), IMG_FOURCC('B', 'P', 'P', ' '),
                            IMG_PARAM_DPIX, IMG_PARAM_DPIY, IMG_FOURCC('T', 'Y', 'P', 'E')};
    for (uint32_t i = 0; i < 6; ++i) {
        FormatParameter e = Entry(open, i);
        EXPECT_EQ(e.id, ids[i]);
        EXPECT_TRUE(Inside(open, e.name));
        const void* def = e.defaultValue;  // the record is packed: no references into it
        EXPECT_EQ(def, nullptr);
    }
    FormatParameter types = Entry(open, 0);
    ASSERT_EQ(types.choiceCount, 8u);
    ASSERT_TRUE(Inside(open, types.choices));
    FormatChoiceNamed last;
    // Index 7 is the last of the eight choices asserted above; the count has to be checked before
    // this read.
    std::memcpy(&last, static_cast<const uint8_t*>(types.choices) + 7 * sizeof last, sizeof last);
    EXPECT_EQ(last.value, 21u);
    EXPECT_TRUE(Inside(open, last.name));
    EXPECT_EQ(std::basic_string<IMG_WCHAR>(last.name), std::basic_string<IMG_WCHAR>(WTEXT("32 (True-Color)")));

    std::vector<uint8_t> save = Description(0);
    ASSERT_EQ(reinterpret_cast<FormatParameterList*>(save.data())->count, 3u);
    FormatParameter itype = Entry(save, 0);
    // This kind decides the record size: the choices here are FormatChoiceNamedSub, not the
    // FormatChoiceNamed of the open list, and the offsets below depend on that.
    EXPECT_EQ(itype.type, IMG_PDESC_NAMED_SUB);
    ASSERT_EQ(itype.choiceCount, 8u);
    // The default is one of the copied choices, and each choice's sub-parameters are copied too.
    FormatChoiceNamedSub def, four;
    ASSERT_TRUE(Inside(save, itype.defaultValue));
    std::memcpy(&def, itype.defaultValue, sizeof def);
    // The description's own default is 19, yet the next test gets 16 for a 24-bit page, because
    // there the pixel map chooses the type.
    EXPECT_EQ(def.value, 19u);
    std::memcpy(&four, static_cast<const uint8_t*>(itype.choices) + 2 * sizeof four, sizeof four);
    EXPECT_EQ(four.value, 5u);
    ASSERT_EQ(four.subCount, 3u);
    ASSERT_TRUE(Inside(save, four.sub));
    FormatParameter comp;
    // Third level of nesting: list, choice, sub-parameter. Its default value must lie in the
    // buffer as well.
    std::memcpy(&comp, four.sub, sizeof comp);
    EXPECT_EQ(comp.id, IMG_FOURCC('C', 'O', 'M', 'P'));
    EXPECT_TRUE(Inside(save, comp.defaultValue));

    // One byte too few is an error here, unlike the text queries, which shorten their result to
    // fit.
    std::vector<uint8_t> small(save.size() - 1);
    EXPECT_EQ(IMG_GetFormatSaveParams(0, reinterpret_cast<FormatParameterList*>(small.data()), uint32_t(small.size())),
              IMG_E_BUFFER_TOO_SMALL);
}

TEST(Registry, SaveDefaultsFollowTheMapsAndTheDescription) {
    LeakCheck leaks;
    {
        PageHolder page(4, 4, IMG_PIXFMT_BGR24, 0);
        // A parameter unrelated to BMP, set beforehand to show that filling the defaults drops
        // what the page held.
        IMG_PageSetFormatLongParameter(page, IMG_FOURCC('X', 'T', 'R', 'A'), 1);
        ASSERT_EQ(IMG_PageFillDefaultFormatParams(page, 0), 0);
        EXPECT_EQ(Long(page, IMG_PARAM_FMT), kBmp);
        EXPECT_EQ(Long(page, IMG_PARAM_ITYP), 16u);  // the pixel map's type for 24 bits
        EXPECT_EQ(Long(page, IMG_PARAM_DPIX), 96u);
        EXPECT_EQ(Long(page, IMG_PARAM_DPIY), 96u);
        EXPECT_EQ(Long(page, IMG_FOURCC('G', 'R', 'A', 'Y')), 0u);  // a sub-parameter of type 16
        uint32_t v;
        EXPECT_EQ(IMG_PageGetFormatLongParameter(page, IMG_FOURCC('X', 'T', 'R', 'A'), &v), IMG_E_PARAMETER_NOT_SET);
        EXPECT_EQ(IMG_PageGetFormatLongParameter(page, IMG_FOURCC('C', 'O', 'M', 'P'), &v), IMG_E_PARAMETER_NOT_SET);
        EXPECT_EQ(IMG_PageFillDefaultFormatParams(page, IMG_GetSupportedFormatsCount()), IMG_E_INVALID_ARG);
    }
    struct Case {
        // An itype of 0 leaves the type unset, and a dpiyAsDouble of 0 leaves DPIY unset; DPIX is
        // set in every row.
        uint32_t format, itype, dpix;
        double dpiyAsDouble;
        uint32_t wantType, wantDpix;
        uint32_t subId, subValue;
    } cases[] = {
        {IMG_PIXFMT_BGR24, 17, 300, 0, 16, 300, IMG_FOURCC('G', 'R', 'A', 'Y'), 0},            // fallback 17 -> 16
        {IMG_PIXFMT_INDEXED8, 5, 20000, 0, 5, 96, IMG_FOURCC('C', 'O', 'M', 'P'), 1},         // out-of-range DPI
        {IMG_PIXFMT_INDEXED1, 0, 50, 300.0, 2, 50, IMG_FOURCC('D', 'I', 'T', 'H'), 1},        // no type: pixel map
        {IMG_PIXFMT_BGRA32, 13, 96, 0, 21, 96, IMG_FOURCC('A', 'L', 'F', 'A'), 0},            // no fallback: map
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.itype);
        PageHolder page(2, 2, c.format, 0);
        if (c.itype) IMG_PageSetFormatLongParameter(page, IMG_PARAM_ITYP, c.itype);
        IMG_PageSetFormatLongParameter(page, IMG_PARAM_DPIX, c.dpix);
        if (c.dpiyAsDouble) IMG_PageSetFormatDoubleParameter(page, IMG_PARAM_DPIY, c.dpiyAsDouble);
        // Correcting keeps what is valid, where filling starts afresh. In the first row type 17
        // becomes 16 but 300 DPI survives; in the second, type 5 survives but 20000 DPI becomes
        // 96. The sub-parameter checked below belongs to the type finally chosen, not the one
        // asked for.
        ASSERT_EQ(IMG_PageCorrectFormatParams(page, 0), 0);
        EXPECT_EQ(Long(page, IMG_PARAM_FMT), kBmp);
        EXPECT_EQ(Long(page, IMG_PARAM_ITYP), c.wantType);
        EXPECT_EQ(Long(page, IMG_PARAM_DPIX), c.wantDpix);
        EXPECT_EQ(Long(page, IMG_PARAM_DPIY), 96u);  // a value of the wrong kind is replaced
        EXPECT_EQ(Long(page, c.subId), c.subValue);
    }
}
