// strings.cpp: the wide-text helpers and DString/DStringW. Both classes share one set of
// templates; a failed allocation leaves the string as it was.
#include "vlmrt.h"

#include "platform/platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <type_traits>

namespace {

// Positions are returned as int32_t, so no string grows past what that can index.
constexpr uint32_t kMaxChars = 0x7FFFFFF0u;

const IMG_WCHAR kEmptyWide[1] = {0};
const IMG_WCHAR kBlanksWide[] = {' ', '\t', '\r', '\n', 0};

template <class S>
using CharOf = std::remove_pointer_t<decltype(S::m_text)>;

template <class C>
uint32_t TextLength(const C* text) {
    if (!text) return 0;
    const C* end = text;
    while (*end) ++end;
    return (uint32_t)(end - text);
}

// The number of characters an argument pair stands for: length -1 (any negative) reads up to
// the terminator; null text is empty. Above kMaxChars: too long.
template <class C>
uint64_t ArgLength(const C* text, int32_t length) {
    if (!text) return 0;
    if (length >= 0) return (uint32_t)length;
    return TextLength(text);
}

template <class C>
C* NewBlock(uint32_t capacity) {
    return (C*)MKallocI(((size_t)capacity + 1) * sizeof(C), 255);
}

template <class C>
void ZeroChars(C* at, uint64_t count) {
    if (count) memset(at, 0, (size_t)count * sizeof(C));
}

template <class S>
void Release(S& s) {
    MKfree(s.m_text);
    s.m_text = nullptr;
    s.m_length = 0;
    s.m_capacity = 0;
}

// Makes the block of length characters the string's own text; an empty text keeps no block.
template <class S, class C>
void Adopt(S& s, C* block, uint32_t length) {
    if (block == s.m_text) {
        s.m_length = length;
        if (block) block[length] = 0;
        return;
    }
    Release(s);
    if (!block) return;
    if (length == 0) {
        MKfree(block);
        return;
    }
    block[length] = 0;
    s.m_text = block;
    s.m_length = s.m_capacity = length;
}

// Moves the string into a new block of capacity characters, keeping the first `keep` of the
// old one; the rest of the new block is zero. The old block is handed back rather than freed,
// because the text being copied in may live in it.
template <class S, class C>
bool Regrow(S& s, uint32_t capacity, uint32_t keep, C** old) {
    C* block = NewBlock<C>(capacity);
    if (!block) return false;
    if (keep) memcpy(block, s.m_text, (size_t)keep * sizeof(C));
    ZeroChars(block + keep, (uint64_t)capacity + 1 - keep);
    *old = s.m_text;
    s.m_text = block;
    s.m_capacity = capacity;
    return true;
}

// The string becomes its first `keep` characters followed by n characters of src (which may
// point into the string itself). Appending grows the block geometrically.
template <class S, class C>
bool Splice(S& s, uint32_t keep, const C* src, uint64_t n, bool geometric) {
    uint64_t need = (uint64_t)keep + n;
    if (need > kMaxChars) return false;
    if (need == 0) {
        Release(s);
        return true;
    }
    C* old = nullptr;
    if (need > s.m_capacity) {
        uint64_t capacity = need;
        if (geometric) {
            uint64_t grown = (uint64_t)s.m_capacity + s.m_capacity / 2;
            if (grown > capacity) capacity = grown < kMaxChars ? grown : kMaxChars;
        }
        if (!Regrow(s, (uint32_t)capacity, keep, &old)) return false;
    }
    if (n) memmove(s.m_text + keep, src, (size_t)n * sizeof(C));
    // What the text gave up is cleared, so that a later SetLength pads with zeros.
    if (s.m_length > need) ZeroChars(s.m_text + need, s.m_length - need);
    s.m_text[need] = 0;
    s.m_length = (uint32_t)need;
    MKfree(old);
    return true;
}

template <class S, class C>
bool CopyText(S& s, const C* text, int32_t length) {
    return Splice(s, 0, text, ArgLength(text, length), false);
}

template <class S, class C>
bool AppendText(S& s, const C* text, int32_t length) {
    return Splice(s, s.m_length, text, ArgLength(text, length), true);
}

// Characters written into the block directly (after ExpandTo) survive a growing SetLength;
// the rest of the block is zero, which is the padding.
template <class S, class C = CharOf<S>>
bool SetTextLength(S& s, uint32_t length) {
    if (length > kMaxChars) return false;
    if (length == 0) {
        Release(s);
        return true;
    }
    if (length > s.m_capacity) {
        C* old = nullptr;
        if (!Regrow(s, length, s.m_capacity, &old)) return false;
        MKfree(old);
    } else if (length < s.m_length) {
        ZeroChars(s.m_text + length, s.m_length - length);
    }
    s.m_text[length] = 0;
    s.m_length = length;
    return true;
}

template <class S, class C = CharOf<S>>
bool ExpandText(S& s, uint32_t capacity) {
    if (capacity <= s.m_capacity) return true;
    if (capacity > kMaxChars) return false;
    C* old = nullptr;
    if (!Regrow(s, capacity, s.m_capacity, &old)) return false;
    MKfree(old);
    return true;
}

template <class S, class C>
int32_t FindChar(const S& s, C c, uint32_t start) {
    for (uint32_t i = start; i < s.m_length; ++i)
        if (s.m_text[i] == c) return (int32_t)i;
    return -1;
}

// An empty or null needle finds nothing.
template <class S, class C>
int32_t FindText(const S& s, const C* text, uint32_t start) {
    uint32_t n = TextLength(text);
    if (n == 0 || n > s.m_length) return -1;
    for (uint32_t i = start; i <= s.m_length - n; ++i)
        if (memcmp(s.m_text + i, text, (size_t)n * sizeof(C)) == 0) return (int32_t)i;
    return -1;
}

template <class S, class C>
void TrimLeft(S& s, const C* characters) {
    uint32_t cut = 0;
    while (cut < s.m_length) {
        const C* c = characters;
        while (*c && *c != s.m_text[cut]) ++c;
        if (!*c) break;
        ++cut;
    }
    if (cut == 0) return;
    if (cut == s.m_length) {
        Release(s);
        return;
    }
    uint32_t rest = s.m_length - cut;
    memmove(s.m_text, s.m_text + cut, (size_t)rest * sizeof(C));
    ZeroChars(s.m_text + rest, cut);
    s.m_length = rest;
}

// Converts between narrow and wide text into a new block; null when the text cannot be
// converted or memory is short. *converted receives the number of characters.
template <class From, class To>
To* ConvertBlock(const From* text, int32_t length, uint32_t* converted,
                 int32_t (*convert)(const From*, int32_t, To*, int32_t)) {
    int32_t n = convert(text, length, nullptr, 0);
    if (n < 0 || (uint32_t)n > kMaxChars) return nullptr;
    To* block = NewBlock<To>((uint32_t)n);
    if (!block) return nullptr;
    if (n && convert(text, length, block, n) != n) {
        MKfree(block);
        return nullptr;
    }
    block[n] = 0;
    *converted = (uint32_t)n;
    return block;
}

// The string becomes its first `keep` characters followed by the converted text.
template <class S, class From>
bool SpliceConverted(S& s, uint32_t keep, const From* text, int32_t length,
                     int32_t (*convert)(const From*, int32_t, CharOf<S>*, int32_t)) {
    uint64_t n = ArgLength(text, length);
    if (n == 0) return Splice(s, keep, s.m_text, 0, false);
    if (n > kMaxChars) return false;
    uint32_t converted = 0;
    auto* block = ConvertBlock(text, (int32_t)n, &converted, convert);
    if (!block) return false;
    if (keep == 0) {
        Adopt(s, block, converted);
        return true;
    }
    bool ok = Splice(s, keep, block, converted, true);
    MKfree(block);
    return ok;
}

// Copies at most size - 1 characters and always terminates (size 0: nothing written).
template <class C>
C* CopyTruncated(C* destination, const C* source, uint32_t size) {
    if (!destination || size == 0) return destination;
    uint32_t i = 0;
    if (source)
        for (; i + 1 < size && source[i]; ++i) destination[i] = source[i];
    destination[i] = 0;
    return destination;
}

// printf into a new narrow block; null on a format error or when memory is short.
char* FormatBlock(const char* format, va_list args, uint32_t* length) {
    if (!format) return nullptr;
    char small[256];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, format, again);
    va_end(again);
    if (n < 0 || (uint32_t)n > kMaxChars) return nullptr;
    char* block = NewBlock<char>((uint32_t)n);
    if (!block) return nullptr;
    if ((size_t)n < sizeof small)
        memcpy(block, small, (size_t)n + 1);
    else
        vsnprintf(block, (size_t)n + 1, format, args);
    *length = (uint32_t)n;
    return block;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Wide-text helpers.

uint32_t ds_wcslen(const IMG_WCHAR* text) { return TextLength(text); }

IMG_WCHAR* ds_strcpyn(IMG_WCHAR* destination, const IMG_WCHAR* source, uint32_t size) {
    return CopyTruncated(destination, source, size);
}

int ds_wcsnicmp(const IMG_WCHAR* a, const IMG_WCHAR* b, int32_t n) {
    if (!a) a = kEmptyWide;
    if (!b) b = kEmptyWide;
    auto fold = [](IMG_WCHAR c) -> int {
        return (c >= 'A' && c <= 'Z') ? (int)c + ('a' - 'A') : (int)(uint16_t)c;
    };
    for (int32_t i = 0; n < 0 || i < n; ++i) {
        int ca = fold(a[i]), cb = fold(b[i]);
        if (ca != cb) return ca - cb;
        if (ca == 0) break;
    }
    return 0;
}

char* ds_strcpynA(char* destination, const char* source, uint32_t size) {
    return CopyTruncated(destination, source, size);
}

// ---------------------------------------------------------------------------------------------
// DString.

DString::DString() : m_text(nullptr), m_length(0), m_capacity(0) {}

DString::DString(const char* text, int32_t length) : DString() { CopyText(*this, text, length); }

DString::DString(const IMG_WCHAR* text, int32_t length) : DString() {
    SpliceConverted(*this, 0, text, length, vlmplat::WideToNarrow);
}

DString::DString(const DString& other) : DString() {
    CopyText(*this, other.m_text, (int32_t)other.m_length);
}

DString& DString::operator=(const DString& other) {
    if (this != &other) CopyText(*this, other.m_text, (int32_t)other.m_length);
    return *this;
}

DString::~DString() { MKfree(m_text); }

bool DString::Copy(const char* text, int32_t length) { return CopyText(*this, text, length); }

bool DString::Append(const char* text, int32_t length) { return AppendText(*this, text, length); }

bool DString::Append(char c) { return AppendText(*this, &c, 1); }

bool DString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t length = 0;
    char* block = FormatBlock(format, args, &length);
    va_end(args);
    if (!block) return false;
    Adopt(*this, block, length);
    return true;
}

