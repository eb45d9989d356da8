// fill_params.cpp: Fill_FormatParameters, the copier of parameter descriptions: a static
// description with its defaults, choices, names and nested sub-descriptions becomes one buffer
// whose pointers all point into itself, so a caller can keep it as long as it likes.
#include <cstring>

#include "vlmplugin.h"

namespace {

// Depth counts from 0 for the caller's own entries, so sixteen levels of sub-descriptions pass and
// a seventeenth fails. The limit also ends the recursion for a description that contains itself.
constexpr uint32_t kMaxDepth = 16;  // sub-descriptions nested deeper are refused

// Places blocks after the entry array; without a base it only counts.
struct Arena {
    // Null during the measuring pass, the caller's buffer during the filling pass.
    uint8_t* base;
    // Offset from the start of the whole buffer, not from the first block: it starts just past the
    // entry array.
    uint64_t used;
    // Rounds up before placing, so each block starts at a multiple of 8: with used at 50, a 6-byte
    // block lands at 56 and used becomes 62. While measuring it returns null but advances just the
    // same, so callers must test the pointer before writing and must make the same calls in both
    // passes.
    void* Take(uint64_t size) {
        used = (used + 7) & ~uint64_t(7);
        void* at = base ? base + used : nullptr;
        used += size;
        return at;
    }
};

// Size of one default value. Text falls to 0 because CopyText measures the string itself.
uint64_t ValueSize(uint32_t type) {
    switch (type) {
        case IMG_PDESC_U8: return 1;
        case IMG_PDESC_U16: return 2;
        case IMG_PDESC_U32: return 4;
        case IMG_PDESC_F64: return 8;
        case IMG_PDESC_I32_RANGES: return 4;
        case IMG_PDESC_F64_RANGES: return 8;
        case IMG_PDESC_NAMED: return sizeof(FormatChoiceNamed);
        case IMG_PDESC_SUB: return sizeof(FormatChoiceSub);
        case IMG_PDESC_NAMED_SUB: return sizeof(FormatChoiceNamedSub);
        default: return 0;
    }
}

// A range choice takes twice the space of its default, 8 bytes against 4 or 16 against 8; the
// other types use one size for both.
uint64_t ChoiceSize(uint32_t type) {
    switch (type) {
        case IMG_PDESC_I32_RANGES: return 8;
        case IMG_PDESC_F64_RANGES: return 16;
        default: return ValueSize(type);
    }
}

const IMG_WCHAR* CopyText(Arena& a, const IMG_WCHAR* text) {
    if (!text) return nullptr;
    uint64_t bytes = (uint64_t(ds_wcslen(text)) + 1) * sizeof(IMG_WCHAR);
    void* at = a.Take(bytes);
    if (at) std::memcpy(at, text, bytes);
    return static_cast<const IMG_WCHAR*>(at);
}

IMG_RESULT CopyEntries(Arena& a, FormatParameter* out, const FormatParameter* in, uint32_t count,
                       uint32_t depth);

// Copies one choice entry of type 8, 9 or 10 with its name and sub-description.
IMG_RESULT CopyChoice(Arena& a, uint32_t type, uint8_t* out, const uint8_t* in, uint32_t depth) {
    if (type == IMG_PDESC_NAMED) {
        FormatChoiceNamed c;
        std::memcpy(&c, in, sizeof c);
        c.name = CopyText(a, c.name);
        if (out) std::memcpy(out, &c, sizeof c);
        return 0;
    }
    // Zeroed first because the shorter sub type fills only the leading part; this relies on both
    // structs sharing that layout.
    FormatChoiceNamedSub c{};
    std::memcpy(&c, in, type == IMG_PDESC_SUB ? sizeof(FormatChoiceSub) : sizeof(FormatChoiceNamedSub));
    if (c.subCount && c.sub) {
        // The nested array is reserved before its entries are walked, so their names and choices
        // land behind it.
        auto* sub = static_cast<FormatParameter*>(a.Take(uint64_t(c.subCount) * sizeof(FormatParameter)));
        if (IMG_RESULT r = CopyEntries(a, sub, c.sub, c.subCount, depth + 1); r < 0) return r;
        c.sub = sub;
    } else {
        // A count without an array, or an array without a count, becomes a consistent empty pair.
        c.sub = nullptr;
        c.subCount = 0;
    }
    if (type == IMG_PDESC_NAMED_SUB) c.name = CopyText(a, c.name);
    if (out) std::memcpy(out, &c, type == IMG_PDESC_SUB ? sizeof(FormatChoiceSub) : sizeof(FormatChoiceNamedSub));
    return 0;
}

IMG_RESULT CopyEntries(Arena& a, FormatParameter* out, const FormatParameter* in, uint32_t count,
                       uint32_t depth) {
    if (depth > kMaxDepth) return IMG_E_INVALID_ARG;
    for (uint32_t i = 0; i < count; ++i) {
        FormatParameter e;
        // Pointers are replaced in a local copy, so the source description is never written to.
        std::memcpy(&e, &in[i], sizeof e);
        if (e.type < IMG_PDESC_U8 || e.type > IMG_PDESC_NAMED_SUB) return IMG_E_INVALID_ARG;
        bool entries = e.type >= IMG_PDESC_NAMED;
        uint64_t choiceSize = ChoiceSize(e.type);
        const uint8_t* srcChoices = static_cast<const uint8_t*>(e.choices);
        uint8_t* choices = nullptr;
        if (e.type == IMG_PDESC_TEXT || !srcChoices) e.choiceCount = 0;
        if (e.choiceCount) {
            choices = static_cast<uint8_t*>(a.Take(uint64_t(e.choiceCount) * choiceSize));
            for (uint32_t k = 0; k < e.choiceCount; ++k) {
                if (entries) {
                    // Called even when there is no output yet, since names and sub-descriptions
                    // behind the choice still have to be counted.
                    IMG_RESULT r = CopyChoice(a, e.type, choices ? choices + k * choiceSize : nullptr,
                                              srcChoices + k * choiceSize, depth);
                    if (r < 0) return r;
                } else if (choices) {
                    std::memcpy(choices + k * choiceSize, srcChoices + k * choiceSize, choiceSize);
                }
            }
        }
        // A default that is one of the choices stays one of them in the copy.
        const uint8_t* def = static_cast<const uint8_t*>(e.defaultValue);
        const void* newDefault = nullptr;
        if (def && e.type == IMG_PDESC_TEXT) {
            newDefault = CopyText(a, reinterpret_cast<const IMG_WCHAR*>(def));
        } else if (def && entries && srcChoices && def >= srcChoices &&
                   def < srcChoices + e.choiceCount * choiceSize &&
                   uint64_t(def - srcChoices) % choiceSize == 0) {
            // Keeps the same offset within the copied choices and takes no extra space.
            newDefault = choices ? choices + (def - srcChoices) : nullptr;
        } else if (def) {
            // Numeric defaults come here even when they point into the choices, and get a separate
            // copy.
            uint64_t size = ValueSize(e.type);
            uint8_t* copy = static_cast<uint8_t*>(a.Take(size));
            if (entries) {
                if (IMG_RESULT r = CopyChoice(a, e.type, copy, def, depth); r < 0) return r;
            } else if (copy) {
                std::memcpy(copy, def, size);
            }
            newDefault = copy;
        }
        e.defaultValue = newDefault;
        e.choices = e.choiceCount ? choices : nullptr;
        e.name = CopyText(a, e.name);
        if (out) std::memcpy(&out[i], &e, sizeof e);
    }
    return 0;
}

}  // namespace

