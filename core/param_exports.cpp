// param_exports.cpp: the exports over a page's format parameters.
#include <cstring>

#include "core/api_frame.h"

// Reads, writes and lists a page's typed parameters, found by id or by position. Each call first
// resolves its handle and returns IMG_E_INVALID_ARG if there is no page, then works on the list in
// the page's record. The double, string and block getters report an entry of another type as not
// set. The string and block getters return either a count or an error code cast to the same
// unsigned type, so callers must tell the two apart; with a null buffer they return the size to
// allocate for a second call.
extern "C" IMG_API IMG_RESULT IMG_PageGetFormatLongParameter(IMG_PAGE handle, uint32_t id, uint32_t* value) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    return GetLongParameter(page->rec.params, id, value) ? 0 : IMG_E_PARAMETER_NOT_SET;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetFormatLongParameter(IMG_PAGE handle, uint32_t id, uint32_t value) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    return SetLongParameter(page->rec.params, id, value);
}

extern "C" IMG_API IMG_RESULT IMG_PageGetFormatDoubleParameter(IMG_PAGE handle, uint32_t id, double* value) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    PageParameterEntry* e = FindParameterOfType(page->rec.params, id, IMG_PARAMTYPE_DOUBLE);
    if (!e) return IMG_E_PARAMETER_NOT_SET;
    // A null value turns the call into a test of whether the parameter is set.
    if (value) *value = e->value.f64;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetFormatDoubleParameter(IMG_PAGE handle, uint32_t id, double value) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    return SetDoubleParameter(page->rec.params, id, value);
}

extern "C" IMG_API uint32_t IMG_PageGetFormatStringParameterW(IMG_PAGE handle, uint32_t id, IMG_WCHAR* buffer,
                                                              uint32_t size) {
    CorePage* page = CheckPage(handle);
    if (!page) return uint32_t(IMG_E_INVALID_ARG);
    PageParameterEntry* e = FindParameterOfType(page->rec.params, id, IMG_PARAMTYPE_STRING);
    if (!e) return uint32_t(IMG_E_PARAMETER_NOT_SET);
    const DStringW& text = *e->value.text;
    // Counted in characters with the terminator: a three-letter text gives 4. A null buffer or a
    // size of 0 returns that 4, a size of 10 also places 4, and a size of 3 places 3, so a result
    // below the queried size means the text was cut.
    uint32_t n = text.Length() + 1;
    if (!buffer || size < 1) return n;
    uint32_t placed = size < n ? size : n;
    ds_strcpyn(buffer, text.c_str(), placed);
    return placed;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetFormatStringParameterW(IMG_PAGE handle, uint32_t id,
                                                                const IMG_WCHAR* text) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    return SetStringParameter(page->rec.params, id, text);
}

extern "C" IMG_API uint32_t IMG_PageGetFormatUnknownParameter(IMG_PAGE handle, uint32_t id, void* buffer,
                                                              uint32_t size) {
    CorePage* page = CheckPage(handle);
    if (!page) return uint32_t(IMG_E_INVALID_ARG);
    PageParameterEntry* e = FindParameterOfType(page->rec.params, id, IMG_PARAMTYPE_UNKNOWN);
    if (!e) return uint32_t(IMG_E_PARAMETER_NOT_SET);
    // An entry without a block counts as empty, whatever its size field holds.
    uint32_t blockSize = e->block ? e->value.size : 0;
    if (!buffer) return blockSize;
    // For a 10-byte block, a size of 4 copies and returns 4. Unlike the string getter, a size of 0
    // with a real buffer returns 0, not the size needed.
    uint32_t n = size < blockSize ? size : blockSize;
    // With nothing to copy, e->block may be null, which memcpy must not be given.
    if (n) std::memcpy(buffer, e->block, n);
    return n;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetFormatUnknownParameter(IMG_PAGE handle, uint32_t id, const void* data,
                                                                uint32_t size) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    return SetBlockParameter(page->rec.params, id, data, size);
}

extern "C" IMG_API IMG_RESULT IMG_PageClearFormatParameterValue(IMG_PAGE handle, uint32_t id) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    // RemoveParameter reports nothing back, so the caller gets 0 whether or not the id was set.
    RemoveParameter(page->rec.params, id);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageClearFormatParams(IMG_PAGE handle) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    // Only the entries go; the list stays with the page, so later set calls still have one to work
    // on.
    ClearParameters(page->rec.params);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageCopyFormatParams(IMG_PAGE targetHandle, IMG_PAGE sourceHandle) {
    CorePage* target = CheckPage(targetHandle);
    CorePage* source = CheckPage(sourceHandle);
    if (!target || !source) return IMG_E_INVALID_ARG;
    return CopyParameters(target->rec.params, source->rec.params);
}

extern "C" IMG_API IMG_RESULT IMG_PageGetFormatParamsCount(IMG_PAGE handle, uint32_t* count) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (count) *count = uint32_t(page->rec.params->count);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageGetFormatParamTypeID(IMG_PAGE handle, uint32_t index, uint32_t* type,
                                                           uint32_t* id) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    const PageParameterList* list = page->rec.params;
    // With three entries, 0 to 2 are accepted; an empty list refuses even 0. Entries are kept
    // sorted by id, so adding or removing one can shift the positions of others during a walk.
    if (index >= list->count) return IMG_E_INVALID_ARG;
    if (type) *type = list->entries[index].type;
    if (id) *id = list->entries[index].id;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageGetFormatParamType(IMG_PAGE handle, uint32_t id, uint32_t* type) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    // Searches by id alone, whatever the type, so a caller can learn which typed getter will find
    // the entry.
    PageParameterEntry* e = FindParameter(page->rec.params, id);
    if (!e) return IMG_E_PARAMETER_NOT_SET;
    if (type) *type = e->type;
    return 0;
}
