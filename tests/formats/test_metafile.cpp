// test_metafile.cpp: the metafile formats through the public interface: registration, the pages
// their files describe, and damaged or hostile files, which are refused or load safely.
#include <gtest/gtest.h>

#include <random>

#include "formats_test_util.h"
#include "metafile_fixtures.h"

namespace mf = metafile_fixtures;

namespace {

// Each code is padded with a space to four characters. The same values serve as format ids in the
// registry and as the IMG_PARAM_FMT value of a loaded page.
constexpr uint32_t kWmf = IMG_FOURCC('W', 'M', 'F', ' '), kAmf = IMG_FOURCC('A', 'M', 'F', ' '),
                   kEmf = IMG_FOURCC('E', 'M', 'F', ' ');
constexpr uint32_t kDescription = IMG_FOURCC('T', 'X', '0', '2');

// The defaults matter: after a refused load only result is set and the other members stay 0. Here
// format is the page's pixel format, while fmt is the code of the file format it came from.
struct Described {
    IMG_RESULT result;
    uint32_t width = 0, height = 0, format = 0, fmt = 0, itype = 0;
};

// Loads the bytes and copies out what the page says about itself. The image dies on return, so
// nothing in Described may point into it.
Described Describe(std::vector<uint8_t> bytes) {
    Loaded l(std::move(bytes));
    Described d{l.result};
    if (l.result < 0) return d;
    uint32_t count = 0;
    EXPECT_EQ(IMG_ImageGetPagesCount(l, &count), 0);
    EXPECT_EQ(count, 1u);
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_ImageGetPage(l, 0, &page), 0);
    EXPECT_EQ(IMG_PageGetSize(page, &d.width, &d.height), 0);
    EXPECT_EQ(IMG_PageGetFormat(page, &d.format), 0);
    EXPECT_EQ(IMG_PageGetFormatLongParameter(page, IMG_PARAM_FMT, &d.fmt), 0);
    EXPECT_EQ(IMG_PageGetFormatLongParameter(page, IMG_PARAM_ITYP, &d.itype), 0);
    return d;
}

std::u16string DescriptionOf(IMG_PAGE page) {
    IMG_WCHAR text[64] = {};
    const uint32_t n = IMG_PageGetFormatStringParameterW(page, kDescription, text, 64);
    // A failure comes back as a negative status in an unsigned return value, so the sign shows
    // only after the cast.
    if (int32_t(n) < 0) return u"<none>";
    std::u16string s;
    for (uint32_t i = 0; text[i]; ++i) s.push_back(char16_t(text[i]));
    return s;
}

}  // namespace

TEST(Metafile, RegisteredRightAfterBmpAsReadOnlyVectorFormats) {
    const uint32_t ids[] = {kWmf, kAmf, kEmf};
    const char* names[] = {"Standard Windows metafile", "Placeable Aldus metafile", "Enhanced Windows metafile"};
    // Index 0 belongs to BMP, so the metafile formats are looked up at i + 1: WMF at 1, AMF at 2,
    // EMF at 3.
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t id = 0, flags = 0;
        ASSERT_EQ(IMG_GetFormatID(i + 1, &id), 0);
        EXPECT_EQ(id, ids[i]);
        EXPECT_EQ(IMG_GetFormatFlags(i + 1, &flags), 0);
        // An exact comparison rather than a bit test: a format that also announced saving would
        // fail here.
        EXPECT_EQ(flags, IMG_FORMAT_READ | IMG_FORMAT_VECTOR);
        char text[64];
        EXPECT_GT(int32_t(IMG_GetFormatNameA(i + 1, text, 64)), 0);
        EXPECT_STREQ(text, names[i]);
        EXPECT_GT(int32_t(IMG_GetFormatMIMEtypeA(i + 1, text, 64)), 0);
        EXPECT_STREQ(text, "image/x-wmf");
    }
    // EMF pages carry a description; the old formats have no parameters at all.
    std::vector<uint8_t> buffer(size_t(IMG_GetFormatOpenParams(3, nullptr, 0)));
    // The call with a null list gave the size needed. It has to hold the count and at least one
    // entry, or the reads of entries[0] below would leave the buffer.
    ASSERT_GE(buffer.size(), sizeof(uint32_t) + sizeof(FormatParameter));
    ASSERT_GT(IMG_GetFormatOpenParams(3, reinterpret_cast<FormatParameterList*>(buffer.data()), uint32_t(buffer.size())), 0);
    FormatParameterList* list = reinterpret_cast<FormatParameterList*>(buffer.data());
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(list->entries[0].id, kDescription);
    EXPECT_EQ(list->entries[0].type, IMG_PDESC_TEXT);
    // The count starts at 99, so the 0 expected below proves that the call wrote it even though it
    // returns 0.
    uint32_t none[4] = {99, 0, 0, 0};
    EXPECT_EQ(IMG_GetFormatOpenParams(1, reinterpret_cast<FormatParameterList*>(none), sizeof none), 0);
    EXPECT_EQ(none[0], 0u);
    EXPECT_EQ(IMG_GetFormatSaveParams(3, nullptr, 0), 0);
}

