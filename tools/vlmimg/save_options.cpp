// save_options.cpp: --format, --type and --option checked against the registry and the format's
// save parameter description; a refusal names what was wrong and lists what is allowed.
#include "save_options.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The description is packed: entries and choices are read through copies.
template <class T>
T At(const void* base, size_t index) {
    // index counts elements of T, not bytes, and nothing here checks it against the end of the
    // array, so callers keep it below the count the description gives. The memcpy lets base have
    // any alignment, which a plain dereference would not.
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(base) + index * sizeof(T), sizeof(T));
    return value;
}

FormatParameter Entry(const FormatParameter* entries, uint32_t i) { return At<FormatParameter>(entries, i); }

// A choice with sub-parameters, whichever of the two layouts it has.
FormatChoiceNamedSub SubChoice(const FormatParameter& e, uint32_t k) {
    // Starts zeroed because the plain layout fills no name, which then stays null. Any type other
    // than IMG_PDESC_SUB is read as the named layout, so callers test for the two sub types first,
    // as with HasSubs.
    FormatChoiceNamedSub c{};
    if (e.type == IMG_PDESC_SUB) {
        FormatChoiceSub s = At<FormatChoiceSub>(e.choices, k);
        c.value = s.value, c.subCount = s.subCount, c.sub = s.sub;
    } else {
        c = At<FormatChoiceNamedSub>(e.choices, k);
    }
    return c;
}

bool HasSubs(const FormatParameter& e) { return e.type == IMG_PDESC_SUB || e.type == IMG_PDESC_NAMED_SUB; }

std::string Number(uint64_t v) { return std::to_string(v); }

// What an entry takes, as text: "1 (No Compressed), 32773 (Run-Length)" or "50..19200".
std::string Values(const FormatParameter& e) {
    std::string text;
    for (uint32_t k = 0; e.choices && k < e.choiceCount; ++k) {
        if (k) text += ", ";
        switch (e.type) {
            case IMG_PDESC_U8: text += Number(At<uint8_t>(e.choices, k)); break;
            case IMG_PDESC_U16: text += Number(At<uint16_t>(e.choices, k)); break;
            case IMG_PDESC_U32: text += Number(At<uint32_t>(e.choices, k)); break;
            case IMG_PDESC_I32_RANGES:
                // Choice k is the pair of numbers at 2k and 2k + 1, low then high, so choiceCount
                // counts ranges and the array holds twice as many numbers. For k = 1 that is
                // elements 2 and 3.
                text += std::to_string(At<int32_t>(e.choices, 2 * k)) + ".." + std::to_string(At<int32_t>(e.choices, 2 * k + 1));
                break;
            case IMG_PDESC_NAMED: {
                FormatChoiceNamed n = At<FormatChoiceNamed>(e.choices, k);
                text += Number(n.value) + " (" + Narrow(n.name) + ")";
                break;
            }
            case IMG_PDESC_SUB:
            case IMG_PDESC_NAMED_SUB: {
                FormatChoiceNamedSub c = SubChoice(e, k);
                text += Number(c.value);
                if (e.type == IMG_PDESC_NAMED_SUB) text += " (" + Narrow(c.name) + ")";
                break;
            }
            default: text += "?"; break;
        }
    }
    return text.empty() ? "any whole number" : text;
}

bool Allows(const FormatParameter& e, uint32_t value) {
    // An entry without a choice list sets no limit, so every number passes unless the entry holds
    // text.
    if (!e.choices || !e.choiceCount) return e.type != IMG_PDESC_TEXT;
    for (uint32_t k = 0; k < e.choiceCount; ++k) {
        switch (e.type) {
            case IMG_PDESC_U8: if (At<uint8_t>(e.choices, k) == value) return true; break;
            case IMG_PDESC_U16: if (At<uint16_t>(e.choices, k) == value) return true; break;
            case IMG_PDESC_U32: if (At<uint32_t>(e.choices, k) == value) return true; break;
            case IMG_PDESC_I32_RANGES: {
                // Both sides are widened to 64 bits because the bounds are signed and the value is
                // not. With a range of -10..10, an unsigned 32-bit comparison would turn the low
                // bound into 4294967286 and refuse 5; widened, 5 passes, and 4294967295 is refused
                // instead of passing as -1.
                int64_t low = At<int32_t>(e.choices, 2 * k), high = At<int32_t>(e.choices, 2 * k + 1);
                if (int64_t(value) >= low && int64_t(value) <= high) return true;
                break;
            }
            case IMG_PDESC_NAMED: if (At<FormatChoiceNamed>(e.choices, k).value == value) return true; break;
            case IMG_PDESC_SUB:
            case IMG_PDESC_NAMED_SUB: if (SubChoice(e, k).value == value) return true; break;
            default: break;  // text and floating-point values are not set from --option
        }
    }
    return false;
}

std::string Named(const FormatParameter& e) {
    std::string name = Narrow(e.name);
    return FourCC(e.id) + (name.empty() ? "" : " (" + name + ")");
}

