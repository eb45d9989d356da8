// save_defaults.cpp: a page's save parameters checked and completed against a format's
// description: the image type chosen through the format's maps, then every value the
// description does not allow replaced by its default, nested choices included.
#include <cstring>

#include "core/guards.h"
#include "formats/registry.h"

namespace {

// Settles a page's image type first and then walks the format's description, because the choice
// held in the list decides which nested entries apply. The caller's list is edited in place, so an
// error part way through leaves the earlier changes in it. Choices and defaults are untyped bytes:
// the type of each description entry decides their width, their stride and whether a value is
// matched exactly or against ranges.
constexpr uint32_t kMaxNesting = 16;

enum class Kind { U32, Text, F64 };

Kind KindOf(uint32_t type) {
    if (type == IMG_PDESC_TEXT) return Kind::Text;
    if (type == IMG_PDESC_F64 || type == IMG_PDESC_F64_RANGES) return Kind::F64;
    return Kind::U32;
}

// Reads one value at the width of its type and widens it without sign. It serves for defaults as
// well as choices, and for choice entries it relies on the value being their first four bytes.
uint32_t ChoiceValue(uint32_t type, const uint8_t* choice) {
    uint32_t v = 0;
    switch (type) {
        case IMG_PDESC_U8: v = choice[0]; break;
        case IMG_PDESC_U16: {
            uint16_t w;
            std::memcpy(&w, choice, 2);
            v = w;
            break;
        }
        default: std::memcpy(&v, choice, 4); break;  // u32, i32, and the value of choice entries
    }
    return v;
}

uint32_t ChoiceStride(uint32_t type) {
    switch (type) {
        case IMG_PDESC_U8: return 1;
        case IMG_PDESC_U16: return 2;
        case IMG_PDESC_U32: return 4;
        case IMG_PDESC_F64: return 8;
        // A range takes one stride for both its bounds: two int32 values make 8 bytes, two doubles
        // 16.
        case IMG_PDESC_I32_RANGES: return 8;
        case IMG_PDESC_F64_RANGES: return 16;
        case IMG_PDESC_NAMED: return sizeof(FormatChoiceNamed);
        case IMG_PDESC_SUB: return sizeof(FormatChoiceSub);
        case IMG_PDESC_NAMED_SUB: return sizeof(FormatChoiceNamedSub);
        // A stride of 0 marks a type without a choice table, which FindChoice takes as no match.
        default: return 0;
    }
}

// The choice entry of a type 8, 9 or 10 description whose value is v, or null.
const uint8_t* FindChoice(const FormatParameter& e, uint32_t v) {
    const auto* c = static_cast<const uint8_t*>(e.choices);
    uint32_t stride = ChoiceStride(e.type);
    if (!c || !stride) return nullptr;
    for (uint32_t k = 0; k < e.choiceCount; ++k)
        if (ChoiceValue(e.type, c + k * stride) == v) return c + k * stride;
    return nullptr;
}

bool AllowsU32(const FormatParameter& e, uint32_t v) {
    const auto* c = static_cast<const uint8_t*>(e.choices);
    if (!c) return false;
    switch (e.type) {
        case IMG_PDESC_U8:
        case IMG_PDESC_U16:
        case IMG_PDESC_U32:
            for (uint32_t k = 0; k < e.choiceCount; ++k)
                if (ChoiceValue(e.type, c + k * ChoiceStride(e.type)) == v) return true;
            return false;
        case IMG_PDESC_I32_RANGES:
            for (uint32_t k = 0; k < e.choiceCount; ++k) {
                int32_t range[2];
                std::memcpy(range, c + k * 8, 8);
                // Both bounds are included and the compare is signed: with a range of -5 to 5, a
                // stored 0xFFFFFFFF counts as -1 and is allowed.
                if (range[0] <= int32_t(v) && int32_t(v) <= range[1]) return true;
            }
            return false;
        case IMG_PDESC_NAMED:
        case IMG_PDESC_SUB:
        case IMG_PDESC_NAMED_SUB:
            return FindChoice(e, v) != nullptr;
        default:
            return false;
    }
}

bool AllowsF64(const FormatParameter& e, double v) {
    const auto* c = static_cast<const uint8_t*>(e.choices);
    if (!c) return false;
    for (uint32_t k = 0; k < e.choiceCount; ++k) {
        if (e.type == IMG_PDESC_F64) {
            double d;
            std::memcpy(&d, c + k * 8, 8);
            if (d == v) return true;
        } else {
            double range[2];
            std::memcpy(range, c + k * 16, 16);
            // A NaN fails this compare as it does the equality above, so it is never allowed.
            if (range[0] <= v && v <= range[1]) return true;
        }
    }
    return false;
}

// Works on a copy made by memcpy, which sets no alignment demand on the source.
FormatParameter EntryAt(const FormatParameter* entries, uint32_t i) {
    FormatParameter e;
    std::memcpy(&e, &entries[i], sizeof e);
    return e;
}

IMG_RESULT Correct(PageParameterList* list, const FormatParameter* entries, uint32_t count,
                   uint32_t depth) {
    // Entries at depth 0 to 16 are handled and anything deeper is passed over without an error, so
    // a description that nests into itself still ends.
    if (!entries || depth > kMaxNesting) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        FormatParameter e = EntryAt(entries, i);
        Kind kind = KindOf(e.type);
        PageParameterEntry* have = FindParameter(list, e.id);
        bool stands = false;
        if (have) {
            switch (kind) {
                case Kind::Text: stands = have->type == IMG_PARAMTYPE_STRING; break;
                case Kind::U32: stands = have->type == IMG_PARAMTYPE_LONG && AllowsU32(e, have->value.u32); break;
                case Kind::F64: stands = have->type == IMG_PARAMTYPE_DOUBLE && AllowsF64(e, have->value.f64); break;
            }
        }
        // An entry without a default keeps whatever the list holds, even a value that is not
        // allowed. Text is never filled in or replaced here.
        if (stands || !e.defaultValue || kind == Kind::Text) continue;
        uint32_t wanted = kind == Kind::F64 ? IMG_PARAMTYPE_DOUBLE : IMG_PARAMTYPE_LONG;
        // An entry of the wrong type is taken out before the default is set under the same id. The
        // pointer in have is not used after this.
        if (have && have->type != wanted) RemoveParameter(list, e.id);
        const auto* def = static_cast<const uint8_t*>(e.defaultValue);
        IMG_RESULT r;
        if (kind == Kind::F64) {
            double d;
            std::memcpy(&d, def, 8);
            r = SetDoubleParameter(list, e.id, d);
        } else {
            r = SetLongParameter(list, e.id, ChoiceValue(e.type, def));
        }
        if (r < 0) return r;
    }
    // Nested entries wait for a second pass, when the values at this level are already corrected,
    // so the branch followed belongs to the final value and not to a rejected one.
    for (uint32_t i = 0; i < count; ++i) {
        FormatParameter e = EntryAt(entries, i);
        if (e.type != IMG_PDESC_SUB && e.type != IMG_PDESC_NAMED_SUB) continue;
        uint32_t v;
        if (!GetLongParameter(list, e.id, &v)) continue;
        const uint8_t* choice = FindChoice(e, v);
        if (!choice) continue;
        FormatChoiceSub c;
        // Both nested types are read through FormatChoiceSub, so FormatChoiceNamedSub has to begin
        // with the same fields.
        std::memcpy(&c, choice, sizeof c);
        if (c.subCount && c.sub) {
            if (IMG_RESULT r = Correct(list, c.sub, c.subCount, depth + 1); r < 0) return r;
        }
    }
    return 0;
}

}  // namespace