TEST(Metafile, FilesDescribeOneVectorPage) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // The expected sizes follow from the boxes. The EMF off the origin spans 79 - (-20) + 1 =
        // 100 by 59 - 10 + 1 = 50, the placeable one 90 - (-10) = 100 by 55 - 5 = 50, without the
        // extra 1.
        uint32_t fmt, width, height;
    } cases[] = {
        // EMF bounds are inclusive; the placeable box is not.
        {"emf", mf::Emf(0, 0, 99, 49), kEmf, 100, 50},
        {"emf off origin", mf::Emf(-20, 10, 79, 59), kEmf, 100, 50},
        {"apm", mf::Apm(0, 0, 100, 50), kAmf, 100, 50},
        {"apm off origin", mf::Apm(-10, 5, 90, 55), kAmf, 100, 50},
        // The placeable checksum is not what the file is judged by.
        {"apm bad checksum", mf::Apm(0, 0, 100, 50, false), kAmf, 100, 50},
        // Bytes after the end the header declares are not the metafile's.
        {"emf with a tail", [] { auto b = mf::Emf(0, 0, 99, 49); b.insert(b.end(), 37, 0xA5); return b; }(), kEmf, 100, 50},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Described d = Describe(c.bytes);
        // A failed ASSERT leaves the whole test, so the cases after it do not run; the EXPECT
        // lines below let the loop go on.
        ASSERT_GE(d.result, 0);
        EXPECT_EQ(d.fmt, c.fmt);
        EXPECT_EQ(d.format, IMG_PIXFMT_VECTOR);
        EXPECT_EQ(d.itype, 32768u);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
    }
    // An old-style file's size is what playing its records covers (Windows), or the window
    // extent it sets (elsewhere): either way a page of its drawing.
    Described wmf = Describe(mf::Wmf(100, 50));
    ASSERT_GE(wmf.result, 0);
    EXPECT_EQ(wmf.fmt, kWmf);
    EXPECT_EQ(wmf.format, IMG_PIXFMT_VECTOR);
#ifndef _WIN32
    EXPECT_EQ(wmf.width, 100u);
    EXPECT_EQ(wmf.height, 50u);
#else
    EXPECT_GT(wmf.width, 0u);
    EXPECT_GT(wmf.height, 0u);
#endif
}

TEST(Metafile, EmfDescriptionBecomesAParameter) {
    {
        // The length 16 is given because the text holds zeros: 7 letters, a zero, 6 letters and
        // two more zeros. Without it the string would end after Painter.
        Loaded l(mf::Emf(0, 0, 9, 9, std::u16string(u"Painter\0Sunset\0\0", 16)));
        ASSERT_GE(l.result, 0);
        IMG_PAGE page = nullptr;
        ASSERT_EQ(IMG_ImageGetPage(l, 0, &page), 0);
        // The zero between the two parts reads as a space, and the closing zeros add nothing.
        EXPECT_EQ(DescriptionOf(page), u"Painter Sunset");
    }
    Loaded plain(mf::Emf(0, 0, 9, 9));
    ASSERT_GE(plain.result, 0);
    IMG_PAGE page = nullptr;
    ASSERT_EQ(IMG_ImageGetPage(plain, 0, &page), 0);
    EXPECT_EQ(DescriptionOf(page), u"<none>");
}

