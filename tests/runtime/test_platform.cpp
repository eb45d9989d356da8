// Tests of the operating-system layer: text conversion, error numbers, files, mappings, probes
// and modules.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "../runtime/platform/platform.h"
#include "test_util.h"
#include "vlmrt.h"

namespace {

namespace fs = std::filesystem;
using WString = std::basic_string<IMG_WCHAR>;

// The explicit length keeps a zero inside the text from ending the path early. Off Windows the
// path is built from UTF-16 units, so the standard library converts them and the tests do not lean
// on vlmplat's own converters to check vlmplat.
fs::path PathOf(const DStringW& s) {
#ifdef _WIN32
    return fs::path(std::wstring(s.c_str(), s.Length()));
#else
    return fs::path(std::u16string(s.c_str(), s.Length()));
#endif
}

// Never called: its address gives the probe test a byte of program code, which is mapped but must
// be reported as not writable.
int CodeToProbe() { return 1; }

// Gives each test an empty folder named after it, for example vlmrt-plat-FoldersAndUniqueNames,
// and removes it afterwards.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / (std::string("vlmrt-plat-") + info->name());
        // Clears what a run that ended before TearDown left behind; DRWF_CREATE_NEW, for one,
        // would fail on a file that is still there.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a file that is still held does not
        // turn cleanup into a failure.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

TEST(PlatformText, AsciiRoundTripAndCounting) {
    const char* text = "Hello, page 42";
    const int32_t n = (int32_t)strlen(text);
    // A null buffer of capacity 0 asks for the count only. Length -1 reads up to the terminator
    // without counting it, here 14 units; an explicit length, as in the next check, converts just
    // that many.
    EXPECT_EQ(vlmplat::NarrowToWide(text, -1, nullptr, 0), n);
    EXPECT_EQ(vlmplat::NarrowToWide(text, 5, nullptr, 0), 5);
    EXPECT_EQ(vlmplat::NarrowToWide("", -1, nullptr, 0), 0);
    IMG_WCHAR wide[32] = {};
    ASSERT_EQ(vlmplat::NarrowToWide(text, -1, wide, 32), n);
    EXPECT_EQ(wide[n], 0);  // no terminator is written
    // The zeros provide the terminator that EXPECT_STREQ needs, since the length-bounded
    // conversion is only asked for the n characters.
    char back[32] = {};
    ASSERT_EQ(vlmplat::WideToNarrow(wide, n, back, 32), n);
    EXPECT_STREQ(back, text);
    // A short buffer takes the leading characters.
    memset(back, 0, sizeof back);
    // The result is the number of characters written, 4, and not the 14 that the whole text would
    // need. Length -1 works on `wide` because the array was zeroed past the text.
    EXPECT_EQ(vlmplat::WideToNarrow(wide, -1, back, 4), 4);
    EXPECT_STREQ(back, "Hell");
}

#ifndef _WIN32
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// The cases sit on the edges where the encoded length changes: U+07FF is the last code point in
// two bytes, U+FFFF the last in a single UTF-16 unit, U+10000 the first that needs a pair. Each
// one is counted first and then converted, in both directions, and both answers must agree.
TEST(PlatformText, Utf8ConvertsBothWaysWithSurrogatePairs) {
    const Utf8Case cases[] = {
        {"ascii", "A", u"A"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"last of two", "\xDF\xBF", u"\u07FF"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"last below surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"last of the plane", "\xEF\xBF\xBF", u"\uFFFF"},
        {"first pair", "\xF0\x90\x80\x80", u"\U00010000"},
        {"emoji", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"mixed", "a\xC3\xA9\xF0\x9F\x98\x80z", u"a\u00E9\U0001F600z"},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lengths are always passed, so the embedded zero is converted like any other character.
        // The mixed case has 1+2+4+1 = 8 bytes and 1+1+2+1 = 5 units.
        const int32_t n8 = (int32_t)c.utf8.size(), n16 = (int32_t)c.utf16.size();
        std::vector<IMG_WCHAR> wide(n16 + 4, 0xFFFF);
        EXPECT_EQ(vlmplat::NarrowToWide(c.utf8.data(), n8, nullptr, 0), n16);
        ASSERT_EQ(vlmplat::NarrowToWide(c.utf8.data(), n8, wide.data(), n16 + 4), n16);
        EXPECT_EQ(std::u16string(wide.begin(), wide.begin() + n16), c.utf16);
        std::vector<char> narrow(n8 + 4, '\x7F');
        EXPECT_EQ(vlmplat::WideToNarrow(c.utf16.data(), n16, nullptr, 0), n8);
        ASSERT_EQ(vlmplat::WideToNarrow(c.utf16.data(), n16, narrow.data(), n8 + 4), n8);
        EXPECT_EQ(std::string(narrow.data(), n8), c.utf8);
    }
}

// Malformed input must give a negative result, not a replacement character or a partial count.
// Counting and converting are both checked, because a caller that sizes its buffer first relies on
// the counting call to refuse too.
TEST(PlatformText, MalformedTextIsRefused) {
    const char* const badUtf8[] = {
        "\x80",              // continuation without a lead
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong, three bytes
        "\xF0\x80\x80\xAF",  // overlong, four bytes
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xE2\x82",          // cut short
        "\xC3",              // cut short at the very end
        "\xC3\x28",          // a lead followed by a plain byte
        "\xFF",
        "\xF8\x88\x80\x80\x80",
    };
    for (const char* s : badUtf8) {
        IMG_WCHAR out[8];
        // Going through uint8_t prints the lead byte as a positive number, 0x80 as 128, even where
        // char is signed.
        EXPECT_LT(vlmplat::NarrowToWide(s, -1, nullptr, 0), 0) << (int)(uint8_t)s[0];
        EXPECT_LT(vlmplat::NarrowToWide(s, -1, out, 8), 0) << (int)(uint8_t)s[0];
    }
    const std::u16string badUtf16[] = {
        std::u16string(1, (char16_t)0xD800), std::u16string(1, (char16_t)0xDC00),
        std::u16string{(char16_t)0xD800, u'A'}, std::u16string{(char16_t)0xDC00, (char16_t)0xD800},
        std::u16string{(char16_t)0xDC00, (char16_t)0xDC00}, std::u16string{(char16_t)0xD800, (char16_t)0xD800},
    };
    for (const std::u16string& s : badUtf16) {
        char out[16];
        EXPECT_LT(vlmplat::WideToNarrow(s.data(), (int32_t)s.size(), nullptr, 0), 0);
        EXPECT_LT(vlmplat::WideToNarrow(s.data(), (int32_t)s.size(), out, 16), 0);
    }
    // A cut with an explicit length inside a pair is a lone surrogate too.
    EXPECT_LT(vlmplat::WideToNarrow(u"\U0001F600", 1, nullptr, 0), 0);
}

// Running out of room is not an error, unlike malformed text: conversion stops before the first
// character that does not fit whole and returns what was written. With capacity 2, one unit is
// left after the 'a', so the result is 1 and the next unit stays untouched.
TEST(PlatformText, ShortBuffersNeverSplitACharacter) {
    IMG_WCHAR wide[4] = {};
    EXPECT_EQ(vlmplat::NarrowToWide("a\xF0\x9F\x98\x80", -1, wide, 2), 1);  // the pair needs 2
    EXPECT_EQ(wide[1], 0);
    EXPECT_EQ(vlmplat::NarrowToWide("a\xF0\x9F\x98\x80", -1, wide, 3), 3);
    char narrow[8] = {};
    // The text needs 1+3 = 4 bytes; with capacity 3 the two bytes left over stay unused.
    EXPECT_EQ(vlmplat::WideToNarrow(u"a\u20AC", -1, narrow, 3), 1);  // the euro needs 3 bytes
    EXPECT_EQ(narrow[1], 0);
}
#endif

// The expected numbers have no platform branch, so callers can compare against one set everywhere:
// 2 when only the file is missing, 3 when its folder is. Dispositions 0 and 6 are refused although
// the file exists.
TEST_F(PlatformTest, OpenFileErrorNumbers) {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is opened below.
    std::ofstream(m_dir / "present").put('x');
    struct Case {
        const char* name;
        fs::path path;
        uint32_t creation, access;
        uint32_t error;
    } cases[] = {
        {"missing file", m_dir / "absent", DRWF_OPEN_EXISTING, DRWF_ACCESS_READ, 2},
        {"missing folder", m_dir / "nowhere" / "absent", DRWF_OPEN_EXISTING, DRWF_ACCESS_READ, 3},
        {"missing folder, creating", m_dir / "nowhere" / "new", DRWF_CREATE_NEW, DRWF_ACCESS_WRITE, 3},
        {"create new on a file", m_dir / "present", DRWF_CREATE_NEW, DRWF_ACCESS_WRITE, 80},
        {"a folder as a file", m_dir, DRWF_OPEN_EXISTING, DRWF_ACCESS_READ, 5},
        {"disposition 0", m_dir / "present", 0, DRWF_ACCESS_READ, 87},
        {"disposition 6", m_dir / "present", 6, DRWF_ACCESS_READ, 87},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that a number left by the previous one cannot pass for this
        // one's.
        vlmplat::SetLastError(0);
        intptr_t h = vlmplat::OpenFile(Wide(c.path).c_str(), c.creation, c.access, 0, DRWF_ATTR_NORMAL);
        EXPECT_EQ(h, -1) << c.name;
        EXPECT_EQ(vlmplat::LastError(), c.error) << c.name;
        // Reached only when an open succeeds against expectation; an open handle could keep
        // TearDown from removing the folder.
        if (h != -1) vlmplat::CloseFile(h);
    }
    vlmplat::SetLastError(1234);
    EXPECT_EQ(vlmplat::LastError(), 1234u);
}

TEST_F(PlatformTest, PositionedIoAndSizes) {
    intptr_t h = vlmplat::OpenFile(Wide(m_dir / "io").c_str(), DRWF_CREATE_NEW,
                                   DRWF_ACCESS_READ | DRWF_ACCESS_WRITE, 0, DRWF_ATTR_NORMAL);
    ASSERT_NE(h, -1);
    EXPECT_EQ(vlmplat::WriteAt(h, "abcdef", 6, 100), 6);  // the gap reads as zeros
    EXPECT_EQ(vlmplat::FileSize(h), 106);
    char buf[16] = {};
    // Only 106 - 98 = 8 bytes remain, two from the gap and the six written. A read that meets the
    // end returns the shorter count, and one that starts beyond it returns 0.
    EXPECT_EQ(vlmplat::ReadAt(h, buf, 16, 98), 8);
    EXPECT_EQ(memcmp(buf, "\0\0abcdef", 8), 0);
    EXPECT_EQ(vlmplat::ReadAt(h, buf, 16, 500), 0);
    // Shrinking to 102 drops "cdef". After growing again, the four bytes at 102 must read as zeros
    // and not as the old text.
    ASSERT_TRUE(vlmplat::SetFileSize(h, 102));
    EXPECT_EQ(vlmplat::FileSize(h), 102);
    ASSERT_TRUE(vlmplat::SetFileSize(h, 1 << 20));
    EXPECT_EQ(vlmplat::ReadAt(h, buf, 4, 102), 4);
    EXPECT_EQ(memcmp(buf, "\0\0\0\0", 4), 0);
    vlmplat::CloseFile(h);
    EXPECT_TRUE(vlmplat::DeletePath(Wide(m_dir / "io").c_str()));
    vlmplat::SetLastError(0);
    EXPECT_FALSE(vlmplat::DeletePath(Wide(m_dir / "io").c_str()));
    EXPECT_EQ(vlmplat::LastError(), 2u);
    // -1 is what OpenFile returns on failure. Reading from it gives -1, which keeps an error apart
    // from the 0 of a read past the end.
    EXPECT_EQ(vlmplat::ReadAt(-1, buf, 1, 0), -1);
}

#ifndef _WIN32
// Growth for a mapping reserves its blocks on any file system, tmpfs included (a view written
// on a full one would die of SIGBUS); growth for writes may leave a hole, which reads as zeros.
TEST_F(PlatformTest, GrowthForMappingsReservesOnDiskAndInMemory) {
    const struct {
        fs::path folder;
        vlmplat::FileGrowth growth;
    } cases[] = {{m_dir, vlmplat::FileGrowth::Mapped},
                 {"/dev/shm", vlmplat::FileGrowth::Mapped},
                 {m_dir, vlmplat::FileGrowth::Written},
                 {"/dev/shm", vlmplat::FileGrowth::Written}};
    constexpr uint64_t kSize = 1 << 20;
    for (const auto& c : cases) {
        // Not every system has /dev/shm; its cases are skipped there.
        if (!fs::is_directory(c.folder)) continue;
        const bool mapped = c.growth == vlmplat::FileGrowth::Mapped;
        SCOPED_TRACE(c.folder.string() + (mapped ? ", mapped" : ", written"));
        // /dev/shm is shared between processes and lies outside the folder TearDown removes, hence
        // the process number in the name and the explicit delete at the end.
        const fs::path path = c.folder / ("vlmrt-growth-" + std::to_string(getpid()));
        intptr_t h = vlmplat::OpenFile(Wide(path).c_str(), DRWF_CREATE_ALWAYS, DRWF_ACCESS_READ | DRWF_ACCESS_WRITE, 0,
                                       DRWF_ATTR_NORMAL);
        ASSERT_NE(h, -1);
        EXPECT_EQ(vlmplat::WriteAt(h, "ab", 2, 0), 2);
        ASSERT_TRUE(vlmplat::SetFileSize(h, kSize, c.growth));
        EXPECT_EQ(vlmplat::FileSize(h), int64_t(kSize));
        // Starts as ones, so the zeros compared below must have come from the file.
        char buf[4] = {1, 1, 1, 1};
        EXPECT_EQ(vlmplat::ReadAt(h, buf, 4, kSize - 4), 4);
        EXPECT_EQ(memcmp(buf, "\0\0\0\0", 4), 0);
        EXPECT_EQ(vlmplat::ReadAt(h, buf, 2, 0), 2);
        EXPECT_EQ(memcmp(buf, "ab", 2), 0);
        struct stat st;
        ASSERT_EQ(fstat(int(h), &st), 0);
        if (mapped) {
            // st_blocks counts units of 512 bytes whatever the file system's block size, so 1 MiB
            // needs at least 2048 of them. Nothing is asked of growth for writes, where a hole and
            // reserved blocks are equally right.
            EXPECT_GE(uint64_t(st.st_blocks) * 512, kSize);
        }
        vlmplat::CloseFile(h);
        EXPECT_TRUE(vlmplat::DeletePath(Wide(path).c_str()));
    }
}
#endif

TEST_F(PlatformTest, FoldersAndUniqueNames) {
    const WString dir = Wide(m_dir);
    EXPECT_TRUE(vlmplat::IsFolder(dir.c_str(), -1));
    // With a length: only that much of the text names the folder.
    const WString longer = dir + Wide(fs::path("zzz"));
    EXPECT_TRUE(vlmplat::IsFolder(longer.c_str(), (int32_t)dir.size()));
    EXPECT_FALSE(vlmplat::IsFolder(longer.c_str(), -1));
    std::ofstream(m_dir / "plain").put('x');
    vlmplat::SetLastError(0);
    EXPECT_FALSE(vlmplat::IsFolder(Wide(m_dir / "plain").c_str(), -1));
    // The path exists but is a plain file, which has a number of its own, distinct from the 2 and
    // 3 for missing paths.
    EXPECT_EQ(vlmplat::LastError(), 267u);

    DStringW temp;
    ASSERT_TRUE(vlmplat::TempFolder(temp));
    ASSERT_GT(temp.Length(), 0u);
    // Callers can append a file name directly.
    EXPECT_EQ(temp.c_str()[temp.Length() - 1], VLM_PATH_SEP);
    EXPECT_TRUE(vlmplat::IsFolder(temp.c_str(), -1));

    // prefix (three characters at most) + hexadecimal number + ".TMP", new and empty.
    const WString folder = dir + VLM_PATH_SEP;
    DStringW a, b;
    ASSERT_TRUE(vlmplat::CreateUniqueFile(folder.c_str(), "vlmextra", a));
    ASSERT_TRUE(vlmplat::CreateUniqueFile(dir.c_str(), "vlm", b));  // the separator is added
    for (const DStringW* n : {&a, &b}) {
        const fs::path p = PathOf(*n);
        EXPECT_EQ(p.parent_path(), m_dir);
        // The system's own function decides the case (Wine writes "vlmf781.tmp").
        std::string leaf = p.filename().string();
        // Three prefix characters, at least one digit and four for ".TMP" make 8; a shorter name
        // would also put the substr calls below out of range.
        ASSERT_GE(leaf.size(), 8u) << leaf;
        EXPECT_EQ(leaf.substr(0, 3), "vlm");
        for (char& ch : leaf) ch = (char)toupper((unsigned char)ch);
        EXPECT_EQ(leaf.substr(leaf.size() - 4), ".TMP");
        // Drops the 3 leading and 4 trailing characters: "VLMF781.TMP" has 11, which leaves the 4
        // digits "F781".
        const std::string hex = leaf.substr(3, leaf.size() - 7);
        EXPECT_GE(hex.size(), 1u);
        EXPECT_LE(hex.size(), 4u);
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << leaf;
        EXPECT_TRUE(fs::exists(p));
        EXPECT_EQ(fs::file_size(p), 0u);
    }
    // The first file still exists when the second is made in the same folder, so its name must be
    // passed over.
    EXPECT_NE(PathOf(a), PathOf(b));
    vlmplat::SetLastError(0);
    DStringW c;
    EXPECT_FALSE(vlmplat::CreateUniqueFile(Wide(m_dir / "nowhere").c_str(), "vlm", c));
    // Only some error is required here, without fixing which one.
    EXPECT_NE(vlmplat::LastError(), 0u);
}

// A path is absolute only if it does not depend on the current drive or folder. On Windows this
// rules out both "C:x.dll", relative to that drive's folder, and "\dir\x.dll", relative to the
// current drive.
TEST(PlatformPaths, AbsolutePaths) {
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {
#ifdef _WIN32
        {"C:\\dir\\x.dll", true}, {"c:/dir/x.dll", true}, {"\\\\server\\share\\x.dll", true},
        {"\\\\?\\C:\\x.dll", true}, {"C:x.dll", false}, {"\\dir\\x.dll", false},
        {"x.dll", false}, {".\\x.dll", false}, {"", false},
#else
        {"/usr/lib/x.so", true}, {"/", true}, {"x.so", false}, {"./x.so", false},
        {"../x.so", false}, {"", false},
#endif
    };
    for (const Case& c : cases) {
        const WString w(c.path, c.path + strlen(c.path));
        EXPECT_EQ(vlmplat::IsAbsolutePath(w.c_str()), c.absolute) << c.path;
    }
    EXPECT_FALSE(vlmplat::IsAbsolutePath(nullptr));
}

TEST_F(PlatformTest, MappedViewsSeeTheFile) {
    const uint64_t g = vlmplat::MapGranularity();
    ASSERT_GT(g, 0u);
    // A power of two shares no bits with the number below it.
    EXPECT_EQ(g & (g - 1), 0u);
    intptr_t h = vlmplat::OpenSwapFile(Wide(m_dir / "swap").c_str());
    ASSERT_NE(h, -1);
    // The file gets its full size before it is mapped, since touching a view beyond the end of its
    // file can fault.
    ASSERT_TRUE(vlmplat::SetFileSize(h, 3 * g));
    intptr_t m = vlmplat::CreateMapping(h, 3 * g);
    ASSERT_NE(m, 0);
    // Offset g, length 2 * g: view[i] is file byte g + i. The offset is a whole multiple of the
    // granularity, as mappings require.
    uint8_t* view = vlmplat::MapView(h, m, g, 2 * g);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0);
    view[5] = 0x11;
    view[2 * g - 1] = 0x22;
    uint8_t byte = 0;
    // Read through the handle with no flush in between: a write to the view must be visible to
    // file reads at once.
    EXPECT_EQ(vlmplat::ReadAt(h, &byte, 1, g + 5), 1);
    EXPECT_EQ(byte, 0x11);
    uint8_t* other = vlmplat::MapView(h, m, 0, 3 * g);  // a second view of the same bytes
    ASSERT_NE(other, nullptr);
    // The first view's last byte, 2g - 1, lies at g + 2g - 1 = 3g - 1 in the file.
    EXPECT_EQ(other[3 * g - 1], 0x22);
    vlmplat::UnmapView(other, 3 * g);
    vlmplat::UnmapView(view, 2 * g);
    vlmplat::CloseMapping(m);
    vlmplat::CloseFile(h);
    // Not checked: under Wine the file can still be held for a moment after its mapping closes,
    // and TearDown removes the folder either way.
    (void)vlmplat::DeletePath(Wide(m_dir / "swap").c_str());
}

// The probes answer for memory that cannot be read or written without faulting.
TEST(PlatformProbes, UnmappedAndReadOnlyMemory) {
    const size_t page = (size_t)vlmplat::MapGranularity();
#ifdef _WIN32
    uint8_t* base = (uint8_t*)VirtualAlloc(nullptr, 3 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(base, nullptr);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_READONLY, &old));
    ASSERT_TRUE(VirtualFree(base + 2 * page, page, MEM_DECOMMIT));
#else
    uint8_t* base = (uint8_t*)mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(mprotect(base + page, page, PROT_READ), 0);
    ASSERT_EQ(munmap(base + 2 * page, page), 0);
#endif
    // The block is now three neighbours: read-write, read-only and inaccessible. Ranges across
    // their borders show whether a probe looks at the whole range or only at its start.
    uint8_t* readOnly = base + page;
    uint8_t* gone = base + 2 * page;
    struct Case {
        const char* name;
        void* address;
        size_t size;
        bool readable, writable;
    } cases[] = {
        {"read-write page", base, page, true, true},
        {"read-only page", readOnly, page, true, false},
        {"read-write into read-only", base + page - 8, 16, true, false},
        {"unmapped page", gone, 1, false, false},
        {"read-only into unmapped", gone - 1, 2, false, false},
        {"all three", base, 3 * page, false, false},
        {"null", nullptr, 1, false, false},
        {"wrapping around", (void*)(UINTPTR_MAX - 3), 16, false, false},
    };
    // The range starting 8 bytes before the read-only page has 8 bytes on each side, so it is
    // readable but not writable. The wrapping one starts at UINTPTR_MAX - 3 and its end overflows
    // to 12, which a plain comparison of end and limit would miss.
    for (const Case& c : cases) {
        EXPECT_EQ(vlmplat::CanRead(c.address, c.size), c.readable) << c.name;
        EXPECT_EQ(vlmplat::CanWrite(c.address, c.size), c.writable) << c.name;
        // The library's own probes must give the same answers as the platform layer beneath them.
        EXPECT_EQ(ProbeReadable(c.address, c.size), c.readable) << c.name;
        EXPECT_EQ(ProbeWritable(c.address, c.size), c.writable) << c.name;
    }
    // The probes changed nothing.
    base[0] = 0x5A;
    EXPECT_EQ(readOnly[0], 0);
    int local = 0;
    EXPECT_TRUE(vlmplat::CanWrite(&local, sizeof local));
    EXPECT_TRUE(vlmplat::CanRead("text", 5));
    EXPECT_FALSE(vlmplat::CanWrite(reinterpret_cast<void*>(&CodeToProbe), 1));  // code is not writable
#ifdef _WIN32
    VirtualFree(base, 0, MEM_RELEASE);
#else
    // Only two pages: the third was unmapped above, and its addresses may belong to something else
    // by now.
    munmap(base, 2 * page);
#endif
}

