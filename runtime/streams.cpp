// streams.cpp: the seekable streams over files and over caller's memory blocks.
#include "vlmrt.h"

#include <string.h>

#if defined(__x86_64__) || defined(_M_X64)
#  include <emmintrin.h>
#endif

#include "platform/platform.h"

namespace {

// Copies a large block into a caller's memory block without pulling the target's lines into
// the cache first: a writer streams its output through there once (a save into memory), and
// plain stores would read every target line before overwriting it.
void StreamCopy(uint8_t* to, const uint8_t* from, size_t size) {
#if defined(__x86_64__) || defined(_M_X64)
    constexpr size_t kStreamFrom = 4096;
    // Streaming is for large blocks that do not overlap; everything else falls through to memmove.
    if (size >= kStreamFrom && (to + size <= from || from + size <= to)) {
        // Streaming stores need a target aligned to 16 bytes. An address ending in hex 4 gives a
        // head of 12, an aligned one 0. The source may stay unaligned, as the loads allow it.
        size_t head = (16 - (uintptr_t(to) & 15)) & 15;
        memcpy(to, from, head);
        to += head, from += head, size -= head;
        // For 5000 bytes with a head of 12, the remaining 4988 make 77 blocks of 64 and a tail of
        // 60.
        size_t blocks = size / 64;
        for (size_t i = 0; i < blocks; ++i, to += 64, from += 64) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
            __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
        }
        // Streaming stores are weakly ordered; the fence puts them before any later store, such as
        // one that tells another thread the data is ready.
        _mm_sfence();
        // The loop moves the pointers but not size, so the remainder is still the tail's length.
        memcpy(to, from, size % 64);
        return;
    }
#endif
    memmove(to, from, size);
}

// Win32 error numbers, passed through WrapWin32Error so that a closed stream or a refused access
// is reported alike by files and memory blocks.
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorGenFailure = 31;

// Bytes moved per step by the copies and comparisons: bounded, so that a stream of any size
// goes through a small buffer.
constexpr uint64_t kChunk = 64 * 1024;

// The failed system call's error as a stream result.
int64_t SystemFailure() {
    // Must be called straight after the failing call, before another system call can replace its
    // error. An error of 0 becomes the general failure, so that a failure is not reported with a
    // code of no error.
    uint32_t error = vlmplat::LastError();
    return DSIO_ERROR(WrapWin32Error(error ? error : kErrorGenFailure));
}

int64_t Failure(IMG_RESULT status) { return DSIO_ERROR(status); }

// The absolute position of (origin, offset) given the current position and a way to learn the
// size; false with *result set when it is not a valid place.
template <typename SizeFn>
bool ResolvePosition(int32_t origin, int64_t offset, int64_t current, SizeFn size,
                     int64_t* target, int64_t* result) {
    // The size is asked for just when seeking from the end, as it may cost a system call. Exactly
    // one of *target and *result is written.
    int64_t base;
    switch (origin) {
    case DSIO_SEEK_SET: base = 0; break;
    case DSIO_SEEK_CUR: base = current; break;
    case DSIO_SEEK_END:
        // The size can itself be a failure, which is passed on as it is.
        base = size();
        if (base < 0) {
            *result = base;
            return false;
        }
        break;
    default: *result = Failure(IMG_E_INVALID_ARG); return false;
    }
    // Position 10 with offset -11 gives -1 and is refused, as is a sum beyond the 64-bit range. A
    // place past the end is accepted; reads and writes deal with it.
    int64_t at;
    if (__builtin_add_overflow(base, offset, &at) || at < 0) {
        *result = Failure(IMG_E_INVALID_ARG);
        return false;
    }
    *target = at;
    return true;
}

