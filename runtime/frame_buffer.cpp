// frame_buffer.cpp: the frame-buffer base (geometry, lock bookkeeping, band copies) and the
// buffers whose pixels sit in memory: our own block, or memory another owner lends us.
#include "vlmrt.h"

#include <atomic>
#include <string.h>

namespace {

// Set in a slot's flags while it holds a lock, so that a lock taken with flags 0 still counts.
constexpr uint32_t kSlotInUse = 0x80000000u;
constexpr uint32_t kKnownLockFlags = DLOCK_READ | DLOCK_WRITE | DLOCK_USER_MEMORY;

// Lock generations come from one counter for the whole process, so that a descriptor of one
// buffer never matches a slot of another, nor an old lock a new one in the same slot. A buffer
// takes them from the counter a block at a time and hands them out itself: an atomic add on
// every lock would cost more than the rest of a row lock together.
std::atomic<uint32_t> g_lockGeneration{0};
constexpr uint32_t kGenerationBlock = 1u << 12;

// The first generation of a new block; 0 is never one (it marks a descriptor with no lock).
uint32_t TakeGenerationBlock() {
    uint32_t first;
    do {
        first = g_lockGeneration.fetch_add(kGenerationBlock, std::memory_order_relaxed);
    } while (first == 0);
    return first;
}

bool IsPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

bool IsSupportedDepth(uint32_t bpp) {
    switch (bpp) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
    }
}

uint8_t* RowAddress(uint8_t* first, int32_t pitch, uint32_t row) {
    return first + (ptrdiff_t)row * (ptrdiff_t)pitch;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DFrameBuffer.

DFrameBuffer::DFrameBuffer()
    : m_width(0), m_height(0), m_bpp(0), m_align(0), m_pitch(0), m_lockedCount(0),
      m_slots(nullptr), m_slotCount(0), m_cookie(0) {}

DFrameBuffer::~DFrameBuffer() { ReleaseAllSlots(); }

void* DFrameBuffer::operator new(size_t size) noexcept { return MKallocI(size, 0); }

void DFrameBuffer::operator delete(void* block) noexcept { MKfree(block); }

bool DFrameBuffer::ComputePitch(uint32_t width, uint32_t bitsPerPixel, uint32_t alignment,
                                uint32_t* pitch) {
    if (!alignment) return false;
    uint64_t bits = (uint64_t)width * bitsPerPixel;  // below 2^64: both factors are 32-bit
    uint64_t bytes = (bits + 7) / 8;
    uint64_t rounded = (bytes + alignment - 1) / alignment * alignment;
    // Locks hand the pitch out as a signed 32-bit value.
    if (rounded > (uint64_t)INT32_MAX) return false;
    if (pitch) *pitch = (uint32_t)rounded;
    return true;
}

IMG_RESULT DFrameBuffer::CheckGeometry(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                       uint32_t alignment, uint32_t* pitch, uint64_t* bytes) {
    if (!width || !height || !IsSupportedDepth(bitsPerPixel) || !IsPowerOfTwo(alignment))
        return IMG_E_INVALID_ARG;
    uint32_t p;
    uint64_t total;
    // Too large to hold is a matter of room, not of a wrong argument: the caller may then
    // try a swap file instead.
    if (!ComputePitch(width, bitsPerPixel, alignment, &p) || !MKMulSize(p, height, &total))
        return IMG_E_OUT_OF_MEMORY;
    *pitch = p;
    *bytes = total;
    return 0;
}

void DFrameBuffer::SetGeometry(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align,
                               uint32_t pitch) {
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    m_align = align;
    m_pitch = pitch;
}

IMG_RESULT DFrameBuffer::CheckLockRect(const RECT* rect, RECT* out) const {
    if (!rect || !m_width) return IMG_E_INVALID_ARG;
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right ||
        rect->top >= rect->bottom || (uint32_t)rect->right > m_width ||
        (uint32_t)rect->bottom > m_height)
        return IMG_E_INVALID_ARG;
    *out = *rect;
    if (m_bpp < 8) {
        uint32_t perByte = 8 / m_bpp;
        out->left = (int32_t)((uint32_t)out->left / perByte * perByte);
    }
    return 0;
}

void DFrameBuffer::RectBytes(const RECT& rect, uint32_t* first, uint32_t* count,
                             uint8_t* lastMask) const {
    uint64_t beginBit = (uint64_t)(uint32_t)rect.left * m_bpp;
    uint64_t endBit = (uint64_t)(uint32_t)rect.right * m_bpp;
    *first = (uint32_t)(beginBit / 8);
    *count = (uint32_t)((endBit + 7) / 8 - beginBit / 8);
    // Pixels of fewer than 8 bits fill a byte from its high bits down. Bits past the right
    // edge of the image are padding, not pixels: a rect that ends there takes the whole byte.
    uint32_t tail = (uint32_t)(endBit % 8);
    bool atEdge = (uint32_t)rect.right >= m_width;
    *lastMask = tail && !atEdge ? (uint8_t)(0xFFu << (8 - tail)) : (uint8_t)0xFF;
}

