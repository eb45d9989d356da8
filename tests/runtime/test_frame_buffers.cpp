// Tests of the frame buffers: geometry, lock bookkeeping, caller's-memory locks, copies between
// memory and swap files, and the swap file's life.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#endif

#include "test_util.h"
#include "vlmrt.h"

namespace {

namespace fs = std::filesystem;
using WString = std::basic_string<IMG_WCHAR>;

constexpr uint32_t kWindow = 0x10000;  // the smallest window, so that copies move it often

fs::path PathOf(const DStringW& s) {
#ifdef _WIN32
    return fs::path(std::wstring(s.c_str(), s.Length()));
#else
    return fs::path(std::u16string(s.c_str(), s.Length()));
#endif
}

uint8_t PixelByte(uint32_t x, uint32_t y) { return (uint8_t)(x * 7 + y * 13 + (x >> 8) * 3); }

struct FbDeleter {
    void operator()(DFrameBuffer* fb) const { delete fb; }
};
using FbPtr = std::unique_ptr<DFrameBuffer, FbDeleter>;

// Each test owns a swap folder, which must be empty again when it ends.
class FrameBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / (std::string("vlmrt-fb-") + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_base = MKDebugLiveBlocks();
    }
    void TearDown() override {
        MKDebugFailAfter(-1);
        EXPECT_TRUE(fs::is_empty(m_dir)) << "a swap file was left behind";
        EXPECT_EQ(MKDebugLiveBlocks(), m_base) << "blocks leaked";
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A swap-file buffer the way the core makes one: a fresh temporary name, then Init.
    DMappedFrameBuffer* NewMapped(uint32_t w, uint32_t h, uint32_t bpp, uint32_t window = kWindow) {
        DStringW name;
        if (MakeTempFileName(Wide(m_dir).c_str(), "vlm", name) != 0) return nullptr;
        DMappedFrameBuffer* fb = new DMappedFrameBuffer;
        if (!fb || fb->Init(name.c_str(), window) != 0 || fb->InitStore(w, h, bpp, 4) != 0) {
            delete fb;
            return nullptr;
        }
        return fb;
    }
    DMemFrameBuffer* NewMemory(uint32_t w, uint32_t h, uint32_t bpp, uint32_t align = 4) {
        DMemFrameBuffer* fb = new DMemFrameBuffer;
        if (!fb || fb->InitStore(w, h, bpp, align) != 0) {
            delete fb;
            return nullptr;
        }
        return fb;
    }
    // The two kinds, for the tests that hold for both.
    std::vector<FbPtr> BothKinds(uint32_t w, uint32_t h, uint32_t bpp) {
        std::vector<FbPtr> v;
        v.emplace_back(NewMemory(w, h, bpp));
        v.emplace_back(NewMapped(w, h, bpp));
        return v;
    }

    fs::path m_dir;
    int64_t m_base = 0;
};

// Writes PixelByte into every row byte through direct band locks.
void Fill(DFrameBuffer* fb) {
    uint32_t rowBytes = (fb->GetWidth() * fb->GetBPP() + 7) / 8;
    uint32_t band = fb->GetMaxRows(0);
    ASSERT_GT(band, 0u);
    for (uint32_t top = 0; top < fb->GetHeight(); top += band) {
        uint32_t rows = std::min(band, fb->GetHeight() - top);
        RECT r = {0, (int32_t)top, (int32_t)fb->GetWidth(), (int32_t)(top + rows)};
        DBitsData bits = {};
        ASSERT_EQ(fb->LockRect(&r, DLOCK_WRITE, &bits), 0);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < rowBytes; ++x) bits.bits[(int64_t)y * bits.pitch + x] = PixelByte(x, top + y);
        ASSERT_EQ(fb->UnlockRect(&bits), 0);
    }
}

// Checks every row byte against PixelByte through row locks; the number of wrong bytes.
uint64_t CountWrong(DFrameBuffer* fb) {
    uint32_t rowBytes = (fb->GetWidth() * fb->GetBPP() + 7) / 8;
    uint64_t wrong = 0;
    for (uint32_t y = 0; y < fb->GetHeight(); ++y) {
        DBitsData bits = {};
        IMG_RESULT status = -1;
        uint8_t* row = fb->LockRow(y, DLOCK_READ, &bits, &status);
        EXPECT_EQ(status, 0);
        if (!row) return UINT64_MAX;
        for (uint32_t x = 0; x < rowBytes; ++x) wrong += row[x] != PixelByte(x, y);
        EXPECT_EQ(fb->UnlockRow(&bits), 0);
    }
    return wrong;
}

TEST(FrameBufferGeometry, PitchTable) {
    uint32_t pitch = 0;
    for (uint32_t w = 1; w <= 33; ++w) {
        ASSERT_TRUE(DFrameBuffer::ComputePitch(w, 1, 4, &pitch));
        EXPECT_EQ(pitch, w <= 32 ? 4u : 8u) << "1-bit width " << w;
    }
    const uint32_t bgr[] = {4, 8, 12, 12, 16};
    for (uint32_t w = 1; w <= 5; ++w) {
        ASSERT_TRUE(DFrameBuffer::ComputePitch(w, 24, 4, &pitch));
        EXPECT_EQ(pitch, bgr[w - 1]) << "24-bit width " << w;
    }
    struct Case {
        uint32_t width, bpp, align, pitch;
    } cases[] = {{3, 4, 1, 2}, {5, 2, 1, 2}, {7, 8, 8, 8}, {9, 8, 8, 16}, {3, 16, 2, 6}, {1, 32, 16, 16}};
    for (const Case& c : cases) {
        ASSERT_TRUE(DFrameBuffer::ComputePitch(c.width, c.bpp, c.align, &pitch));
        EXPECT_EQ(pitch, c.pitch) << c.width << "x" << c.bpp << " align " << c.align;
    }
    EXPECT_FALSE(DFrameBuffer::ComputePitch(0xFFFFFFFFu, 32, 4, &pitch));  // beyond a signed pitch
    EXPECT_FALSE(DFrameBuffer::ComputePitch(10, 8, 0, &pitch));
}