IMG_RESULT CorrectParameters(PageParameterList* list, const FormatParameter* entries, uint32_t count) {
    return Correct(list, entries, count, 0);
}

IMG_RESULT ApplySaveDefaults(PageParameterList* list, uint32_t pixelFormat, uint32_t formatIndex) {
    const FormatDescriptor* d = GetFormatDescriptor(formatIndex);
    if (!d || !d->FillParameters) return IMG_E_UNAVAILABLE;
    // The call without a buffer asks for the size in bytes. Negative is an error passed on; 0
    // means no description, and then only the image type is set.
    int32_t size = d->FillParameters(nullptr, 0, 0);
    if (size < 0) return size;
    TempBuffer buffer(size > 0 ? size_t(size) : 0);
    FormatParameterList* description = nullptr;
    if (size > 0) {
        if (!buffer) return IMG_E_OUT_OF_MEMORY;
        description = reinterpret_cast<FormatParameterList*>(buffer.get());
        int32_t r = d->FillParameters(description, uint32_t(size), 0);
        if (r < 0) return r;
    }
    uint32_t type = 0;
    uint32_t have;
    // A stored type of 0 counts as not chosen and leads to the choice by pixel format below.
    if (description && GetLongParameter(list, IMG_PARAM_ITYP, &have) && have != 0) {
        const FormatParameter* it = nullptr;
        for (uint32_t i = 0; i < description->count; ++i)
            if (EntryAt(description->entries, i).id == IMG_PARAM_ITYP) it = &description->entries[i];
        if (it && AllowsU32(EntryAt(it, 0), have)) {
            type = have;
        } else {
            // The map is a flat list of pairs, the refused type followed by its substitute: pair
            // k=1 is read from elements 2 and 3. Without a match type stays 0.
            for (uint32_t k = 0; d->fallbackMap && k < d->fallbackCount; ++k)
                if (d->fallbackMap[2 * k] == have) {
                    type = d->fallbackMap[2 * k + 1];
                    break;
                }
        }
    }
    if (type == 0) {
        // The format's default holds unless the pixel map has a pair for this pixel format; the
        // first match wins.
        type = d->defaultImageType;
        for (uint32_t k = 0; d->pixelMap && k < d->pixelMapCount; ++k)
            if (d->pixelMap[2 * k] == pixelFormat) {
                type = d->pixelMap[2 * k + 1];
                break;
            }
    }
    // The type must be in the list before the correction, which checks it against the description
    // again and follows the nested entries that belong to it.
    if (IMG_RESULT r = SetLongParameter(list, IMG_PARAM_ITYP, type); r < 0) return r;
    return description ? CorrectParameters(list, description->entries, description->count) : 0;
}
