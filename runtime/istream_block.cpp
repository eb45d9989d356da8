// istream_block.cpp: DIStreamBlock, a COM IStream behind the DSIO interface (Windows only), for
// loading from and editing pages in a host's streams.
#ifdef _WIN32

#include <objidl.h>

#include <cstring>

#include "vlmrt.h"

namespace {

// A larger request is split into calls of at most 1 GiB, so each count fits a ULONG: 2.5 GiB goes
// as 1, 1 and 0.5 GiB.
constexpr ULONG kChunk = 1u << 30;  // IStream counts in 32 bits
constexpr size_t kCompareBlock = 64 * 1024;

// A success code can arrive here too, when Clone reports success but hands back no stream; it
// becomes IMG_E_INVALID_ARG, so the caller still gets an error.
int64_t Failure(HRESULT hr) { return DSIO_ERROR(hr < 0 ? IMG_RESULT(hr) : IMG_E_INVALID_ARG); }

// Any value other than the two named origins counts from the start of the stream.
DWORD Origin(int32_t origin) {
    switch (origin) {
        case DSIO_SEEK_CUR: return STREAM_SEEK_CUR;
        case DSIO_SEEK_END: return STREAM_SEEK_END;
        default: return STREAM_SEEK_SET;
    }
}

}  // namespace

// Without a stream the access bits are 0, and methods that need the stream return an error until
// Create succeeds. The object keeps no position of its own: the stream's seek pointer is shared
// state, which Seek, Read, Write and everything built on them move.
DIStreamBlock::DIStreamBlock() : m_stream(nullptr), m_access(0) {}

DIStreamBlock::~DIStreamBlock() { Close(); }

int64_t DIStreamBlock::Create(IStream* stream, uint32_t access) {
    // Checked before Close, so a rejected call leaves the stream already held in place.
    if (!stream || !(access & (DSIO_ACCESS_READ | DSIO_ACCESS_WRITE))) return DSIO_ERROR(IMG_E_INVALID_ARG);
    Close();
    stream->AddRef();
    m_stream = stream;
    m_access = access & (DSIO_ACCESS_READ | DSIO_ACCESS_WRITE);
    return 0;
}

int64_t DIStreamBlock::GetCurPos() { return Seek(DSIO_SEEK_CUR, 0); }

int64_t DIStreamBlock::GetTotalSize() {
    if (!m_stream) return DSIO_ERROR(IMG_E_INVALID_ARG);
    STATSTG stat{};
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    HRESULT hr = m_stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return Failure(hr);
    return int64_t(stat.cbSize.QuadPart);
}

int64_t DIStreamBlock::GetDataSize() { return GetTotalSize(); }

uint32_t DIStreamBlock::GetAccessFlags() { return m_access; }

int64_t DIStreamBlock::Seek(int32_t origin, int64_t offset) {
    if (!m_stream) return DSIO_ERROR(IMG_E_INVALID_ARG);
    LARGE_INTEGER move;
    move.QuadPart = offset;
    ULARGE_INTEGER at{};
    HRESULT hr = m_stream->Seek(move, Origin(origin), &at);
    if (FAILED(hr)) return Failure(hr);
    return int64_t(at.QuadPart);
}

// A failure after some bytes have arrived returns their count and drops the error; only a failure
// on the first chunk is reported. A count below size can therefore mean the end of the data or a
// later failure.
int64_t DIStreamBlock::Read(void* buffer, uint64_t size) {
    if (!m_stream || !(m_access & DSIO_ACCESS_READ)) return DSIO_ERROR(IMG_E_INVALID_ARG);
    uint64_t done = 0;
    while (done < size) {
        ULONG want = size - done < kChunk ? ULONG(size - done) : kChunk, got = 0;
        HRESULT hr = m_stream->Read(static_cast<uint8_t*>(buffer) + done, want, &got);
        if (FAILED(hr)) return done ? int64_t(done) : Failure(hr);
        done += got;
        if (got < want) break;  // the end of the data
    }
    return int64_t(done);
}

// Unlike Read, a failure in any chunk returns the error, even though earlier chunks are already in
// the stream.
int64_t DIStreamBlock::Write(const void* buffer, uint64_t size) {
    if (!m_stream || !(m_access & DSIO_ACCESS_WRITE)) return DSIO_ERROR(IMG_E_INVALID_ARG);
    uint64_t done = 0;
    while (done < size) {
        ULONG want = size - done < kChunk ? ULONG(size - done) : kChunk, put = 0;
        HRESULT hr = m_stream->Write(static_cast<const uint8_t*>(buffer) + done, want, &put);
        if (FAILED(hr)) return Failure(hr);
        done += put;
        if (put < want) break;
    }
    return int64_t(done);
}