TEST_F(FrameBufferTest, InitStoreChecksItsArguments) {
    struct Case {
        uint32_t w, h, bpp, align;
        IMG_RESULT status;
    } cases[] = {
        {0, 5, 8, 4, IMG_E_INVALID_ARG},          {5, 0, 8, 4, IMG_E_INVALID_ARG},
        {5, 5, 3, 4, IMG_E_INVALID_ARG},          {5, 5, 12, 4, IMG_E_INVALID_ARG},
        {5, 5, 8, 0, IMG_E_INVALID_ARG},          {5, 5, 8, 3, IMG_E_INVALID_ARG},
        {0x7FFFFFFF, 1, 32, 4, IMG_E_OUT_OF_MEMORY}, {0x10000, 0x10000, 32, 4, IMG_E_OUT_OF_MEMORY},
    };
    for (const Case& c : cases) {
        DMemFrameBuffer fb;
        // The last case asks for 16 GiB: the allocator is made to refuse it, as a real one may.
        if (c.w == 0x10000) MKDebugFailAfter(0);
        EXPECT_EQ(fb.InitStore(c.w, c.h, c.bpp, c.align), c.status) << c.w << "x" << c.h << "x" << c.bpp;
        MKDebugFailAfter(-1);
        EXPECT_EQ(fb.GetWidth(), 0u);
        EXPECT_EQ(fb.GetMaxRows(0), 0u);
        DBitsData bits = {};
        RECT r = {0, 0, 1, 1};
        EXPECT_LT(fb.LockRect(&r, DLOCK_READ, &bits), 0);
    }
    for (auto& fb : BothKinds(33, 7, 1)) {
        ASSERT_TRUE(fb);
        EXPECT_EQ(fb->GetLineByteWidth(), 8u);
        EXPECT_EQ(fb->GetAlign(), 4u);
        DBitsData bits = {};
        RECT all = {0, 0, 33, 7};
        ASSERT_EQ(fb->LockRect(&all, DLOCK_READ, &bits), 0);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(bits.bits[y * bits.pitch + x], 0) << "new pixels are zero";
        EXPECT_EQ(fb->UnlockRect(&bits), 0);
    }
    DMappedFrameBuffer unnamed;  // no file yet: Init comes first
    EXPECT_EQ(unnamed.InitStore(4, 4, 8, 4), IMG_E_INVALID_ARG);
}

TEST_F(FrameBufferTest, MemoryLocksPointIntoTheStore) {
    FbPtr fb(NewMemory(100, 10, 24));
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->GetType(), DFB_TYPE_MEMORY);
    EXPECT_EQ(fb->GetMaxRows(0), 10u);
    DBitsData a = {}, b = {}, c = {};
    IMG_RESULT status;
    uint8_t* rowA = fb->LockRow(3, DLOCK_READ, &a, &status);
    uint8_t* rowB = fb->LockRow(3, DLOCK_WRITE, &b, &status);
    ASSERT_NE(rowA, nullptr);
    EXPECT_EQ(rowA, rowB);  // the same row twice: the same memory, no copies
    EXPECT_EQ((uint8_t*)a.bits, rowA);
    EXPECT_EQ(a.pitch, 300);
    EXPECT_EQ(fb->GetLockedBlocksCount(), 2u);
    RECT r = {10, 2, 20, 5};
    ASSERT_EQ(fb->LockRect(&r, DLOCK_READWRITE, &c), 0);
    EXPECT_EQ((uint8_t*)c.bits, rowA - 300 + 30);
    EXPECT_EQ(fb->GetLockedBlocksCount(), 3u);
    rowB[0] = 0x5A;  // written through one lock, seen through the other
    EXPECT_EQ(rowA[0], 0x5A);
    EXPECT_EQ(fb->UnlockRect(&b), 0);
    EXPECT_EQ(fb->UnlockRect(&b), IMG_E_INVALID_ARG);  // twice
    EXPECT_EQ(fb->UnlockRect(&a), 0);
    EXPECT_EQ(fb->UnlockRect(&c), 0);
    EXPECT_EQ(fb->GetLockedBlocksCount(), 0u);
    EXPECT_EQ(fb->LockRow(10, DLOCK_READ, &a, &status), nullptr);
    EXPECT_EQ(status, IMG_E_INVALID_ARG);
}

TEST_F(FrameBufferTest, UnclearedStoresStillZeroTheRowPadding) {
    // A store left unclear for a creator that writes every pixel takes a block that may have
    // held anything (here one just filled and freed); the bytes past each row's pixels are
    // still zero, so they can go into a file as they are.
    struct Case {
        uint32_t w, bpp;
    } cases[] = {{1, 8}, {5, 24}, {3, 16}, {9, 1}, {4, 8}};
    for (const Case& c : cases) {
        const uint32_t pitch = (c.w * c.bpp + 31) / 32 * 4, used = (c.w * c.bpp + 7) / 8, h = 6;
        void* old = MKallocI(size_t(pitch) * h, 0);
        ASSERT_NE(old, nullptr);
        memset(old, 0xAA, size_t(pitch) * h);
        MKfree(old);
        auto* raw = new DMemFrameBuffer;
        raw->SkipClearing();
        ASSERT_EQ(raw->InitStore(c.w, h, c.bpp, 4), 0);
        FbPtr fb(raw);
        for (uint32_t y = 0; y < h; ++y) {
            DBitsData bits = {};
            IMG_RESULT status;
            const uint8_t* row = fb->LockRow(y, DLOCK_READ, &bits, &status);
            ASSERT_NE(row, nullptr);
            for (uint32_t i = used; i < pitch; ++i) EXPECT_EQ(row[i], 0) << c.w << "x" << c.bpp << ", row " << y << ", byte " << i;
            EXPECT_EQ(fb->UnlockRect(&bits), 0);
        }
    }
}

