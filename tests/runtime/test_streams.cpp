// Tests of the seekable streams: file streams over real files and fixed blocks over memory.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "vlmrt.h"

namespace {

namespace fs = std::filesystem;
using WString = std::basic_string<IMG_WCHAR>;

// Bytes without short periods: a plain LCG repeats at power-of-two strides, which would hide
// a comparison that looks at the wrong chunk.
std::vector<uint8_t> Pattern(size_t n, uint64_t seed = 1) {
    // The bytes depend only on the index and the seed, so a second call with the same arguments
    // rebuilds what was written, and a shorter result is the beginning of a longer one.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        uint64_t x = (i + seed * 0x100000001B3ull) * 0x9E3779B97F4A7C15ull;
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        // The byte is taken from bits 40 to 47 because the low bits of a product depend only on
        // the low bits of its factors and would repeat soon.
        v[i] = (uint8_t)(x >> 40);
    }
    return v;
}

// Stream calls return a count or position when they succeed and a negative value that carries a
// status when they fail. Mapping every success to 0 lets one comparison cover both outcomes.
IMG_RESULT StatusOf(int64_t result) { return result < 0 ? DSIO_STATUS(result) : 0; }

constexpr uint32_t kRW = DRWF_ACCESS_READ | DRWF_ACCESS_WRITE;
constexpr uint32_t kShareRW = DRWF_SHARE_READ | DRWF_SHARE_WRITE;

// Each test works in a folder of its own, removed afterwards.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder carries the name of the running test, so tests of this fixture do not see
        // each other's files. It is emptied first because a run that was cut short may have left
        // one behind.
        m_dir = fs::temp_directory_path() / (std::string("vlmrt-streams-") + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not turn into a test failure.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path Path(const char* name) const { return m_dir / name; }
    // A failed ASSERT in here leaves only this helper, not the test that called it. The stream is
    // local, so it is gone before the test opens the file itself.
    void MakeFile(const char* name, const std::vector<uint8_t>& bytes) {
        DReadWriteFile f;
        ASSERT_EQ(f.Create(Wide(Path(name)).c_str(), DRWF_CREATE_ALWAYS, kRW, 0, DRWF_ATTR_NORMAL), 0);
        ASSERT_EQ(f.Write(bytes.data(), bytes.size()), (int64_t)bytes.size());
    }

    fs::path m_dir;
};

TEST_F(StreamTest, FileRoundTripThroughWideAndNarrowNames) {
    const std::vector<uint8_t> data = Pattern(150000);
    const WString name = Wide(Path("round.bin"));
    {
        // The inner scope ends this stream before the same file is opened again below; it was
        // opened with no sharing.
        DReadWriteFile f;
        ASSERT_EQ(f.Create(name.c_str(), DRWF_CREATE_NEW, kRW, 0, DRWF_ATTR_NORMAL), 0);
        EXPECT_EQ(f.GetType(), DSIO_TYPE_FILE);
        EXPECT_EQ(f.GetAccessFlags(), kRW);
        EXPECT_EQ(f.GetFileName().Length(), name.size());
        // Two writes: the position carries from one to the next.
        ASSERT_EQ(f.Write(data.data(), 1000), 1000);
        ASSERT_EQ(f.Write(data.data() + 1000, data.size() - 1000), (int64_t)data.size() - 1000);
        EXPECT_EQ(f.GetCurPos(), (int64_t)data.size());
        EXPECT_EQ(f.GetDataSize(), (int64_t)data.size());
        EXPECT_EQ(f.GetTotalSize(), (int64_t)data.size());
    }
    // The narrow name reaches the same file (the folder name is plain ASCII).
    const std::string narrow = Path("round.bin").string();
    DReadWriteFile f;
    ASSERT_EQ(f.Create(narrow.c_str(), DRWF_OPEN_EXISTING, DRWF_ACCESS_READ, DRWF_SHARE_READ,
                       DRWF_ATTR_NORMAL), 0);
    // The buffer has 10 bytes more than the file, so the read asks for 150010 bytes and gets
    // 150000. The filler at index 150000 shows that nothing was stored past the count returned.
    std::vector<uint8_t> back(data.size() + 10, 0xEE);
    EXPECT_EQ(f.Read(back.data(), back.size()), (int64_t)data.size());  // short at the end
    EXPECT_EQ(memcmp(back.data(), data.data(), data.size()), 0);
    EXPECT_EQ(back[data.size()], 0xEE);
    // At the end of the data a read returns 0, which is not an error.
    EXPECT_EQ(f.Read(back.data(), 10), 0);
}