int64_t DIStreamBlock::RandomRead(void* buffer, uint64_t size, int32_t origin, int64_t offset) {
    int64_t r = Seek(origin, offset);
    return r < 0 ? r : Read(buffer, size);
}

// origin and offset position the source; the bytes land at this stream's current position. 150000
// bytes move as 65536, 65536 and 18928. An error replaces the count of what was already copied.
int64_t DIStreamBlock::CopyFrom(DSIO* source, int32_t origin, int64_t offset, int64_t size) {
    if (!source || size < 0) return DSIO_ERROR(IMG_E_INVALID_ARG);
    int64_t r = source->Seek(origin, offset);
    if (r < 0) return r;
    void* block = MKallocI(kCompareBlock, 255);
    if (!block) return DSIO_ERROR(IMG_E_OUT_OF_MEMORY);
    int64_t done = 0;
    while (done < size) {
        int64_t want = size - done < int64_t(kCompareBlock) ? size - done : int64_t(kCompareBlock);
        int64_t got = source->Read(block, uint64_t(want));
        if (got < 0) {
            done = got;
            break;
        }
        // At the source's end got is 0: Write is skipped and the short-read test below ends the
        // loop.
        int64_t put = got ? Write(block, uint64_t(got)) : 0;
        if (put < 0) {
            done = put;
            break;
        }
        done += put;
        if (got < want || put < got) break;
    }
    MKfree(block);
    return done;
}

int64_t DIStreamBlock::SetNewSize(int64_t size) {
    if (!m_stream || !(m_access & DSIO_ACCESS_WRITE) || size < 0) return DSIO_ERROR(IMG_E_INVALID_ARG);
    ULARGE_INTEGER s;
    s.QuadPart = uint64_t(size);
    HRESULT hr = m_stream->SetSize(s);
    return FAILED(hr) ? Failure(hr) : size;
}

// Cuts the stream at its current position: at 100 in a 250-byte stream, 100 bytes remain.
int64_t DIStreamBlock::Collapse() {
    int64_t at = GetCurPos();
    return at < 0 ? at : SetNewSize(at);
}

int64_t DIStreamBlock::FreeTempBuffers() { return 0; }

// Clearing the pointer makes a second call harmless, which matters because Create and the
// destructor both come through here.
int64_t DIStreamBlock::Close() {
    if (m_stream) m_stream->Release();
    m_stream = nullptr;
    m_access = 0;
    return 0;
}

int32_t DIStreamBlock::GetType() { return DSIO_TYPE_ISTREAM; }

DSIO* DIStreamBlock::GetClonedIO(int64_t* status) {
    IStream* copy = nullptr;
    HRESULT hr = m_stream ? m_stream->Clone(&copy) : E_INVALIDARG;
    if (FAILED(hr) || !copy) {
        if (status) *status = Failure(hr);
        return nullptr;
    }
    auto* clone = new DIStreamBlock();
    if (!clone) {
        copy->Release();
        if (status) *status = DSIO_ERROR(IMG_E_OUT_OF_MEMORY);
        return nullptr;
    }
    // Create's checks pass here: a held stream implies at least one access bit.
    clone->Create(copy, m_access);
    copy->Release();  // the clone holds its own reference
    if (status) *status = 0;
    return clone;
}

// Returns 1 for equal, 0 for different, or an error status. A range running past either end counts
// as different, while size 0 is equal. Both streams' positions move.
int32_t DIStreamBlock::IsIOContentPartsEqual(int64_t offset, int64_t size, DSIO* other, int64_t otherOffset) {
    if (!other || size < 0) return IMG_E_INVALID_ARG;
    uint8_t* a = static_cast<uint8_t*>(MKallocI(2 * kCompareBlock, 255));
    if (!a) return IMG_E_OUT_OF_MEMORY;
    uint8_t* b = a + kCompareBlock;
    int32_t result = 1;
    for (int64_t done = 0; done < size && result == 1;) {
        int64_t want = size - done < int64_t(kCompareBlock) ? size - done : int64_t(kCompareBlock);
        int64_t ra = RandomRead(a, uint64_t(want), DSIO_SEEK_SET, offset + done);
        int64_t rb = other->RandomRead(b, uint64_t(want), DSIO_SEEK_SET, otherOffset + done);
        // Errors are tested first, since a negative count would otherwise pass for a difference.
        if (ra < 0 || rb < 0) result = DSIO_STATUS(ra < 0 ? ra : rb);
        else if (ra != want || rb != want || std::memcmp(a, b, size_t(want)) != 0) result = 0;
        done += want;
    }
    MKfree(a);
    return result;
}

#endif  // _WIN32