bool DString::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t length = 0;
    char* block = FormatBlock(format, args, &length);
    va_end(args);
    if (!block) return false;
    bool ok = Splice(*this, m_length, block, length, true);
    MKfree(block);
    return ok;
}

bool DString::SetLength(uint32_t length) { return SetTextLength(*this, length); }

bool DString::ExpandTo(uint32_t capacity) { return ExpandText(*this, capacity); }

int32_t DString::Find(char c, uint32_t start) const { return FindChar(*this, c, start); }

int32_t DString::Find(const char* text, uint32_t start) const {
    return FindText(*this, text, start);
}

void DString::TrimL(const char* characters) {
    TrimLeft(*this, characters ? characters : " \t\r\n");
}

void DString::Attach(char* block, uint32_t length) { Adopt(*this, block, length); }

void DString::Empty() { Release(*this); }

// ---------------------------------------------------------------------------------------------
// DStringW.

DStringW::DStringW() : m_text(nullptr), m_length(0), m_capacity(0) {}

DStringW::DStringW(const IMG_WCHAR* text, int32_t length) : DStringW() {
    CopyText(*this, text, length);
}

DStringW::DStringW(const char* text, int32_t length) : DStringW() {
    SpliceConverted(*this, 0, text, length, vlmplat::NarrowToWide);
}