// Stores large enough to come from the system and ones from the heap start alike: cleared ones
// all zero, uncleared ones with zero row padding, over a block of the same size just dirtied
// and freed; a store that memory refuses leaves the buffer's store as it was.
TEST_F(FrameBufferTest, StoresFromTheSystemStartAsHeapStoresDo) {
    const uint32_t w = 1001, h = 700, bpp = 24, pitch = 3004, used = 3003;  // 2.1 MB, padded rows
    for (const size_t threshold : {size_t(1), SIZE_MAX}) {
        const size_t old = MKDebugSystemBlockThreshold(threshold);
        for (const bool clear : {true, false}) {
            void* dirty = MKallocI(size_t(pitch) * h, 0);
            ASSERT_NE(dirty, nullptr);
            memset(dirty, 0xAA, size_t(pitch) * h);
            MKfree(dirty);
            auto* raw = new DMemFrameBuffer;
            if (!clear) raw->SkipClearing();
            ASSERT_EQ(raw->InitStore(w, h, bpp, 4), 0);
            FbPtr fb(raw);
            DBitsData bits = {};
            RECT all = {0, 0, (int32_t)w, (int32_t)h};
            ASSERT_EQ(fb->LockRect(&all, DLOCK_READWRITE, &bits), 0);
            uint64_t wrong = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t i = clear ? 0 : used; i < pitch; ++i) wrong += bits.bits[(int64_t)y * pitch + i] != 0;
            EXPECT_EQ(wrong, 0u) << "threshold " << threshold << (clear ? ", cleared" : ", uncleared");
            bits.bits[0] = 0x77;
            ASSERT_EQ(fb->UnlockRect(&bits), 0);

            MKDebugFailAfter(0);
            EXPECT_EQ(raw->InitStore(2 * w, h, bpp, 4), IMG_E_OUT_OF_MEMORY);
            MKDebugFailAfter(-1);
            EXPECT_EQ(fb->GetWidth(), w);
            ASSERT_EQ(fb->LockRect(&all, DLOCK_READ, &bits), 0);
            EXPECT_EQ(bits.bits[0], 0x77);
            ASSERT_EQ(fb->UnlockRect(&bits), 0);
        }
        MKDebugSystemBlockThreshold(old);
    }
}

TEST_F(FrameBufferTest, ForeignStaleAndZeroedDescriptorsAreRefused) {
    for (auto& fb : BothKinds(64, 64, 8)) {
        ASSERT_TRUE(fb);
        SCOPED_TRACE(fb->GetType() ? "mapped" : "memory");
        FbPtr other(NewMemory(64, 64, 8));
        RECT r = {0, 0, 8, 8};
        DBitsData first = {};
        ASSERT_EQ(fb->LockRect(&r, DLOCK_READ, &first), 0);
        DBitsData stale = first;
        ASSERT_EQ(fb->UnlockRect(&first), 0);
        DBitsData again = {};
        ASSERT_EQ(fb->LockRect(&r, DLOCK_READ, &again), 0);  // takes the freed slot
        EXPECT_EQ(again.rtSlot, stale.rtSlot);
        DBitsData zeroed = {};
        EXPECT_EQ(fb->UnlockRect(&stale), IMG_E_INVALID_ARG);
        EXPECT_EQ(fb->UnlockRect(&zeroed), IMG_E_INVALID_ARG);
        EXPECT_EQ(fb->UnlockRect(nullptr), IMG_E_INVALID_ARG);
        DBitsData forged = again;
        forged.rtSlot = 1000;
        EXPECT_EQ(fb->UnlockRect(&forged), IMG_E_INVALID_ARG);
        // Another buffer's lock in the same slot number is not this one's.
        DBitsData theirs = {};
        ASSERT_EQ(other->LockRect(&r, DLOCK_READ, &theirs), 0);
        EXPECT_EQ(theirs.rtSlot, again.rtSlot);
        EXPECT_EQ(fb->UnlockRect(&theirs), IMG_E_INVALID_ARG);
        EXPECT_EQ(fb->GetLockedBlocksCount(), 1u);
        EXPECT_EQ(other->UnlockRect(&theirs), 0);
        EXPECT_EQ(fb->UnlockRect(&again), 0);
        EXPECT_EQ(fb->GetLockedBlocksCount(), 0u);
    }
}

// Each buffer hands out lock generations from blocks of its own; over thousands of locks, past
// the ends of blocks, two buffers locking the same slot in turn never accept each other's
// descriptors, and a descriptor of an earlier lock of the slot never unlocks a later one.
TEST_F(FrameBufferTest, DescriptorsStayDistinctOverManyLocks) {
    FbPtr a(NewMemory(16, 16, 8)), b(NewMemory(16, 16, 8));
    ASSERT_TRUE(a && b);
    const RECT r = {0, 0, 4, 4};
    DBitsData earlier = {};
    for (int i = 0; i < 9000; ++i) {
        DBitsData mine = {}, theirs = {};
        ASSERT_EQ(a->LockRect(&r, DLOCK_READ, &mine), 0);
        ASSERT_EQ(b->LockRect(&r, DLOCK_READ, &theirs), 0);
        ASSERT_EQ(mine.rtSlot, theirs.rtSlot);
        ASSERT_EQ(a->UnlockRect(&theirs), IMG_E_INVALID_ARG) << "lock " << i;
        ASSERT_EQ(b->UnlockRect(&mine), IMG_E_INVALID_ARG) << "lock " << i;
        if (i) {
            ASSERT_EQ(a->UnlockRect(&earlier), IMG_E_INVALID_ARG) << "lock " << i;
        }
        earlier = mine;
        ASSERT_EQ(a->UnlockRect(&mine), 0);
        ASSERT_EQ(b->UnlockRect(&theirs), 0);
    }
}

