// save_options.h: vlmimg's checks of --format, --type and --option against what the formats
// describe, so that a value the format does not take is refused before any work, by name.
#ifndef VLMIMG_SAVE_OPTIONS_H
#define VLMIMG_SAVE_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "vlmcore.h"

// The registered formats as "BMP (read, write), WMF (read), ...".
std::string FormatList();
// The flags word in words: "read, write".
std::string FlagWords(uint32_t flags);
// The format index of id, or -1.
int32_t FindFormat(uint32_t id);
// The first writable format whose extensions hold the extension of path ("*.png" for a.PNG);
// -1 when none does.
int32_t FindFormatForFile(const char* path);
std::string FourCC(uint32_t id);
std::string Narrow(const IMG_WCHAR* text);

// One format's save parameter description, as the library copies it out.
class SaveDescription {
public:
    explicit SaveDescription(uint32_t formatIndex);
    // Whether `type` is one of the format's image types; otherwise *why lists them.
    bool CheckType(uint32_t type, std::string* why) const;
    // Whether the format takes option id with this value for image type `type` (0 when the
    // format will choose the type: then any type's options are taken).
    bool CheckOption(uint32_t id, uint32_t value, uint32_t type, std::string* why) const;
    // The image types as lines "  1   1 (Mono)", for help texts; empty without any.
    std::string TypeLines() const;

private:
    const FormatParameter* Entries(uint32_t* count) const;
    const FormatParameter* TypeEntry() const;
    std::vector<uint64_t> m_block;  // 8-byte aligned, for the pointers inside
    std::string m_format;
};

#endif