TEST_F(PlatformTest, ModulesByFullPath) {
    DStringW folder;
    // The address of a library function identifies the module, so this yields the runtime's folder
    // and not the test program's.
    ASSERT_TRUE(vlmplat::ModuleFolderOf((const void*)&MKallocI, folder));
    ASSERT_GT(folder.Length(), 0u);
    EXPECT_EQ(folder.c_str()[folder.Length() - 1], VLM_PATH_SEP);
#ifdef _WIN32
    const fs::path library = PathOf(folder) / "vlmrt.dll";
#else
    const fs::path library = PathOf(folder) / "libvlmrt.so";
#endif
    ASSERT_TRUE(fs::exists(library)) << library;
    EXPECT_TRUE(vlmplat::IsAbsolutePath(folder.c_str()));

    void* module = vlmplat::LoadModule(Wide(library).c_str());
    ASSERT_NE(module, nullptr);
    // The loaded module is the one already in the process: its functions are the ones we call.
    EXPECT_EQ(vlmplat::ModuleSymbol(module, "_Z6MKfreePv"), reinterpret_cast<void*>(&MKfree));
    // Found under its plain name, whereas MKfree above has to be asked for by its mangled C++
    // name.
    EXPECT_NE(vlmplat::ModuleSymbol(module, "os_ver"), nullptr);
    vlmplat::SetLastError(0);
    EXPECT_EQ(vlmplat::ModuleSymbol(module, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(vlmplat::LastError(), 127u);
    // Gives back the reference LoadModule took; the library stays in the process because the test
    // program itself uses it.
    vlmplat::FreeModule(module);

    // The bare name of a library that is already loaded, which a system loader could well resolve;
    // a null result therefore shows the refusal of relative paths, not a missing file.
    const WString relative = Wide(library.filename());
    EXPECT_EQ(vlmplat::LoadModule(relative.c_str()), nullptr);  // never searched for
    vlmplat::SetLastError(0);
    EXPECT_EQ(vlmplat::LoadModule(Wide(m_dir / "absent.lib").c_str()), nullptr);
    EXPECT_EQ(vlmplat::LastError(), 126u);
    std::ofstream(m_dir / "text.lib") << "not a module";
    vlmplat::SetLastError(0);
    EXPECT_EQ(vlmplat::LoadModule(Wide(m_dir / "text.lib").c_str()), nullptr);
    // An existing file that is no module is told apart from an absent one, 193 against 126.
    EXPECT_EQ(vlmplat::LastError(), 193u);
}

}  // namespace