// The text built so far doubles as the record of what is already named, so an id that several
// image types share is listed once. entries may be null, which adds nothing.
void AppendIds(std::string* list, const FormatParameter* entries, uint32_t count, uint32_t skip) {
    for (uint32_t i = 0; entries && i < count; ++i) {
        FormatParameter e = Entry(entries, i);
        if (e.id == skip || list->find(FourCC(e.id)) != std::string::npos) continue;
        if (!list->empty()) *list += ", ";
        *list += FourCC(e.id);
    }
}

// Writes *why only on refusal; after true it holds whatever the caller left there.
bool CheckValue(const FormatParameter& e, uint32_t value, std::string* why) {
    if (Allows(e, value)) return true;
    *why = std::to_string(value) + " is not a value of " + Named(e) + "; it takes " + Values(e);
    return false;
}

}  // namespace

// Needs a zero-terminated string, but null is fine and gives an empty one. Each unit from 127 up
// becomes a single '?', so the result is plain ASCII.
std::string Narrow(const IMG_WCHAR* text) {
    std::string out;
    for (const IMG_WCHAR* p = text; p && *p; ++p) out += *p < 127 ? char(*p) : '?';
    return out;
}

std::string FourCC(uint32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char(id >> shift);
        text += c >= 32 && c < 127 ? c : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string FlagWords(uint32_t flags) {
    static const struct { uint32_t bit; const char* word; } words[] = {
        {IMG_FORMAT_READ, "read"},           {IMG_FORMAT_WRITE, "write"},
        {IMG_FORMAT_VECTOR, "vector"},       {IMG_FORMAT_MULTIPAGE, "several pages"},
        {IMG_FORMAT_INSERT_PAGES, "insert pages"}, {IMG_FORMAT_DELETE_PAGES, "delete pages"},
        {IMG_FORMAT_MOVE_PAGES, "move pages"},
    };
    std::string text;
    // Loses each bit that has a word; what remains is printed in hex, so a flag missing from the
    // table still shows up in the text.
    uint32_t rest = flags;
    for (const auto& w : words) {
        if (!(flags & w.bit)) continue;
        rest &= ~w.bit;
        if (!text.empty()) text += ", ";
        text += w.word;
    }
    if (rest) {
        char other[32];
        std::snprintf(other, sizeof other, "%sother 0x%x", text.empty() ? "" : ", ", rest);
        text += other;
    }
    return text.empty() ? "none" : text;
}

// Gives a position in the registry, which is what the IMG_GetFormat calls take, not the id itself.
// A format whose id cannot be read is passed over.
int32_t FindFormat(uint32_t id) {
    uint32_t count = IMG_GetSupportedFormatsCount();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t found = 0;
        if (IMG_GetFormatID(i, &found) >= 0 && found == id) return int32_t(i);
    }
    return -1;
}

int32_t FindFormatForFile(const char* path) {
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // The dot must come after the last separator of either kind, or it belongs to a directory:
    // "scans.v2/page" has no extension. A name ending in its dot has none either.
    if (!dot || (slash && slash > dot) || (back && back > dot) || !dot[1]) return -1;
    std::string ext = "*";
    for (const char* c = dot; *c; ++c) ext += char(std::tolower(static_cast<unsigned char>(*c)));
    const uint32_t count = IMG_GetSupportedFormatsCount();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t flags = 0;
        char patterns[256] = {};
        if (IMG_GetFormatFlags(i, &flags) < 0 || !(flags & IMG_FORMAT_WRITE)) continue;
        if (IMG_GetFormatExtensionsA(i, patterns, int32_t(sizeof patterns)) <= 0) continue;
        std::string list = patterns;
        for (char& c : list) c = char(std::tolower(static_cast<unsigned char>(c)));
        // Compares whole patterns between semicolons, so "*.jp" does not match "*.jpg". With
        // "*.jpg;*.jpeg" and "*.jpeg", the first piece is 0 to 5 and differs, at moves to 6, and
        // the second piece runs to the end, 12, and matches. After the last piece at is one past
        // the size, which ends the loop.
        for (size_t at = 0; at <= list.size();) {
            size_t end = list.find(';', at);
            if (end == std::string::npos) end = list.size();
            if (list.compare(at, end - at, ext) == 0) return int32_t(i);
            at = end + 1;
        }
    }
    return -1;
}

std::string FormatList() {
    std::string text;
    uint32_t count = IMG_GetSupportedFormatsCount();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0, flags = 0;
        IMG_GetFormatID(i, &id);
        IMG_GetFormatFlags(i, &flags);
        if (i) text += ", ";
        // Masked to the two bits of interest; otherwise FlagWords would add the words for the
        // others too.
        text += FourCC(id) + " (" + FlagWords(flags & (IMG_FORMAT_READ | IMG_FORMAT_WRITE)) + ")";
    }
    return text;
}