void DFrameBuffer::MoveUserRows(uint8_t* rows, int32_t pitch, uint8_t* user, int32_t userPitch,
                                uint32_t rowCount, uint32_t count, uint8_t lastMask,
                                bool toUser) {
    for (uint32_t y = 0; y < rowCount; ++y) {
        uint8_t* mine = RowAddress(rows, pitch, y);
        uint8_t* theirs = RowAddress(user, userPitch, y);
        if (toUser) {
            memcpy(theirs, mine, count);
        } else if (lastMask == 0xFF) {
            memcpy(mine, theirs, count);
        } else {
            // The last byte also holds pixels right of the rect: they keep their values.
            memcpy(mine, theirs, count - 1);
            uint8_t kept = mine[count - 1] & (uint8_t)~lastMask;
            mine[count - 1] = (uint8_t)(kept | (theirs[count - 1] & lastMask));
        }
    }
}

bool DFrameBuffer::UserMemoryFits(const DBitsData* bits, uint32_t rows, uint32_t count) {
    if (!bits->bits) return false;
    int64_t pitch = bits->pitch;
    return rows == 1 || (uint64_t)(pitch < 0 ? -pitch : pitch) >= count;
}

DLockSlot* DFrameBuffer::NewSlot(DBitsData* bits) {
    uint32_t index = 0;
    while (index < m_slotCount && m_slots[index].flags) ++index;
    if (index == m_slotCount) {
        uint32_t grown = m_slotCount ? m_slotCount * 2 : 4;
        uint64_t bytes;
        if (grown < m_slotCount || !MKMulSize(grown, sizeof(DLockSlot), &bytes) ||
            bytes > SIZE_MAX)
            return nullptr;
        DLockSlot* slots = (DLockSlot*)MKreallocI(m_slots, (size_t)bytes, 0);
        if (!slots) return nullptr;
        memset(slots + m_slotCount, 0, (size_t)(grown - m_slotCount) * sizeof(DLockSlot));
        m_slots = slots;
        m_slotCount = grown;
    }
    DLockSlot* slot = &m_slots[index];
    memset(slot, 0, sizeof(*slot));
    slot->flags = kSlotInUse;
    // m_cookie is the last generation handed out; at a block's end a new block is taken.
    if (m_cookie % kGenerationBlock == kGenerationBlock - 1 || m_cookie == 0) m_cookie = TakeGenerationBlock();
    else ++m_cookie;
    slot->cookie = m_cookie;
    bits->rtSlot = index + 1;
    bits->rtCookie = slot->cookie;
    ++m_lockedCount;
    return slot;
}

DLockSlot* DFrameBuffer::FindSlot(const DBitsData* bits) {
    if (!bits || bits->rtSlot == 0 || bits->rtSlot > m_slotCount || bits->rtCookie == 0)
        return nullptr;
    DLockSlot* slot = &m_slots[bits->rtSlot - 1];
    if (!(slot->flags & kSlotInUse) || slot->cookie != bits->rtCookie) return nullptr;
    return slot;
}

void DFrameBuffer::ReleaseSlot(DLockSlot* slot, DBitsData* bits) {
    memset(slot, 0, sizeof(*slot));
    if (m_lockedCount) --m_lockedCount;
    if (bits) {
        // The caller's pitch and bits stay: with user memory they are the caller's own.
        bits->rtSlot = 0;
        bits->rtFlags = 0;
        bits->rtCookie = 0;
    }
}

void DFrameBuffer::ReleaseAllSlots() {
    MKfree(m_slots);
    m_slots = nullptr;
    m_slotCount = 0;
    m_lockedCount = 0;
}

