// format_exports.cpp: the IMG_GetFormat* queries, the two page exports that complete a page's
// save parameters for a format, and the filter lists of the Open and Save dialogs.
#include <cstring>

#include "core/api_frame.h"
#include "formats/registry.h"

namespace {

// Answers queries about registered formats by index, builds the zero-separated filter lists of
// file dialogs, and sets up a page's save parameters for a format. The text queries share CopyWide
// and CopyNarrow, which take one descriptor field through TextOf. Both filter builders walk the
// registry in index order and write through a FilterWriter, which counts even when it has no
// buffer, so a host can ask for the size first and fetch the text second. The page exports store
// the format's id in the page's list before ApplySaveDefaults runs on that list.
enum class Text { Name, Extensions, Description, Mime };

// The result may be null when a descriptor lacks the text, and both callers turn that into an
// empty string. Mime is served by the default branch.
const IMG_WCHAR* TextOf(const FormatDescriptor* d, Text t) {
    switch (t) {
        case Text::Name: return d->name;
        case Text::Extensions: return d->extensions;
        case Text::Description: return d->description;
        default: return d->mimeType;
    }
}

// Returns a count of characters with the terminator, or an error status cast to unsigned, so a
// caller must rule out the status before using the number as a size. A text of 3 characters gives
// n = 4: without a buffer the answer is 4, with size 10 it is 4, with size 2 it is 2.
uint32_t CopyWide(uint32_t index, Text t, IMG_WCHAR* buffer, int32_t size) {
    const FormatDescriptor* d = GetFormatDescriptor(index);
    if (!d) return uint32_t(IMG_E_INVALID_ARG);
    const IMG_WCHAR* text = TextOf(d, t);
    uint32_t n = (text ? ds_wcslen(text) : 0) + 1;
    if (!buffer || size < 1) return n;
    // size is at least 1 here, so the cast cannot turn a negative number into a huge one.
    uint32_t copy = uint32_t(size) < n ? uint32_t(size) : n;
    if (text) ds_strcpyn(buffer, text, copy);
    else buffer[0] = 0;
    return copy;
}

// Works as CopyWide does, but counts the converted text, whose length can differ from the wide
// one; a size obtained from a W query should not be reused here.
uint32_t CopyNarrow(uint32_t index, Text t, char* buffer, int32_t size) {
    const FormatDescriptor* d = GetFormatDescriptor(index);
    if (!d) return uint32_t(IMG_E_INVALID_ARG);
    const IMG_WCHAR* text = TextOf(d, t);
    // Stands in for a null text, so that the DString is built from a real string.
    static const IMG_WCHAR kEmpty[1] = {0};
    DString narrow(text ? text : kEmpty);
    uint32_t n = narrow.Length() + 1;
    if (!buffer || size < 1) return n;
    buffer[0] = 0;
    uint32_t copy = uint32_t(size) < n ? uint32_t(size) : n;
    ds_strcpynA(buffer, narrow.c_str(), copy);
    return copy;
}

// Writes zero-terminated texts into a caller's buffer, or only counts them.
struct FilterWriter {
    // Null means count only: PutChar then stores nothing and overflow stays false.
    IMG_WCHAR* buffer;
    int64_t size;
    // Advances for characters that did not fit too, so at the end it is the full length needed,
    // not the length stored.
    int64_t pos = 0;
    bool overflow = false;
    // Adds no terminator, which lets several texts be joined into one entry; End must follow to
    // close it. A null text adds nothing.
    void Put(const IMG_WCHAR* text) {
        for (const IMG_WCHAR* p = text; p && *p; ++p) PutChar(*p);
    }
    void PutChar(IMG_WCHAR c) {
        if (buffer) {
            if (pos < size) buffer[pos] = c;
            else overflow = true;
        }
        ++pos;
    }
    // Closes one string. A second End directly after it writes an empty string, which is how a
    // filter list is finished.
    void End() { PutChar(0); }
};

#ifdef _WIN32
// The prefix gives literals of wchar_t on Windows and of char16_t elsewhere, to match the strings
// that FilterWriter takes.
#  define W(s) L##s
#else
#  define W(s) u##s
#endif

bool IsVector(const FormatDescriptor* d) { return (d->flags & FORMAT_VECTOR) != 0; }
bool IsMulti(const FormatDescriptor* d) { return (d->flags & FORMAT_MULTIPAGE) != 0; }

}  // namespace

