// params.h: a page's format parameters, typed values kept sorted by their four-character ids.
#ifndef VLM_CORE_PARAMS_H
#define VLM_CORE_PARAMS_H

#include <cstddef>

#include "vlmcore.h"
#include "vlmrt.h"
#include "vlmplugin.h"

// The entry and list records are shared with format modules (vlmplugin.h).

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
