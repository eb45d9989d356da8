// codec_common.cpp: the helpers every codec plug-in shares (see codec_common.h).
#include "codec_common.h"

#include <cstring>

namespace vlmf {

// Wraps the host's stream, frame buffer, parameter and progress interfaces in small helpers that
// report by status, by bool or by a fallback value. A short write or a refused row lock becomes an
// error status here, so callers need a single test for failure. HeldRow and RowProgress keep state
// between calls, and their destructors finish what an early return leaves open.
const FormatChoiceNamed kNoYes[2] = {{0, VLMF_W("No")}, {1, VLMF_W("Yes")}};

namespace {
const IMG_WCHAR kEmpty[] = VLMF_W("");
IMG_RESULT NoWork(FormatModuleInfo*) { return 0; }
}  // namespace

void Spring(ErrorTrap* trap, IMG_RESULT status) {
    // The status is stored before the jump because the function that armed the trap reads it on
    // landing; that function must still be running.
    trap->status = status;
    std::longjmp(trap->jump, 1);
}

int64_t BytesLeft(DSIO* stream) {
    const int64_t at = stream->GetCurPos(), size = stream->GetDataSize();
    // Position 10 in a 50-byte stream gives 40; a position past the end counts as unknown.
    return at < 0 || size < 0 || size < at ? -1 : size - at;
}

IMG_RESULT CheckPage(uint32_t width, uint32_t height, uint32_t bitsPerPixel, int64_t dataBytes) {
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return IMG_E_BAD_FILE_DATA;
    return VlmCheckPageAllowance(width, height, bitsPerPixel, dataBytes, VLM_DATA_COMPRESSED);
}

bool ReadAll(DSIO* stream, void* buffer, uint64_t size) { return stream->Read(buffer, size) == int64_t(size); }

IMG_RESULT WriteAll(DSIO* stream, const void* data, uint64_t size) {
    const int64_t w = stream->Write(data, size);
    if (w < 0) return DSIO_STATUS(w);
    return uint64_t(w) == size ? 0 : IMG_E_UNAVAILABLE;
}

uint32_t LongOr(const PageParameterList* list, uint32_t id, uint32_t fallback) {
    uint32_t v = 0;
    return list && GetLongParameter(list, id, &v) ? v : fallback;
}

IMG_RESULT StoreRow(DFrameBuffer* frame, uint32_t row, const uint8_t* data, size_t bytes) {
    DBitsData bits{};
    IMG_RESULT st = 0;
    uint8_t* target = frame->LockRow(row, DLOCK_WRITE, &bits, &st);
    if (!target) return st < 0 ? st : IMG_E_FRAME_ACCESS;
    std::memcpy(target, data, bytes);
    return frame->UnlockRow(&bits);
}

uint8_t* HeldRow::Lock(DFrameBuffer* frame, uint32_t row, IMG_RESULT* status) {
    m_bits = DBitsData{};
    *status = 0;
    uint8_t* target = frame->LockRow(row, DLOCK_WRITE, &m_bits, status);
    if (!target) {
        if (*status >= 0) *status = IMG_E_FRAME_ACCESS;
        return nullptr;
    }
    // Set only after a successful lock, so a failed one leaves nothing for Unlock to release.
    m_frame = frame;
    return target;
}

IMG_RESULT HeldRow::Unlock() {
    if (!m_frame) return 0;
    DFrameBuffer* frame = m_frame;
    // Cleared before the call, so the destructor does not unlock the row a second time even when
    // UnlockRow fails.
    m_frame = nullptr;
    return frame->UnlockRow(&m_bits);
}

RowProgress::RowProgress(DCallback* callback, uint32_t rows, uint32_t width) : m_callback(callback) {
    if (m_callback) m_callback->Start(rows, width, rows);
}

RowProgress::~RowProgress() {
    if (m_callback) m_callback->Finish();
}

IMG_RESULT FillModuleInfo(FormatModuleInfo* info, uint32_t formatCount, FormatGetInfo getInfo) {
    if (!info || info->size < sizeof(FormatModuleInfo)) return IMG_E_INVALID_ARG;
    info->version = VLM_PLUGIN_VERSION;
    info->formatCount = formatCount;
    info->reserved1 = kEmpty;
    info->reserved2 = 0;
    info->Init = NoWork;
    info->Term = NoWork;
    info->GetFormatInfo = getInfo;
    return 0;
}

}  // namespace vlmf
