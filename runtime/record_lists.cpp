// record_lists.cpp: the growth rule of growable arrays, and what a format record carries, in one
// implementation for the library and its format modules: the sorted, typed parameter list, the
// decode option list, and the memory of a module's page object.
#include <cstring>
#include <new>

#include "vlmplugin.h"

// Calls inside the run-time library go to the internal functions below rather than to the
// exported names, which would take them through the procedure linkage table.
namespace {

// Capacities below 16 go to the next multiple of four, larger ones grow by half unless that is
// still too little. Needing 5 entries with room for 4 gives 8; needing 17 with room for 16 gives
// 24; needing 40 with room for 16 gives 40, since 24 would not do.
uint64_t GrownCapacity(uint64_t capacity, uint64_t needed) {
    if (capacity >= 16) {
        uint64_t half = capacity + capacity / 2;
        if (half >= needed) return half;
    }
    return (needed + 3) & ~uint64_t(3);
}

// On failure both *array and *capacity keep their old values, so the caller's array stays usable.
// Entries are moved as raw bytes, so their type must bear that, and a non-null *array must come
// from the MK allocator.
bool Grow(void** array, uint64_t count, uint64_t* capacity, uint64_t needed, size_t entrySize) {
    if (needed <= *capacity) return true;
    uint64_t newCapacity = GrownCapacity(*capacity, needed);
    uint64_t bytes;
    if (!MKMulSize(newCapacity, entrySize, &bytes)) return false;
    // A null array means nothing has been allocated yet. The result is held apart because the old
    // block is still needed when resizing fails.
    void* grown = *array ? MKreallocI(*array, bytes, 0) : MKallocI(bytes, 255);
    if (!grown && *array) {
        // A fresh block can succeed where growing in place did not.
        grown = MKallocI(bytes, 255);
        if (!grown) return false;
        // Just the count entries in use are copied; the spare room of the old block holds nothing
        // worth keeping.
        std::memcpy(grown, *array, count * entrySize);
        MKfree(*array);
    }
    if (!grown) return false;
    *array = grown;
    *capacity = newCapacity;
    return true;
}

// Index of the first entry whose id is not below id.
uint64_t LowerBound(const PageParameterList* list, uint32_t id) {
    // The answer lies in lo..hi throughout. With ids 2, 5, 9, searching 5 gives 1 and searching 10
    // gives 3, which equals count, so callers must compare the result with count before reading
    // the entry.
    uint64_t lo = 0, hi = list->count;
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (list->entries[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// A null text gives an empty string object, so a null result means a shortage of memory and
// nothing else.
DStringW* NewText(const IMG_WCHAR* text) {
    void* mem = MKallocI(sizeof(DStringW), 255);
    if (!mem) return nullptr;
    DStringW* s = new (mem) DStringW();
    if (text && !s->Copy(text)) {
        s->~DStringW();
        MKfree(mem);
        return nullptr;
    }
    return s;
}

void FreeText(DStringW* s) {
    if (!s) return;
    // The object was built by placement new in an MKallocI block, so it is destroyed and released
    // in two steps instead of with delete.
    s->~DStringW();
    MKfree(s);
}

// Releases what the current type owns, so it must run before the type is changed. The id and type
// stay; the caller sets a new type or drops the entry.
void FreeValue(PageParameterEntry& e) {
    if (e.type == IMG_PARAMTYPE_STRING) FreeText(e.value.text);
    if (e.type == IMG_PARAMTYPE_UNKNOWN) MKfree(e.block);
    e.value.f64 = 0;
    e.value.u32 = 0;
    e.block = nullptr;
}

void* CopyBlock(const void* data, uint32_t size) {
    // An empty block still takes one byte, so that null can stand for failure alone.
    void* block = MKallocI(size ? size : 1, 255);
    if (block && size) std::memcpy(block, data, size);
    return block;
}

// Finds the entry of id, inserting an empty one of no type at its sorted place when missing.
PageParameterEntry* FindOrInsert(PageParameterList* list, uint32_t id) {
    uint64_t at = LowerBound(list, id);
    // The pointer handed out points into the array and holds until the next insertion or removal,
    // which may move the entries.
    if (at < list->count && list->entries[at].id == id) return &list->entries[at];
    void* array = list->entries;
    if (!Grow(&array, list->count, &list->capacity, list->count + 1, sizeof(PageParameterEntry)))
        return nullptr;
    list->entries = static_cast<PageParameterEntry*>(array);
    // Opens a gap at the sorted place; the ranges overlap, hence memmove. Inserting at 2 among 5
    // entries moves entries 2 to 4 up to 3 to 5.
    std::memmove(&list->entries[at + 1], &list->entries[at],
                 (list->count - at) * sizeof(PageParameterEntry));
    ++list->count;
    PageParameterEntry& e = list->entries[at];
    // The gap still holds the bytes of the entry that moved up, pointers included. Without
    // clearing, a later FreeValue would release its neighbour's value. The zero type also tells
    // SetValue that the entry is new.
    std::memset(&e, 0, sizeof e);
    e.id = id;
    return &e;
}

// Keeps the array and its capacity for the next entries; FreeParameterList releases the array
// itself.
void ClearEntries(PageParameterList* list) {
    if (!list) return;
    for (uint64_t i = 0; i < list->count; ++i) FreeValue(list->entries[i]);
    list->count = 0;
}

PageParameterEntry* FindEntry(const PageParameterList* list, uint32_t id) {
    if (!list) return nullptr;
    uint64_t at = LowerBound(list, id);
    return at < list->count && list->entries[at].id == id ? &list->entries[at] : nullptr;
}

PageParameterEntry* FindEntryOfType(const PageParameterList* list, uint32_t id, uint32_t type) {
    PageParameterEntry* e = FindEntry(list, id);
    return e && e->type == type ? e : nullptr;
}

void RemoveEntry(PageParameterList* list, uint32_t id) {
    if (!list) return;
    uint64_t at = LowerBound(list, id);
    if (at >= list->count || list->entries[at].id != id) return;
    // The value goes first, because the move below overwrites the pointers to it. For the last
    // entry the move covers zero bytes.
    FreeValue(list->entries[at]);
    std::memmove(&list->entries[at], &list->entries[at + 1],
                 (list->count - at - 1) * sizeof(PageParameterEntry));
    --list->count;
}

// Every setter makes what it must allocate first, so a shortage leaves the list as it was.
template <class Store>
IMG_RESULT SetValue(PageParameterList* list, uint32_t id, uint32_t type, Store store) {
    if (!list) return IMG_E_INVALID_ARG;
    PageParameterEntry* e = FindOrInsert(list, id);
    if (!e) return IMG_E_OUT_OF_MEMORY;
    // Type 0 marks an entry that FindOrInsert has just made.
    bool fresh = e->type == 0;
    IMG_RESULT r = store(*e);
    // A new entry whose store failed has no value and is taken out again. An existing one stays,
    // so store must leave the entry untouched when it fails.
    if (r < 0 && fresh) RemoveEntry(list, id);
    return r;
}

IMG_RESULT SetLong(PageParameterList* list, uint32_t id, uint32_t value) {
    return SetValue(list, id, IMG_PARAMTYPE_LONG, [&](PageParameterEntry& e) {
        FreeValue(e);
        e.type = IMG_PARAMTYPE_LONG;
        e.value.u32 = value;
        return IMG_RESULT(0);
    });
}

}  // namespace

PageParameterList* NewParameterList() {
    auto* list = static_cast<PageParameterList*>(MKallocI(sizeof(PageParameterList), 255));
    // All zeros is a valid empty list; the array is allocated at the first insertion.
    if (list) std::memset(list, 0, sizeof *list);
    return list;
}

void ClearParameters(PageParameterList* list) { ClearEntries(list); }

PageParameterEntry* FindParameter(const PageParameterList* list, uint32_t id) { return FindEntry(list, id); }

PageParameterEntry* FindParameterOfType(const PageParameterList* list, uint32_t id, uint32_t type) {
    return FindEntryOfType(list, id, type);
}

IMG_RESULT SetLongParameter(PageParameterList* list, uint32_t id, uint32_t value) { return SetLong(list, id, value); }

void RemoveParameter(PageParameterList* list, uint32_t id) { RemoveEntry(list, id); }

bool GrowArray(void** array, uint64_t count, uint64_t* capacity, uint64_t needed, size_t entrySize) {
    return Grow(array, count, capacity, needed, entrySize);
}

void FreeParameterList(PageParameterList* list) {
    if (!list) return;
    ClearEntries(list);
    MKfree(list->entries);
    MKfree(list);
}

IMG_RESULT SetDoubleParameter(PageParameterList* list, uint32_t id, double value) {
    return SetValue(list, id, IMG_PARAMTYPE_DOUBLE, [&](PageParameterEntry& e) {
        FreeValue(e);
        e.type = IMG_PARAMTYPE_DOUBLE;
        e.value.f64 = value;
        return IMG_RESULT(0);
    });
}

IMG_RESULT SetStringParameter(PageParameterList* list, uint32_t id, const IMG_WCHAR* text) {
    return SetValue(list, id, IMG_PARAMTYPE_STRING, [&](PageParameterEntry& e) {
        if (e.type == IMG_PARAMTYPE_STRING) {
            // An existing string object is reused. A null text leaves its contents alone, whereas
            // for a new entry it makes an empty string.
            if (text && !e.value.text->Copy(text)) return IMG_E_OUT_OF_MEMORY;
            return IMG_RESULT(0);
        }
        // The new string exists before the old value is released, so a shortage keeps the old
        // value.
        DStringW* s = NewText(text);
        if (!s) return IMG_E_OUT_OF_MEMORY;
        FreeValue(e);
        e.type = IMG_PARAMTYPE_STRING;
        e.value.text = s;
        return IMG_RESULT(0);
    });
}

IMG_RESULT SetBlockParameter(PageParameterList* list, uint32_t id, const void* data, uint32_t size) {
    return SetValue(list, id, IMG_PARAMTYPE_UNKNOWN, [&](PageParameterEntry& e) {
        if (!data) {
            // Only the type changes; a value of another type cannot serve as a block.
            if (e.type != IMG_PARAMTYPE_UNKNOWN) {
                FreeValue(e);
                e.type = IMG_PARAMTYPE_UNKNOWN;
            }
            return IMG_RESULT(0);
        }
        // Copying before FreeValue also lets data point into the very block being replaced.
        void* block = CopyBlock(data, size);
        if (!block) return IMG_E_OUT_OF_MEMORY;
        FreeValue(e);
        e.type = IMG_PARAMTYPE_UNKNOWN;
        e.value.size = size;
        e.block = block;
        return IMG_RESULT(0);
    });
}

IMG_RESULT CopyParameters(PageParameterList* target, const PageParameterList* source) {
    if (!target || !source) return IMG_E_INVALID_ARG;
    if (target == source) return 0;
    // Build the copy aside, so that a shortage leaves the target as it was.
    PageParameterList copy{};
    if (source->count) {
        void* array = nullptr;
        // Room for the whole source is made at once, so the loop below needs no further growth: 5
        // entries get a capacity of 8.
        if (!Grow(&array, 0, &copy.capacity, source->count, sizeof(PageParameterEntry)))
            return IMG_E_OUT_OF_MEMORY;
        copy.entries = static_cast<PageParameterEntry*>(array);
    }
    for (uint64_t i = 0; i < source->count; ++i) {
        const PageParameterEntry& s = source->entries[i];
        // At first d shares the source's pointers. It joins the copy after they are replaced, so
        // clearing the copy on failure cannot release anything of the source's.
        PageParameterEntry d = s;
        if (s.type == IMG_PARAMTYPE_STRING) {
            d.value.text = NewText(s.value.text ? s.value.text->c_str() : nullptr);
            if (!d.value.text) {
                ClearEntries(&copy);
                MKfree(copy.entries);
                return IMG_E_OUT_OF_MEMORY;
            }
        } else if (s.type == IMG_PARAMTYPE_UNKNOWN && s.block) {
            d.block = CopyBlock(s.block, s.value.size);
            if (!d.block) {
                ClearEntries(&copy);
                MKfree(copy.entries);
                return IMG_E_OUT_OF_MEMORY;
            }
        }
        copy.entries[copy.count++] = d;
    }
    // Nothing can fail from here on. The target takes over the array of the copy, which is
    // therefore not released.
    ClearEntries(target);
    MKfree(target->entries);
    *target = copy;
    return 0;
}

bool GetLongParameter(const PageParameterList* list, uint32_t id, uint32_t* value) {
    PageParameterEntry* e = FindEntryOfType(list, id, IMG_PARAMTYPE_LONG);
    if (!e) return false;
    // The value pointer may be null to ask just whether a long is there; it is not written when
    // the answer is false.
    if (value) *value = e->value.u32;
    return true;
}

bool VlmSetLongParameter(PageParameterList* list, uint32_t id, uint32_t value) {
    const PageParameterEntry* e = FindEntry(list, id);
    // An entry of another type is refused here, while SetLongParameter replaces a value of
    // whatever type.
    if (e && e->type != IMG_PARAMTYPE_LONG) return false;
    return SetLong(list, id, value) >= 0;
}

bool VlmAppendDecodeOption(DecodeOptionList* list, uint32_t operation, uint64_t value) {
    void* items = list->items;
    // Options are kept in the order they were added, duplicates included; a failure leaves the
    // list as it was.
    if (!Grow(&items, list->count, &list->capacity, list->count + 1, sizeof(DecodeOption)))
        return false;
    list->items = static_cast<DecodeOption*>(items);
    list->items[list->count].operation = operation;
    list->items[list->count].value = value;
    ++list->count;
    return true;
}

// Being noexcept, a null result makes the new expression yield null without running the
// constructor, so creators must test for it.
void* DPageModuleObject::operator new(size_t size) noexcept { return MKallocI(size, 255); }
void DPageModuleObject::operator delete(void* block) noexcept { MKfree(block); }