DStringW::DStringW(const DStringW& other) : DStringW() {
    CopyText(*this, other.m_text, (int32_t)other.m_length);
}

DStringW& DStringW::operator=(const DStringW& other) {
    if (this != &other) CopyText(*this, other.m_text, (int32_t)other.m_length);
    return *this;
}

DStringW::~DStringW() { MKfree(m_text); }

const IMG_WCHAR* DStringW::c_str() const { return m_text ? m_text : kEmptyWide; }

bool DStringW::Copy(const IMG_WCHAR* text, int32_t length) {
    return CopyText(*this, text, length);
}

bool DStringW::CopyNarrow(const char* text, int32_t length) {
    return SpliceConverted(*this, 0, text, length, vlmplat::NarrowToWide);
}

bool DStringW::Append(const IMG_WCHAR* text, int32_t length) {
    return AppendText(*this, text, length);
}

bool DStringW::Append(IMG_WCHAR c) { return AppendText(*this, &c, 1); }

bool DStringW::AppendNarrow(const char* text, int32_t length) {
    return SpliceConverted(*this, m_length, text, length, vlmplat::NarrowToWide);
}

bool DStringW::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t length = 0;
    char* block = FormatBlock(format, args, &length);
    va_end(args);
    if (!block) return false;
    bool ok = SpliceConverted(*this, 0, block, (int32_t)length, vlmplat::NarrowToWide);
    MKfree(block);
    return ok;
}

bool DStringW::SetLength(uint32_t length) { return SetTextLength(*this, length); }

bool DStringW::ExpandTo(uint32_t capacity) { return ExpandText(*this, capacity); }

int32_t DStringW::Find(IMG_WCHAR c, uint32_t start) const { return FindChar(*this, c, start); }

int32_t DStringW::Find(const IMG_WCHAR* text, uint32_t start) const {
    return FindText(*this, text, start);
}

int32_t DStringW::ReverseFind(IMG_WCHAR c) const {
    for (uint32_t i = m_length; i-- > 0;)
        if (m_text[i] == c) return (int32_t)i;
    return -1;
}

void DStringW::TrimL(const IMG_WCHAR* characters) {
    TrimLeft(*this, characters ? characters : kBlanksWide);
}

void DStringW::Attach(IMG_WCHAR* block, uint32_t length) { Adopt(*this, block, length); }

void DStringW::Empty() { Release(*this); }