TEST_F(FrameBufferTest, RectsOutsideOrEmptyAreRefused) {
    for (auto& fb : BothKinds(20, 10, 8)) {
        ASSERT_TRUE(fb);
        const RECT bad[] = {{-1, 0, 5, 5}, {0, -1, 5, 5}, {0, 0, 21, 5}, {0, 0, 5, 11},
                            {5, 0, 5, 5},  {0, 5, 5, 5},  {6, 0, 5, 5},  {0, 0, INT32_MIN, 5}};
        for (const RECT& r : bad) {
            DBitsData bits = {};
            EXPECT_EQ(fb->LockRect(&r, DLOCK_READ, &bits), IMG_E_INVALID_ARG)
                << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        }
        DBitsData bits = {};
        EXPECT_EQ(fb->LockRect(nullptr, DLOCK_READ, &bits), IMG_E_INVALID_ARG);
        RECT ok = {0, 0, 20, 10};
        EXPECT_EQ(fb->LockRect(&ok, 0x100, &bits), IMG_E_INVALID_ARG);  // unknown flag
        EXPECT_EQ(fb->LockRect(&ok, DLOCK_READ, nullptr), IMG_E_INVALID_ARG);
        EXPECT_EQ(fb->GetLockedBlocksCount(), 0u);
    }
}

// Locks into the caller's memory: read at lock with DLOCK_READ, stored at unlock with
// DLOCK_WRITE, and neither without its flag.
TEST_F(FrameBufferTest, UserMemoryLocksReadAndStoreBack) {
    for (auto& fb : BothKinds(300, 400, 24)) {  // 360 KB: several windows
        ASSERT_TRUE(fb);
        SCOPED_TRACE(fb->GetType() ? "mapped" : "memory");
        Fill(fb.get());
        const RECT r = {10, 50, 250, 330};  // 280 rows of 720 bytes: taller than one window
        const int32_t userPitch = 800;
        std::vector<uint8_t> user(userPitch * 280, 0xCC);
        DBitsData bits = {};
        bits.bits = user.data();
        bits.pitch = userPitch;
        ASSERT_EQ(fb->LockRect(&r, DLOCK_USER_MEMORY | DLOCK_READ, &bits), 0);
        EXPECT_EQ((uint8_t*)bits.bits, user.data());
        uint64_t wrong = 0;
        for (int y = 0; y < 280; ++y)
            for (int x = 0; x < 720; ++x) wrong += user[y * userPitch + x] != PixelByte(30 + x, 50 + y);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(user[userPitch - 1], 0xCC);  // beyond the rect's bytes: untouched
        memset(user.data(), 0, user.size());
        ASSERT_EQ(fb->UnlockRect(&bits), 0);  // read only: nothing stored
        EXPECT_EQ(CountWrong(fb.get()), 0u);

        // Write only: the lock reads nothing, the unlock stores everything.
        DBitsData w = {};
        w.bits = user.data();
        w.pitch = userPitch;
        ASSERT_EQ(fb->LockRect(&r, DLOCK_USER_MEMORY | DLOCK_WRITE, &w), 0);
        EXPECT_EQ(user[0], 0);
        memset(user.data(), 0xAB, user.size());
        ASSERT_EQ(fb->UnlockRect(&w), 0);
        DBitsData check = {};
        IMG_RESULT status;
        uint8_t* row = fb->LockRow(100, DLOCK_READ, &check, &status);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row[29], PixelByte(29, 100));
        EXPECT_EQ(row[30], 0xAB);
        EXPECT_EQ(row[749], 0xAB);
        EXPECT_EQ(row[750], PixelByte(750, 100));
        EXPECT_EQ(fb->UnlockRow(&check), 0);
    }
}

// Below 8 bits per pixel a rect starts at its left byte, and a store-back keeps the pixels
// that share the rect's last byte but lie right of it.
TEST_F(FrameBufferTest, SubBytePixelsKeepTheirNeighbours) {
    for (auto& fb : BothKinds(40, 3, 1)) {
        ASSERT_TRUE(fb);
        SCOPED_TRACE(fb->GetType() ? "mapped" : "memory");
        Fill(fb.get());
        RECT r = {11, 1, 21, 2};  // pixels 8..20 after rounding: bytes 1 and 2, 5 bits of byte 2
        uint8_t user[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        DBitsData bits = {};
        bits.bits = user;
        ASSERT_EQ(fb->LockRect(&r, DLOCK_USER_MEMORY | DLOCK_READWRITE, &bits), 0);
        EXPECT_EQ(user[0], PixelByte(1, 1));
        EXPECT_EQ(user[1], PixelByte(2, 1));
        EXPECT_EQ(user[2], 0xFF);  // two bytes only
        user[0] = 0x00;
        user[1] = 0x00;
        ASSERT_EQ(fb->UnlockRect(&bits), 0);
        DBitsData row = {};
        IMG_RESULT status;
        uint8_t* p = fb->LockRow(1, DLOCK_READ, &row, &status);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], PixelByte(0, 1));
        EXPECT_EQ(p[1], 0x00);
        EXPECT_EQ(p[2], PixelByte(2, 1) & 0x07);  // pixels 21..23 kept
        EXPECT_EQ(p[3], PixelByte(3, 1));
        // A direct lock of the same rect starts at the byte of pixel 8.
        DBitsData direct = {};
        ASSERT_EQ(fb->LockRect(&r, DLOCK_READ, &direct), 0);
        EXPECT_EQ(direct.bits[0], p[1]);
        EXPECT_EQ(direct.bits[1], p[2]);
        EXPECT_EQ(fb->UnlockRect(&direct), 0);
        EXPECT_EQ(fb->UnlockRow(&row), 0);
    }
}

