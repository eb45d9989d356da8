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
      m_winSize(0), m_winUsers(0), m_viewBytes(0), m_fileSize(0), m_liveEntry(nullptr), m_written(nullptr),
      m_stage(nullptr), m_stageSize(0), m_winPhase(0), m_winStaged(false), m_winDirty(false) {}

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
    // Staging the window needs to know which pages were never stored to: those read as zero.
    uint64_t* written = nullptr;
    if (vlmplat::FileIoSeesMappings()) {
        const uint64_t pages = (bytes + Granularity() - 1) / Granularity(), words = (pages + 63) / 64;
        if (words > SIZE_MAX / 8) return IMG_E_OUT_OF_MEMORY;
        written = (uint64_t*)MKcallocI((size_t)words * 8, 0);
        if (!written) return IMG_E_OUT_OF_MEMORY;
    }
    auto fail = [written](IMG_RESULT r) {
        MKfree(written);
        return r;
    };
    if (!m_liveEntry) {
        m_liveEntry = RegisterLiveFile(m_fileName);
        if (!m_liveEntry) return fail(IMG_E_OUT_OF_MEMORY);
    }
    vlmplat::SetLastError(0);
    intptr_t file = vlmplat::OpenSwapFile(m_fileName.c_str());
    if (file == -1) return fail(SystemStatus());
    // Emptied first, so that whatever the file held reads as zero pixels.
    if (!vlmplat::SetFileSize(file, 0) || !vlmplat::SetFileSize(file, bytes)) {
        status = SystemStatus();
        vlmplat::CloseFile(file);
        return fail(status);
    }
    intptr_t mapping = vlmplat::CreateMapping(file, bytes);
    if (!mapping) {
        status = SystemStatus();
        vlmplat::CloseFile(file);
        return fail(status);
    }
    m_written = written;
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
    // A staged window's bytes go with the file: nothing reads them again.
    if (m_winView && !m_winStaged) vlmplat::UnmapView(m_winView - m_winPhase, m_winSize + m_winPhase);
    m_winView = nullptr;
    m_winPhase = 0;
    m_winOffset = m_winSize = 0;
    m_winUsers = 0;
    m_viewBytes = 0;
    m_winStaged = m_winDirty = false;
    if (m_stage) vlmplat::ReleaseMemory(m_stage, (size_t)m_stageSize);
    m_stage = nullptr;
    m_stageSize = 0;
    MKfree(m_written);
    m_written = nullptr;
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

void DMappedFrameBuffer::MarkWritten(uint64_t begin, uint64_t end) {
    if (!m_written || end <= begin) return;
    const uint64_t g = Granularity();
    for (uint64_t page = begin / g, last = (end - 1) / g; page <= last; ++page) m_written[page / 64] |= uint64_t(1) << (page % 64);
}

bool DMappedFrameBuffer::PageWritten(uint64_t page) const {
    return (m_written[page / 64] >> (page % 64)) & 1;
}

IMG_RESULT DMappedFrameBuffer::RetireWindow() {
    if (!m_winView) return 0;
    if (m_winStaged && m_winDirty) {
        vlmplat::SetLastError(0);
        const int64_t n = vlmplat::WriteAt(m_file, m_winView, m_winSize, m_winOffset);
        if (n < 0) return SystemStatus();
        if ((uint64_t)n != m_winSize) return IMG_E_FRAME_ACCESS;
    }
    if (!m_winStaged) vlmplat::UnmapView(m_winView - m_winPhase, m_winSize + m_winPhase);
    m_winView = nullptr;
    m_winOffset = m_winSize = m_winPhase = 0;
    m_winStaged = m_winDirty = false;
    return 0;
}

IMG_RESULT DMappedFrameBuffer::MapStagedWindow() {
    if (!m_winStaged) return 0;
    vlmplat::SetLastError(0);
    if (m_winDirty) {
        const int64_t n = vlmplat::WriteAt(m_file, m_winView, m_winSize, m_winOffset);
        if (n < 0) return SystemStatus();
        if ((uint64_t)n != m_winSize) return IMG_E_FRAME_ACCESS;
    }
    // The staged bytes sit at the page phase of their file offset, so the view can take the
    // memory's place from the page boundary before them.
    const uint64_t length = m_winSize + m_winPhase;
    if (!vlmplat::MapViewAt(m_file, m_mapping, m_winOffset - m_winPhase, length, m_stage)) return SystemStatus();
    // The staging memory past the view is given back; the view is the window's from here on.
    const uint64_t g = Granularity(), kept = (length + g - 1) / g * g;
    if (kept < m_stageSize) vlmplat::ReleaseMemory(m_stage + kept, (size_t)(m_stageSize - kept));
    m_stage = nullptr;
    m_stageSize = 0;
    m_winStaged = m_winDirty = false;
    return 0;
}

IMG_RESULT DMappedFrameBuffer::SettleWindow(uint64_t begin, uint64_t end) {
    if (!m_winStaged || end <= m_winOffset || begin >= m_winOffset + m_winSize) return 0;
    return m_winUsers ? MapStagedWindow() : RetireWindow();
}

