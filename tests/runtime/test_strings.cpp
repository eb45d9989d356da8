// Tests of the wide-text helpers and of DString/DStringW: conversions, editing, searching,
// formatting, and that a failed allocation leaves a string as it was without leaking.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "memory_shortage.h"
#include "test_util.h"
#include "vlmrt.h"

#ifdef _WIN32
// The prefix is pasted onto the token, so W takes a literal and not a variable. The literal's
// characters must have the type IMG_WCHAR, which is why the prefix differs by platform.
#  define W(text) L##text
#else
#  define W(text) u##text
#endif

namespace {

using WString = std::basic_string<IMG_WCHAR>;

// The text is built from the stored length instead of the terminator, so a wrong length or a zero
// inside the text shows up in a comparison.
WString Text(const DStringW& s) { return WString(s.c_str(), s.Length()); }
std::string Text(const DString& s) { return std::string(s.c_str(), s.Length()); }

// The text, and the invariants every string keeps: terminated, and no block when empty.
template <class S, class Str>
void ExpectText(const S& s, const Str& expected) {
    EXPECT_EQ(Text(s), expected);
    EXPECT_EQ(s.Length(), expected.size());
    if (expected.empty()) {
        // An empty string holds no block, yet c_str() still returns a valid empty text.
        EXPECT_EQ(s.m_text, nullptr);
    } else {
        // This has to be an ASSERT: it leaves the function before the lines below use a null
        // pointer.
        ASSERT_NE(s.m_text, nullptr);
        EXPECT_EQ(s.m_text[s.m_length], 0);
        EXPECT_GE(s.m_capacity, s.m_length);
    }
}

class StringTest : public ::testing::Test {
protected:
    void SetUp() override { m_base = MKDebugLiveBlocks(); }
    void TearDown() override {
        // A test that ended early may have left a failure armed, which would hit the next test.
        // The strings of the test body are already destroyed here, so the count must be back at
        // its starting value.
        MKDebugFailAfter(-1);
        EXPECT_EQ(MKDebugLiveBlocks(), m_base) << "blocks leaked";
    }
    int64_t m_base = 0;
};

// ---------------------------------------------------------------------------------------------
// Helpers.

TEST_F(StringTest, CopyHelpersTruncateAndAlwaysTerminate) {
    struct Case {
        uint32_t size;
        const char* expected;  // null: nothing written
    };
    // The size counts the terminator: 4 leaves room for "abc", and 7 is the exact fit for six
    // characters. With 20 the rest of the buffer is not padded.
    const Case cases[] = {{0, nullptr}, {1, ""}, {4, "abc"}, {7, "abcdef"}, {20, "abcdef"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        IMG_WCHAR wide[24];
        char narrow[24];
        for (int i = 0; i < 24; ++i) wide[i] = narrow[i] = 'Z';
        EXPECT_EQ(ds_strcpyn(wide, W("abcdef"), c.size), wide);
        EXPECT_EQ(ds_strcpynA(narrow, "abcdef", c.size), narrow);
        const size_t written = c.expected ? strlen(c.expected) + 1 : 0;
        for (size_t i = 0; i < 24; ++i) {
            // For size 4, written is 4: indexes 0 to 2 hold the text, index 3 the terminator, and
            // from index 4 on the filler must be untouched.
            const char want = i < written ? (i + 1 == written ? 0 : c.expected[i]) : 'Z';
            EXPECT_EQ(wide[i], (IMG_WCHAR)want) << "wide " << i;
            EXPECT_EQ(narrow[i], want) << "narrow " << i;
        }
    }
    IMG_WCHAR one[2] = {'Z', 'Z'};
    // A null source counts as an empty text.
    ds_strcpyn(one, nullptr, 2);
    EXPECT_EQ(one[0], 0);
}

TEST_F(StringTest, WideLengthAndCaseInsensitiveCompare) {
    EXPECT_EQ(ds_wcslen(nullptr), 0u);
    EXPECT_EQ(ds_wcslen(W("")), 0u);
    EXPECT_EQ(ds_wcslen(W("Bild.bmp")), 8u);

    struct Case {
        const IMG_WCHAR* a;
        const IMG_WCHAR* b;
        int32_t n;
        int sign;
    };
    // A length of -1 compares up to the terminators, and 0 finds any two texts equal. '[' and '{'
    // differ by 0x20, just as the two cases of a letter do, so folding by that bit alone would
    // wrongly make them equal.
    const Case cases[] = {
        {W("Image.BMP"), W("image.bmp"), -1, 0},
        {W("abc"), W("abd"), -1, -1},
        {W("abd"), W("ABC"), -1, 1},
        {W("ab"), W("abc"), -1, -1},
        {W("abcX"), W("ABCy"), 3, 0},
        {W("abcX"), W("ABCy"), 4, -1},
        {W("x"), W("y"), 0, 0},
        {W("[a"), W("{a"), -1, -1},     // only letters fold: '[' and '{' stay apart
        {W("\u00e4"), W("\u00c4"), -1, 1},  // no folding beyond ASCII
    };
    for (const Case& c : cases) {
        const int got = ds_wcsnicmp(c.a, c.b, c.n);
        // Only the sign of the result is specified, so it is reduced to -1, 0 or 1 before
        // comparing.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << "n " << c.n;
    }
}

// ---------------------------------------------------------------------------------------------
// Conversions.

struct Conversion {
    const char* name;
    const char* narrow;
    std::vector<uint16_t> wide;
};

// The literals are split before "e" because a hex escape takes in every hex digit that follows.
// The last row needs two wide units for one character: 0x1D11E less 0x10000 is 0xD11E, whose upper
// bits give 0xD834 and whose lower ten give 0xDD1E.
const Conversion kConversions[] = {
    {"ascii", "Bild 01.bmp", {'B', 'i', 'l', 'd', ' ', '0', '1', '.', 'b', 'm', 'p'}},
#ifndef _WIN32
    // Narrow text is UTF-8 here.
    {"latin", "Gr\xC3\xBC\xC3\x9F" "e", {'G', 'r', 0xFC, 0xDF, 'e'}},
    {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC", {0x65E5, 0x672C}},
    {"surrogate pair", "\xF0\x9D\x84\x9E!", {0xD834, 0xDD1E, '!'}},
#endif
};

TEST_F(StringTest, NarrowAndWideRoundTrip) {
    for (const Conversion& c : kConversions) {
        SCOPED_TRACE(c.name);
        const WString wide(c.wide.begin(), c.wide.end());

        DStringW fromNarrow(c.narrow);
        ExpectText(fromNarrow, wide);
        // One way back passes the length explicitly, the other further down has to find the
        // terminator; both must give the same narrow text.
        DString back(fromNarrow.m_text, (int32_t)fromNarrow.m_length);
        ExpectText(back, std::string(c.narrow));
        DString backTerminated(fromNarrow.c_str());
        ExpectText(backTerminated, std::string(c.narrow));

        DStringW copied;
        ASSERT_TRUE(copied.CopyNarrow(c.narrow));
        ExpectText(copied, wide);
        // Appending to a string that already has text checks that the converted part goes behind
        // it and not over it.
        ASSERT_TRUE(copied.AppendNarrow(c.narrow));
        ExpectText(copied, wide + wide);
    }
}

TEST_F(StringTest, ExplicitLengthsAndEmptyText) {
    // Each constructor stops at the given length although the source goes on.
    ExpectText(DString("abcdef", 3), std::string("abc"));
    ExpectText(DStringW(W("abcdef"), 2), WString(W("ab")));
    ExpectText(DStringW("abcdef", 4), WString(W("abcd")));
    ExpectText(DString(W("abcdef"), 5), std::string("abcde"));

    DStringW w("abc");
    ASSERT_TRUE(w.AppendNarrow("xyz", 1));
    ExpectText(w, WString(W("abcx")));
    // Copying an empty text succeeds and gives up the block, as ExpectText checks.
    ASSERT_TRUE(w.CopyNarrow(""));
    ExpectText(w, WString());
    ASSERT_NE(w.c_str(), nullptr);
    EXPECT_EQ(w.c_str()[0], 0);

    DString n("abc");
    ASSERT_TRUE(n.Copy(nullptr));
    ExpectText(n, std::string());
    EXPECT_STREQ(n.c_str(), "");
    // The cast chooses the narrow constructor; a bare nullptr would fit the wide one as well.
    ExpectText(DStringW(static_cast<const char*>(nullptr)), WString());
}

// ---------------------------------------------------------------------------------------------
// Editing.

TEST_F(StringTest, CopiesAreDeepAndAssignmentReplaces) {
    DStringW a(W("first"));
    DStringW b(a);
    EXPECT_NE(a.m_text, b.m_text);
    ExpectText(b, WString(W("first")));
    b = DStringW(W("second one"));
    ExpectText(b, WString(W("second one")));
    ExpectText(a, WString(W("first")));
    // Assigning a string to itself must not release the block before its text has been copied.
    b = b;
    ExpectText(b, WString(W("second one")));
    b = DStringW();
    ExpectText(b, WString());
}

// The text appended or formatted may come from the string itself.
TEST_F(StringTest, SourcesInsideTheStringItself) {
    DString n("abc");
    ASSERT_TRUE(n.Append(n.m_text));
    ExpectText(n, std::string("abcabc"));
    // Both arguments point into the block that the result replaces, so the old block has to last
    // until the formatting is done.
    ASSERT_TRUE(n.Format("%s-%s", n.c_str(), n.c_str()));
    ExpectText(n, std::string("abcabc-abcabc"));
    // Index 7 is the first character after the dash in "abcabc-abcabc".
    ASSERT_TRUE(n.Copy(n.m_text + 7, 3));
    ExpectText(n, std::string("abc"));

    DStringW w(W("wxyz"));
    ASSERT_TRUE(w.Append(w.m_text + 1, 2));
    ExpectText(w, WString(W("wxyzxy")));
    // Source and target overlap here: the four characters from index 2 move to the front of the
    // same string.
    ASSERT_TRUE(w.Copy(w.m_text + 2));
    ExpectText(w, WString(W("yzxy")));
}

TEST_F(StringTest, AppendGrowsAcrossManySteps) {
    DStringW w;
    WString expected;
    for (int i = 0; i < 300; ++i) {
        const IMG_WCHAR c = (IMG_WCHAR)('a' + i % 26);
        ASSERT_TRUE(w.Append(c));
        expected += c;
    }
    ExpectText(w, expected);
    DString n;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(n.AppendFormat("%d,", i % 10));
    EXPECT_EQ(n.Length(), 200u);
    // Each number takes two characters, so the first "9," starts at 18 and the next "0," follows
    // it directly.
    EXPECT_EQ(n.Find("9,0,"), 18);
}

TEST_F(StringTest, SetLengthPadsWithZerosAndKeepsDirectWrites) {
    DStringW w(W("abc"));
    ASSERT_TRUE(w.SetLength(6));
    ASSERT_EQ(w.Length(), 6u);
    EXPECT_EQ(WString(w.m_text, 3), WString(W("abc")));
    // Index 6 is the terminator, checked together with the three padding characters.
    for (uint32_t i = 3; i <= 6; ++i) EXPECT_EQ(w.m_text[i], 0) << i;

    ASSERT_TRUE(w.SetLength(2));
    ExpectText(w, WString(W("ab")));

    // A caller fills the block itself after ExpandTo and then sets the length.
    ASSERT_TRUE(w.ExpandTo(50));
    EXPECT_GE(w.m_capacity, 50u);
    ExpectText(w, WString(W("ab")));
    // This overwrites the terminator at index 2, so the string is not valid again until SetLength
    // sets the length and ends the text.
    w.m_text[2] = 'X';
    w.m_text[3] = 'Y';
    ASSERT_TRUE(w.SetLength(4));
    ExpectText(w, WString(W("abXY")));

    // What a shorter length cut off comes back as zeros, not as the old characters.
    ASSERT_TRUE(w.SetLength(2));
    ASSERT_TRUE(w.SetLength(4));
    EXPECT_EQ(w.m_text[2], 0);
    EXPECT_EQ(w.m_text[3], 0);

    ASSERT_TRUE(w.SetLength(0));
    ExpectText(w, WString());

    DString n;
    ASSERT_TRUE(n.ExpandTo(8));
    // An empty string does have a block after ExpandTo, the exception to the rule in ExpectText,
    // so that helper is not used here.
    ASSERT_NE(n.m_text, nullptr);
    EXPECT_EQ(n.Length(), 0u);
    EXPECT_STREQ(n.c_str(), "");
}

TEST_F(StringTest, AttachTakesOwnership) {
    // The block must come from the shared allocator because the string will free it. It holds
    // three characters and the terminator.
    char* block = (char*)MKallocI(4, 255);
    ASSERT_NE(block, nullptr);
    memcpy(block, "xyz", 4);
    {
        DString n("old text");
        n.Attach(block, 3);
        // The pointer is taken over, not copied. The block of the old text must be released, or
        // the count in TearDown would be off.
        EXPECT_EQ(n.m_text, block);
        ExpectText(n, std::string("xyz"));
    }
    IMG_WCHAR* wide = (IMG_WCHAR*)MKallocI(sizeof(IMG_WCHAR), 255);
    ASSERT_NE(wide, nullptr);
    wide[0] = 0;
    DStringW w(W("abc"));
    w.Attach(wide, 0);  // an empty text keeps no block
    ExpectText(w, WString());
}

// ---------------------------------------------------------------------------------------------
// Searching and trimming.

TEST_F(StringTest, FindAndReverseFind) {
    const DStringW w(W("a/b/c.d"));
    struct CharCase {
        IMG_WCHAR c;
        uint32_t start;
        int32_t expected;
    };
    // The slashes are at 1 and 3, and the start itself is included in the search. A start at the
    // length, 7, or far beyond it finds nothing.
    const CharCase chars[] = {{'/', 0, 1}, {'/', 1, 1}, {'/', 2, 3}, {'a', 1, -1},
                              {'x', 0, -1}, {'/', 7, -1}, {'/', 1000, -1}};
    for (const CharCase& c : chars) EXPECT_EQ(w.Find(c.c, c.start), c.expected) << c.start;

    struct TextCase {
        const IMG_WCHAR* text;
        uint32_t start;
        int32_t expected;
    };
    // "c.d" fits exactly from 4 and no longer from 5. "c.d.e" agrees up to the end of the string
    // and must still not match, and an empty text is never found.
    const TextCase texts[] = {{W("b/c"), 0, 2}, {W("/"), 2, 3},     {W("c.d"), 4, 4},
                              {W("c.d"), 5, -1}, {W("c.d.e"), 0, -1}, {W(""), 0, -1},
                              {W("a/b/c.d"), 0, 0}, {W("/"), 99, -1}};
    for (const TextCase& c : texts) EXPECT_EQ(w.Find(c.text, c.start), c.expected) << c.start;

    EXPECT_EQ(w.ReverseFind('/'), 3);
    EXPECT_EQ(w.ReverseFind('a'), 0);
    EXPECT_EQ(w.ReverseFind('z'), -1);
    EXPECT_EQ(DStringW().ReverseFind('/'), -1);
    EXPECT_EQ(DStringW().Find(W("a")), -1);

    const DString n("key=value=x");
    EXPECT_EQ(n.Find('='), 3);
    EXPECT_EQ(n.Find('=', 4), 9);
    EXPECT_EQ(n.Find("value"), 4);
    EXPECT_EQ(n.Find("value", 5), -1);
}

TEST_F(StringTest, TrimLRemovesOnlyLeadingCharactersOfTheSet) {
    struct Case {
        const IMG_WCHAR* text;
        const IMG_WCHAR* set;  // null: blanks and line ends
        const IMG_WCHAR* expected;
    };
    const Case cases[] = {
        {W(" \t\r\nabc  "), nullptr, W("abc  ")},
        {W("abc"), nullptr, W("abc")},
        {W(" \n "), nullptr, W("")},
        {W("xyxzab"), W("xy"), W("zab")},
        {W("xyxy"), W("xy"), W("")},
    };
    for (const Case& c : cases) {
        DStringW w(c.text);
        w.TrimL(c.set);
        ExpectText(w, WString(c.expected));
    }
    DString n("\t  value ");
    n.TrimL();
    ExpectText(n, std::string("value "));
    // The argument is a set, not a prefix: all five letters go, whatever their order, and trimming
    // stops at the blank, which is not in it.
    n.TrimL("aveul");
    ExpectText(n, std::string(" "));
}

// ---------------------------------------------------------------------------------------------
// Formatting.

TEST_F(StringTest, FormatNarrowAndWide) {
    DString n("replaced");
    ASSERT_TRUE(n.Format("%s-%d-%04x", "page", 42, 0xbeef));
    ExpectText(n, std::string("page-42-beef"));
    ASSERT_TRUE(n.AppendFormat("/%u", 7u));
    ExpectText(n, std::string("page-42-beef/7"));

    // Longer than any first guess at the size.
    ASSERT_TRUE(n.Format("%0600d", 5));
    ASSERT_EQ(n.Length(), 600u);
    EXPECT_EQ(n.Find('5'), 599);
    ASSERT_TRUE(n.Format("%s", ""));
    ExpectText(n, std::string());

    DStringW w;
    // The wide string takes a narrow format with narrow arguments and converts the result.
    ASSERT_TRUE(w.Format("%s [%d]", "Bild", 3));
    ExpectText(w, WString(W("Bild [3]")));
#ifndef _WIN32
    ASSERT_TRUE(w.Format("%s=%d", "Gr\xC3\xBC\xC3\x9F" "e", 7));
    ExpectText(w, WString(W("Gr\u00fc\u00dfe=7")));
#endif
}

// ---------------------------------------------------------------------------------------------
// Short of memory.

// Fails the first, second, ... allocation an operation makes until it succeeds; every failure
// must leave the string as it was and every attempt must give back what it took.
template <class S, class Op>
void ExpectUnchangedOnEveryFailure(const S& seed, Op op) {
    ShortageOptions options;
    options.limit = 10;
    AllocationFailures runs(options);
    while (runs.Next()) {
        SCOPED_TRACE(runs.Allocation());
        // Declared before the string, so it is destroyed after it and sees the string's block
        // already released.
        LeakCheck leaks;  // the copy of the seed goes with the run
        S s(seed);
        if (runs.Run([&] { return op(s) ? 0 : IMG_E_OUT_OF_MEMORY; }) < 0) {
            ASSERT_EQ(s.m_length, seed.m_length);
            EXPECT_EQ(s.m_capacity, seed.m_capacity);
            // One character more than the length is compared, so the terminator is covered too.
            EXPECT_EQ(memcmp(s.m_text, seed.m_text, (seed.m_length + 1) * sizeof(*s.m_text)), 0);
        }
    }
    // An operation that never allocates would pass without testing anything, so at least one run
    // must have failed.
    EXPECT_GT(runs.FailedRuns(), 0) << "the operation did not allocate";
}

TEST_F(StringTest, NarrowOperationsShortOfMemory) {
    const DString source("assigned text, long");
    // Each operation has to allocate on a fresh copy of the seed, even the one that adds a single
    // character.
    const std::function<bool(DString&)> ops[] = {
        [](DString& s) { return s.Copy("a text longer than the seed"); },
        [](DString& s) { return s.Append(" and more"); },
        [](DString& s) { return s.Append('!'); },
        [](DString& s) { return s.Format("%s %d", "formatted and long", 12345); },
        [](DString& s) { return s.AppendFormat("%d", 5); },
        [](DString& s) { return s.SetLength(40); },
        [](DString& s) { return s.ExpandTo(100); },
        [&source](DString& s) {
            // The assignment is judged by its length: 19 characters if it worked, the seed's 9 if
            // it did not.
            s = source;
            return s.Length() == source.Length();
        },
    };
    const DString seed("seed text");
    for (size_t i = 0; i < std::size(ops); ++i) {
        SCOPED_TRACE(i);
        ExpectUnchangedOnEveryFailure(seed, ops[i]);
    }
}

TEST_F(StringTest, WideOperationsShortOfMemory) {
    using Op = bool (*)(DStringW&);
    const Op ops[] = {
        [](DStringW& s) { return s.Copy(W("a text longer than the seed")); },
        [](DStringW& s) { return s.Append(W(" and more")); },
        [](DStringW& s) { return s.Append((IMG_WCHAR)'!'); },
        [](DStringW& s) { return s.CopyNarrow("narrow text, longer"); },
        [](DStringW& s) { return s.AppendNarrow("x"); },
        [](DStringW& s) { return s.Format("%s %d", "formatted", 12345); },
        [](DStringW& s) { return s.SetLength(40); },
        [](DStringW& s) { return s.ExpandTo(100); },
    };
    const DStringW seed(W("seed text"));
    for (size_t i = 0; i < std::size(ops); ++i) {
        SCOPED_TRACE(i);
        ExpectUnchangedOnEveryFailure(seed, ops[i]);
    }
}

TEST_F(StringTest, ConstructionShortOfMemoryGivesAnEmptyString) {
    MKDebugFailAfter(0);
    DStringW w("narrow");
    ExpectText(w, WString());
    // The failure is armed again because the first constructor has used it up. A constructor
    // cannot return an error, so an empty string is the only sign.
    MKDebugFailAfter(0);
    DString n(W("wide"));
    ExpectText(n, std::string());
    MKDebugFailAfter(-1);
}

}  // namespace