// However the swap file's window moves (rows up and down the file, bands from both ends, rows
// that share a page of the file with the window's edge), every byte stored is read back, the
// bytes that pad a row too (a reader writes whole rows), and bytes never stored read as zero.
TEST_F(FrameBufferTest, RowsWalkedUpAndDownTheFileKeepEveryByte) {
    const uint32_t w = 1001, h = 300, pitch = 3004;  // rows straddle pages; about 14 windows
    FbPtr fb(NewMapped(w, h, 24));
    ASSERT_TRUE(fb);
    // Bottom-up: odd rows written, whole; the even rows stay as the file starts.
    for (uint32_t i = 0; i < h; ++i) {
        const uint32_t y = h - 1 - i;
        if (!(y & 1)) continue;
        DBitsData bits = {};
        IMG_RESULT status;
        uint8_t* row = fb->LockRow(y, DLOCK_WRITE, &bits, &status);
        ASSERT_NE(row, nullptr) << y;
        for (uint32_t x = 0; x < pitch; ++x) row[x] = PixelByte(x, y);
        ASSERT_EQ(fb->UnlockRow(&bits), 0);
    }
    // Top-down, in bands of a third of the window: every row checked, even ones then written.
    const uint32_t band = std::max(1u, fb->GetMaxRows(0) / 3);
    uint64_t wrong = 0;
    for (uint32_t top = 0; top < h; top += band) {
        const uint32_t rows = std::min(band, h - top);
        RECT r = {0, (int32_t)top, (int32_t)w, (int32_t)(top + rows)};
        DBitsData bits = {};
        ASSERT_EQ(fb->LockRect(&r, DLOCK_READWRITE, &bits), 0);
        for (uint32_t y = top; y < top + rows; ++y) {
            uint8_t* row = bits.bits + (int64_t)(y - top) * bits.pitch;
            for (uint32_t x = 0; x < pitch; ++x) {
                wrong += row[x] != ((y & 1) ? PixelByte(x, y) : 0);
                row[x] = PixelByte(x, y);
            }
        }
        ASSERT_EQ(fb->UnlockRect(&bits), 0);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(CountWrong(fb.get()), 0u);
    // Through the file's own reads (a copy into memory) as well.
    FbPtr memory(NewMemory(w, h, 24));
    ASSERT_TRUE(memory);
    ASSERT_EQ(memory->Copy(fb.get(), nullptr, 0), 0);
    EXPECT_EQ(CountWrong(memory.get()), 0u);
}

// Locks open at once see one another's bytes whatever each is served from: a row in the window,
// a band larger than the window (a view of its own), and the caller's memory read and stored
// through the file.
TEST_F(FrameBufferTest, OpenLocksOfASwapFileSeeOneAnothersBytes) {
    const uint32_t w = 1001, h = 300, pitch = 3004;
    FbPtr fb(NewMapped(w, h, 24));
    ASSERT_TRUE(fb);
    DBitsData rowLock = {};
    IMG_RESULT status;
    uint8_t* row = fb->LockRow(40, DLOCK_READWRITE, &rowLock, &status);
    ASSERT_NE(row, nullptr);
    row[5] = 0x11;
    // A band of twice the window around the row: it sees the row's byte, and the row sees its.
    RECT big = {0, 20, (int32_t)w, (int32_t)(20 + 2 * kWindow / pitch)};
    DBitsData bandLock = {};
    ASSERT_EQ(fb->LockRect(&big, DLOCK_READWRITE, &bandLock), 0);
    uint8_t* inBand = bandLock.bits + (int64_t)20 * bandLock.pitch;
    EXPECT_EQ(inBand[5], 0x11);
    inBand[6] = 0x22;
    EXPECT_EQ(row[6], 0x22);
    row[7] = 0x33;
    EXPECT_EQ(inBand[7], 0x33);
    // The caller's memory, read and then stored while both locks are open.
    uint8_t user[16] = {};
    DBitsData userLock = {};
    userLock.bits = user;
    userLock.pitch = sizeof user;
    RECT piece = {0, 40, 5, 41};  // the row's first 15 bytes
    ASSERT_EQ(fb->LockRect(&piece, DLOCK_USER_MEMORY | DLOCK_READWRITE, &userLock), 0);
    EXPECT_EQ(user[5], 0x11);
    EXPECT_EQ(user[6], 0x22);
    EXPECT_EQ(user[7], 0x33);
    user[8] = 0x44;
    ASSERT_EQ(fb->UnlockRect(&userLock), 0);
    EXPECT_EQ(row[8], 0x44);
    EXPECT_EQ(inBand[8], 0x44);
    ASSERT_EQ(fb->UnlockRect(&bandLock), 0);
    ASSERT_EQ(fb->UnlockRow(&rowLock), 0);
    uint8_t* again = fb->LockRow(40, DLOCK_READ, &rowLock, &status);
    ASSERT_NE(again, nullptr);
    const uint8_t expect[] = {0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0};
    EXPECT_EQ(memcmp(again, expect, sizeof expect), 0);
    ASSERT_EQ(fb->UnlockRow(&rowLock), 0);

    // The caller's memory beside nothing but a row lock in the window.
    row = fb->LockRow(200, DLOCK_READWRITE, &rowLock, &status);
    ASSERT_NE(row, nullptr);
    row[1] = 0x55;
    piece = {0, 200, 5, 201};
    memset(user, 0, sizeof user);
    userLock = {};
    userLock.bits = user;
    userLock.pitch = sizeof user;
    ASSERT_EQ(fb->LockRect(&piece, DLOCK_USER_MEMORY | DLOCK_READWRITE, &userLock), 0);
    EXPECT_EQ(user[1], 0x55);
    user[2] = 0x66;
    ASSERT_EQ(fb->UnlockRect(&userLock), 0);
    EXPECT_EQ(row[2], 0x66);
    ASSERT_EQ(fb->UnlockRow(&rowLock), 0);
}

TEST_F(FrameBufferTest, CopyBetweenMemoryAndSwapFileKeepsEveryByte) {
    struct Case {
        uint32_t w, h, bpp;
    } cases[] = {{1000, 300, 24}, {1001, 700, 1}, {77, 3000, 32}};  // 900 KB, 88 KB, 924 KB
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.bpp));
        FbPtr memory(NewMemory(c.w, c.h, c.bpp));
        FbPtr mapped(NewMapped(c.w, c.h, c.bpp));
        FbPtr back(NewMemory(c.w, c.h, c.bpp, 16));  // another alignment: rows are copied, not pitches
        ASSERT_TRUE(memory && mapped && back);
        EXPECT_LT(mapped->GetMaxRows(0), c.h);  // the copy needs several bands
        Fill(memory.get());
        ASSERT_EQ(mapped->Copy(memory.get(), nullptr, 0), 0);
        EXPECT_EQ(CountWrong(mapped.get()), 0u);
        ASSERT_EQ(back->Copy(mapped.get(), nullptr, DFB_COPY_PROGRESS), 0);
        EXPECT_EQ(CountWrong(back.get()), 0u);
        FbPtr mapped2(NewMapped(c.w, c.h, c.bpp, 3 * kWindow));
        ASSERT_TRUE(mapped2);
        ASSERT_EQ(mapped2->Copy(mapped.get(), nullptr, 0), 0);
        EXPECT_EQ(CountWrong(mapped2.get()), 0u);
        EXPECT_EQ(memory->GetLockedBlocksCount() + mapped->GetLockedBlocksCount() + back->GetLockedBlocksCount(), 0u);
    }
    FbPtr a(NewMemory(10, 10, 8)), b(NewMapped(10, 11, 8)), c(NewMemory(10, 10, 16));
    EXPECT_EQ(a->Copy(b.get(), nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(a->Copy(c.get(), nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(a->Copy(nullptr, nullptr, 0), IMG_E_INVALID_ARG);
}

struct ProgressLog {
    std::vector<uint32_t> events;
    int stopAt = -1;  // the progress event that answers 0
    int progress = 0;
};

int32_t Record(uint32_t event, uint32_t value, int64_t user) {
    ProgressLog* log = (ProgressLog*)(intptr_t)user;
    log->events.push_back(event);
    if (event == IMG_EVENT_PROGRESS && log->progress++ == log->stopAt) return 0;
    return 1;
}

TEST_F(FrameBufferTest, CopyReportsProgressAndCanBeCancelled) {
    FbPtr source(NewMemory(1000, 300, 24));
    FbPtr target(NewMapped(1000, 300, 24));
    ASSERT_TRUE(source && target);
    Fill(source.get());
    const uint32_t bands = (300 + target->GetMaxRows(0) - 1) / target->GetMaxRows(0);

    ProgressLog log;
    DCallback callback(Record, (int64_t)(intptr_t)&log);
    ASSERT_EQ(target->Copy(source.get(), &callback, DFB_COPY_PROGRESS), 0);
    ASSERT_EQ(log.events.size(), bands + 2);
    EXPECT_EQ(log.events.front(), IMG_EVENT_START);
    EXPECT_EQ(log.events.back(), IMG_EVENT_FINISH);

    ProgressLog quiet;
    DCallback unused(Record, (int64_t)(intptr_t)&quiet);
    ASSERT_EQ(target->Copy(source.get(), &unused, 0), 0);  // no flag: no events
    EXPECT_TRUE(quiet.events.empty());

    FbPtr fresh(NewMapped(1000, 300, 24));
    ProgressLog stop;
    stop.stopAt = 1;
    DCallback cancel(Record, (int64_t)(intptr_t)&stop);
    EXPECT_EQ(fresh->Copy(source.get(), &cancel, DFB_COPY_PROGRESS), IMG_E_CANCELLED);
    EXPECT_EQ(stop.progress, 2);  // stopped right at the answer
    EXPECT_EQ(fresh->GetLockedBlocksCount() + source->GetLockedBlocksCount(), 0u);
    // Two bands arrived, the rest is still zero.
    DBitsData bits = {};
    IMG_RESULT status;
    uint8_t* last = fresh->LockRow(299, DLOCK_READ, &bits, &status);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last[1], 0);
    EXPECT_EQ(fresh->UnlockRow(&bits), 0);
}

TEST_F(FrameBufferTest, SwapFileLivesExactlyAsLongAsItsBuffer) {
    DMappedFrameBuffer* fb = NewMapped(256, 64, 32);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->GetType(), DFB_TYPE_MAPPED);
    const fs::path file = PathOf(fb->GetFileName());
    EXPECT_EQ(file.parent_path(), m_dir);
    EXPECT_EQ(file.filename().string().substr(0, 3), "vlm");
#ifdef _WIN32
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 256u * 4 * 64);
#else
    // The open, mapped file needs no name, and without one a killed process leaves nothing.
    EXPECT_FALSE(fs::exists(file));
#endif
    // Pixels written through a lock are in the file.
    DBitsData bits = {};
    IMG_RESULT status;
    uint8_t* row = fb->LockRow(63, DLOCK_WRITE, &bits, &status);
    ASSERT_NE(row, nullptr);
    row[1023] = 0x77;
    ASSERT_EQ(fb->UnlockRow(&bits), 0);
    delete fb;
    EXPECT_FALSE(fs::exists(file));

    // FreeStore removes it as well, and a buffer that never got its store removes its name.
    DMappedFrameBuffer* freed = NewMapped(256, 256, 8);
    ASSERT_NE(freed, nullptr);
    const fs::path second = PathOf(freed->GetFileName());
    freed->FreeStore();
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(freed->GetMaxRows(0), 0u);
    delete freed;
    DStringW name;
    ASSERT_EQ(MakeTempFileName(Wide(m_dir).c_str(), "vlm", name), 0);
    DMappedFrameBuffer* unused = new DMappedFrameBuffer;
    ASSERT_EQ(unused->Init(name.c_str(), kWindow), 0);
    delete unused;
    EXPECT_FALSE(fs::exists(PathOf(name)));
}