// Runs the same walk twice, first to measure and then to fill. A null buffer returns the needed
// size; errors are negative. The description must not change between the passes, because filling
// does not check the space again.
int32_t Fill_FormatParameters(FormatParameterList* buffer, const FormatParameter* description,
                              uint32_t entryCount, uint32_t bufferSize) {
    if (entryCount && !description) return IMG_E_INVALID_ARG;
    const uint64_t head = offsetof(FormatParameterList, entries) + uint64_t(entryCount) * sizeof(FormatParameter);
    Arena measure{nullptr, head};
    if (IMG_RESULT r = CopyEntries(measure, nullptr, description, entryCount, 0); r < 0) return r;
    uint64_t need = (measure.used + 7) & ~uint64_t(7);
    // The size is returned as a signed 32-bit value, where a larger one would read as an error.
    if (need > uint64_t(INT32_MAX)) return IMG_E_OUT_OF_MEMORY;
    if (!buffer) return int32_t(need);
    if (bufferSize < need) return IMG_E_BUFFER_TOO_SMALL;
    uint8_t* base = reinterpret_cast<uint8_t*>(buffer);
    // Leaves zeros in the alignment gaps between blocks.
    std::memset(base, 0, size_t(need));
    Arena fill{base, head};
    buffer->count = entryCount;
    IMG_RESULT r = CopyEntries(fill, reinterpret_cast<FormatParameter*>(base + offsetof(FormatParameterList, entries)),
                               description, entryCount, 0);
    if (r < 0) return r;
    return int32_t(need);
}