IMG_RESULT DFrameBuffer::CopyBands(DFrameBuffer* source, DCallback* callback, uint32_t flags,
                                   bool sourceLends) {
    if (!source) return IMG_E_INVALID_ARG;
    if (source == this) return 0;
    if (!m_width) return IMG_E_UNAVAILABLE;
    if (source->GetWidth() != m_width || source->GetHeight() != m_height ||
        source->GetBPP() != m_bpp)
        return IMG_E_INVALID_ARG;
    uint32_t mine = GetMaxRows(0), theirs = source->GetMaxRows(0);
    uint32_t band = mine < theirs ? mine : theirs;
    if (!band) return IMG_E_OUT_OF_MEMORY;
    DCallback* progress = (flags & DFB_COPY_PROGRESS) ? callback : nullptr;
    if (progress) progress->Start(m_height, band);
    IMG_RESULT status = 0;
    for (uint32_t top = 0; top < m_height; top += band) {
        uint32_t rows = m_height - top < band ? m_height - top : band;
        RECT rect = {0, (int32_t)top, (int32_t)m_width, (int32_t)(top + rows)};
        // The lender's lock hands out memory; the other side moves the band through it.
        DFrameBuffer* lender = sourceLends ? source : this;
        DFrameBuffer* mover = sourceLends ? this : source;
        DBitsData lent = {};
        status = lender->LockRect(&rect, sourceLends ? DLOCK_READ : DLOCK_WRITE, &lent);
        if (IMG_FAILED(status)) break;
        DBitsData moved = {};
        moved.bits = lent.bits;
        moved.pitch = lent.pitch;
        uint32_t moverFlags = DLOCK_USER_MEMORY | (sourceLends ? DLOCK_WRITE : DLOCK_READ);
        status = mover->LockRect(&rect, moverFlags, &moved);
        if (IMG_SUCCEEDED(status)) status = mover->UnlockRect(&moved);
        IMG_RESULT unlocked = lender->UnlockRect(&lent);
        if (IMG_SUCCEEDED(status)) status = unlocked;
        if (IMG_FAILED(status)) break;
        if (progress && !progress->Tick(rows)) {
            status = IMG_E_CANCELLED;
            break;
        }
    }
    if (progress) progress->Finish();
    return IMG_FAILED(status) ? status : 0;
}

uint8_t* DFrameBuffer::LockRow(uint32_t row, uint32_t flags, DBitsData* bits, IMG_RESULT* status) {
    IMG_RESULT s = IMG_E_INVALID_ARG;
    if (row < m_height) {
        RECT rect = {0, (int32_t)row, (int32_t)m_width, (int32_t)(row + 1)};
        s = LockRect(&rect, flags, bits);
    }
    if (status) *status = s;
    return IMG_SUCCEEDED(s) ? bits->bits : nullptr;
}

void* DFrameBuffer::AllocTempBuf(size_t size) { return MKallocI(size, 0); }

void DFrameBuffer::FreeTempBuf(void* block) { MKfree(block); }

// ---------------------------------------------------------------------------------------------
// DMemFrameBuffer.

DMemFrameBuffer::DMemFrameBuffer() : m_store(nullptr), m_storePitch(0), m_ownsStore(false) {}

DMemFrameBuffer::~DMemFrameBuffer() { FreeStore(); }

uint32_t DMemFrameBuffer::GetMaxRows(uint32_t columns) { return m_store ? m_height : 0; }

uint32_t DMemFrameBuffer::GetMaxColumns(uint32_t rows) { return m_store ? m_width : 0; }

uint64_t DMemFrameBuffer::GetMaxSquare() { return m_store ? (uint64_t)m_width * m_height : 0; }

uint32_t DMemFrameBuffer::GetType() { return DFB_TYPE_MEMORY; }

IMG_RESULT DMemFrameBuffer::Copy(DFrameBuffer* source, DCallback* callback, uint32_t flags) {
    return CopyBands(source, callback, flags);
}

IMG_RESULT DMemFrameBuffer::InitStore(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                      uint32_t alignment) {
    uint32_t pitch;
    uint64_t bytes;
    IMG_RESULT status = CheckGeometry(width, height, bitsPerPixel, alignment, &pitch, &bytes);
    if (IMG_FAILED(status)) return status;
    if (bytes > SIZE_MAX) return IMG_E_OUT_OF_MEMORY;
    // One block, zeroed so that new pixels are black (index 0) until someone writes them,
    // unless the creator is about to write every one of them anyway. A block from the system
    // is zero already and is never cleared again.
    bool fromSystem = false;
    uint8_t* store = (uint8_t*)MKallocStoreI((size_t)bytes, m_clearStore, &fromSystem);
    if (!store) return IMG_E_OUT_OF_MEMORY;
    if (!m_clearStore && !fromSystem) {
        // The creator writes every pixel, but not the bytes that pad rows out to the pitch:
        // they are zeroed, so that whatever the block held before never reaches a file.
        const uint64_t used = ((uint64_t)width * bitsPerPixel + 7) / 8;
        if (used < pitch)
            for (uint32_t y = 0; y < height; ++y) memset(store + (size_t)y * pitch + used, 0, pitch - (size_t)used);
    }
    FreeStore();
    m_store = store;
    m_storePitch = (int32_t)pitch;
    m_ownsStore = true;
    m_systemStore = fromSystem;
    m_storeBytes = (size_t)bytes;
    SetGeometry(width, height, bitsPerPixel, alignment, pitch);
    return 0;
}