TEST(Metafile, DamagedFilesAreRefusedWithTheFormatsStatus) {
    // The three helpers each build a fresh sound file and apply one change to it, so a case fails
    // for its own damage and not for that of another.
    auto emf = [](auto change) {
        auto b = mf::Emf(0, 0, 99, 49);
        change(b);
        return b;
    };
    auto wmf = [](auto change) {
        auto b = mf::Wmf(100, 50);
        change(b);
        return b;
    };
    auto apm = [](auto change) {
        auto b = mf::Apm(0, 0, 100, 50);
        change(b);
        return b;
    };
    // The first record starts right after the header and is 24 bytes long, which puts the end
    // record at eof. A record begins with its type, followed by its size at + 4.
    const size_t rect = mf::kEmfHeaderSize, eof = mf::kEmfHeaderSize + 24;
    // The bounds cases sit at the edges of 32-bit arithmetic. From 0 to -1 the inclusive width is
    // 0; from INT32_MIN to INT32_MAX it is 2^32; from -2 to INT32_MAX the height is 2147483650,
    // more than a signed 32-bit number holds.
    struct Case {
        const char* what;
        // A description count of 0x80000001 two-byte characters doubles to 0x100000002, which
        // wraps to 2 in 32 bits and would then seem to fit. WMF sizes count 16-bit words, so
        // storing the byte length there declares twice the data present.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"emf empty bounds", mf::Emf(0, 0, -1, -1)},
        {"emf bounds overflow", mf::Emf(INT32_MIN, 0, INT32_MAX, 10)},
        {"emf height overflow", mf::Emf(0, -2, 10, INT32_MAX)},
        {"emf declares more bytes than it has", emf([](auto& b) { mf::Put32(b, mf::kEmfNBytes, uint32_t(b.size() + 4)); })},
        {"emf record of size 0", emf([&](auto& b) { mf::Put32(b, rect + 4, 0); })},
        {"emf record size not a multiple of 4", emf([&](auto& b) { mf::Put32(b, rect + 4, 22); })},
        {"emf record past the end", emf([&](auto& b) { mf::Put32(b, rect + 4, 0xFFFFFFF0u); })},
        {"emf header larger than the file", emf([](auto& b) { mf::Put32(b, 4, 0x10000); })},
        {"emf header smaller than a header", emf([](auto& b) { mf::Put32(b, 4, 40); })},
        {"emf record count lies", emf([](auto& b) { mf::Put32(b, mf::kEmfNRecords, 1000000); })},
        {"emf without its end record", emf([&](auto& b) { mf::Put32(b, eof, 43); })},
        {"emf description outside the header", emf([](auto& b) { mf::Put32(b, 60, 4), mf::Put32(b, 64, 0xFFFFFFF0u); })},
        {"emf description count overflows", emf([](auto& b) { mf::Put32(b, 60, 0x80000001u), mf::Put32(b, 64, 108); })},
        {"emf second header", emf([&](auto& b) { mf::Put32(b, rect, 1); })},
        {"wmf declares more words than it has", wmf([](auto& b) { mf::Put32(b, mf::kWmfSize, uint32_t(b.size())); })},
        {"wmf record of size 0", wmf([](auto& b) { mf::Put32(b, 18, 0); })},
        {"wmf record past the end", wmf([](auto& b) { mf::Put32(b, 18, 0x7FFFFFFF); })},
        {"wmf without its end record", wmf([](auto& b) { mf::Put16(b, b.size() - 2, 0x0103); })},
        {"apm zero-wide box", mf::Apm(10, 0, 10, 50)},
        {"apm inverted box", mf::Apm(50, 0, 10, 50)},
        {"apm body cut", apm([](auto& b) { b.resize(b.size() - 6); })},
        {"apm body not a metafile", apm([](auto& b) { mf::Put16(b, 22 + 2, 7); })},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the image, so it is destroyed after it and the image's own memory is
        // already released by then.
        LeakCheck leaks;
        Loaded l(c.bytes);
        EXPECT_EQ(l.result, IMG_E_XMF_UNKNOWN_DATA);
        // Starting at 9 shows that the count is really set to 0: a refused file leaves an image
        // that still answers, with no pages.
        uint32_t count = 9;
        EXPECT_EQ(IMG_ImageGetPagesCount(l, &count), 0);
        EXPECT_EQ(count, 0u);
    }
}

TEST(Metafile, TruncationAtEveryLengthIsRefused) {
    for (const auto& whole : {mf::Emf(0, 0, 99, 49, u"Painter"), mf::Wmf(100, 50), mf::Apm(0, 0, 100, 50)}) {
        // Runs from one byte up to one byte short of the whole file, so cuts inside the header,
        // the description and the records are all tried.
        for (size_t n = 1; n < whole.size(); ++n) {
            Loaded l(std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(n)));
            // Short of what detection reads, no format knows the bytes; past it, the format
            // that recognised them refuses them.
            EXPECT_TRUE(l.result == IMG_E_XMF_UNKNOWN_DATA || l.result == IMG_E_UNKNOWN_DATA) << n << " bytes";
        }
    }
}

