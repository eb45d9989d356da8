// test_params.cpp: a page's typed format parameters.
#include <cstring>

#include "memory_shortage.h"
#include "test_util.h"

// Sets, reads, copies and clears the typed values that a page keeps under numeric ids. An id has
// one entry with one type, and the entries are listed by id whatever the order of setting. Text
// and block getters return a length or a status in the same unsigned value; a null buffer asks for
// the full length. The last two tests check that a copy shares nothing with its source and that a
// call short of memory leaves the earlier entries in place.
TEST(FormatParams, TypedValuesSortedById) {
    PageHolder page(1, 1, IMG_PIXFMT_GRAY8, 0);
    uint32_t count = 9, value = 0;
    EXPECT_EQ(IMG_PageGetFormatParamsCount(page, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(IMG_PageGetFormatLongParameter(page, IMG_PARAM_FMT, &value), IMG_E_PARAMETER_NOT_SET);

    ASSERT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_ITYP, 2), 0);
    ASSERT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_DPIX, 300), 0);
    ASSERT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, IMG_FOURCC('B', 'M', 'P', ' ')), 0);
    // The values were set in the order ITYP, DPIX, FMT; the list gives them by rising id.
    const uint32_t order[] = {IMG_PARAM_DPIX, IMG_PARAM_FMT, IMG_PARAM_ITYP};
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t type = 0, id = 0;
        ASSERT_EQ(IMG_PageGetFormatParamTypeID(page, i, &type, &id), 0);
        EXPECT_EQ(id, order[i]);
        EXPECT_EQ(type, IMG_PARAMTYPE_LONG);
    }
    // Three entries have the indices 0 to 2.
    EXPECT_EQ(IMG_PageGetFormatParamTypeID(page, 3, nullptr, nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageGetFormatLongParameter(page, IMG_PARAM_FMT, &value), 0);
    // The first character takes the top byte: 'B' 0x42, 'M' 0x4D, 'P' 0x50 and the space 0x20.
    EXPECT_EQ(value, 0x424D5020u);
    // A null output still tells whether the value is set.
    EXPECT_EQ(IMG_PageGetFormatLongParameter(page, IMG_PARAM_FMT, nullptr), 0);

    // A value of another type counts as absent; setting one replaces the entry's type.
    double d = 0;
    // The stored 300 isn't converted to a double; the type has to match.
    EXPECT_EQ(IMG_PageGetFormatDoubleParameter(page, IMG_PARAM_DPIX, &d), IMG_E_PARAMETER_NOT_SET);
    ASSERT_EQ(IMG_PageSetFormatDoubleParameter(page, IMG_PARAM_DPIX, 72.5), 0);
    EXPECT_EQ(IMG_PageGetFormatDoubleParameter(page, IMG_PARAM_DPIX, &d), 0);
    // 72.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(d, 72.5);
    EXPECT_EQ(IMG_PageGetFormatParamsCount(page, &count), 0);
    // Setting DPIX as a double replaced the long entry and added none, so there are still three.
    EXPECT_EQ(count, 3u);
    uint32_t type = 0;
    EXPECT_EQ(IMG_PageGetFormatParamType(page, IMG_PARAM_DPIX, &type), 0);
    EXPECT_EQ(type, IMG_PARAMTYPE_DOUBLE);
    EXPECT_EQ(IMG_PageGetFormatParamType(page, IMG_PARAM_DPIY, &type), IMG_E_PARAMETER_NOT_SET);

    EXPECT_EQ(IMG_PageClearFormatParameterValue(page, IMG_PARAM_FMT), 0);
    EXPECT_EQ(IMG_PageClearFormatParameterValue(page, IMG_PARAM_FMT), 0);  // absent: success
    EXPECT_EQ(IMG_PageGetFormatParamsCount(page, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(IMG_PageClearFormatParams(page), 0);
    EXPECT_EQ(IMG_PageGetFormatParamsCount(page, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST(FormatParams, TextAndBlocks) {
    PageHolder page(1, 1, IMG_PIXFMT_GRAY8, 0);
    const uint32_t id = IMG_FOURCC('N', 'A', 'M', 'E');
    ASSERT_EQ(IMG_PageSetFormatStringParameterW(page, id, WTEXT("hello")), 0);
    IMG_WCHAR buf[8] = {'x', 'x', 'x', 'x'};
    // Room for 3 units gives two letters and the terminator, and the result counts what was
    // written, not the full length.
    EXPECT_EQ(IMG_PageGetFormatStringParameterW(page, id, buf, 3), 3u);
    EXPECT_TRUE(buf[0] == 'h' && buf[1] == 'e' && buf[2] == 0);
    // The full length of "hello" is five letters and the terminator.
    EXPECT_EQ(IMG_PageGetFormatStringParameterW(page, id, nullptr, 0), 6u);
    EXPECT_EQ(IMG_PageGetFormatStringParameterW(page, id, buf, 8), 6u);
    // A null text keeps the text; a new entry from a null text is empty.
    ASSERT_EQ(IMG_PageSetFormatStringParameterW(page, id, nullptr), 0);
    EXPECT_EQ(IMG_PageGetFormatStringParameterW(page, id, nullptr, 0), 6u);
    ASSERT_EQ(IMG_PageSetFormatStringParameterW(page, id + 1, nullptr), 0);
    // An empty text still has its terminator, hence 1.
    EXPECT_EQ(IMG_PageGetFormatStringParameterW(page, id + 1, buf, 8), 1u);
    EXPECT_EQ(IMG_PageGetFormatStringParameterW(page, IMG_PARAM_FMT, buf, 8), uint32_t(IMG_E_PARAMETER_NOT_SET));

    const uint32_t blk = IMG_FOURCC('B', 'L', 'O', 'B');
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(IMG_PageSetFormatUnknownParameter(page, blk, data, 5), 0);
    uint8_t out[8] = {};
    // Blocks have no terminator, so the length is exactly the 5 bytes stored.
    EXPECT_EQ(IMG_PageGetFormatUnknownParameter(page, blk, nullptr, 0), 5u);
    EXPECT_EQ(IMG_PageGetFormatUnknownParameter(page, blk, out, 3), 3u);
    EXPECT_EQ(std::memcmp(out, data, 3), 0);
    // With room for 3 the fourth byte must stay untouched.
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(IMG_PageGetFormatUnknownParameter(page, blk, out, 8), 5u);
    // Null data on an existing block entry changes nothing; on a text entry only its type.
    ASSERT_EQ(IMG_PageSetFormatUnknownParameter(page, blk, nullptr, 99), 0);
    EXPECT_EQ(IMG_PageGetFormatUnknownParameter(page, blk, nullptr, 0), 5u);
    ASSERT_EQ(IMG_PageSetFormatUnknownParameter(page, id, nullptr, 4), 0);
    uint32_t type = 0;
    EXPECT_EQ(IMG_PageGetFormatParamType(page, id, &type), 0);
    EXPECT_EQ(type, IMG_PARAMTYPE_UNKNOWN);
    // The text doesn't survive as bytes: under its new type the entry is empty.
    EXPECT_EQ(IMG_PageGetFormatUnknownParameter(page, id, nullptr, 0), 0u);
}

TEST(FormatParams, CopyIsDeepAndSelfCopyKeepsEntries) {
    LeakCheck leaks;
    PageHolder a(1, 1, IMG_PIXFMT_GRAY8, 0), b(1, 1, IMG_PIXFMT_GRAY8, 0);
    const uint32_t id = IMG_FOURCC('T', 'E', 'X', 'T'), blk = IMG_FOURCC('B', 'L', 'O', 'B');
    ASSERT_EQ(IMG_PageSetFormatStringParameterW(a, id, WTEXT("abc")), 0);
    ASSERT_EQ(IMG_PageSetFormatUnknownParameter(a, blk, "xyz", 3), 0);
    ASSERT_EQ(IMG_PageSetFormatLongParameter(b, IMG_PARAM_FMT, 1), 0);
    // Copying a page onto itself must not clear the list first, as that would destroy the source
    // as well.
    EXPECT_EQ(IMG_PageCopyFormatParams(a, a), 0);
    uint32_t count = 0;
    EXPECT_EQ(IMG_PageGetFormatParamsCount(a, &count), 0);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(IMG_PageCopyFormatParams(b, a), 0);
    EXPECT_EQ(IMG_PageGetFormatParamsCount(b, &count), 0);
    EXPECT_EQ(count, 2u);
    // A copy replaces the list and doesn't merge, so the entry that b had before is gone.
    EXPECT_EQ(IMG_PageGetFormatLongParameter(b, IMG_PARAM_FMT, nullptr), IMG_E_PARAMETER_NOT_SET);
    // The source is changed and then cleared, so entries sharing storage with it would show in b.
    ASSERT_EQ(IMG_PageSetFormatStringParameterW(a, id, WTEXT("changed")), 0);
    ASSERT_EQ(IMG_PageClearFormatParams(a), 0);
    IMG_WCHAR buf[8];
    EXPECT_EQ(IMG_PageGetFormatStringParameterW(b, id, buf, 8), 4u);
    EXPECT_TRUE(buf[0] == 'a' && buf[2] == 'c');
    char blob[4] = {};
    EXPECT_EQ(IMG_PageGetFormatUnknownParameter(b, blk, blob, 4), 3u);
    // Only 3 bytes are copied; the zeroed fourth byte ends the string for this comparison.
    EXPECT_STREQ(blob, "xyz");
    EXPECT_EQ(IMG_PageCopyFormatParams(b, nullptr), IMG_E_INVALID_ARG);
}

TEST(FormatParams, ShortMemoryLeavesTheListAsItWas) {
    PageHolder page(1, 1, IMG_PIXFMT_GRAY8, 0);
    for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(IMG_PageSetFormatLongParameter(page, 1000 + i * 2, i), 0);
    // Created after the page and its 40 entries, so its destructor runs while they still exist.
    // The text added below is cleared again before that.
    LeakCheck leaks;
    const uint32_t id = IMG_FOURCC('T', 'E', 'X', 'T');
    auto count = [&] {
        uint32_t n = 0;
        IMG_PageGetFormatParamsCount(page, &n);
        return n;
    };
    // Each failed attempt must leave 40 entries. The attempt that succeeds adds the text as the
    // 41st.
    ForEachFailedAllocation([&] { return IMG_PageSetFormatStringParameterW(page, id, WTEXT("text")); },
                            [&](IMG_RESULT) { EXPECT_EQ(count(), 40u); });
    EXPECT_EQ(count(), 41u);
    IMG_PageClearFormatParameterValue(page, id);
    PageHolder copy(1, 1, IMG_PIXFMT_GRAY8, 0);
    // This entry is the witness: it must outlast the failed copy below.
    ASSERT_EQ(IMG_PageSetFormatLongParameter(copy, 7, 7), 0);
    // The first allocation of the copy fails, so the target's old list may be dropped only once
    // the new one is complete.
    MKDebugFailAfter(0);
    EXPECT_EQ(IMG_PageCopyFormatParams(copy, page), IMG_E_OUT_OF_MEMORY);
    MKDebugFailAfter(-1);
    uint32_t v = 0;
    EXPECT_EQ(IMG_PageGetFormatLongParameter(copy, 7, &v), 0);
    EXPECT_EQ(v, 7u);
}