void DMemFrameBuffer::FreeStore() {
    if (m_ownsStore) MKfreeStore(m_store, m_storeBytes, m_systemStore);
    m_store = nullptr;
    m_systemStore = false;
    m_storeBytes = 0;
    m_storePitch = 0;
    m_ownsStore = false;
    ReleaseAllSlots();
    SetGeometry(0, 0, 0, 0, 0);
}

IMG_RESULT DFrameBuffer::BeginLock(const RECT* rect, uint32_t flags, const DBitsData* bits, bool hasStore,
                                   LockRequest* out) const {
    if (!bits || (flags & ~kKnownLockFlags)) return IMG_E_INVALID_ARG;
    if (!hasStore) return IMG_E_UNAVAILABLE;
    IMG_RESULT status = CheckLockRect(rect, &out->rect);
    if (IMG_FAILED(status)) return status;
    RectBytes(out->rect, &out->first, &out->count, &out->lastMask);
    out->rows = (uint32_t)(out->rect.bottom - out->rect.top);
    out->user = (flags & DLOCK_USER_MEMORY) != 0;
    if (out->user && !UserMemoryFits(bits, out->rows, out->count)) return IMG_E_INVALID_ARG;
    return 0;
}

IMG_RESULT DMemFrameBuffer::LockRect(const RECT* rect, uint32_t flags, DBitsData* bits) {
    LockRequest q;
    if (IMG_RESULT status = BeginLock(rect, flags, bits, m_store != nullptr, &q); IMG_FAILED(status)) return status;
    const RECT& r = q.rect;
    const uint32_t count = q.count, rows = q.rows;
    const uint8_t lastMask = q.lastMask;
    const bool user = q.user;
    uint8_t* top = RowAddress(m_store, m_storePitch, (uint32_t)r.top) + q.first;
    DLockSlot* slot = NewSlot(bits);
    if (!slot) return IMG_E_OUT_OF_MEMORY;
    slot->rect = r;
    slot->flags |= flags;
    bits->rtFlags = flags;
    if (user) {
        slot->userBits = bits->bits;
        slot->userPitch = bits->pitch;
        if (flags & DLOCK_READ)
            MoveUserRows(top, m_storePitch, bits->bits, bits->pitch, rows, count, lastMask, true);
    } else {
        // The store itself: nothing is copied, and what the caller leaves there is stored.
        bits->bits = top;
        bits->pitch = m_storePitch;
    }
    return 0;
}

IMG_RESULT DMemFrameBuffer::UnlockRect(DBitsData* bits) {
    DLockSlot* slot = FindSlot(bits);
    if (!slot) return IMG_E_INVALID_ARG;
    if ((slot->flags & DLOCK_USER_MEMORY) && (slot->flags & DLOCK_WRITE)) {
        uint32_t first, count;
        uint8_t lastMask;
        RectBytes(slot->rect, &first, &count, &lastMask);
        uint8_t* top = RowAddress(m_store, m_storePitch, (uint32_t)slot->rect.top) + first;
        MoveUserRows(top, m_storePitch, slot->userBits, slot->userPitch,
                     (uint32_t)(slot->rect.bottom - slot->rect.top), count, lastMask, false);
    }
    ReleaseSlot(slot, bits);
    return 0;
}


// ---------------------------------------------------------------------------------------------
// DUserMemFrameBuffer.

DUserMemFrameBuffer::DUserMemFrameBuffer() = default;

DUserMemFrameBuffer::~DUserMemFrameBuffer() = default;  // the memory is its owner's

IMG_RESULT DUserMemFrameBuffer::Init(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                     int32_t pitch, void* firstRow) {
    if (!width || !height || !IsSupportedDepth(bitsPerPixel) || !firstRow ||
        pitch == INT32_MIN || pitch == 0)
        return IMG_E_INVALID_ARG;
    uint32_t span = (uint32_t)(pitch < 0 ? -pitch : pitch);
    uint32_t rowBytes;
    if (!ComputePitch(width, bitsPerPixel, 1, &rowBytes) || span < rowBytes)
        return IMG_E_INVALID_ARG;
    FreeStore();
    m_store = (uint8_t*)firstRow;
    m_storePitch = pitch;
    m_ownsStore = false;
    // The alignment the rows keep, up to the 4 bytes of a device-independent bitmap row.
    uint32_t align = 1;
    while (align < 4 && span % (align * 2) == 0) align *= 2;
    SetGeometry(width, height, bitsPerPixel, align, span);
    return 0;
}

IMG_RESULT DUserMemFrameBuffer::InitStore(uint32_t width, uint32_t height,
                                          uint32_t bitsPerPixel, uint32_t alignment) {
    return IMG_E_NOT_SUPPORTED;  // the pixels are lent through Init, never allocated here
}