TEST(Metafile, RandomRecordsAfterSoundHeadersNeverLoadUnchecked) {
    // The seed is fixed and the engine's sequence is set by the C++ standard, so a failing round
    // can be repeated. Drawing from the engine directly avoids the distributions, whose results
    // differ between libraries.
    std::mt19937 random(20261224);
    for (int round = 0; round < 200; ++round) {
        auto bytes = round % 2 ? mf::Emf(0, 0, 99, 49) : mf::Wmf(100, 50);
        // Odd rounds use EMF, even ones WMF. The header stays intact, so the file is still
        // recognised and the random bytes reach the record checks.
        const size_t keep = round % 2 ? mf::kEmfHeaderSize : 18;
        for (size_t i = keep; i < bytes.size(); ++i) bytes[i] = uint8_t(random());
        LeakCheck leaks;
        Loaded l(bytes);
        // Random records may happen to chain up to an end record; what loads is one page.
        if (l.result >= 0) {
            uint32_t count = 0;
            EXPECT_EQ(IMG_ImageGetPagesCount(l, &count), 0);
            EXPECT_EQ(count, 1u);
        } else {
            EXPECT_EQ(l.result, IMG_E_XMF_UNKNOWN_DATA);
        }
    }
}

#ifndef _WIN32
// Without the system's player a page is described but holds no drawing: whatever needs its
// pixels says it is not supported, and the page stays a vector page.
TEST(Metafile, RenderingIsNotSupportedWithoutTheSystemsPlayer) {
    Loaded l(mf::Emf(0, 0, 99, 49));
    ASSERT_GE(l.result, 0);
    IMG_PAGE page = nullptr;
    ASSERT_EQ(IMG_ImageGetPage(l, 0, &page), 0);
    // The format is read back after each refusal, which also proves that the next round starts
    // from an unchanged vector page.
    for (uint32_t format : {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32, IMG_PIXFMT_GRAY8, IMG_PIXFMT_INDEXED1}) {
        EXPECT_EQ(IMG_PageConvertToFormat(page, format), IMG_E_NOT_SUPPORTED);
        uint32_t now = 0;
        EXPECT_EQ(IMG_PageGetFormat(page, &now), 0);
        EXPECT_EQ(now, IMG_PIXFMT_VECTOR);
    }
    // A new size is only a description, and is kept.
    EXPECT_EQ(IMG_PageScale(page, 40, 30, 0), 0);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(IMG_PageGetSize(page, &w, &h), 0);
    EXPECT_EQ(w, 40u);
    EXPECT_EQ(h, 30u);
}
#endif

#ifndef _WIN32
TEST(Metafile, MetafileEntriesAnswerWithoutTheSystemsMetafiles) {
    Loaded l(mf::Emf(0, 0, 9, 9));
    ASSERT_GE(l.result, 0);
    IMG_PAGE vector = l.Page(0);
    HENHMETAFILE h = nullptr;
    // The page is a vector page, yet it has no system handle to give here, so the request is
    // answered with the page format status. On Windows the same request succeeds.
    EXPECT_EQ(IMG_PageGetEnhMetafile(vector, &h, 1), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageGetEnhMetafile(vector, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageGetEnhMetafile(nullptr, &h, 0), IMG_E_INVALID_ARG);
    PageHolder page(4, 4, IMG_PIXFMT_BGR24, 0);
    // A made-up value that is not null, to get past the argument check. No call below may use it
    // as a real handle.
    auto fake = reinterpret_cast<HENHMETAFILE>(uintptr_t(16));
    EXPECT_EQ(IMG_PageStampMetafile(page, fake, nullptr, 0), IMG_E_NOT_SUPPORTED);
    EXPECT_EQ(IMG_PageStampMetafile(page, nullptr, nullptr, 0), IMG_E_INVALID_ARG);
    // The order of the checks shows here: null arguments come first, then the page's format, and
    // lack of support is reported only for a page that could have been stamped.
    EXPECT_EQ(IMG_PageStampMetafile(vector, fake, nullptr, 0), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageStampMetafile(nullptr, fake, nullptr, 0), IMG_E_INVALID_ARG);
}
#endif