#ifdef __linux__
// What the kernel says is mapped of a file: the bytes of every mapping that names it.
uint64_t KernelMappedBytes(const fs::path& file) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uint64_t total = 0;
    const std::string name = file.string(), gone = name + " (deleted)";
    auto endsWith = [&line](const std::string& tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    while (std::getline(maps, line)) {
        if (!endsWith(name) && !endsWith(gone)) continue;
        unsigned long long lo = 0, hi = 0;
        char dash;
        std::istringstream(line) >> std::hex >> lo >> dash >> hi;
        total += hi - lo;
    }
    return total;
}
#endif

// A full pass of row locks never maps more than the window beside the open locks: nothing is
// mapped beyond the window once a lock is gone, and an open lock adds at most its own view.
TEST_F(FrameBufferTest, MappedBytesStayWithinTheWindow) {
    const uint32_t w = 1000, h = 400, pitch = 3000;  // 1.2 MB, about 18 windows
    FbPtr fb(NewMapped(w, h, 24));
    ASSERT_TRUE(fb);
    DMappedFrameBuffer* mapped = (DMappedFrameBuffer*)fb.get();
    EXPECT_EQ(fb->GetMaxRows(0), kWindow / pitch);
    EXPECT_EQ(mapped->GetMappedBytes(), 0u);  // nothing mapped before the first lock
    uint64_t most = 0;
    for (uint32_t y = 0; y < h; ++y) {
        DBitsData bits = {};
        IMG_RESULT status;
        uint8_t* row = fb->LockRow(y, DLOCK_READWRITE, &bits, &status);
        ASSERT_NE(row, nullptr) << y;
        row[0] = (uint8_t)y;
        row[pitch - 1] = (uint8_t)~y;
        most = std::max(most, mapped->GetMappedBytes());
        ASSERT_LE(mapped->GetMappedBytes(), 2 * kWindow + pitch) << "row " << y;
        ASSERT_EQ(fb->UnlockRow(&bits), 0);
        ASSERT_LE(mapped->GetMappedBytes(), kWindow) << "after row " << y;
#ifdef __linux__
        // The count above is the buffer's own; the kernel's view must agree.
        ASSERT_LE(KernelMappedBytes(PathOf(mapped->GetFileName())), (uint64_t)kWindow) << "after row " << y;
#endif
    }
    EXPECT_GT(most, 0u);
    // Bands as large as the buffer allows, two open at once at distant places.
    const uint32_t band = fb->GetMaxRows(0);
    for (uint32_t top = 0; top + band <= h / 2; top += band) {
        RECT a = {0, (int32_t)top, (int32_t)w, (int32_t)(top + band)};
        RECT b = {0, (int32_t)(h - top - band), (int32_t)w, (int32_t)(h - top)};
        DBitsData ba = {}, bb = {};
        ASSERT_EQ(fb->LockRect(&a, DLOCK_READ, &ba), 0);
        ASSERT_EQ(fb->LockRect(&b, DLOCK_READ, &bb), 0);
        EXPECT_LE(mapped->GetMappedBytes(), 3 * kWindow + 2 * band * pitch);
        EXPECT_EQ(ba.bits[0], (uint8_t)top);
        EXPECT_EQ(bb.bits[pitch - 1], (uint8_t)~(h - top - band));
        ASSERT_EQ(fb->UnlockRect(&ba), 0);
        ASSERT_EQ(fb->UnlockRect(&bb), 0);
        EXPECT_LE(mapped->GetMappedBytes(), kWindow);
    }
    // A lock of the whole buffer is larger than any window: a view of its own, gone at unlock.
    RECT all = {0, 0, (int32_t)w, (int32_t)h};
    DBitsData bits = {};
    ASSERT_EQ(fb->LockRect(&all, DLOCK_READ, &bits), 0);
    for (uint32_t y = 0; y < h; ++y) ASSERT_EQ(bits.bits[(int64_t)y * pitch], (uint8_t)y);
    ASSERT_EQ(fb->UnlockRect(&bits), 0);
    EXPECT_LE(mapped->GetMappedBytes(), kWindow);
#ifdef __linux__
    EXPECT_LE(KernelMappedBytes(PathOf(mapped->GetFileName())), (uint64_t)kWindow);
#endif
}

