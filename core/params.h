// params.h: a page's format parameters, typed values kept sorted by their four-character ids.
#ifndef VLM_CORE_PARAMS_H
#define VLM_CORE_PARAMS_H

#include <cstddef>

#include "vlmcore.h"
#include "vlmrt.h"

struct PageParameterEntry {
    uint32_t id;
    uint32_t type;  // IMG_PARAMTYPE_*
    union {
        uint32_t u32;
        double f64;
        DStringW* text;  // owned by the entry
        uint32_t size;   // bytes of the block
    } value;
    void* block;  // binary block, owned by the entry; null otherwise
};
static_assert(sizeof(PageParameterEntry) == 24, "parameter entry");
static_assert(offsetof(PageParameterEntry, value) == 8 && offsetof(PageParameterEntry, block) == 16,
              "parameter entry layout");

struct PageParameterList {
    PageParameterEntry* entries;
    uint64_t count;
    uint64_t capacity;
};

PageParameterList* NewParameterList();
void FreeParameterList(PageParameterList* list);
void ClearParameters(PageParameterList* list);

// The entry with id, or null.
PageParameterEntry* FindParameter(const PageParameterList* list, uint32_t id);
// The entry with id and the given type, or null (a different type counts as absent).
PageParameterEntry* FindParameterOfType(const PageParameterList* list, uint32_t id, uint32_t type);

IMG_RESULT SetLongParameter(PageParameterList* list, uint32_t id, uint32_t value);
IMG_RESULT SetDoubleParameter(PageParameterList* list, uint32_t id, double value);
// Null text keeps an existing entry's text (a new entry gets an empty one).
IMG_RESULT SetStringParameter(PageParameterList* list, uint32_t id, const IMG_WCHAR* text);
// Null data only makes an existing entry a block entry (a new entry gets an empty block).
IMG_RESULT SetBlockParameter(PageParameterList* list, uint32_t id, const void* data, uint32_t size);
void RemoveParameter(PageParameterList* list, uint32_t id);

// Replaces target's entries by a deep copy of source's; target unchanged on failure.
IMG_RESULT CopyParameters(PageParameterList* target, const PageParameterList* source);

bool GetLongParameter(const PageParameterList* list, uint32_t id, uint32_t* value);

#endif