TEST_F(StreamTest, CreationDispositions) {
    struct Case {
        uint32_t creation;
        bool exists;
        IMG_RESULT status;  // 0: opens
        int64_t sizeAfter;  // when it opens
    };
    // An existing file has 7 bytes, so a size of 7 means that its content was kept and 0 that it
    // was emptied or newly made. Status 80 answers a name that is already taken, status 2 a file
    // that is not there.
    const Case cases[] = {
        {DRWF_CREATE_NEW, true, IMG_WIN32_STATUS(80), 0},
        {DRWF_CREATE_NEW, false, 0, 0},
        {DRWF_CREATE_ALWAYS, true, 0, 0},
        {DRWF_CREATE_ALWAYS, false, 0, 0},
        {DRWF_OPEN_EXISTING, true, 0, 7},
        {DRWF_OPEN_EXISTING, false, IMG_WIN32_STATUS(2), 0},
        {DRWF_OPEN_ALWAYS, true, 0, 7},
        {DRWF_OPEN_ALWAYS, false, 0, 0},
        {DRWF_TRUNCATE_EXISTING, true, 0, 0},
        {DRWF_TRUNCATE_EXISTING, false, IMG_WIN32_STATUS(2), 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("disposition " + std::to_string(c.creation) + (c.exists ? " on a file" : " on nothing"));
        // Every case gets a file name of its own, so what one case creates cannot count as
        // existing for the next.
        const std::string name = "d" + std::to_string(index++);
        if (c.exists) MakeFile(name.c_str(), std::vector<uint8_t>(7, 1));
        DReadWriteFile f;
        int64_t r = f.Create(Wide(Path(name.c_str())).c_str(), c.creation, kRW, 0, DRWF_ATTR_NORMAL);
        EXPECT_EQ(StatusOf(r), c.status);
        if (c.status == 0) {
            EXPECT_EQ(f.GetDataSize(), c.sizeAfter);
        } else {
            // A failed Create leaves the stream closed, and a closed stream answers a size query
            // with a negative result.
            EXPECT_EQ(f.GetDataSize() < 0, true);
            EXPECT_EQ(fs::exists(Path(name.c_str())), c.exists);  // a failed create makes nothing
        }
    }
    DReadWriteFile f;
    // A missing folder gives status 3 rather than 2, even for a disposition that creates files:
    // the file may be made, its parent folder is not.
    EXPECT_EQ(StatusOf(f.Create(Wide(m_dir / "missing" / "x").c_str(), DRWF_OPEN_ALWAYS, kRW, 0,
                                DRWF_ATTR_NORMAL)),
              IMG_WIN32_STATUS(3));
    // The cast selects the overload for wide names; a bare nullptr would fit the narrow one as
    // well.
    EXPECT_EQ(StatusOf(f.Create((const IMG_WCHAR*)nullptr, DRWF_OPEN_EXISTING, DRWF_ACCESS_READ, DRWF_SHARE_READ,
                                DRWF_ATTR_NORMAL)),
              IMG_E_INVALID_ARG);
}

TEST_F(StreamTest, SeekReadAndSizeEdges) {
    MakeFile("ten", Pattern(10));
    const std::vector<uint8_t> data = Pattern(10);
    DReadWriteFile f;
    ASSERT_EQ(f.Create(Wide(Path("ten")).c_str(), DRWF_OPEN_EXISTING, kRW, 0, DRWF_ATTR_NORMAL), 0);
    uint8_t buf[16];
    EXPECT_EQ(f.Seek(DSIO_SEEK_SET, 7), 7);
    // From position 7 of 10 bytes, a request for 16 returns the 3 that remain and leaves the
    // position at 10, where the next read gives 0.
    EXPECT_EQ(f.Read(buf, sizeof buf), 3);
    EXPECT_EQ(memcmp(buf, &data[7], 3), 0);
    EXPECT_EQ(f.Read(buf, sizeof buf), 0);

    // The position is 10, so -11 would lead to -1, the first place before the start.
    EXPECT_EQ(StatusOf(f.Seek(DSIO_SEEK_CUR, -11)), IMG_E_INVALID_ARG);
    EXPECT_EQ(StatusOf(f.Seek(DSIO_SEEK_SET, -1)), IMG_E_INVALID_ARG);
    EXPECT_EQ(StatusOf(f.Seek(3, 0)), IMG_E_INVALID_ARG);
    EXPECT_EQ(StatusOf(f.Seek(DSIO_SEEK_CUR, INT64_MAX)), IMG_E_INVALID_ARG);  // would overflow
    EXPECT_EQ(f.GetCurPos(), 10);  // refused seeks leave the position alone
    EXPECT_EQ(f.Seek(DSIO_SEEK_END, -4), 6);
    EXPECT_EQ(f.Seek(DSIO_SEEK_CUR, -2), 4);
    EXPECT_EQ(f.Seek(DSIO_SEEK_END, 5), 15);  // past the end is a place, with nothing to read
    EXPECT_EQ(f.Read(buf, 1), 0);

    // The read starts at 10 - 2 = 8 and finds 2 bytes. RandomRead moves the position: it was 15
    // before and is 10 afterwards, the end of what was read.
    EXPECT_EQ(f.RandomRead(buf, 8, DSIO_SEEK_END, -2), 2);
    EXPECT_EQ(memcmp(buf, &data[8], 2), 0);
    EXPECT_EQ(f.GetCurPos(), 10);

    EXPECT_EQ(f.SetNewSize(4), 4);
    EXPECT_EQ(f.GetDataSize(), 4);
    EXPECT_EQ(f.Seek(DSIO_SEEK_SET, 1), 1);
    // Collapse cuts the data at the current position and returns the resulting size, here 1 of the
    // 4 bytes left by SetNewSize.
    EXPECT_EQ(f.Collapse(), 1);
    EXPECT_EQ(f.GetDataSize(), 1);
    EXPECT_EQ(f.Seek(DSIO_SEEK_SET, 9), 9);
    EXPECT_EQ(f.Collapse(), 1);  // past the end there is nothing to cut
    EXPECT_EQ(StatusOf(f.SetNewSize(-1)), IMG_E_INVALID_ARG);
}

TEST_F(StreamTest, AccessFlagsAreEnforced) {
    MakeFile("a", Pattern(32));
    uint8_t buf[8] = {};
    DReadWriteFile reader;
    ASSERT_EQ(reader.Create(Wide(Path("a")).c_str(), DRWF_OPEN_EXISTING, DRWF_ACCESS_READ, kShareRW,
                            DRWF_ATTR_NORMAL), 0);
    EXPECT_EQ(StatusOf(reader.Write(buf, 8)), IMG_WIN32_STATUS(5));
    EXPECT_EQ(StatusOf(reader.SetNewSize(1)), IMG_WIN32_STATUS(5));
    EXPECT_EQ(StatusOf(reader.Collapse()), IMG_WIN32_STATUS(5));
    // The writer below asks for no sharing, which under the Win32 sharing rules conflicts with a
    // handle that is still open.
    reader.Close();
    DReadWriteFile writer;
    ASSERT_EQ(writer.Create(Wide(Path("a")).c_str(), DRWF_OPEN_EXISTING, DRWF_ACCESS_WRITE, 0,
                            DRWF_ATTR_NORMAL), 0);
    EXPECT_EQ(StatusOf(writer.Read(buf, 8)), IMG_WIN32_STATUS(5));
    // The size can be asked without read access. It is still 32, so the refused calls above
    // changed nothing.
    EXPECT_EQ(writer.GetDataSize(), 32);
}

// Every call on a closed stream of either kind fails instead of touching anything.
TEST_F(StreamTest, ClosedStreamsFailCleanly) {
    MakeFile("c", Pattern(16));
    uint8_t block[16] = {};
    DReadWriteFile file;
    ASSERT_EQ(file.Create(Wide(Path("c")).c_str(), DRWF_OPEN_EXISTING, kRW, 0, DRWF_ATTR_NORMAL), 0);
    DFixedMemoryBlock memory;
    ASSERT_EQ(memory.Create(block, sizeof block, DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
    // This stream stays open throughout, so that a failing copy or comparison can only come from
    // the closed one.
    DFixedMemoryBlock other;
    ASSERT_EQ(other.Create(block, sizeof block, DSIO_ACCESS_READ), 0);

    for (DSIO* s : {(DSIO*)&file, (DSIO*)&memory}) {
        // The type is read before Close, while the stream is still open.
        SCOPED_TRACE(s->GetType() == DSIO_TYPE_FILE ? "file" : "memory");
        ASSERT_EQ(s->Close(), 0);
        uint8_t buf[4];
        // The list includes a second Close, which must fail although the first succeeded. The
        // comparison has three outcomes, 1 for equal, 0 for different and negative for an error,
        // and a closed stream must give the last.
        const std::function<int64_t()> calls[] = {
            [&] { return s->GetCurPos(); },
            [&] { return s->GetTotalSize(); },
            [&] { return s->GetDataSize(); },
            [&] { return s->Seek(DSIO_SEEK_SET, 0); },
            [&] { return s->Read(buf, 4); },
            [&] { return s->Write(buf, 4); },
            [&] { return s->RandomRead(buf, 4, DSIO_SEEK_SET, 0); },
            [&] { return s->CopyFrom(&other, DSIO_SEEK_SET, 0, 4); },
            [&] { return s->SetNewSize(2); },
            [&] { return s->Collapse(); },
            [&] { return s->FreeTempBuffers(); },
            [&] { return s->Close(); },
            [&] { return (int64_t)s->IsIOContentPartsEqual(0, 4, &other, 0); },
        };
        int index = 0;
        for (const auto& call : calls) EXPECT_LT(call(), 0) << "call " << index++;
        // The flags are unsigned and cannot carry an error, so a closed stream reports no access
        // at all.
        EXPECT_EQ(s->GetAccessFlags(), 0u);
        // Starting from 0 makes sure that a negative status was stored by the call itself.
        int64_t status = 0;
        EXPECT_EQ(s->GetClonedIO(&status), nullptr);
        EXPECT_LT(status, 0);
    }
    // The size on disk shows that the refused write, resize and collapse did not reach the file.
    EXPECT_EQ(fs::file_size(Path("c")), 16u);
}

TEST_F(StreamTest, ClonesAreIndependent) {
    const std::vector<uint8_t> data = Pattern(64);
    MakeFile("f", data);
    // The original lives on the heap because it has to be deleted while the clone is still in use.
    DSIO* original = new DReadWriteFile;
    ASSERT_NE(original, nullptr);
    ASSERT_EQ(((DReadWriteFile*)original)->Create(Wide(Path("f")).c_str(), DRWF_OPEN_EXISTING, kRW,
                                                  kShareRW, DRWF_ATTR_NORMAL), 0);
    ASSERT_EQ(original->Seek(DSIO_SEEK_SET, 40), 40);
    int64_t status = -1;
    DSIO* clone = original->GetClonedIO(&status);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(clone->GetCurPos(), 0);
    // A clone can only read, even though the original was opened for reading and writing, and it
    // starts at 0 instead of the original's 40.
    EXPECT_EQ(clone->GetAccessFlags(), DSIO_ACCESS_READ);
    uint8_t b[4];
    EXPECT_LT(clone->Write(b, 4), 0);
    EXPECT_EQ(clone->Read(b, 4), 4);
    EXPECT_EQ(memcmp(b, data.data(), 4), 0);
    EXPECT_EQ(original->GetCurPos(), 40);
    // The clone sees the original's writes (same file) and outlives it.
    ASSERT_EQ(original->Write("WXYZ", 4), 4);
    delete original;
    EXPECT_EQ(clone->RandomRead(b, 4, DSIO_SEEK_SET, 40), 4);
    EXPECT_EQ(memcmp(b, "WXYZ", 4), 0);
    delete clone;

    // A memory clone reads the same memory in place, at a position of its own.
    std::vector<uint8_t> block = data;
    DFixedMemoryBlock m;
    ASSERT_EQ(m.Create(block.data(), block.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
    ASSERT_EQ(m.Seek(DSIO_SEEK_SET, 10), 10);
    DSIO* mc = m.GetClonedIO(&status);
    ASSERT_NE(mc, nullptr);
    EXPECT_EQ(mc->GetType(), DSIO_TYPE_MEMORY);
    EXPECT_EQ(mc->GetCurPos(), 0);
    // The byte is changed after the clone was made, so reading the new value proves that the clone
    // did not copy the block.
    block[0] = 0x42;
    EXPECT_EQ(mc->Read(b, 1), 1);
    EXPECT_EQ(b[0], 0x42);
    EXPECT_EQ(m.GetCurPos(), 10);
    delete mc;
}

TEST_F(StreamTest, CopyFromAndCompareGoBeyondOneChunk) {
    const std::vector<uint8_t> data = Pattern(300000, 7);
    DFixedMemoryBlock source;
    ASSERT_EQ(source.Create(data.data(), data.size(), DSIO_ACCESS_READ), 0);
    DReadWriteFile target;
    ASSERT_EQ(target.Create(Wide(Path("t")).c_str(), DRWF_CREATE_NEW, kRW, 0, DRWF_ATTR_NORMAL), 0);
    // The three bytes in front shift the copy, so byte 3 + k of the target matches byte 1000 + k
    // of the source and the comparisons have to handle two different offsets.
    ASSERT_EQ(target.Write("hdr", 3), 3);
    EXPECT_EQ(target.CopyFrom(&source, DSIO_SEEK_SET, 1000, 200000), 200000);
    EXPECT_EQ(target.GetCurPos(), 200003);
    EXPECT_EQ(target.IsIOContentPartsEqual(3, 200000, &source, 1000), 1);
    EXPECT_EQ(source.IsIOContentPartsEqual(1000, 200000, &target, 3), 1);
    EXPECT_EQ(target.IsIOContentPartsEqual(3, 200000, &source, 1001), 0);
    // Running out of data on one side is a difference, not a match of what there was.
    EXPECT_EQ(target.IsIOContentPartsEqual(3, 200001, &source, 1000), 0);
    EXPECT_EQ(source.IsIOContentPartsEqual(0, 300001, &source, 0), 0);  // even against itself
    EXPECT_EQ(target.IsIOContentPartsEqual(0, 200004, &target, 0), 0);
    // A comparison of no bytes counts as equal.
    EXPECT_EQ(target.IsIOContentPartsEqual(0, 0, &source, 0), 1);

    // A difference in the last byte of a later chunk is found.
    std::vector<uint8_t> changed = data;
    // Index 200999 is the last byte of the 200000 compared from offset 1000. Comparing one byte
    // less leaves it out and must give a match again.
    changed[1000 + 199999] ^= 1;
    DFixedMemoryBlock altered;
    ASSERT_EQ(altered.Create(changed.data(), changed.size(), DSIO_ACCESS_READ), 0);
    EXPECT_EQ(target.IsIOContentPartsEqual(3, 200000, &altered, 1000), 0);
    EXPECT_EQ(target.IsIOContentPartsEqual(3, 199999, &altered, 1000), 1);

    // A source that ends early gives what it has.
    EXPECT_EQ(target.CopyFrom(&source, DSIO_SEEK_END, -10, 50), 10);
    EXPECT_EQ(target.GetDataSize(), 200013);

    // Memory as the target: straight into the block, never past it.
    std::vector<uint8_t> room(100, 0);
    DFixedMemoryBlock sink;
    ASSERT_EQ(sink.Create(room.data(), room.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
    EXPECT_EQ(sink.Seek(DSIO_SEEK_SET, 60), 60);
    // From position 60 the block has room for 40 bytes, so 41 are refused as a whole. The position
    // must stay at 60, or the 40 bytes of the next call would not fit.
    EXPECT_EQ(StatusOf(sink.CopyFrom(&source, DSIO_SEEK_SET, 0, 41)), IMG_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(sink.CopyFrom(&source, DSIO_SEEK_SET, 5, 40), 40);
    EXPECT_EQ(memcmp(&room[60], &data[5], 40), 0);
    EXPECT_EQ(room[59], 0);
}

TEST_F(StreamTest, MemoryBlockStaysInsideItsBytes) {
    // An exact-size heap block: reading a byte past it is caught by the address sanitizer.
    const size_t n = 37;
    uint8_t* block = (uint8_t*)MKallocI(n, 255);
    ASSERT_NE(block, nullptr);
    const std::vector<uint8_t> data = Pattern(n, 3);
    memcpy(block, data.data(), n);

    DFixedMemoryBlock m;
    ASSERT_EQ(m.Create(block, n, DSIO_ACCESS_READ), 0);
    EXPECT_EQ(m.GetTotalSize(), (int64_t)n);
    uint8_t out[64];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(m.RandomRead(out, sizeof out, DSIO_SEEK_END, -3), 3);
    EXPECT_EQ(memcmp(out, &data[n - 3], 3), 0);
    EXPECT_EQ(out[3], 0xEE);
    EXPECT_EQ(m.Seek(DSIO_SEEK_SET, 1000), 1000);
    EXPECT_EQ(m.Read(out, 1), 0);
    EXPECT_EQ(StatusOf(m.Write(out, 1)), IMG_WIN32_STATUS(5));  // read access only
    EXPECT_EQ(memcmp(block, data.data(), n), 0);

    DFixedMemoryBlock w;
    ASSERT_EQ(w.Create(block, n, DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
    // Position 35 leaves 2 bytes. Three are refused without a partial write, and the position
    // stays, so the two that follow land at the very end.
    ASSERT_EQ(w.Seek(DSIO_SEEK_SET, n - 2), (int64_t)(n - 2));
    EXPECT_EQ(StatusOf(w.Write("abc", 3)), IMG_E_BUFFER_TOO_SMALL);  // would leave the block
    EXPECT_EQ(memcmp(block, data.data(), n), 0);                     // and wrote nothing
    EXPECT_EQ(w.Write("ab", 2), 2);
    EXPECT_EQ(memcmp(block + n - 2, "ab", 2), 0);
    EXPECT_EQ(StatusOf(w.SetNewSize(n + 1)), IMG_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(w.Seek(DSIO_SEEK_SET, 5), 5);
    // The data now ends at 5 while the total stays at 37, the size of the block. A read from 3
    // therefore gives 2 bytes.
    EXPECT_EQ(w.Collapse(), 5);
    EXPECT_EQ(w.GetDataSize(), 5);
    EXPECT_EQ(w.GetTotalSize(), (int64_t)n);
    EXPECT_EQ(w.RandomRead(out, 10, DSIO_SEEK_SET, 3), 2);  // the data ends at the cut

    EXPECT_EQ(StatusOf(m.Create(nullptr, 4, DSIO_ACCESS_READ)), IMG_E_INVALID_ARG);
    // The test releases the block itself, while both streams still exist: a fixed block stream
    // does not own its memory.
    MKfree(block);
}

TEST_F(StreamTest, StreamsLiveInTheSharedAllocator) {
    const int64_t base = MKDebugLiveBlocks();
    DSIO* s = new DFixedMemoryBlock;
    ASSERT_NE(s, nullptr);
    // One more block is the object itself, so the constructor must not allocate anything else.
    EXPECT_EQ(MKDebugLiveBlocks(), base + 1);
    delete s;  // through the base: the virtual destructor and MKfree
    EXPECT_EQ(MKDebugLiveBlocks(), base);
    // The next allocation fails. The new expression then gives null without running the
    // constructor, and the failure is switched off before anything else can allocate.
    MKDebugFailAfter(0);
    DSIO* none = new DReadWriteFile;
    MKDebugFailAfter(-1);
    EXPECT_EQ(none, nullptr);
}

}  // namespace

TEST(FixedMemoryBlock, LargeWritesAtAnyAlignmentCopyEveryByte) {
    // Large writes bypass the cache in aligned 64-byte blocks: the unaligned head, the blocks
    // and the tail must together be exactly the bytes given, and nothing beside them may change.
    std::vector<uint8_t> source(20000);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 131 + 7);
    // The largest case ends at 33 + 19000 = 19033 in the target and reads up to 19003 in the
    // source, so both buffers are large enough and filler remains behind every write.
    for (size_t offset : {0u, 1u, 15u, 33u}) {
        for (size_t size : {4095u, 4096u, 4161u, 19000u}) {
            std::vector<uint8_t> target(20100, 0xEE);
            DFixedMemoryBlock block;
            ASSERT_GE(block.Create(target.data(), target.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
            ASSERT_EQ(block.Seek(DSIO_SEEK_SET, int64_t(offset)), int64_t(offset));
            // Starting 3 bytes into the source gives it an alignment different from the target's.
            ASSERT_EQ(block.Write(source.data() + 3, size), int64_t(size));
            for (size_t i = 0; i < target.size(); ++i) {
                // With offset 15, target byte 15 must be source byte 3, and bytes 0 to 14 must
                // still be the filler.
                uint8_t want = i >= offset && i < offset + size ? source[i - offset + 3] : 0xEE;
                ASSERT_EQ(target[i], want) << offset << " " << size << " at " << i;
            }
        }
    }
}
