// test_plugin_helpers.cpp: the run-time code behind the plug-in interface's helpers: the growth
// rule every growable array follows, the parameter list as a format module sets it, and the
// BMP pixel decoder's handling of rows that could not be stored.
#include <gtest/gtest.h>

#include "vlmplugin.h"

namespace {

class PluginHelpers : public ::testing::Test {
protected:
    void TearDown() override {
        MKDebugFailAfter(-1);
        MKDebugFailFrom(-1);
    }
};

TEST_F(PluginHelpers, GrowthRule) {
    struct Case {
        uint64_t capacity, needed, grown;
    } cases[] = {
        {0, 1, 4},     {4, 5, 8},     {12, 13, 16},  // small arrays: the needed count rounded up to 4
        {15, 16, 16},  {16, 17, 24},  {24, 25, 36},  // from 16 on: by half
        {16, 30, 32},                                // a half that is still too small: rounded up
        {8, 8, 8},     {8, 3, 8},                    // room enough: nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", needed " << c.needed);
        void* array = c.capacity ? MKallocI(c.capacity * 2, 255) : nullptr;
        uint64_t capacity = c.capacity;
        ASSERT_TRUE(GrowArray(&array, c.capacity, &capacity, c.needed, 2));
        EXPECT_EQ(capacity, c.grown);
        MKfree(array);
    }
}

TEST_F(PluginHelpers, GrowthKeepsEntriesAndFailsWithoutChange) {
    const int64_t before = MKDebugLiveBlocks();
    uint32_t* items = static_cast<uint32_t*>(MKallocI(4 * sizeof(uint32_t), 255));
    ASSERT_TRUE(items);
    for (uint32_t i = 0; i < 4; ++i) items[i] = 100 + i;
    void* array = items;
    uint64_t capacity = 4;

    // Growing in place fails, a fresh block does not: the entries move over.
    MKDebugFailAfter(0);
    ASSERT_TRUE(GrowArray(&array, 4, &capacity, 5, sizeof(uint32_t)));
    EXPECT_EQ(capacity, 8u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<uint32_t*>(array)[i], 100 + i);

    // No memory at all, or a size that overflows: the array stays as it was.
    void* const kept = array;
    MKDebugFailFrom(0);
    EXPECT_FALSE(GrowArray(&array, 4, &capacity, 9, sizeof(uint32_t)));
    MKDebugFailFrom(-1);
    EXPECT_FALSE(GrowArray(&array, 4, &capacity, 9, SIZE_MAX / 4));
    EXPECT_EQ(array, kept);
    EXPECT_EQ(capacity, 8u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<uint32_t*>(array)[i], 100 + i);
    MKfree(array);
    EXPECT_EQ(MKDebugLiveBlocks(), before);
}

TEST_F(PluginHelpers, DecodeOptionsGrowByTheRule) {
    DecodeOptionList list{};
    const uint64_t capacities[] = {4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 16, 16, 16, 16, 24};
    for (uint32_t i = 0; i < 17; ++i) {
        ASSERT_TRUE(VlmAppendDecodeOption(&list, i, uint64_t(i) << 40));
        EXPECT_EQ(list.capacity, capacities[i]) << "after " << i + 1 << " options";
    }
    ASSERT_EQ(list.count, 17u);
    for (uint32_t i = 0; i < 17; ++i) {
        EXPECT_EQ(list.items[i].operation, i);
        EXPECT_EQ(list.items[i].value, uint64_t(i) << 40);
    }

    // A full list that cannot grow keeps what it had.
    while (list.count < list.capacity) ASSERT_TRUE(VlmAppendDecodeOption(&list, 99, 0));
    const uint64_t full = list.count;
    MKDebugFailFrom(0);
    EXPECT_FALSE(VlmAppendDecodeOption(&list, 1, 1));
    MKDebugFailFrom(-1);
    EXPECT_EQ(list.count, full);
    EXPECT_EQ(list.capacity, full);
    MKfree(list.items);
}

TEST_F(PluginHelpers, ModuleLongParametersLeaveOtherKindsAlone) {
    const int64_t before = MKDebugLiveBlocks();
    PageParameterList* list = NewParameterList();
    ASSERT_TRUE(list);
    const uint32_t name = IMG_FOURCC('N', 'A', 'M', 'E');
    const IMG_WCHAR text[] = {'b', 'm', 'p', 0};
    ASSERT_GE(SetStringParameter(list, name, text), 0);
    ASSERT_GE(SetDoubleParameter(list, IMG_PARAM_DPIX, 72.0), 0);

    EXPECT_TRUE(VlmSetLongParameter(list, IMG_PARAM_ITYP, 5));
    EXPECT_TRUE(VlmSetLongParameter(list, IMG_PARAM_FMT, 1));
    EXPECT_TRUE(VlmSetLongParameter(list, IMG_PARAM_FMT, 2));  // a value of its own kind is replaced
    // A value of another kind belongs to the library: the module cannot turn it into a number.
    EXPECT_FALSE(VlmSetLongParameter(list, name, 7));
    EXPECT_FALSE(VlmSetLongParameter(list, IMG_PARAM_DPIX, 7));

    const uint32_t ids[] = {IMG_PARAM_DPIX, IMG_PARAM_FMT, IMG_PARAM_ITYP, name};
    ASSERT_EQ(list->count, 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(list->entries[i].id, ids[i]) << "entry " << i;
    uint32_t value = 0;
    EXPECT_TRUE(GetLongParameter(list, IMG_PARAM_FMT, &value));
    EXPECT_EQ(value, 2u);
    const PageParameterEntry* kept = FindParameterOfType(list, name, IMG_PARAMTYPE_STRING);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->value.text->Length(), 3u);
    ASSERT_TRUE(FindParameterOfType(list, IMG_PARAM_DPIX, IMG_PARAMTYPE_DOUBLE));
    EXPECT_EQ(FindParameter(list, IMG_PARAM_DPIX)->value.f64, 72.0);

    // A list with no room left that cannot grow is unchanged.
    EXPECT_EQ(list->capacity, 4u);
    MKDebugFailFrom(0);
    EXPECT_FALSE(VlmSetLongParameter(list, IMG_PARAM_DPIY, 300));
    MKDebugFailFrom(-1);
    EXPECT_EQ(list->count, 4u);
    EXPECT_EQ(FindParameter(list, IMG_PARAM_DPIY), nullptr);

    FreeParameterList(list);
    EXPECT_EQ(MKDebugLiveBlocks(), before);
}

// Memory pixels whose unlock number failAt fails after storing, as a swap file's write-back can.
class FailingUnlockBuffer : public DMemFrameBuffer {
public:
    explicit FailingUnlockBuffer(int failAt) : m_failAt(failAt) {}
    IMG_RESULT UnlockRect(DBitsData* bits) override {
        const IMG_RESULT r = DMemFrameBuffer::UnlockRect(bits);
        return m_unlocks++ == m_failAt ? IMG_E_FRAME_ACCESS : r;
    }
    int unlocks() const { return m_unlocks; }

private:
    int m_failAt;
    int m_unlocks = 0;
};

// A row the target could not store fails the decode with the target's status, and no later row
// is written; each way of decoding (rows copied, rows converted, both run-length codings) keeps
// its own unlocks.
TEST_F(PluginHelpers, BmpDecodeReportsARowTheTargetCouldNotStore) {
    const uint8_t plain8[] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    const uint8_t plain16[] = {0x1F, 0, 0x1F, 0, 0x1F, 0, 0x1F, 0, 0xE0, 3, 0xE0, 3, 0xE0, 3, 0xE0, 3,
                               0, 0x7C, 0, 0x7C, 0, 0x7C, 0, 0x7C};
    const uint8_t rle8[] = {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 0, 1};
    const uint8_t rle4[] = {4, 0x11, 0, 0, 4, 0x22, 0, 0, 4, 0x33, 0, 0, 0, 1};
    struct Case {
        const char* name;
        uint32_t bpp, targetBpp, compression;
        int32_t stride;
        const uint8_t* data;
        size_t size;
    } cases[] = {
        {"8-bit rows", 8, 8, 0, 4, plain8, sizeof plain8},
        {"16-bit rows", 16, 24, 0, 8, plain16, sizeof plain16},
        {"RLE8", 8, 8, 1, 4, rle8, sizeof rle8},
        {"RLE4", 4, 8, 2, 2, rle4, sizeof rle4},
    };
    const uint32_t width = 4, height = 3;
    for (const Case& c : cases) {
        for (int failAt = -1; failAt < int(height); ++failAt) {
            SCOPED_TRACE(testing::Message() << c.name << ", failing unlock " << failAt);
            FailingUnlockBuffer target(failAt);
            ASSERT_EQ(target.InitStore(width, height, c.targetBpp, 4), 0);
            DFixedMemoryBlock stream;
            ASSERT_GE(stream.Create(c.data, c.size, DSIO_ACCESS_READ), 0);
            DCallback progress;
            const IMG_RESULT r = BMPDecodeEx(c.bpp, width, height, &stream, c.stride, &target, c.compression,
                                             nullptr, progress, 0, nullptr);
            if (failAt < 0) {
                EXPECT_EQ(r, 0);  // the data itself is whole
                EXPECT_EQ(target.unlocks(), int(height));
            } else {
                EXPECT_EQ(r, IMG_E_FRAME_ACCESS);
                EXPECT_EQ(target.unlocks(), failAt + 1);
            }
            EXPECT_EQ(target.GetLockedBlocksCount(), 0u);
        }
    }
}

// RLE8 runs and absolute stretches of every length the codes allow, starting at every offset of
// a 16-byte line, each clipped at the right edge of some rows: the decoded rows hold exactly the
// runs, the bytes between them are zero, and nothing is written past the row.
TEST_F(PluginHelpers, Rle8SpansOfEveryLengthDecodeExactly) {
    const uint32_t width = 251, pitch = 252;  // every start column fits one delta
    std::vector<uint8_t> code, expected;
    uint32_t rows = 0;
    for (uint32_t n = 1; n <= 255; ++n) {
        for (uint32_t kind = 0; kind < 2; ++kind) {
            const bool literal = kind == 1 && n >= 3;
            const uint32_t start = (n * 7 + kind * 5) % 16 + (n % 3 == 0 ? width - n / 2 - 16 : 0);
            std::vector<uint8_t> row(pitch, 0);
            code.insert(code.end(), {0, 2, uint8_t(start), 0});  // a delta to the start column
            if (literal) {
                code.push_back(0);
                code.push_back(uint8_t(n));
                for (uint32_t k = 0; k < n; ++k) code.push_back(uint8_t(n + 3 * k + 1));
                if (n & 1) code.push_back(0);
            } else {
                code.push_back(uint8_t(n));
                code.push_back(uint8_t(n | 0x80));
            }
            for (uint32_t k = 0; k < n && start + k < width; ++k)
                row[start + k] = literal ? uint8_t(n + 3 * k + 1) : uint8_t(n | 0x80);
            code.insert(code.end(), {0, 0});
            expected.insert(expected.begin(), row.begin(), row.end());  // bottom-up rows
            ++rows;
        }
    }
    code.insert(code.end(), {0, 1});
    DMemFrameBuffer target;
    ASSERT_EQ(target.InitStore(width, rows, 8, 4), 0);
    DFixedMemoryBlock stream;
    ASSERT_GE(stream.Create(code.data(), code.size(), DSIO_ACCESS_READ), 0);
    DCallback progress;
    ASSERT_EQ(BMPDecodeEx(8, width, rows, &stream, 0, &target, 1, nullptr, progress, 0, nullptr), 0);
    for (uint32_t y = 0; y < rows; ++y) {
        DBitsData bits{};
        IMG_RESULT status;
        const uint8_t* row = target.LockRow(y, DLOCK_READ, &bits, &status);
        ASSERT_NE(row, nullptr);
        for (uint32_t x = 0; x < pitch; ++x)
            ASSERT_EQ(row[x], expected[size_t(y) * pitch + x]) << "row " << y << ", byte " << x;
        ASSERT_EQ(target.UnlockRect(&bits), 0);
    }
}

}  // namespace