// Shared by both kinds: size bytes of a from aOffset against size bytes of b from bOffset,
// both read with RandomRead. The positions of both streams are put back afterwards.
int32_t CompareStreams(DSIO* a, int64_t aOffset, int64_t size, DSIO* b, int64_t bOffset) {
    // The answer is 1 for equal, 0 for different, or a status when the comparison could not be
    // made.
    if (!b || aOffset < 0 || bOffset < 0 || size < 0) return IMG_E_INVALID_ARG;
    if (size == 0) return 1;
    // Both positions are learned before anything is allocated or moved, so the early returns have
    // nothing to undo.
    int64_t aPos = a->GetCurPos(), bPos = b->GetCurPos();
    if (aPos < 0) return DSIO_STATUS(aPos);
    if (bPos < 0) return DSIO_STATUS(bPos);
    uint64_t chunk = (uint64_t)size < kChunk ? (uint64_t)size : kChunk;
    // One allocation serves both sides: a is read into the first half and b into the second.
    uint8_t* buffer = (uint8_t*)MKallocI((size_t)chunk * 2, 0);
    if (!buffer) return IMG_E_OUT_OF_MEMORY;
    int32_t answer = 1;
    int64_t done = 0;
    while (done < size) {
        uint64_t n = (uint64_t)(size - done) < chunk ? (uint64_t)(size - done) : chunk;
        // Each read names its absolute offset, so the comparison also works when a and b are the
        // same stream sharing one position.
        int64_t ra = a->RandomRead(buffer, n, DSIO_SEEK_SET, aOffset + done);
        int64_t rb = b->RandomRead(buffer + chunk, n, DSIO_SEEK_SET, bOffset + done);
        if (ra < 0 || rb < 0) {
            answer = DSIO_STATUS(ra < 0 ? ra : rb);
            break;
        }
        // Data that ends early on either side is not equal to size bytes of the other.
        if ((uint64_t)ra != n || (uint64_t)rb != n || memcmp(buffer, buffer + chunk, (size_t)n)) {
            answer = 0;
            break;
        }
        done += (int64_t)n;
    }
    MKfree(buffer);
    // Reached after a difference or a failed read too, since the loop leaves by break.
    a->Seek(DSIO_SEEK_SET, aPos);
    b->Seek(DSIO_SEEK_SET, bPos);
    return answer;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DSIO.

DSIO::~DSIO() = default;

// A shortage yields null instead of an exception, which is why the cloning methods test the result
// of new.
void* DSIO::operator new(size_t size) noexcept { return MKallocI(size, 0); }

void DSIO::operator delete(void* block) noexcept { MKfree(block); }

// ---------------------------------------------------------------------------------------------
// DReadWriteFile.

DReadWriteFile::DReadWriteFile() : m_handle(-1), m_pos(0), m_access(0), m_share(0) {}

// A handle of -1 means closed, both before the first Create and after Close.
DReadWriteFile::~DReadWriteFile() {
    if (m_handle != -1) Close();
}

// The access bits a file is opened with are the stream's access flags.
static_assert(DRWF_ACCESS_READ == DSIO_ACCESS_READ && DRWF_ACCESS_WRITE == DSIO_ACCESS_WRITE, "access bits");

int64_t DReadWriteFile::Create(const IMG_WCHAR* path, uint32_t creation, uint32_t access,
                               uint32_t share, uint32_t attributes) {
    if (!path || !*path) return Failure(IMG_E_INVALID_ARG);
    // Opening again drops the previous file, even if the new one then fails to open. A null or
    // empty path is refused before that and leaves it open.
    if (m_handle != -1) Close();
    // The name first: nothing may fail once the file is open.
    if (!m_name.Copy(path)) return Failure(IMG_E_OUT_OF_MEMORY);
    // Clears any earlier error, so that SystemFailure cannot report one that does not belong to
    // this call.
    vlmplat::SetLastError(0);
    intptr_t handle = vlmplat::OpenFile(path, creation, access, share, attributes);
    if (handle == -1) {
        int64_t failure = SystemFailure();
        m_name.Empty();
        return failure;
    }
    m_handle = handle;
    m_pos = 0;
    // Read and Write test these bits before they reach the system; other access bits go to
    // OpenFile but are not kept.
    m_access = access & DRWF_ACCESS_READ_WRITE;
    m_share = share;
    return 0;
}

int64_t DReadWriteFile::Create(const char* path, uint32_t creation, uint32_t access,
                               uint32_t share, uint32_t attributes) {
    if (!path || !*path) return Failure(IMG_E_INVALID_ARG);
    // The first call measures and the second converts. One element more than measured is allocated
    // for the terminator written below.
    int32_t need = vlmplat::NarrowToWide(path, -1, nullptr, 0);
    if (need <= 0) return Failure(WrapWin32Error(kErrorInvalidName));
    uint64_t bytes;
    if (!MKMulSize((uint64_t)need + 1, sizeof(IMG_WCHAR), &bytes) || bytes > SIZE_MAX)
        return Failure(IMG_E_OUT_OF_MEMORY);
    IMG_WCHAR* wide = (IMG_WCHAR*)MKallocI((size_t)bytes, 0);
    if (!wide) return Failure(IMG_E_OUT_OF_MEMORY);
    int32_t got = vlmplat::NarrowToWide(path, -1, wide, need);
    int64_t result;
    if (got != need) {
        result = Failure(WrapWin32Error(kErrorInvalidName));
    } else {
        // With need at 6 the array has slots 0 to 6, and this fills the last one.
        wide[got] = 0;
        // The wide version closes the previous file, so a name that cannot be converted leaves
        // that file open.
        result = Create(wide, creation, access, share, attributes);
    }
    MKfree(wide);
    return result;
}

int64_t DReadWriteFile::GetCurPos() {
    if (m_handle == -1) return Failure(WrapWin32Error(kErrorInvalidHandle));
    // The position is kept here and handed to each ReadAt and WriteAt, so seeking does not touch
    // the system's own file position.
    return m_pos;
}

int64_t DReadWriteFile::GetTotalSize() { return GetDataSize(); }

int64_t DReadWriteFile::GetDataSize() {
    if (m_handle == -1) return Failure(WrapWin32Error(kErrorInvalidHandle));
    int64_t size = vlmplat::FileSize(m_handle);
    return size < 0 ? SystemFailure() : size;
}

uint32_t DReadWriteFile::GetAccessFlags() { return m_handle == -1 ? 0 : m_access; }

int64_t DReadWriteFile::Seek(int32_t origin, int64_t offset) {
    if (m_handle == -1) return Failure(WrapWin32Error(kErrorInvalidHandle));
    int64_t target, result;
    if (!ResolvePosition(origin, offset, m_pos, [this] { return GetDataSize(); }, &target,
                         &result))
        return result;
    // Set after the target has been accepted; a failed seek leaves the position where it was.
    m_pos = target;
    return m_pos;
}

int64_t DReadWriteFile::Read(void* buffer, uint64_t size) {
    if (m_handle == -1) return Failure(WrapWin32Error(kErrorInvalidHandle));
    if (!(m_access & DSIO_ACCESS_READ)) return Failure(WrapWin32Error(kErrorAccessDenied));
    // Tested before the buffer, so a null buffer is fine when nothing is asked for.
    if (size == 0) return 0;
    if (!buffer) return Failure(IMG_E_INVALID_ARG);
    // A result must stay a non-negative i64, and so must the position after it.
    uint64_t room = (uint64_t)INT64_MAX - (uint64_t)m_pos;
    // A read is shortened to what the position can still advance by; Write refuses such a size
    // instead.
    if (size > room) size = room;
    int64_t n = vlmplat::ReadAt(m_handle, buffer, size, (uint64_t)m_pos);
    if (n < 0) return SystemFailure();
    m_pos += n;
    return n;
}

int64_t DReadWriteFile::Write(const void* buffer, uint64_t size) {
    if (m_handle == -1) return Failure(WrapWin32Error(kErrorInvalidHandle));
    if (!(m_access & DSIO_ACCESS_WRITE)) return Failure(WrapWin32Error(kErrorAccessDenied));
    if (size == 0) return 0;
    if (!buffer) return Failure(IMG_E_INVALID_ARG);
    if (size > (uint64_t)INT64_MAX - (uint64_t)m_pos) return Failure(IMG_E_INVALID_ARG);
    int64_t n = vlmplat::WriteAt(m_handle, buffer, size, (uint64_t)m_pos);
    if (n < 0) return SystemFailure();
    // Advances by what the system reports as written, not by what was asked.
    m_pos += n;
    return n;
}

// Seek and read in one call: the position ends after what was read.
int64_t DReadWriteFile::RandomRead(void* buffer, uint64_t size, int32_t origin, int64_t offset) {
    int64_t at = Seek(origin, offset);
    // Once the seek has succeeded, the new position stays even if the read then fails.
    if (at < 0) return at;
    return Read(buffer, size);
}

int64_t DReadWriteFile::CopyFrom(DSIO* source, int32_t origin, int64_t offset, int64_t size) {
    if (m_handle == -1) return Failure(WrapWin32Error(kErrorInvalidHandle));
    // A stream cannot copy from itself, as reading and writing would move the same position.
    if (!source || source == this || size < 0) return Failure(IMG_E_INVALID_ARG);
    if (!(m_access & DSIO_ACCESS_WRITE)) return Failure(WrapWin32Error(kErrorAccessDenied));
    if (size == 0) return 0;
    // The source's position is not put back; it ends wherever the last read left it.
    int64_t start = source->Seek(origin, offset);
    if (start < 0) return start;
    uint64_t chunk = (uint64_t)size < kChunk ? (uint64_t)size : kChunk;
    uint8_t* buffer = (uint8_t*)MKallocI((size_t)chunk, 0);
    if (!buffer) return Failure(IMG_E_OUT_OF_MEMORY);
    int64_t done = 0, result = 0;
    while (done < size) {
        uint64_t n = (uint64_t)(size - done) < chunk ? (uint64_t)(size - done) : chunk;
        int64_t got = source->Read(buffer, n);
        if (got < 0) {
            result = got;
            break;
        }
        if (got == 0) break;  // the source ended first: copy what there was
        // Goes through Write, so this stream's position moves along and its checks apply to each
        // piece.
        int64_t put = Write(buffer, (uint64_t)got);
        if (put < 0) {
            result = put;
            break;
        }
        done += put;
        // A short read is taken as the end of the source.
        if ((uint64_t)got < n) break;
    }
    MKfree(buffer);
    // On failure the count is lost, but pieces already written stay in the file and the position
    // stands after them.
    return result < 0 ? result : done;
}

int64_t DReadWriteFile::SetNewSize(int64_t size) {
    if (m_handle == -1) return Failure(WrapWin32Error(kErrorInvalidHandle));
    if (size < 0) return Failure(IMG_E_INVALID_ARG);
    if (!(m_access & DSIO_ACCESS_WRITE)) return Failure(WrapWin32Error(kErrorAccessDenied));
    // What a stream grows by is filled through Write, which reports a full disk itself.
    if (!vlmplat::SetFileSize(m_handle, (uint64_t)size, vlmplat::FileGrowth::Written)) return SystemFailure();
    // The position is not moved, so after shrinking it can lie past the end.
    return size;
}

// Cuts the data at the position; a position at or past the end leaves the file as it is.
int64_t DReadWriteFile::Collapse() {
    if (m_handle == -1) return Failure(WrapWin32Error(kErrorInvalidHandle));
    if (!(m_access & DSIO_ACCESS_WRITE)) return Failure(WrapWin32Error(kErrorAccessDenied));
    int64_t size = GetDataSize();
    // This also passes on a failure from GetDataSize, which is negative.
    if (size < 0 || m_pos >= size) return size;
    return SetNewSize(m_pos);
}

int64_t DReadWriteFile::FreeTempBuffers() {
    if (m_handle == -1) return Failure(WrapWin32Error(kErrorInvalidHandle));
    return 0;  // reads and writes go straight to the system: nothing is held
}

int64_t DReadWriteFile::Close() {
    // Closing a closed file is reported as an error, which is why the callers in this class look
    // at the handle first.
    if (m_handle == -1) return Failure(WrapWin32Error(kErrorInvalidHandle));
    vlmplat::CloseFile(m_handle);
    m_handle = -1;
    m_pos = 0;
    m_access = 0;
    return 0;
}

int32_t DReadWriteFile::GetType() { return DSIO_TYPE_FILE; }

DSIO* DReadWriteFile::GetClonedIO(int64_t* status) {
    int64_t ignored;
    if (!status) status = &ignored;
    if (m_handle == -1) {
        *status = Failure(WrapWin32Error(kErrorInvalidHandle));
        return nullptr;
    }
    // The clone is a separate opening of the same name with its own handle, starting at position 0
    // and read-only even if this stream can write. The caller owns it.
    DReadWriteFile* clone = new DReadWriteFile;
    if (!clone) {
        *status = Failure(IMG_E_OUT_OF_MEMORY);
        return nullptr;
    }
    // This stream may still write, so the clone lets others read and write.
    int64_t r = clone->Create(m_name.c_str(), DRWF_OPEN_EXISTING, DRWF_ACCESS_READ,
                              DRWF_SHARE_READ | DRWF_SHARE_WRITE, DRWF_ATTR_NORMAL);
    if (r < 0) {
        delete clone;
        *status = r;
        return nullptr;
    }
    *status = 0;
    return clone;
}

int32_t DReadWriteFile::IsIOContentPartsEqual(int64_t offset, int64_t size, DSIO* other,
                                              int64_t otherOffset) {
    // Comparisons answer with a 32-bit status, so the error is not wrapped by Failure as 64-bit
    // stream results are.
    if (m_handle == -1) return WrapWin32Error(kErrorInvalidHandle);
    return CompareStreams(this, offset, size, other, otherOffset);
}

// ---------------------------------------------------------------------------------------------
// DFixedMemoryBlock. A block is open while it has access flags; Create without any is refused.

DFixedMemoryBlock::DFixedMemoryBlock()
    : m_data(nullptr), m_size(0), m_dataSize(0), m_pos(0), m_access(0) {}

// The memory belongs to the caller and is not released here; it must outlive the stream and its
// clones.
DFixedMemoryBlock::~DFixedMemoryBlock() = default;

int64_t DFixedMemoryBlock::Create(const void* data, uint64_t size, uint32_t access) {
    access &= DSIO_ACCESS_READ | DSIO_ACCESS_WRITE;
    // Null data is accepted for an empty block alone. The size limit lets sizes and positions
    // inside the block be returned as non-negative signed values.
    if ((!data && size) || !access || size > (uint64_t)INT64_MAX) return Failure(IMG_E_INVALID_ARG);
    m_data = (uint8_t*)data;
    // m_size is the room and stays fixed until Close or another Create; m_dataSize is how much of
    // it counts as data, at first the whole block.
    m_size = m_dataSize = size;
    m_pos = 0;
    m_access = access;
    return 0;
}

int64_t DFixedMemoryBlock::GetCurPos() {
    if (!m_access) return Failure(WrapWin32Error(kErrorInvalidHandle));
    return (int64_t)m_pos;
}

int64_t DFixedMemoryBlock::GetTotalSize() {
    if (!m_access) return Failure(WrapWin32Error(kErrorInvalidHandle));
    return (int64_t)m_size;
}

int64_t DFixedMemoryBlock::GetDataSize() {
    if (!m_access) return Failure(WrapWin32Error(kErrorInvalidHandle));
    return (int64_t)m_dataSize;
}

uint32_t DFixedMemoryBlock::GetAccessFlags() { return m_access; }

int64_t DFixedMemoryBlock::Seek(int32_t origin, int64_t offset) {
    if (!m_access) return Failure(WrapWin32Error(kErrorInvalidHandle));
    int64_t target, result;
    // The end is that of the data, not of the block: with 40 bytes of data in a block of 100,
    // offset -10 from the end gives 30.
    if (!ResolvePosition(origin, offset, (int64_t)m_pos, [this] { return (int64_t)m_dataSize; },
                         &target, &result))
        return result;
    m_pos = (uint64_t)target;
    return target;
}

int64_t DFixedMemoryBlock::Read(void* buffer, uint64_t size) {
    if (!m_access) return Failure(WrapWin32Error(kErrorInvalidHandle));
    if (!(m_access & DSIO_ACCESS_READ)) return Failure(WrapWin32Error(kErrorAccessDenied));
    // Reading at or past the end of the data gives 0 bytes, not an error. It also keeps the
    // subtraction below from wrapping.
    if (size == 0 || m_pos >= m_dataSize) return 0;
    if (!buffer) return Failure(IMG_E_INVALID_ARG);
    uint64_t left = m_dataSize - m_pos;
    uint64_t n = size < left ? size : left;
    memmove(buffer, m_data + m_pos, (size_t)n);  // a clone over the same block may be the target
    m_pos += n;
    return (int64_t)n;
}

// Writes stay inside the block: one that does not fit writes nothing.
int64_t DFixedMemoryBlock::Write(const void* buffer, uint64_t size) {
    if (!m_access) return Failure(WrapWin32Error(kErrorInvalidHandle));
    if (!(m_access & DSIO_ACCESS_WRITE)) return Failure(WrapWin32Error(kErrorAccessDenied));
    if (size == 0) return 0;
    if (!buffer) return Failure(IMG_E_INVALID_ARG);
    // The position may lie past the block after a seek, and m_size - m_pos would then wrap, so it
    // is compared first. At position 96 of 100, 4 bytes fit and 5 are refused.
    if (m_pos > m_size || size > m_size - m_pos) return Failure(IMG_E_BUFFER_TOO_SMALL);
    StreamCopy(m_data + m_pos, (const uint8_t*)buffer, (size_t)size);
    m_pos += size;
    // Writing inside the data does not shorten it. After a seek past its end, the bytes skipped
    // keep what the block held and now count as data.
    if (m_pos > m_dataSize) m_dataSize = m_pos;
    return (int64_t)size;
}

int64_t DFixedMemoryBlock::RandomRead(void* buffer, uint64_t size, int32_t origin,
                                      int64_t offset) {
    int64_t at = Seek(origin, offset);
    if (at < 0) return at;
    return Read(buffer, size);
}

int64_t DFixedMemoryBlock::CopyFrom(DSIO* source, int32_t origin, int64_t offset, int64_t size) {
    if (!m_access) return Failure(WrapWin32Error(kErrorInvalidHandle));
    if (!source || source == this || size < 0) return Failure(IMG_E_INVALID_ARG);
    if (!(m_access & DSIO_ACCESS_WRITE)) return Failure(WrapWin32Error(kErrorAccessDenied));
    if (size == 0) return 0;
    // The whole size must fit, even if the source would end sooner. This is settled before the
    // source is moved.
    if (m_pos > m_size || (uint64_t)size > m_size - m_pos) return Failure(IMG_E_BUFFER_TOO_SMALL);
    int64_t start = source->Seek(origin, offset);
    if (start < 0) return start;
    // Straight into the block, one bounded piece at a time.
    int64_t done = 0;
    while (done < size) {
        uint64_t n = (uint64_t)(size - done) < kChunk ? (uint64_t)(size - done) : kChunk;
        // The position stays put during the loop, so done is added to find the target. No buffer
        // is needed between source and block.
        int64_t got = source->Read(m_data + m_pos + done, n);
        // On a failed read the position and data size are unchanged, though earlier pieces already
        // lie in the block.
        if (got < 0) return got;
        done += got;
        if ((uint64_t)got < n) break;
    }
    m_pos += (uint64_t)done;
    if (m_pos > m_dataSize) m_dataSize = m_pos;
    return done;
}

int64_t DFixedMemoryBlock::SetNewSize(int64_t size) {
    if (!m_access) return Failure(WrapWin32Error(kErrorInvalidHandle));
    if (size < 0) return Failure(IMG_E_INVALID_ARG);
    if (!(m_access & DSIO_ACCESS_WRITE)) return Failure(WrapWin32Error(kErrorAccessDenied));
    if ((uint64_t)size > m_size) return Failure(IMG_E_BUFFER_TOO_SMALL);
    // Just the end of the data moves: nothing is allocated or cleared, and the position stays. A
    // larger size counts bytes already in the block as data.
    m_dataSize = (uint64_t)size;
    return size;
}

int64_t DFixedMemoryBlock::Collapse() {
    if (!m_access) return Failure(WrapWin32Error(kErrorInvalidHandle));
    if (!(m_access & DSIO_ACCESS_WRITE)) return Failure(WrapWin32Error(kErrorAccessDenied));
    // A position at or past the end leaves the data as it is; the room in the block is the same
    // either way.
    if (m_pos < m_dataSize) m_dataSize = m_pos;
    return (int64_t)m_dataSize;
}

int64_t DFixedMemoryBlock::FreeTempBuffers() {
    if (!m_access) return Failure(WrapWin32Error(kErrorInvalidHandle));
    return 0;
}

int64_t DFixedMemoryBlock::Close() {
    if (!m_access) return Failure(WrapWin32Error(kErrorInvalidHandle));
    // Forgets the caller's memory without releasing it; with no access flags left, the other
    // methods treat the stream as closed.
    m_data = nullptr;
    m_size = m_dataSize = m_pos = 0;
    m_access = 0;
    return 0;
}

int32_t DFixedMemoryBlock::GetType() { return DSIO_TYPE_MEMORY; }

DSIO* DFixedMemoryBlock::GetClonedIO(int64_t* status) {
    int64_t ignored;
    if (!status) status = &ignored;
    if (!m_access) {
        *status = Failure(WrapWin32Error(kErrorInvalidHandle));
        return nullptr;
    }
    DFixedMemoryBlock* clone = new DFixedMemoryBlock;
    if (!clone) {
        *status = Failure(IMG_E_OUT_OF_MEMORY);
        return nullptr;
    }
    // Cannot fail, because these values already passed Create once. The clone shares the memory
    // and the access, writing included, but starts at its own position 0.
    clone->Create(m_data, m_size, m_access);
    // Create counts the whole block as data, so the real length is set after it. From then on each
    // stream keeps its own length, and growth through one is not seen by the other.
    clone->m_dataSize = m_dataSize;
    *status = 0;
    return clone;
}

int32_t DFixedMemoryBlock::IsIOContentPartsEqual(int64_t offset, int64_t size, DSIO* other,
                                                 int64_t otherOffset) {
    if (!m_access) return WrapWin32Error(kErrorInvalidHandle);
    return CompareStreams(this, offset, size, other, otherOffset);
}