TEST_F(FrameBufferTest, DestroyingWithOpenLocksFreesEverything) {
    for (int kind = 0; kind < 2; ++kind) {
        FbPtr fb(kind ? (DFrameBuffer*)NewMapped(500, 500, 8) : NewMemory(500, 500, 8));
        ASSERT_TRUE(fb);
        std::vector<DBitsData> locks(9);
        for (int i = 0; i < 9; ++i) {
            // Overlapping rects; the tall ones need views of their own.
            RECT r = {0, i * 50, 500, std::min(500, i * 50 + 50 + (i % 2) * 200)};
            ASSERT_EQ(fb->LockRect(&r, DLOCK_READWRITE, &locks[i]), 0);
        }
        EXPECT_EQ(fb->GetLockedBlocksCount(), 9u);
    }  // TearDown checks blocks and files
}

TEST_F(FrameBufferTest, ShortMemoryFailsCleanly) {
    FbPtr fb(NewMemory(16, 16, 8));
    ASSERT_TRUE(fb);
    RECT r = {0, 0, 4, 4};
    std::vector<DBitsData> locks(4);
    for (auto& l : locks) ASSERT_EQ(fb->LockRect(&r, DLOCK_READ, &l), 0);
    DBitsData more = {};
    MKDebugFailAfter(0);  // the slot table cannot grow
    EXPECT_EQ(fb->LockRect(&r, DLOCK_READ, &more), IMG_E_OUT_OF_MEMORY);
    MKDebugFailAfter(-1);
    EXPECT_EQ(fb->GetLockedBlocksCount(), 4u);
    for (auto& l : locks) EXPECT_EQ(fb->UnlockRect(&l), 0);

    DMemFrameBuffer fresh;
    MKDebugFailAfter(0);
    EXPECT_EQ(fresh.InitStore(16, 16, 8, 4), IMG_E_OUT_OF_MEMORY);
    MKDebugFailAfter(-1);
    EXPECT_EQ(fresh.GetWidth(), 0u);
}