SaveDescription::SaveDescription(uint32_t formatIndex) {
    uint32_t id = 0;
    IMG_GetFormatID(formatIndex, &id);
    m_format = FourCC(id);
    // Asked without a buffer first, the call gives the size in bytes. If that is zero or an error,
    // the block stays empty, Entries then reports no entries, and the checks refuse whatever they
    // are asked.
    int32_t size = IMG_GetFormatSaveParams(formatIndex, nullptr, 0);
    if (size <= 0) return;
    // Rounds up to whole 8-byte elements: 20 bytes need 27 / 8 = 3 of them. The second call is
    // still told the size in bytes, not the rounded one.
    m_block.assign((size_t(size) + 7) / 8, 0);
    if (IMG_GetFormatSaveParams(formatIndex, reinterpret_cast<FormatParameterList*>(m_block.data()), uint32_t(size)) < 0)
        m_block.clear();
}

const FormatParameter* SaveDescription::Entries(uint32_t* count) const {
    *count = 0;
    // The count is already 0 here, so callers can loop up to it without testing the pointer.
    if (m_block.empty()) return nullptr;
    const auto* list = reinterpret_cast<const FormatParameterList*>(m_block.data());
    *count = list->count;
    return list->entries;
}

const FormatParameter* SaveDescription::TypeEntry() const {
    uint32_t count = 0;
    const FormatParameter* entries = Entries(&count);
    for (uint32_t i = 0; i < count; ++i)
        if (Entry(entries, i).id == IMG_PARAM_ITYP) return &entries[i];
    return nullptr;
}

bool SaveDescription::CheckType(uint32_t type, std::string* why) const {
    const FormatParameter* t = TypeEntry();
    if (!t) {
        *why = m_format + " has no image types to choose from";
        return false;
    }
    // t already points at the image type entry, hence index 0; it is copied out because the entry
    // is packed.
    FormatParameter e = Entry(t, 0);
    if (Allows(e, type)) return true;
    *why = std::to_string(type) + " is not a " + m_format + " image type; the types are " + Values(e);
    return false;
}

bool SaveDescription::CheckOption(uint32_t id, uint32_t value, uint32_t type, std::string* why) const {
    uint32_t count = 0;
    const FormatParameter* entries = Entries(&count);
    // Entries of the format itself come first: an id found here is settled by its own values,
    // whatever the image type.
    for (uint32_t i = 0; i < count; ++i) {
        FormatParameter e = Entry(entries, i);
        if (e.id == id) return CheckValue(e, value, why);
    }
    // The options that come with image types: those of the type written, or of any type when
    // the format chooses the type for the new pixels.
    const FormatParameter* t = TypeEntry();
    FormatParameter te = t ? Entry(t, 0) : FormatParameter{};
    std::string typeOptions;
    bool elsewhere = false;
    for (uint32_t k = 0; t && HasSubs(te) && k < te.choiceCount; ++k) {
        FormatChoiceNamedSub c = SubChoice(te, k);
        // Type 0 makes every image type count. The first one that has the option then decides the
        // answer, by its own list of values.
        bool mine = type == 0 || c.value == type;
        for (uint32_t j = 0; c.sub && j < c.subCount; ++j) {
            FormatParameter s = Entry(c.sub, j);
            if (s.id != id) continue;
            if (mine) return CheckValue(s, value, why);
            // The search goes on, since a later type may be the one being written: with type 4 and
            // an option under types 1 and 4, type 1 only sets this flag and type 4 checks the
            // value.
            elsewhere = true;
        }
        if (mine) AppendIds(&typeOptions, c.sub, c.subCount, 0);
    }
    std::string options;
    // The image type entry is left out of the list because --type sets it.
    AppendIds(&options, entries, count, IMG_PARAM_ITYP);
    if (!typeOptions.empty()) options += (options.empty() ? "" : ", ") + typeOptions;
    if (options.empty()) options = "none";
    // Only reached with a type other than 0, since 0 makes every type count and leaves this flag
    // unset; the message therefore always has a real type number to name.
    if (elsewhere) {
        *why = FourCC(id) + " is not a " + m_format + " save option of image type " + std::to_string(type) +
               ", the type written (--type chooses another); the options of type " + std::to_string(type) + " are " +
               options;
    } else {
        *why = FourCC(id) + " is not a " + m_format + " save option; the options are " + options +
               (type ? "" : " (some only with some image types)");
    }
    return false;
}

std::string SaveDescription::TypeLines() const {
    const FormatParameter* t = TypeEntry();
    if (!t) return {};
    FormatParameter e = Entry(t, 0);
    std::string text;
    for (uint32_t k = 0; e.choices && k < e.choiceCount; ++k) {
        uint32_t value = 0;
        std::string name;
        if (HasSubs(e)) {
            FormatChoiceNamedSub c = SubChoice(e, k);
            value = c.value;
            if (e.type == IMG_PDESC_NAMED_SUB) name = Narrow(c.name);
        } else if (e.type == IMG_PDESC_NAMED) {
            FormatChoiceNamed n = At<FormatChoiceNamed>(e.choices, k);
            value = n.value, name = Narrow(n.name);
        } else {
            // Choices that are bare numbers or ranges have no name to show, so they give no line
            // and the text can stay empty even when there is an image type entry.
            continue;
        }
        char line[160];
        // The number is padded to four columns, so names line up for values up to 9999.
        std::snprintf(line, sizeof line, "    %-4u %s\n", value, name.c_str());
        text += line;
    }
    return text;
}
