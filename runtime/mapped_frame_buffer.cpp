// mapped_frame_buffer.cpp: pixels in a swap file, reached through one shared mapping window so
// that a page on disk holds little address space however large it is.
#include "vlmrt.h"

#include <atomic>
#include <stddef.h>
#include <string.h>
#include <thread>

#include "platform/platform.h"

namespace {

constexpr uint32_t kMinWindow = 0x10000;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorOutOfMemory = 14;

// ------------------------------------------------------------------ live swap files

// Every swap file this process owns, so that an exit without the buffers' destructors still
// removes them. Entries carry the owner's process number: a forked child leaves its parent's
// files alone.
struct LiveFile {
    LiveFile* next;
    LiveFile* prev;
    uint32_t process;
    IMG_WCHAR name[1];
};

std::atomic_flag g_liveLock = ATOMIC_FLAG_INIT;
LiveFile* g_liveFiles = nullptr;
std::atomic<bool> g_exitHookInstalled{false};

class LiveListGuard {
public:
    LiveListGuard() {
        while (g_liveLock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~LiveListGuard() { g_liveLock.clear(std::memory_order_release); }
    LiveListGuard(const LiveListGuard&) = delete;
    LiveListGuard& operator=(const LiveListGuard&) = delete;
};

void RemoveLiveFiles() {
    LiveListGuard guard;
    uint32_t self = vlmplat::ProcessId();
    // The entries stay: a buffer destroyed later still unlinks its own.
    for (LiveFile* f = g_liveFiles; f; f = f->next)
        if (f->process == self) (void)vlmplat::DeletePath(f->name);  // at exit: nobody to tell
}

LiveFile* RegisterLiveFile(const DStringW& name) {
    bool expected = false;
    if (g_exitHookInstalled.compare_exchange_strong(expected, true))
        vlmplat::AtProcessExit(RemoveLiveFiles);
    uint64_t chars, bytes;
    if (!MKAddSize(name.Length(), 1, &chars) || !MKMulSize(chars, sizeof(IMG_WCHAR), &bytes) ||
        !MKAddSize(bytes, offsetof(LiveFile, name), &bytes) || bytes > SIZE_MAX)
        return nullptr;
    LiveFile* entry = (LiveFile*)MKallocI((size_t)bytes, 0);
    if (!entry) return nullptr;
    memcpy(entry->name, name.c_str(), (size_t)chars * sizeof(IMG_WCHAR));
    entry->process = vlmplat::ProcessId();
    entry->prev = nullptr;
    LiveListGuard guard;
    entry->next = g_liveFiles;
    if (g_liveFiles) g_liveFiles->prev = entry;
    g_liveFiles = entry;
    return entry;
}

void UnregisterLiveFile(LiveFile* entry) {
    if (!entry) return;
    {
        LiveListGuard guard;
        if (entry->prev)
            entry->prev->next = entry->next;
        else
            g_liveFiles = entry->next;
        if (entry->next) entry->next->prev = entry->prev;
    }
    MKfree(entry);
}

// ------------------------------------------------------------------ helpers

uint64_t Granularity() {
    static const uint64_t granularity = vlmplat::MapGranularity();
    return granularity;
}

// The status of a failed system call; running out of address space or memory reads as such.
IMG_RESULT SystemStatus() {
    uint32_t error = vlmplat::LastError();
    if (error == 0 || error == kErrorNotEnoughMemory || error == kErrorOutOfMemory)
        return IMG_E_OUT_OF_MEMORY;
    return WrapWin32Error(error);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

DMappedFrameBuffer::DMappedFrameBuffer()
    : m_window(kMinWindow), m_file(-1), m_mapping(0), m_winView(nullptr), m_winOffset(0),
      m_winSize(0), m_winUsers(0), m_viewBytes(0), m_fileSize(0), m_liveEntry(nullptr) {}

DMappedFrameBuffer::~DMappedFrameBuffer() { FreeStore(); }

// The buffer owns the file from here on: it is removed with the buffer, at FreeStore, or when
// the process exits, whichever comes first (on POSIX its name goes as soon as InitStore has the
// file open and mapped). When the buffer cannot take it, it goes at once.
IMG_RESULT DMappedFrameBuffer::Init(const IMG_WCHAR* fileName, uint32_t window) {
    if (!fileName || !*fileName) return IMG_E_INVALID_ARG;
    FreeStore();
    if (!m_fileName.Copy(fileName)) {
        (void)vlmplat::DeletePath(fileName);  // the failure to report is the memory
        return IMG_E_OUT_OF_MEMORY;
    }
    m_window = window < kMinWindow ? kMinWindow : window;
    m_liveEntry = RegisterLiveFile(m_fileName);
    if (!m_liveEntry) {
        (void)vlmplat::DeletePath(fileName);  // the failure to report is the memory
        m_fileName.Empty();
        return IMG_E_OUT_OF_MEMORY;
    }
    return 0;
}

uint32_t DMappedFrameBuffer::GetMaxRows(uint32_t columns) {
    if (m_file == -1 || !m_pitch) return 0;
    uint32_t rows = m_window / m_pitch;
    if (rows < 1) rows = 1;
    return rows < m_height ? rows : m_height;
}

uint32_t DMappedFrameBuffer::GetMaxColumns(uint32_t rows) { return m_file == -1 ? 0 : m_width; }

uint64_t DMappedFrameBuffer::GetMaxSquare() { return (uint64_t)GetMaxRows(0) * m_width; }

uint32_t DMappedFrameBuffer::GetType() { return DFB_TYPE_MAPPED; }

// Where the file's own reads and writes see the mappings, the source lends its bands and they
// are written to the file directly: no page of the file is faulted in through a mapping.
IMG_RESULT DMappedFrameBuffer::Copy(DFrameBuffer* source, DCallback* callback, uint32_t flags) {
    return CopyBands(source, callback, flags, vlmplat::FileIoSeesMappings());
}

IMG_RESULT DMappedFrameBuffer::InitStore(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                         uint32_t alignment) {
    if (m_fileName.IsEmpty()) return IMG_E_INVALID_ARG;  // Init names the file first
    uint32_t pitch;
    uint64_t bytes;
    IMG_RESULT status = CheckGeometry(width, height, bitsPerPixel, alignment, &pitch, &bytes);
    if (IMG_FAILED(status)) return status;
    if (m_file != -1) FreeStore();
    if (!m_liveEntry) {
        m_liveEntry = RegisterLiveFile(m_fileName);
        if (!m_liveEntry) return IMG_E_OUT_OF_MEMORY;
    }
    vlmplat::SetLastError(0);
    intptr_t file = vlmplat::OpenSwapFile(m_fileName.c_str());
    if (file == -1) return SystemStatus();
    // Emptied first, so that whatever the file held reads as zero pixels.
    if (!vlmplat::SetFileSize(file, 0) || !vlmplat::SetFileSize(file, bytes)) {
        status = SystemStatus();
        vlmplat::CloseFile(file);
        return status;
    }
    intptr_t mapping = vlmplat::CreateMapping(file, bytes);
    if (!mapping) {
        status = SystemStatus();
        vlmplat::CloseFile(file);
        return status;
    }
    m_file = file;
    m_mapping = mapping;
    m_fileSize = bytes;
    // From here the open file needs no name: where the system lets it go, nothing of the file
    // outlives the process, however it ends, and nothing is deleted by this name again (it may
    // soon be another file's).
    if (vlmplat::ReleaseSwapFileName(m_fileName.c_str())) {
        UnregisterLiveFile((LiveFile*)m_liveEntry);
        m_liveEntry = nullptr;
    }
    SetGeometry(width, height, bitsPerPixel, alignment, pitch);
    return 0;
}

void DMappedFrameBuffer::FreeStore() {
    for (uint32_t i = 0; i < m_slotCount; ++i)
        if (m_slots[i].flags && m_slots[i].view)
            vlmplat::UnmapView(m_slots[i].view, m_slots[i].viewSize);
    if (m_winView) vlmplat::UnmapView(m_winView, m_winSize);
    m_winView = nullptr;
    m_winOffset = m_winSize = 0;
    m_winUsers = 0;
    m_viewBytes = 0;
    if (m_mapping) vlmplat::CloseMapping(m_mapping);
    m_mapping = 0;
    if (m_file != -1) vlmplat::CloseFile(m_file);
    m_file = -1;
    m_fileSize = 0;
    if (m_liveEntry) {
        // Freeing has no status to give: a file the system will not remove stays, as a crash's does.
        (void)vlmplat::DeletePath(m_fileName.c_str());
        UnregisterLiveFile((LiveFile*)m_liveEntry);
        m_liveEntry = nullptr;
    }
    ReleaseAllSlots();
    SetGeometry(0, 0, 0, 0, 0);
}

IMG_RESULT DMappedFrameBuffer::MapRange(uint64_t begin, uint64_t end, DLockSlot* slot,
                                        uint8_t** at) {
    if (m_winView && begin >= m_winOffset && end <= m_winOffset + m_winSize) {
        slot->inWindow = 1;
        ++m_winUsers;
        *at = m_winView + (begin - m_winOffset);
        return 0;
    }
    uint64_t granularity = Granularity();
    uint64_t offset = begin / granularity * granularity;
    uint64_t windowBytes = (uint64_t)m_window / granularity * granularity;
    if (windowBytes < granularity) windowBytes = granularity;
    vlmplat::SetLastError(0);
    const bool movingUp = m_winView && begin < m_winOffset;
    if (m_winUsers == 0) {
        // Nobody points into the window: it may move. When the range does not fit even then,
        // the idle window goes anyway, so that it does not hold address space beside the view.
        if (m_winView) vlmplat::UnmapView(m_winView, m_winSize);
        m_winView = nullptr;
        m_winOffset = m_winSize = 0;
        if (end - offset <= windowBytes) {
            // A walk that goes up the file (bottom-up rows: a BMP's order) gets the window
            // ending at the range, so that the rows before it are in the window too; one that
            // goes down gets it starting there. Either way a walk maps each window once.
            if (movingUp && end > windowBytes) {
                const uint64_t low = (end - windowBytes + granularity - 1) / granularity * granularity;
                if (low < offset) offset = low;
            }
            uint64_t size = m_fileSize - offset < windowBytes ? m_fileSize - offset : windowBytes;
            uint8_t* view = vlmplat::MapView(m_file, m_mapping, offset, size);
            if (!view) return SystemStatus();
            m_winView = view;
            m_winOffset = offset;
            m_winSize = size;
            slot->inWindow = 1;
            ++m_winUsers;
            *at = view + (begin - offset);
            return 0;
        }
    }
    uint64_t size = end - offset;
    uint8_t* view = vlmplat::MapView(m_file, m_mapping, offset, size);
    if (!view) return SystemStatus();
    slot->view = view;
    slot->viewSize = size;
    m_viewBytes += size;
    *at = view + (begin - offset);
    return 0;
}

void DMappedFrameBuffer::UnmapRange(DLockSlot* slot) {
    if (slot->inWindow) {
        if (m_winUsers) --m_winUsers;
        slot->inWindow = 0;
    }
    if (slot->view) {
        vlmplat::UnmapView(slot->view, slot->viewSize);
        m_viewBytes -= slot->viewSize;
        slot->view = nullptr;
        slot->viewSize = 0;
    }
}

IMG_RESULT DMappedFrameBuffer::MoveUserMemory(const RECT& rect, uint8_t* user,
                                              int32_t userPitch, bool toUser) {
    uint32_t first, count;
    uint8_t lastMask;
    RectBytes(rect, &first, &count, &lastMask);
    if (vlmplat::FileIoSeesMappings() && lastMask == 0xFF)
        return TransferUserMemory(rect, first, count, user, userPitch, toUser);
    uint32_t step = m_window / m_pitch;
    if (step < 1) step = 1;
    uint32_t top = (uint32_t)rect.top, bottom = (uint32_t)rect.bottom;
    for (uint32_t row = top; row < bottom; row += step) {
        uint32_t rows = bottom - row < step ? bottom - row : step;
        uint64_t begin = (uint64_t)row * m_pitch + first;
        uint64_t end = (uint64_t)(row + rows - 1) * m_pitch + first + count;
        DLockSlot piece = {};
        uint8_t* at;
        IMG_RESULT status = MapRange(begin, end, &piece, &at);
        if (IMG_FAILED(status)) return status;
        MoveUserRows(at, (int32_t)m_pitch, user + (ptrdiff_t)(row - top) * userPitch, userPitch,
                     rows, count, lastMask, toUser);
        UnmapRange(&piece);
    }
    return 0;
}

// Rows straight between the file and the caller's memory, one call for rows that lie end to
// end on both sides.
IMG_RESULT DMappedFrameBuffer::TransferUserMemory(const RECT& rect, uint32_t first,
                                                  uint32_t count, uint8_t* user,
                                                  int32_t userPitch, bool toUser) {
    uint32_t top = (uint32_t)rect.top, rows = (uint32_t)(rect.bottom - rect.top);
    uint64_t length = count, rowCalls = rows;
    if (count == m_pitch && userPitch == (int32_t)m_pitch) {
        length = (uint64_t)rows * m_pitch;
        rowCalls = 1;
    }
    vlmplat::SetLastError(0);
    for (uint64_t i = 0; i < rowCalls; ++i) {
        uint64_t at = (uint64_t)(top + i) * m_pitch + first;
        uint8_t* mine = user + (ptrdiff_t)i * userPitch;
        int64_t n = toUser ? vlmplat::ReadAt(m_file, mine, length, at)
                           : vlmplat::WriteAt(m_file, mine, length, at);
        if (n < 0) return SystemStatus();
        if ((uint64_t)n != length) return IMG_E_FRAME_ACCESS;  // the file shrank behind us
    }
    return 0;
}

IMG_RESULT DMappedFrameBuffer::LockRect(const RECT* rect, uint32_t flags, DBitsData* bits) {
    LockRequest q;
    IMG_RESULT status = BeginLock(rect, flags, bits, m_file != -1, &q);
    if (IMG_FAILED(status)) return status;
    const RECT& r = q.rect;
    const uint32_t first = q.first, count = q.count;
    const bool user = q.user;
    DLockSlot* slot = NewSlot(bits);
    if (!slot) return IMG_E_OUT_OF_MEMORY;
    slot->rect = r;
    slot->flags |= flags;
    if (user) {
        // The caller's memory holds the pixels between lock and unlock: nothing stays mapped.
        slot->userBits = bits->bits;
        slot->userPitch = bits->pitch;
        if (flags & DLOCK_READ) status = MoveUserMemory(r, bits->bits, bits->pitch, true);
    } else {
        uint64_t begin = (uint64_t)(uint32_t)r.top * m_pitch + first;
        uint64_t end = (uint64_t)(uint32_t)(r.bottom - 1) * m_pitch + first + count;
        uint8_t* at = nullptr;
        status = MapRange(begin, end, slot, &at);
        if (IMG_SUCCEEDED(status)) {
            bits->bits = at;
            bits->pitch = (int32_t)m_pitch;
        }
    }
    if (IMG_FAILED(status)) {
        ReleaseSlot(slot, bits);
        return status;
    }
    bits->rtFlags = flags;
    return 0;
}

IMG_RESULT DMappedFrameBuffer::UnlockRect(DBitsData* bits) {
    DLockSlot* slot = FindSlot(bits);
    if (!slot) return IMG_E_INVALID_ARG;
    IMG_RESULT status = 0;
    // The lock ends whatever happens; a failed store-back is reported.
    if ((slot->flags & DLOCK_USER_MEMORY) && (slot->flags & DLOCK_WRITE))
        status = MoveUserMemory(slot->rect, slot->userBits, slot->userPitch, false);
    UnmapRange(slot);
    ReleaseSlot(slot, bits);
    return status;
}


uint64_t DMappedFrameBuffer::GetMappedBytes() const {
    return (m_winView ? m_winSize : 0) + m_viewBytes;
}