uint8_t* DMappedFrameBuffer::StageWindow(uint64_t offset, uint64_t size) {
    if (!m_written) return nullptr;
    const uint64_t g = Granularity(), windowBytes = (uint64_t)m_window / g * g;
    if (!m_stage) {
        if (windowBytes + g > SIZE_MAX) return nullptr;
        m_stage = (uint8_t*)vlmplat::ReserveMemory((size_t)(windowBytes + g));
        if (!m_stage) return nullptr;  // a mapped window does as well, only slower
        m_stageSize = windowBytes + g;
    }
    const uint64_t phase = offset % g;
    if (phase + size > m_stageSize) return nullptr;
    // Runs of pages never stored to are zero in the file: they are zeroed here instead of read.
    uint8_t* view = m_stage + phase;
    const uint64_t stop = offset + size;
    for (uint64_t from = offset; from < stop;) {
        const bool written = PageWritten(from / g);
        uint64_t to = (from / g + 1) * g;
        while (to < stop && PageWritten(to / g) == written) to += g;
        if (to > stop) to = stop;
        if (!written)
            memset(view + (from - offset), 0, (size_t)(to - from));
        else if (vlmplat::ReadAt(m_file, view + (from - offset), to - from, from) != (int64_t)(to - from))
            return nullptr;
        from = to;
    }
    m_winStaged = true;
    m_winDirty = false;
    m_winPhase = phase;
    return view;
}

IMG_RESULT DMappedFrameBuffer::MapRange(uint64_t begin, uint64_t end, DLockSlot* slot,
                                        uint8_t** at, bool writes) {
    // Whoever locks a row's last pixels may write the bytes that pad it too (readers store whole
    // rows, as a buffer in memory allows): a staged window holds them as well.
    const uint64_t rowEnd = ((end - 1) / m_pitch + 1) * m_pitch < m_fileSize ? ((end - 1) / m_pitch + 1) * m_pitch
                                                                            : m_fileSize;
    // Pages a lock may store to are no longer known to be zero, once the window is in place.
    struct Mark {
        DMappedFrameBuffer* fb;
        uint64_t begin, end;
        bool writes;
        ~Mark() {
            if (writes) fb->MarkWritten(begin, end);
        }
    } mark{this, begin, rowEnd, writes};
    if (m_winView && begin >= m_winOffset && (m_winStaged ? rowEnd : end) <= m_winOffset + m_winSize) {
        slot->inWindow = 1;
        ++m_winUsers;
        if (writes) m_winDirty = true;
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
        if (IMG_RESULT status = RetireWindow(); IMG_FAILED(status)) return status;
        if (writes && rowEnd - begin <= windowBytes) {
            // A window is staged for a lock that may write, where mapping costs a fault and the
            // file system's bookkeeping for every page; one that only reads maps it, so that a
            // walk touching a byte here and there reads no more than those pages. A staged
            // window starts anywhere: at the range, or, for a walk up the file (bottom-up rows:
            // a BMP's order), ending at it, so that the rows before it are in the window too.
            // Either way a walk fills and writes each window once.
            const uint64_t from = movingUp && rowEnd > windowBytes ? rowEnd - windowBytes : begin;
            const uint64_t size = m_fileSize - from < windowBytes ? m_fileSize - from : windowBytes;
            if (uint8_t* staged = StageWindow(from, size)) {
                m_winView = staged;
                m_winOffset = from;
                m_winSize = size;
                slot->inWindow = 1;
                ++m_winUsers;
                if (writes) m_winDirty = true;
                *at = staged + (begin - from);
                return 0;
            }
        }
        if (end - offset <= windowBytes) {
            // A mapped window starts on a page of the file, placed the same way.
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
            if (writes) m_winDirty = true;
            *at = view + (begin - offset);
            return 0;
        }
    }
    uint64_t size = end - offset;
    // A view of the file beside a staged window must see what the window holds, and the other
    // way round.
    if (IMG_RESULT status = SettleWindow(offset, rowEnd); IMG_FAILED(status)) return status;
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
    if (vlmplat::FileIoSeesMappings() && lastMask == 0xFF) {
        const uint64_t begin = (uint64_t)(uint32_t)rect.top * m_pitch + first;
        const uint64_t end = (uint64_t)(uint32_t)(rect.bottom - 1) * m_pitch + first + count;
        if (IMG_RESULT status = SettleWindow(begin, end); IMG_FAILED(status)) return status;
        if (!toUser) MarkWritten(begin, end);
        return TransferUserMemory(rect, first, count, user, userPitch, toUser);
    }
    uint32_t step = m_window / m_pitch;
    if (step < 1) step = 1;
    uint32_t top = (uint32_t)rect.top, bottom = (uint32_t)rect.bottom;
    for (uint32_t row = top; row < bottom; row += step) {
        uint32_t rows = bottom - row < step ? bottom - row : step;
        uint64_t begin = (uint64_t)row * m_pitch + first;
        uint64_t end = (uint64_t)(row + rows - 1) * m_pitch + first + count;
        DLockSlot piece = {};
        uint8_t* at;
        IMG_RESULT status = MapRange(begin, end, &piece, &at, !toUser);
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
        status = MapRange(begin, end, slot, &at, (flags & DLOCK_WRITE) != 0);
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
