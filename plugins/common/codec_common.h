// codec_common.h: what every codec plug-in shares: the export of the module entry, wide text
// literals, the trap that turns a codec library's fatal error into a status, the size check
// made before any frame buffer, and small stream and parameter helpers.
#ifndef VLMF_CODEC_COMMON_H
#define VLMF_CODEC_COMMON_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "vlmplugin.h"

#if defined(_WIN32)
#  define VLMF_EXPORT extern "C" __declspec(dllexport)
#  define VLMF_W(s) L##s
#else
#  define VLMF_EXPORT extern "C" __attribute__((visibility("default")))
#  define VLMF_W(s) u##s
#endif

namespace vlmf {

// A codec library's fatal error jumps back here instead of aborting or unwinding through the
// host. The function that calls the library arms the trap with VLMF_TRAP_ARMED(trap) and keeps
// no object with a destructor alive across a library call: the jump skips destructors. Whatever
// must be released on the way out lives in a record on the heap that the caller frees.
struct ErrorTrap {
    std::jmp_buf jump;
    IMG_RESULT status;  // what the failure is reported as
};
[[noreturn]] void Spring(ErrorTrap* trap, IMG_RESULT status);

// setjmp answers 0 when armed and 1 when a fatal error came back.
#define VLMF_TRAP_SPRUNG(trap) (setjmp((trap).jump) != 0)

// Bytes of file data from the stream's position to its end; negative when not known.
int64_t BytesLeft(DSIO* stream);

// The check before a page is described: the process's limits, and no page far larger than the
// file's coded data could fill.
IMG_RESULT CheckPage(uint32_t width, uint32_t height, uint32_t bitsPerPixel, int64_t dataBytes);

bool ReadAll(DSIO* stream, void* buffer, uint64_t size);
IMG_RESULT WriteAll(DSIO* stream, const void* data, uint64_t size);

// A page parameter of the long kind, or fallback.
uint32_t LongOr(const PageParameterList* list, uint32_t id, uint32_t fallback);

// Rows of a frame buffer, copied through a lock; a status on failure.
IMG_RESULT StoreRow(DFrameBuffer* frame, uint32_t row, const uint8_t* data, size_t bytes);

// A row of a frame buffer that a codec library decodes into directly. It lives in a plug-in's
// heap record, so a fatal error in the middle of a row still finds the lock: the record's
// release ends it.
class HeldRow {
public:
    uint8_t* Lock(DFrameBuffer* frame, uint32_t row, IMG_RESULT* status);
    [[nodiscard]] IMG_RESULT Unlock();
    ~HeldRow() { (void)Unlock(); }

private:
    DFrameBuffer* m_frame = nullptr;
    DBitsData m_bits{};
};

// Progress over a page's rows; false when the caller asked to stop.
class RowProgress {
public:
    RowProgress(DCallback* callback, uint32_t rows, uint32_t width);
    ~RowProgress();
    RowProgress(const RowProgress&) = delete;
    RowProgress& operator=(const RowProgress&) = delete;
    bool Tick() { return !m_callback || m_callback->Tick(1) != 0; }

private:
    DCallback* m_callback;
};

// The module record every codec plug-in hands the library.
IMG_RESULT FillModuleInfo(FormatModuleInfo* info, uint32_t formatCount, FormatGetInfo getInfo);

// Choices the save descriptions share.
extern const FormatChoiceNamed kNoYes[2];

}  // namespace vlmf

#endif  // VLMF_CODEC_COMMON_H
