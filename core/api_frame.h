// api_frame.h: what every export goes through before the work: the handle checks, the pixel
// checks and the format query, in which a pointer to a pixel-format number stands in for a
// page and the export answers with the formats its routine needs.
#ifndef VLM_CORE_API_FRAME_H
#define VLM_CORE_API_FRAME_H

#include <cstddef>

#include "core/handle_registry.h"
#include "core/page.h"
#include "vlmrt.h"

// A page handle is the record of a live page or nothing: null, an address the library never
// gave out, one it has destroyed and an image are all refused before anything is read
// through them.
inline CorePage* CheckPage(IMG_PAGE handle) {
    return IsLivePage(handle) ? AsPage(handle) : nullptr;
}

// What an operation that needs the pixels checks after the handle, in this order.
[[nodiscard]] inline IMG_RESULT CheckPixelAccess(const CorePage* page) {
    if (IsWaiting(page)) return IMG_E_PAGE_NOT_DECODED;
    if (HasDcOut(page)) return IMG_E_PAGE_DC_IN_USE;
    return 0;
}

// One page argument of an export that answers format queries: a real page, or a query word.
struct PageArgument {
    CorePage* page = nullptr;
    uint32_t* query = nullptr;

    bool IsQuery() const { return query != nullptr; }
    uint32_t Format() const { return page ? page->rec.format : *query; }
};

#define VLM_QUERY_MAX_FORMAT 65535u

// Tells a page from a query: a live page is a page; anything else is the caller's own u32 and
// a query when it holds a value up to 65535. Before that word is read, two things rule out an
// address that cannot be the caller's u32: one the library let go of lately (a destroyed
// record, whose first word is freed memory) and one the never-faulting probe finds unreadable.
[[nodiscard]] inline IMG_RESULT ReadPageArgument(const void* argument, PageArgument& out) {
    out = PageArgument{};
    if (!argument) return IMG_E_INVALID_ARG;
    if (IsLivePage(argument)) {
        out.page = const_cast<CorePage*>(static_cast<const CorePage*>(argument));
        return 0;
    }
    if (LiveHandles().IsRetired(argument) || !ProbeReadable(argument, sizeof(uint32_t)))
        return IMG_E_INVALID_ARG;
    uint32_t word = *static_cast<const uint32_t*>(argument);
    if (word <= VLM_QUERY_MAX_FORMAT) {
        out.query = const_cast<uint32_t*>(static_cast<const uint32_t*>(argument));
        return 0;
    }
    return IMG_E_INVALID_ARG;
}

template <size_t N>
bool AnyQuery(const PageArgument (&args)[N]) {
    for (const PageArgument& a : args)
        if (a.IsQuery()) return true;
    return false;
}

// Asks the operation's selector about the formats of the arguments. A selector is called as
// select(const uint32_t* formats, uint32_t* needed) -> bool: true when it has a routine;
// otherwise it leaves in needed[] the format each argument must have. Only query words are
// written, never a page, and only when every one of them can be written (a format number in
// read-only memory is refused rather than faulted on).
template <size_t N, class Selector>
[[nodiscard]] IMG_RESULT AnswerFormatQuery(const PageArgument (&args)[N], Selector&& select) {
    uint32_t formats[N], needed[N];
    for (size_t i = 0; i < N; ++i) needed[i] = formats[i] = args[i].Format();
    if (select(static_cast<const uint32_t*>(formats), needed)) return 0;
    for (size_t i = 0; i < N; ++i)
        if (args[i].query && !ProbeWritable(args[i].query, sizeof(uint32_t))) return IMG_E_INVALID_ARG;
    for (size_t i = 0; i < N; ++i)
        if (args[i].query) *args[i].query = needed[i];
    return IMG_W_CONVERSION_NEEDED;
}

// The selector of the simplest operations: formats lo..hi, otherwise `need`.
struct AcceptFormats {
    uint32_t lo, hi, need;
    bool operator()(const uint32_t* formats, uint32_t* needed) const {
        if (formats[0] >= lo && formats[0] <= hi) return true;
        needed[0] = need;
        return false;
    }
};

inline constexpr AcceptFormats kAcceptRaster{1, 6, IMG_PIXFMT_BGRA32};

#endif