// Option bits: 1 lists vector formats only, 2 leaves them out, 4 drops the "All files" entry, 8
// lists multipage formats only, 16 leaves those out. The answer is the length in characters with
// all terminators, or a negative status.
int32_t BuildOpenFilter(IMG_WCHAR* buffer, int32_t size, uint32_t options) {
    // Bits 1 and 2 exclude each other, as do 8 and 16; either pair together would list nothing.
    if ((options & 0x18) == 0x18 || (options & 3) == 3) return IMG_E_INVALID_ARG;
    const uint32_t n = FormatCount();
    auto listed = [&](uint32_t i) {
        const FormatDescriptor* d = GetFormatDescriptor(i);
        if (!(d->flags & FORMAT_READ)) return false;
        if ((options & 1) && !IsVector(d)) return false;
        if ((options & 2) && IsVector(d)) return false;
        if ((options & 8) && !IsMulti(d)) return false;
        if ((options & 16) && IsMulti(d)) return false;
        return true;
    };
    // A list needs at least its two closing zeros, so a buffer smaller than 2 is treated as absent
    // and the call answers the needed size instead of an error.
    FilterWriter w{buffer && size >= 2 ? buffer : nullptr, size};
    // Writes one pattern entry: the extensions of the listed formats that pick accepts, with a
    // semicolon between formats but none before the first.
    auto joined = [&](bool (*pick)(const FormatDescriptor*)) {
        bool first = true;
        for (uint32_t i = 0; i < n; ++i) {
            const FormatDescriptor* d = GetFormatDescriptor(i);
            if (!listed(i) || !pick(d)) continue;
            if (!first) w.PutChar(';');
            w.Put(d->extensions);
            first = false;
        }
        w.End();
    };
    bool raster = false, vector = false;
    // Found out beforehand so that a group without formats is left out; its empty pattern would
    // read as the end of the list.
    for (uint32_t i = 0; i < n; ++i)
        if (listed(i)) (IsVector(GetFormatDescriptor(i)) ? vector : raster) = true;
    w.Put(W("All supported files"));
    w.End();
    joined([](const FormatDescriptor*) { return true; });
    if (!(options & 1) && raster) {
        w.Put(W("Raster images"));
        w.End();
        joined([](const FormatDescriptor* d) { return !IsVector(d); });
    }
    if (!(options & 2) && vector) {
        w.Put(W("Vector images"));
        w.End();
        joined([](const FormatDescriptor* d) { return IsVector(d); });
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!listed(i)) continue;
        w.Put(GetFormatDescriptor(i)->name);
        w.End();
        w.Put(GetFormatDescriptor(i)->extensions);
        w.End();
    }
    if (!(options & 4)) {
        w.Put(W("All files"));
        w.End();
        w.Put(W("*.*"));
        w.End();
    }
    // The extra zero after the last entry's own ends the list for the dialog.
    w.End();
    if (!w.buffer) return int32_t(w.pos);
    // On overflow the buffer is filled to size and may lack its closing zeros, so its content must
    // not be used.
    return w.overflow ? IMG_E_BUFFER_TOO_SMALL : int32_t(w.pos);
}

// Takes the option bits of BuildOpenFilter except 4, which has no effect here. With a buffer,
// ids[k] receives the format id of the k-th name and pattern pair, counted from 0; without one,
// *ids receives the number of pairs.
int32_t BuildSaveFilter(IMG_WCHAR* buffer, int32_t size, uint32_t options, uint32_t* ids) {
    if ((options & 3) == 3 || (options & 0x18) == 0x18) return IMG_E_INVALID_ARG;
    const uint32_t n = FormatCount();
    FilterWriter w{buffer && size >= 2 ? buffer : nullptr, size};
    uint32_t listed = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const FormatDescriptor* d = GetFormatDescriptor(i);
        if (!(d->flags & FORMAT_WRITE)) continue;
        if ((options & 1) && !IsVector(d)) continue;
        if ((options & 2) && IsVector(d)) continue;
        if ((options & 8) && !IsMulti(d)) continue;
        if ((options & 16) && IsMulti(d)) continue;
        w.Put(d->name);
        w.End();
        w.Put(d->extensions);
        w.End();
        // Ids are stored even after the text has overflowed, so the array needs room for the full
        // count whatever the buffer's size.
        if (w.buffer && ids) ids[listed] = d->id;
        ++listed;
    }
    w.End();
    if (!w.buffer) {
        if (ids) *ids = listed;
        return int32_t(w.pos);
    }
    return w.overflow ? IMG_E_BUFFER_TOO_SMALL : int32_t(w.pos);
}

extern "C" IMG_API uint32_t IMG_GetSupportedFormatsCount() { return FormatCount(); }