TEST_F(FrameBufferTest, UserMemoryBufferWrapsBottomUpRows) {
    const uint32_t w = 6, h = 4, pitch = 20;  // 18 bytes of pixels, 2 of padding
    std::vector<uint8_t> dib(pitch * h);
    for (uint32_t i = 0; i < dib.size(); ++i) dib[i] = (uint8_t)i;
    {
        DUserMemFrameBuffer fb;
        // Bottom-up: the top row is the last one in memory.
        ASSERT_EQ(fb.Init(w, h, 24, -(int32_t)pitch, dib.data() + (h - 1) * pitch), 0);
        EXPECT_EQ(fb.GetLineByteWidth(), pitch);
        EXPECT_EQ(fb.GetType(), DFB_TYPE_MEMORY);
        DBitsData bits = {};
        IMG_RESULT status;
        uint8_t* top = fb.LockRow(0, DLOCK_READ, &bits, &status);
        EXPECT_EQ(top, dib.data() + 60);
        EXPECT_EQ(bits.pitch, -(int32_t)pitch);
        ASSERT_EQ(fb.UnlockRow(&bits), 0);
        FbPtr copy(NewMemory(w, h, 24));
        ASSERT_TRUE(copy);
        ASSERT_EQ(copy->Copy(&fb, nullptr, 0), 0);
        uint8_t* row3 = copy->LockRow(3, DLOCK_READ, &bits, &status);
        ASSERT_NE(row3, nullptr);
        EXPECT_EQ(memcmp(row3, dib.data(), 18), 0);
        EXPECT_EQ(copy->UnlockRow(&bits), 0);
        EXPECT_LT(fb.InitStore(w, h, 24, 4), 0);
    }  // the memory stays its owner's: the vector frees it, once
    DUserMemFrameBuffer bad;
    EXPECT_EQ(bad.Init(w, h, 24, 17, dib.data()), IMG_E_INVALID_ARG);  // rows need 18 bytes
    EXPECT_EQ(bad.Init(w, h, 24, pitch, nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(bad.Init(w, h, 7, pitch, dib.data()), IMG_E_INVALID_ARG);
}

#ifndef _WIN32
// A process that exits without destroying its buffers still leaves no swap file behind, and
// a forked child that exits leaves its parent's swap files alone, even one that has only its
// name so far.
TEST_F(FrameBufferTest, ExitRemovesSwapFilesOfBuffersStillAlive) {
    FbPtr parents(NewMapped(64, 64, 8));
    ASSERT_TRUE(parents);
    DStringW name;
    ASSERT_EQ(MakeTempFileName(Wide(m_dir).c_str(), "vlm", name), 0);
    auto* named = new DMappedFrameBuffer;
    FbPtr namedOwner(named);
    ASSERT_EQ(named->Init(name.c_str(), kWindow), 0);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Kept reachable, so that a leak checker has nothing to say about them.
        static DMappedFrameBuffer* kept[2];
        kept[0] = NewMapped(300, 300, 32);
        kept[1] = NewMapped(100, 100, 8);
        static DMappedFrameBuffer* unstored;
        DStringW childName;
        unstored = MakeTempFileName(Wide(m_dir).c_str(), "vlm", childName) == 0 ? new DMappedFrameBuffer : nullptr;
        bool alive = kept[0] && kept[1] && unstored && unstored->Init(childName.c_str(), kWindow) == 0;
        exit(alive ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(PathOf(name)));
    DBitsData bits = {};
    IMG_RESULT st;
    ASSERT_NE(parents->LockRow(63, DLOCK_READWRITE, &bits, &st), nullptr);
    EXPECT_EQ(parents->UnlockRow(&bits), 0);
    parents.reset();
    namedOwner.reset();
    // TearDown finds the folder empty: the child's files went at its exit.
}

// A process killed while it holds pages in swap files leaves none of them in the swap folder:
// neither SIGKILL nor a SIGTERM it does not handle runs any exit code.
TEST_F(FrameBufferTest, KilledProcessLeavesNoSwapFile) {
    for (int sig : {SIGKILL, SIGTERM}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            static DMappedFrameBuffer* kept;
            kept = NewMapped(512, 512, 32);
            DBitsData bits = {};
            IMG_RESULT st;
            uint8_t* row = kept ? kept->LockRow(511, DLOCK_WRITE, &bits, &st) : nullptr;
            if (!row) _exit(3);
            memset(row, 0x5A, 2048);
            char c = 1;
            if (write(ready[1], &c, 1) != 1) _exit(4);
            for (;;) pause();  // killed here, the row still locked
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child made no swap page";
        close(ready[0]);
        kill(child, sig);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(fs::is_empty(m_dir)) << "signal " << sig << " left a swap file";
    }
}
#endif

}  // namespace
