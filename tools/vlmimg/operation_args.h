// operation_args.h: what the page operations' readers and runners share: pieces of arguments
// (numbers, sides, offsets, colours, FILE:REST), another file's first page, and the conversions
// a page or a pair of pages needs before an operation, as the library's format queries answer.
#ifndef VLMIMG_OPERATION_ARGS_H
#define VLMIMG_OPERATION_ARGS_H

#include <cstdint>
#include <string>

#include "page_operations.h"
#include "vlmcore.h"

namespace page_ops {

// The part before the first ':' and what follows it (empty when there is no ':').
void SplitAtColon(const char* text, std::string& head, std::string& tail);

// A finite decimal number, the whole of text.
bool ParseNumber(const std::string& text, double* value);

// A whole number from 1 to 2^31 - 1, the whole of text.
bool ParseSide(const std::string& text, uint32_t* value);

// Palette indices, which cannot be averaged or blended.
bool IsIndexed(IMG_PAGE page);

// The reader of an operation that takes no argument.
bool ParseNothing(const char*, PageOperation&, std::string&);

// A non-negative whole number at *at, moving past it.
bool ParseOffset(const char*& at, int32_t* value);

// FILE and what follows its last ':' (a path may hold colons of its own, a drive's on Windows).
bool SplitFileArgument(const char* text, std::string& file, std::string& rest);

// The first page of another file, with the image that owns it.
struct OtherFile {
    IMG_IMAGE image = nullptr;
    IMG_PAGE page = nullptr;
    ~OtherFile() { IMG_ImageDestroy(image); }
    IMG_RESULT Load(const std::string& path) {
        if (IMG_RESULT r = IMG_ImageCreateEmpty(&image); r < 0) return r;
        if (IMG_RESULT r = IMG_ImageLoadA(image, path.c_str(), 0); r < 0) return r;
        return IMG_ImageGetPage(image, 0, &page);
    }
};

// Converts both pages to formats the operation takes, as its format query answers (query is
// the export called with two format words): the page keeps its format where it can, and the
// other page follows it.
template <class Query>
IMG_RESULT MatchFormats(IMG_PAGE page, IMG_PAGE other, bool otherFollows, Query&& query) {
    uint32_t mine = 0, theirs = 0;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &mine); r < 0) return r;
    if (IMG_RESULT r = IMG_PageGetFormat(other, &theirs); r < 0) return r;
    uint32_t d = mine, s = otherFollows && mine >= IMG_PIXFMT_GRAY8 && mine <= IMG_PIXFMT_BGRA32 ? mine : theirs;
    // A first answer that asks for conversions writes the formats; the second must accept them.
    const IMG_RESULT asked = query(&d, &s);
    if (asked < 0 || (asked != 0 && query(&d, &s) != 0)) return IMG_E_INVALID_PAGE_FORMAT;
    if (d != mine)
        if (IMG_RESULT r = IMG_PageConvertToFormat(page, d); r < 0) return r;
    if (s != theirs)
        if (IMG_RESULT r = IMG_PageConvertToFormat(other, s); r < 0) return r;
    return 0;
}

// What a page of the format a query names must become before the operation (0: as it is).
template <class Ask>
IMG_RESULT ConvertForOperation(IMG_PAGE page, Ask&& ask) {
    uint32_t format = 0;
    if (IMG_RESULT r = IMG_PageGetFormat(page, &format); r < 0) return r;
    uint32_t needed = format;
    const IMG_RESULT answer = ask(reinterpret_cast<IMG_PAGE>(&needed));
    if (answer < 0) return answer;
    return needed == format ? 0 : IMG_PageConvertToFormat(page, needed);
}

// #RRGGBB, #RRGGBBAA (with or without the #), white, black or transparent; R lands in the low
// byte, alpha (255 unless given) in the top one.
bool ParseColour(const char* text, uint32_t* colour);

}  // namespace page_ops

#endif