extern "C" IMG_API IMG_RESULT IMG_GetFormatID(uint32_t index, uint32_t* id) {
    const FormatDescriptor* d = GetFormatDescriptor(index);
    if (!d) return IMG_E_INVALID_ARG;
    if (id) *id = d->id;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_GetFormatFlags(uint32_t index, uint32_t* flags) {
    const FormatDescriptor* d = GetFormatDescriptor(index);
    if (!d) return IMG_E_INVALID_ARG;
    if (flags) *flags = d->flags;
    return 0;
}

extern "C" IMG_API uint32_t IMG_GetFormatNameW(uint32_t index, IMG_WCHAR* buffer, int32_t size) {
    return CopyWide(index, Text::Name, buffer, size);
}
extern "C" IMG_API uint32_t IMG_GetFormatExtensionsW(uint32_t index, IMG_WCHAR* buffer, int32_t size) {
    return CopyWide(index, Text::Extensions, buffer, size);
}
extern "C" IMG_API uint32_t IMG_GetFormatDescriptionW(uint32_t index, IMG_WCHAR* buffer, int32_t size) {
    return CopyWide(index, Text::Description, buffer, size);
}
extern "C" IMG_API uint32_t IMG_GetFormatMIMEtypeW(uint32_t index, IMG_WCHAR* buffer, int32_t size) {
    return CopyWide(index, Text::Mime, buffer, size);
}
extern "C" IMG_API uint32_t IMG_GetFormatNameA(uint32_t index, char* buffer, int32_t size) {
    return CopyNarrow(index, Text::Name, buffer, size);
}
extern "C" IMG_API uint32_t IMG_GetFormatExtensionsA(uint32_t index, char* buffer, int32_t size) {
    return CopyNarrow(index, Text::Extensions, buffer, size);
}
extern "C" IMG_API uint32_t IMG_GetFormatDescriptionA(uint32_t index, char* buffer, int32_t size) {
    return CopyNarrow(index, Text::Description, buffer, size);
}
extern "C" IMG_API uint32_t IMG_GetFormatMIMEtypeA(uint32_t index, char* buffer, int32_t size) {
    return CopyNarrow(index, Text::Mime, buffer, size);
}

// The last argument of FillParameters tells the two parameter queries apart: 1 for opening, 0 for
// saving.
extern "C" IMG_API int32_t IMG_GetFormatOpenParams(uint32_t index, FormatParameterList* buffer, uint32_t size) {
    const FormatDescriptor* d = GetFormatDescriptor(index);
    if (!d) return IMG_E_INVALID_ARG;
    return d->FillParameters(buffer, size, 1);
}

extern "C" IMG_API int32_t IMG_GetFormatSaveParams(uint32_t index, FormatParameterList* buffer, uint32_t size) {
    const FormatDescriptor* d = GetFormatDescriptor(index);
    if (!d) return IMG_E_INVALID_ARG;
    return d->FillParameters(buffer, size, 0);
}

// Starts from an empty list: whatever parameters the page had are gone, even when a later step
// fails.
extern "C" IMG_API IMG_RESULT IMG_PageFillDefaultFormatParams(IMG_PAGE handle, uint32_t formatIndex) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    const FormatDescriptor* d = GetFormatDescriptor(formatIndex);
    if (!d) return IMG_E_INVALID_ARG;
    ClearParameters(page->rec.params);
    if (IMG_RESULT r = SetLongParameter(page->rec.params, IMG_PARAM_FMT, d->id); r < 0) return r;
    return ApplySaveDefaults(page->rec.params, page->rec.format, formatIndex);
}

// Unlike IMG_PageFillDefaultFormatParams, keeps the page's present parameters and rewrites the
// format id only when it is missing or names another format.
extern "C" IMG_API IMG_RESULT IMG_PageCorrectFormatParams(IMG_PAGE handle, uint32_t formatIndex) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    const FormatDescriptor* d = GetFormatDescriptor(formatIndex);
    if (!d) return IMG_E_INVALID_ARG;
    uint32_t id;
    // The order matters: id has a value to compare only once GetLongParameter has succeeded. The
    // list stores the descriptor's id, while ApplySaveDefaults is given the registry index.
    if (!GetLongParameter(page->rec.params, IMG_PARAM_FMT, &id) || id != d->id) {
        if (IMG_RESULT r = SetLongParameter(page->rec.params, IMG_PARAM_FMT, d->id); r < 0) return r;
    }
    return ApplySaveDefaults(page->rec.params, page->rec.format, formatIndex);
}
