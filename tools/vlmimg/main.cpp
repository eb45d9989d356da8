// vlmimg: the command-line face of the library. Every command is a row of the table below,
// with its own --help; failures print the library's status text and end with a non-zero code.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "histogram_command.h"
#include "limit_options.h"
#include "page_operations.h"
#include "output_file.h"
#include "save_options.h"
#include "vlmcore.h"
#include "vlmstatus.h"

#ifdef _WIN32
#  include <io.h>
#  define VLMIMG_ISATTY(fd) _isatty(fd)
#else
#  include <unistd.h>
#  define VLMIMG_ISATTY(fd) isatty(fd)
#endif

namespace {

// A command that returns this gets its usage line printed by main, after whatever message it wrote
// itself.
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;
constexpr int kExitIncomplete = 3;  // --strict: a page's file data was incomplete

// One row of kCommands. main finds the row by name, answers --help from usage and summary, and
// otherwise calls run, whose result becomes the tool's exit status.
struct Command {
    const char* name;
    const char* usage;
    const char* summary;
    int (*run)(int argc, char** argv);  // argv[0] is the command's name
};

// Returns the exit status that fits the code, 1 for a negative status and 0 otherwise, so a
// command can print and leave in one statement.
int PrintStatus(IMG_RESULT status, FILE* out) {
    char first[IMG_STATUS_TEXT_SIZE], second[IMG_STATUS_TEXT_SIZE];
    IMG_FormatStatusText(status, first, second);
#ifndef _WIN32
    // The library keeps the operating system's errors as Win32 codes on every platform; here
    // they came from the system's own calls, and the text says so.
    const char* win32 = "Win32 : ";
    if (IMG_STATUS_FACILITY(status) == IMG_FACILITY_WIN32 && !std::strncmp(second, win32, std::strlen(win32))) {
        char system[IMG_STATUS_TEXT_SIZE];
        // snprintf may not read from the buffer it writes to, so the new text is built apart and
        // copied back. The 200-character bound limits how much of the old text is taken over.
        std::snprintf(system, sizeof system, "System : %.200s", second + std::strlen(win32));
        std::memcpy(second, system, sizeof system);
    }
#endif
    std::fprintf(out, "%s\n", first);
    if (second[0]) std::fprintf(out, "%s\n", second);
    return status < 0 ? kExitFailed : 0;
}

// Says on standard error that a page was loaded from incomplete data (its decode answered a
// warning), naming the file and how many rows are missing; true when it was.
bool WarnIfIncomplete(const char* command, const char* path, IMG_PAGE page, uint32_t index, uint32_t pages,
                      IMG_RESULT decoded) {
    // There are two signs of trouble: a count of missing rows kept on the page, and a warning as
    // the decode's status. The count is enough by itself, even when decoded says success; without
    // a count, the status must be a warning for the page to be reported.
    uint32_t missing = 0, w = 0, h = 0;
    const bool counted = IMG_PageGetFormatLongParameter(page, IMG_PARAM_MISSING_ROWS, &missing) >= 0 && missing;
    if (!counted && IMG_STATUS_SEVERITY(decoded) != IMG_SEVERITY_WARNING) return false;
    IMG_PageGetSize(page, &w, &h);
    std::string where = "'" + std::string(path) + "'";
    // The page number is useful only when there are several; a single-page file is named alone.
    if (pages > 1) where = "page " + std::to_string(index) + " of " + where;
    if (counted)
        std::fprintf(stderr, "vlmimg %s: warning: %s is incomplete: %u of its %u rows are missing (left as zeros: black, or palette entry 0)\n",
                     command, where.c_str(), missing, h);
    else
        std::fprintf(stderr, "vlmimg %s: warning: %s loaded with a warning:\n", command, where.c_str());
    if (!counted) {
        char first[IMG_STATUS_TEXT_SIZE], second[IMG_STATUS_TEXT_SIZE];
        IMG_FormatStatusText(decoded, first, second);
        // The second text is preferred; the first is printed when the second is empty.
        std::fprintf(stderr, "%s\n", second[0] ? second : first);
    }
    return true;
}

int Version(int argc, char**) {
    if (argc > 1) return kExitUsage;
    // The library's own answer: a host may load a library of another version than its own.
    std::printf("vlmimg %s (library %s)\n", VLM_VERSION, IMG_GetLibraryVersionText());
    return 0;
}

// A status as the library prints it: eight hexadecimal digits, with or without 0x.
bool ParseStatus(const char* text, IMG_RESULT* status) {
    // The prefix is skipped by hand so that the length test counts digits alone: "0x80004005" has
    // eight, which is the most 32 bits hold.
    const char* digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    if (!*digits || std::strlen(digits) > 8) return false;
    // strtoul would also take spaces, a sign or another 0x, and would stop quietly at a bad
    // character. Checking each character first rules those out.
    for (const char* p = digits; *p; ++p)
        if (!std::strchr("0123456789abcdefABCDEF", *p)) return false;
    errno = 0;
    unsigned long value = std::strtoul(digits, nullptr, 16);
    if (errno) return false;
    *status = IMG_RESULT(uint32_t(value));
    return true;
}

// A code that means failure is still a successful lookup, so PrintStatus's result is dropped and
// the command ends with 0.
int Status(int argc, char** argv) {
    if (argc != 2) return kExitUsage;
    IMG_RESULT status;
    if (!ParseStatus(argv[1], &status)) {
        std::fprintf(stderr, "vlmimg status: '%s' is not a status code in hexadecimal\n", argv[1]);
        return kExitUsage;
    }
    PrintStatus(status, stdout);
    return 0;
}


// Four-character ids as text: 'BMP ' for 0x424D5020.
void PrintFourCC(uint32_t id) {
    // The highest byte comes first, so the text reads in the order in which the id is written in
    // hexadecimal.
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Bytes from 0x80 up are negative or above 126, depending on whether char is signed; both
        // cases print as '?'.
        char c = char(id >> shift);
        std::putchar(c >= 32 && c < 127 ? c : '?');
    }
}

// The descriptions' texts are plain ASCII.
void PrintWide(const IMG_WCHAR* text) {
    // A null text prints nothing, so entries and choices without a name need no test by the
    // caller.
    for (const IMG_WCHAR* p = text; p && *p; ++p) std::putchar(*p < 127 ? char(*p) : '?');
}

// The type is the index into the table, so the names have to stay in the order of the library's
// type numbers. There are eleven, 0 to 10, and larger types print as "?".
const char* DescriptionTypeName(uint32_t type) {
    static const char* const names[] = {"?", "u8 list", "text", "u16 list", "u32 list", "f64 list",
                                        "i32 ranges", "f64 ranges", "named", "with sub-parameters",
                                        "named with sub-parameters"};
    return type <= 10 ? names[type] : "?";
}

// Prints one line for each entry, its plain choices on the same line, then for the types with
// sub-parameters a line for each choice and the nested list by recursion. PrintParameters starts
// at depth 0 and each nesting adds 2, which indents by four more spaces. Nothing is followed below
// depth 8, so a list that refers back to itself still ends.
void PrintDescription(const FormatParameter* entries, uint32_t count, int depth) {
    for (uint32_t i = 0; i < count; ++i) {
        FormatParameter e;
        std::memcpy(&e, &entries[i], sizeof e);
        std::printf("%*s", 6 + 2 * depth, "");
        PrintFourCC(e.id);
        std::printf("  ");
        PrintWide(e.name);
        std::printf(" (%s)", DescriptionTypeName(e.type));
        // The element size depends on the type, so choices is walked as bytes and each value
        // copied out with memcpy, which makes no demand on alignment.
        const uint8_t* c = static_cast<const uint8_t*>(e.choices);
        if (c && e.choiceCount) std::printf(":");
        // The depth test also drops these plain values at the deepest level. Types with
        // sub-parameters fall to the default case and print their choices in the loop further
        // down.
        for (uint32_t k = 0; c && k < e.choiceCount && depth < 8; ++k) {
            uint32_t v = 0;
            switch (e.type) {
                case IMG_PDESC_U8: std::printf(" %u", unsigned(c[k])); break;
                case IMG_PDESC_U16: { uint16_t w; std::memcpy(&w, c + 2 * k, 2); std::printf(" %u", unsigned(w)); break; }
                case IMG_PDESC_U32: std::memcpy(&v, c + 4 * k, 4); std::printf(" %u", v); break;
                case IMG_PDESC_I32_RANGES: {
                    int32_t r[2];
                    std::memcpy(r, c + 8 * k, 8);
                    std::printf(" %d..%d", r[0], r[1]);
                    break;
                }
                case IMG_PDESC_NAMED: {
                    FormatChoiceNamed n;
                    std::memcpy(&n, c + k * sizeof n, sizeof n);
                    std::printf(" %u \"", n.value);
                    PrintWide(n.name);
                    std::printf("\"");
                    break;
                }
                default: break;
            }
        }
        std::printf("\n");
        if (e.type == IMG_PDESC_NAMED_SUB || e.type == IMG_PDESC_SUB) {
            // The two kinds of choice differ in size, and the stride must be that of the array
            // being walked.
            size_t stride = e.type == IMG_PDESC_SUB ? sizeof(FormatChoiceSub) : sizeof(FormatChoiceNamedSub);
            for (uint32_t k = 0; c && k < e.choiceCount; ++k) {
                // One struct serves both kinds: with IMG_PDESC_SUB the shorter stride is copied
                // and the rest stays zero. This needs value, sub and subCount at the same offsets
                // in FormatChoiceSub as in FormatChoiceNamedSub.
                FormatChoiceNamedSub n{};
                std::memcpy(&n, c + k * stride, stride);
                std::printf("%*s%u", 8 + 2 * depth, "", n.value);
                if (e.type == IMG_PDESC_NAMED_SUB) {
                    std::printf(" \"");
                    PrintWide(n.name);
                    std::printf("\"");
                }
                std::printf("\n");
                // From depth 6 the recursion still goes to 8, and there it stops.
                if (n.sub && depth < 8) PrintDescription(n.sub, n.subCount, depth + 2);
            }
        }
    }
}

// Asks the library twice: a call without a buffer gives the size in bytes, and a second one fills
// a block of that size. A size of 0 or below leaves the heading with nothing under it.
void PrintParameters(uint32_t index, bool open) {
    int32_t size = open ? IMG_GetFormatOpenParams(index, nullptr, 0) : IMG_GetFormatSaveParams(index, nullptr, 0);
    std::printf("    %s parameters:\n", open ? "open" : "save");
    if (size <= 0) return;
    void* block = VLM_Alloc(uint32_t(size));
    if (!block) return;
    auto* list = static_cast<FormatParameterList*>(block);
    int32_t r = open ? IMG_GetFormatOpenParams(index, list, uint32_t(size)) : IMG_GetFormatSaveParams(index, list, uint32_t(size));
    // The list's entries lie in the block, so they are printed before it is freed; the block is
    // freed whether or not the second call succeeded.
    if (r >= 0) PrintDescription(list->entries, list->count, 0);
    VLM_Free(block);
}

int Formats(int argc, char** argv) {
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-v")) verbose = true;
        else return kExitUsage;
    }
    // Formats are numbered from 0 to count - 1, and that index is what the other IMG_GetFormat
    // calls take.
    uint32_t count = IMG_GetSupportedFormatsCount();
    std::printf("#  id    flags       name  extensions  MIME type\n");
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0, flags = 0;
        IMG_GetFormatID(i, &id);
        IMG_GetFormatFlags(i, &flags);
        char name[256], ext[256], mime[256];
        IMG_GetFormatNameA(i, name, sizeof name);
        IMG_GetFormatExtensionsA(i, ext, sizeof ext);
        IMG_GetFormatMIMEtypeA(i, mime, sizeof mime);
        std::printf("%u  ", i);
        PrintFourCC(id);
        std::printf("  0x%08x  %s  %s  %s\n", flags, name, ext, mime);
        std::printf("          flags: %s\n", FlagWords(flags).c_str());
        // The open parameters come first, then the save ones, each under its own heading.
        if (verbose) {
            PrintParameters(i, true);
            PrintParameters(i, false);
        }
    }
    return 0;
}

const char* PixelFormatName(uint32_t format) {
    switch (format) {
        case IMG_PIXFMT_INDEXED1: return "1-bit indexed";
        case IMG_PIXFMT_INDEXED8: return "8-bit indexed";
        case IMG_PIXFMT_GRAY8: return "8-bit gray";
        case IMG_PIXFMT_GRAYALPHA16: return "gray + alpha";
        case IMG_PIXFMT_BGR24: return "24-bit BGR";
        case IMG_PIXFMT_BGRA32: return "32-bit BGRA";
        case IMG_PIXFMT_VECTOR: return "vector";
        default: return "none";
    }
}

// What a BMP file's headers say about its pixels, beyond what the page describes: the page of a
// 16-bit file is 24-bit whatever the file's channel layout, and its image type is 20 (5-6-5)
// even for a 5-5-5 file.
struct BmpFileLayout {
    // Stays false when the file cannot be opened or does not start with "BM"; the two tests below
    // then answer false, and bits stays 0.
    bool bmp = false;
    uint32_t bits = 0, compression = 0;
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue; the 5-5-5 ones when the file has none
    // Three runs of five bits: red in bits 10 to 14, green in 5 to 9, blue in 0 to 4.
    bool Is555() const { return bmp && bits == 16 && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F; }
    // Green has six bits here, 5 to 10, which moves red up to bits 11 to 15.
    bool Is565() const { return bmp && bits == 16 && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F; }
};

// Reads the headers straight from the file, apart from the library. A file that is missing, too
// short or not a BMP comes back as an empty layout and not as an error, so callers simply test its
// fields.
BmpFileLayout ReadBmpLayout(const char* path) {
    BmpFileLayout layout;
    // Room for the longest reach below, the three masks at 54 to 65. It is zeroed, so a short read
    // leaves no stray bytes.
    uint8_t h[70] = {};
    FILE* f = std::fopen(path, "rb");
    if (!f) return layout;
    size_t got = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    auto u32 = [&](size_t at) { return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24; };
    // 30 bytes are the least that hold the bit count at 28 and 29.
    if (got < 30 || h[0] != 'B' || h[1] != 'M') return layout;
    uint32_t headerSize = u32(14);
    layout.bmp = true;
    // The 12-byte header stores width and height in 16 bits each, so its bit count sits at 24 and
    // not at 28, and it has no compression field.
    if (headerSize == 12) {
        layout.bits = uint32_t(h[24] | h[25] << 8);
        return layout;
    }
    layout.bits = uint32_t(h[28] | h[29] << 8);
    // The field covers bytes 30 to 33; a file cut before its end is taken as uncompressed.
    layout.compression = got >= 34 ? u32(30) : 0;
    // An uncompressed 16-bit BMP carries no masks, and the format defines its pixels as 5-5-5.
    if (layout.bits == 16 && layout.compression == 0) {
        layout.masks[0] = 0x7C00, layout.masks[1] = 0x03E0, layout.masks[2] = 0x001F;
    } else if (layout.compression == 3 && headerSize != 64) {
        const size_t at = 54;  // inside a long header, or right after a 40-byte one: the same place
        // A file cut inside the masks leaves them zero, so it counts as neither 5-5-5 nor 5-6-5.
        if (got >= at + 12)
            for (int i = 0; i < 3; ++i) layout.masks[i] = u32(at + 4 * size_t(i));
    }
    return layout;
}

// The overload with an error code does not throw for a path that is missing or cannot be read; it
// answers false, and the load that follows reports the problem.
bool IsDirectory(const char* path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// Works in two passes over the pages: the first describes them from a deferred load, the second
// decodes them to find missing rows. A damaged file is therefore described before the warnings
// appear.
int Info(int argc, char** argv) {
    bool strict = false;
    const char* file = nullptr;
    LimitOptions limits;
    for (int i = 1; i < argc; ++i) {
        // Take leaves i on the value it used, and the loop's ++i moves on from there.
        int taken = limits.Take("info", argc, argv, &i);
        if (taken < 0) return kExitUsage;
        if (taken) continue;
        // A lone "-" counts as a file name and not as an option. A second file name is a usage
        // error.
        if (!std::strcmp(argv[i], "--strict")) strict = true;
        else if (!file && (argv[i][0] != '-' || !argv[i][1])) file = argv[i];
        else return kExitUsage;
    }
    if (!file) return kExitUsage;
    // The limits must be in place before the load, which is where the file's sizes first meet
    // them.
    if (!limits.Apply("info")) return kExitFailed;
    // In "info --strict a.bmp" the name is in argv[2]. Overwriting argv[1] is possible because the
    // arguments have been read, and a name having been found means that slot exists.
    argv[1] = const_cast<char*>(file);  // where the rest of the command reads the name from
    if (IsDirectory(argv[1])) {
        std::fprintf(stderr, "vlmimg info: '%s' is a directory, not an image file\n", argv[1]);
        return kExitFailed;
    }
    IMG_IMAGE image = nullptr;
    if (IMG_RESULT r = IMG_ImageCreateEmpty(&image); r < 0) return PrintStatus(r, stderr);
    // Described without decoding: the open parameters come with the pages.
    IMG_RESULT index = IMG_ImageLoadA(image, argv[1], IMG_LOAD_DEFERRED);
    // A result of 0 or more is the index of the format that read the file; it gives the name below
    // and decides whether the BMP notes apply.
    if (index < 0) {
        std::fprintf(stderr, "vlmimg info: cannot read '%s'\n", argv[1]);
        PrintStatus(index, stderr);
        PrintLimitsHint(index);
        IMG_ImageDestroy(image);
        return kExitFailed;
    }
    char name[256];
    IMG_GetFormatNameA(uint32_t(index), name, sizeof name);
    uint32_t pages = 0;
    IMG_ImageGetPagesCount(image, &pages);
    std::printf("format: %s (index %d)\npages: %u\n", name, index, pages);
    for (uint32_t p = 0; p < pages; ++p) {
        IMG_PAGE page = nullptr;
        IMG_ImageGetPage(image, int32_t(p), &page);
        uint32_t w = 0, h = 0, format = 0, n = 0;
        IMG_PageGetSize(page, &w, &h);
        IMG_PageGetFormat(page, &format);
        uint32_t fileBits = 0;
        std::printf("page %u: %u x %u, %s", p, w, h, PixelFormatName(format));
        // A page without this parameter fails the call, and the bracketed part is left out.
        if (IMG_PageGetFormatLongParameter(page, IMG_FOURCC('B', 'P', 'P', ' '), &fileBits) >= 0)
            std::printf(" (in the file: %u bit%s per pixel)", fileBits, fileBits == 1 ? "" : "s");
        std::printf("\n");
        // The two colours of a 1-bit page tell mono (black and white) from two picked colours;
        // the palette comes with the pixels, which a 1-bit page has few of.
        if (format == IMG_PIXFMT_INDEXED1 && IMG_ImageDecodePage(image, int32_t(p)) >= 0) {
            RGBQUAD palette[2] = {};
            uint32_t colours = 2;
            if (IMG_PageGetPalette(page, palette, &colours) >= 0 && colours == 2)
                std::printf("  palette: %02x%02x%02x %02x%02x%02x\n", palette[0].rgbRed, palette[0].rgbGreen,
                            palette[0].rgbBlue, palette[1].rgbRed, palette[1].rgbGreen, palette[1].rgbBlue);
        }
        // What the BMP format does with these files, which a user would otherwise learn from
        // what comes out of a convert.
        if (index == 0 && pages == 1) {
            // The headers are read again here because the page does not carry the channel masks.
            // For a file without the "BM" signature the layout is empty and no note is printed.
            BmpFileLayout layout = ReadBmpLayout(argv[1]);
            if (layout.bits == 32)
                std::printf("  note: the file's fourth byte is not read as alpha: the page is opaque (alpha 255)\n");
            if (layout.Is555())
                std::printf("  note: 5-5-5 pixels; the page says image type 20 (5-6-5) as every 16-bit file's does, "
                            "and vlmimg convert keeps 5-5-5 (type 19) unless --type or the pixels change\n");
            else if (layout.Is565())
                std::printf("  note: 5-6-5 pixels\n");
            else if (layout.bits == 16)
                std::printf("  note: 16-bit pixels with masks %04x, %04x, %04x (red, green, blue); saved as 5-6-5 "
                            "(type 20) or 5-5-5 (type 19)\n", layout.masks[0], layout.masks[1], layout.masks[2]);
        }
        IMG_PageGetFormatParamsCount(page, &n);
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t type = 0, id = 0;
            IMG_PageGetFormatParamTypeID(page, k, &type, &id);
            std::printf("  ");
            PrintFourCC(id);
            // The type tells which getter fits. Integers and doubles are shown by value, the
            // format id as characters, and other types by their type number.
            if (type == IMG_PARAMTYPE_LONG) {
                uint32_t v = 0;
                IMG_PageGetFormatLongParameter(page, id, &v);
                if (id == IMG_PARAM_FMT) {
                    std::printf(" = ");
                    PrintFourCC(v);
                    std::printf("\n");
                } else {
                    std::printf(" = %u\n", v);
                }
            } else if (type == IMG_PARAMTYPE_DOUBLE) {
                double v = 0;
                IMG_PageGetFormatDoubleParameter(page, id, &v);
                std::printf(" = %g\n", v);
            } else {
                std::printf(" (type %u)\n", type);
            }
        }
    }
    // Whether the file holds every row shows only in decoding the pixels.
    bool incomplete = false;
    // The warnings go to standard error, so the description on standard output stays the same for
    // complete and incomplete files.
    for (uint32_t p = 0; p < pages; ++p) {
        IMG_RESULT decoded = IMG_ImageDecodePage(image, int32_t(p));
        IMG_PAGE page = nullptr;
        if (IMG_ImageGetPage(image, int32_t(p), &page) < 0) break;  // a format that failed every page
        // |= evaluates its right side even when incomplete is already true, so later pages still
        // get their own warning; || would stop at the first.
        if (decoded >= 0) incomplete |= WarnIfIncomplete("info", argv[1], page, p, pages, decoded);
    }
    IMG_ImageDestroy(image);
    // --strict changes the exit status alone; the description has been printed by then.
    return strict && incomplete ? kExitIncomplete : 0;
}

// ---- progress and Ctrl-C ---------------------------------------------------------------------

volatile std::sig_atomic_t g_interrupted = 0;

// Does nothing but set the flag, since little else is allowed inside a signal handler.
// Progress::Callback reads it and passes the request on.
void OnInterrupt(int) { g_interrupted = 1; }

// The signals that ask the tool to stop: Ctrl-C, and where the system has them, a polite kill
// and a closed terminal. Each becomes a cancellation, so the library removes what it was
// writing and the tool ends non-zero, instead of dying with a temporary file left behind.
const int kStopSignals[] = {
    SIGINT,
#ifdef SIGTERM
    SIGTERM,
#endif
#ifdef SIGHUP
    SIGHUP,
#endif
};

// Turning it off restores the system's default action, not a handler that may have been set
// before.
void CatchStopSignals(bool on) {
    for (int s : kStopSignals) std::signal(s, on ? OnInterrupt : SIG_DFL);
}

// The library's progress events drawn as a bar on standard error; a Ctrl-C is the answer 0,
// which the library takes as a request to stop.
struct Progress {
    // Convert sets this when -q is absent and standard error is a terminal. The callback still
    // answers for Ctrl-C when it is false.
    bool show = false;
    const char* label = "";
    uint32_t total = 0;
    // The percentage now on screen, or -1 when the current line has no bar. Step and Done use it
    // to decide whether a line break is owed.
    int drawn = -1;

    // Event 1 opens a piece of work and gives its total; event 2 reports how much of it is done.
    // user carries the address of the Progress as an integer, so that object must outlive the work
    // it watches.
    static int32_t Callback(uint32_t event, uint32_t value, int64_t user) {
        auto* p = reinterpret_cast<Progress*>(intptr_t(user));
        if (event == 1) {
            p->total = value;
            p->drawn = -1;
        } else if (event == 2 && p->show && p->total) {
            // value is capped at the total, and the product is taken in 64 bits because a large
            // value times 100 would not fit in 32. 50 of 200 gives 25 percent and fills 10 of the
            // 40 places.
            int percent = int(uint64_t(value < p->total ? value : p->total) * 100 / p->total);
            // Redrawing on a change of percentage keeps the output to about a hundred writes
            // however many events arrive.
            if (percent != p->drawn) {
                p->drawn = percent;
                char bar[41];
                int filled = percent * 40 / 100;
                for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
                bar[40] = 0;
                // The carriage return draws over the previous bar, and the fixed widths make the
                // new text cover the old one completely.
                std::fprintf(stderr, "\r%-8s [%s] %3d%%", p->label, bar, percent);
                std::fflush(stderr);
            }
        }
        return g_interrupted ? 0 : 1;
    }
    // Ends the line of the step before, if it drew a bar, and starts the next one. name is kept as
    // a pointer and has to stay valid while the step runs.
    void Step(const char* name) {
        if (show && drawn >= 0) std::fprintf(stderr, "\n");
        label = name;
        drawn = -1;
    }
    // Calling it twice prints one line break, since drawn is -1 after the first call. Convert
    // relies on this: it calls Done before a message and again through finish.
    void Done() {
        if (show && drawn >= 0) std::fprintf(stderr, "\n");
        drawn = -1;
    }
};

// Compares the low 16 bits of a failed status; of the upper bits only the sign matters.
bool IsCancelled(IMG_RESULT r) { return r < 0 && (uint32_t(r) & 0xFFFF) == 0x01F4; }

// A four-character id from text: "BMP" is 'BMP '.
bool ParseFourCC(const char* text, uint32_t* id) {
    // One to four characters are accepted, and shorter ids are filled with spaces on the right:
    // "BMP" becomes 0x424D5020. Letter case is kept as typed.
    size_t n = std::strlen(text);
    if (n == 0 || n > 4) return false;
    uint32_t v = 0;
    // The first character ends up in the highest byte. The uint8_t cast stops a negative char from
    // setting the bits above its own byte.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(i < n ? text[i] : ' ');
    *id = v;
    return true;
}

// Base 0 accepts decimal, hexadecimal with 0x and octal with a leading 0, so "010" is 8.
bool ParseU32(const char* text, uint32_t* value) {
    if (!*text) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    // strtoull accepts a minus and wraps the number round, which is why the sign is tested
    // separately. *end refuses trailing text such as "16bit".
    if (errno || *end || v > 0xFFFFFFFFull || text[0] == '-') return false;
    *value = uint32_t(v);
    return true;
}

bool ParsePixels(const char* text, uint32_t* format) {
    // The numbers must agree with the IMG_PIXFMT values: Convert compares the result with
    // IMG_PIXFMT_INDEXED1 and hands it directly to IMG_PageConvertToFormat. None is 0, which
    // Convert uses for an option not given.
    static const struct { const char* name; uint32_t format; } names[] = {
        {"1", 1}, {"mono", 1}, {"2", 2}, {"indexed", 2}, {"3", 3}, {"gray", 3}, {"4", 4},
        {"grayalpha", 4}, {"5", 5}, {"rgb", 5}, {"rgb24", 5}, {"6", 6}, {"rgba", 6}, {"rgba32", 6},
    };
    for (const auto& n : names)
        if (!std::strcmp(text, n.name)) {
            *format = n.format;
            return true;
        }
    return false;
}

// Prints the message, the status text and, for a page beyond the limits, the hint, and returns the
// exit status for the command to end with.
int Fail(const char* what, const char* path, IMG_RESULT status) {
    if (IsCancelled(status)) {
        std::fprintf(stderr, "vlmimg: cancelled\n");
        // The shells' status for a program ended by Ctrl-C: 128 plus signal number 2. It is also
        // used when another of kStopSignals caused the cancellation.
        return 130;
    }
    if (status == IMG_E_SWAP_FOLDER_FULL) {
        // Not the file's fault: pages too large for memory are kept in the swap folder, which is
        // the system's temporary folder.
#ifdef _WIN32
        const std::string folder = "(the temporary folder, TEMP)";
#else
        // An empty TMPDIR is treated like an unset one, and the message names /tmp.
        const char* tmp = std::getenv("TMPDIR");
        const std::string folder = "'" + std::string(tmp && *tmp ? tmp : "/tmp") + "'";
#endif
        std::fprintf(stderr, "vlmimg %s '%s': the swap folder %s is full (pages too large for memory are kept there)\n",
                     what, path, folder.c_str());
    } else {
        std::fprintf(stderr, "vlmimg %s '%s'\n", what, path);
    }
    PrintStatus(status, stderr);
    PrintLimitsHint(status);
    return kExitFailed;
}

// One --option, already parsed: a save parameter's id and the number to set it to.
struct Option {
    uint32_t id, value;
};

// Checks the options, the save format and the output path before decoding pixels, so that a
// mistake costs no work. Then it loads, applies the page operations and pixel conversions to each
// page, sets the save parameters and writes. Mistakes in the options end with 2, failures with 1,
// a cancellation with 130, and incomplete data under --strict with 3.
int Convert(int argc, char** argv) {
    const char* in = nullptr;
    const char* out = nullptr;
    // 0 means not given in type, pixels and reduce, and the parsing below refuses 0 for each of
    // them.
    uint32_t format = 0, type = 0, pixels = 0, reduce = 0;
    bool dither = true, gray = false, quiet = false, formatGiven = false, strict = false;
    Option options[32];
    int optionCount = 0;
    LimitOptions limits;
    PageOperations operations;
    for (int i = 1; i < argc; ++i) {
        // The two option groups get the argument first; 0 means it is not theirs and the next
        // reader tries. Both move i over the values they use.
        if (int taken = limits.Take("convert", argc, argv, &i); taken) {
            if (taken < 0) return kExitUsage;
            continue;
        }
        if (int taken = operations.Take("convert", argc, argv, &i); taken) {
            if (taken < 0) return kExitUsage;
            continue;
        }
        const char* a = argv[i];
        // Captures i by reference and steps it onto the value. When the command line ends too
        // early it prints the message and returns null, so callers just leave with kExitUsage.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vlmimg convert: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (!std::strcmp(a, "--format")) {
            const char* v = value(a);
            if (!v) return kExitUsage;
            if (!ParseFourCC(v, &format)) {
                std::fprintf(stderr, "vlmimg convert: '%s' is not a format id (up to four characters)\n", v);
                return kExitUsage;
            }
            formatGiven = true;
        } else if (!std::strcmp(a, "--type")) {
            const char* v = value(a);
            if (!v) return kExitUsage;
            if (!ParseU32(v, &type) || type == 0) {
                std::fprintf(stderr, "vlmimg convert: '%s' is not an image type\n", v);
                return kExitUsage;
            }
        } else if (!std::strcmp(a, "--option")) {
            const char* v = value(a);
            if (!v) return kExitUsage;
            const char* eq = std::strchr(v, '=');
            char id[8] = {};
            Option o{};
            // The length test comes before the copy, so at most four characters enter id and its
            // zeroed tail ends the string. memcpy returns its target, which is not null, so that
            // part of the condition does the copying and does not fail. "ITYP=19" gives the id
            // 'ITYP' and the value 19.
            if (!eq || eq - v > 4 || eq == v || !std::memcpy(id, v, size_t(eq - v)) || !ParseFourCC(id, &o.id) ||
                !ParseU32(eq + 1, &o.value)) {
                std::fprintf(stderr, "vlmimg convert: '%s' is not ID=VALUE (a four-character id, a number)\n", v);
                return kExitUsage;
            }
            // The array has 32 places, so this test must precede the store.
            if (optionCount == 32) {
                std::fprintf(stderr, "vlmimg convert: at most 32 options\n");
                return kExitUsage;
            }
            options[optionCount++] = o;
        } else if (!std::strcmp(a, "--pixels")) {
            const char* v = value(a);
            if (!v) return kExitUsage;
            if (!ParsePixels(v, &pixels)) {
                std::fprintf(stderr, "vlmimg convert: '%s' is not a pixel format (1..6, mono, indexed, gray, grayalpha, rgb, rgba)\n", v);
                return kExitUsage;
            }
        } else if (!std::strcmp(a, "--reduce")) {
            const char* v = value(a);
            if (!v) return kExitUsage;
            if (!ParseU32(v, &reduce) || reduce < 2 || reduce > 256) {
                std::fprintf(stderr, "vlmimg convert: '%s' is not a colour count from 2 to 256\n", v);
                return kExitUsage;
            }
        } else if (!std::strcmp(a, "--no-dither")) {
            dither = false;
        } else if (!std::strcmp(a, "--gray")) {
            gray = true;
        } else if (!std::strcmp(a, "-q")) {
            quiet = true;
        } else if (!std::strcmp(a, "--strict")) {
            strict = true;
        } else if (a[0] == '-' && a[1]) {
            std::fprintf(stderr, "vlmimg convert: unknown option '%s'\n", a);
            return kExitUsage;
        } else if (!in) {
            in = a;
        } else if (!out) {
            out = a;
        } else {
            return kExitUsage;
        }
    }
    if (!in || !out) return kExitUsage;
    if (!limits.Apply("convert")) return kExitFailed;
    // True when the pixels will differ from the file's. The image type read from the file then no
    // longer describes them and must not be carried over.
    const bool changed = gray || pixels || reduce || !operations.Empty();
    if (IsDirectory(in)) {
        std::fprintf(stderr, "vlmimg convert: '%s' is a directory, not an image file\n", in);
        return kExitFailed;
    }

    // The save format and its values are checked before any work: the format named, or the
    // one the file is in, which a look at its headers tells without decoding the pixels.
    int32_t formatIndex = -1;
    uint32_t fileType = 0;  // the image type the file's page carries
    bool readOnlyFile = false;  // its format is not written: the pages go to BMP
    {
        // A separate image serves for this look and is gone before the real load. Nothing it
        // returned is used afterwards except the numbers copied out.
        IMG_IMAGE probe = nullptr;
        if (IMG_RESULT r = IMG_ImageCreateEmpty(&probe); r < 0) return PrintStatus(r, stderr);
        IMG_RESULT found = IMG_ImageLoadA(probe, in, IMG_LOAD_DEFERRED);
        IMG_PAGE first = nullptr;
        if (found >= 0 && IMG_ImageGetPage(probe, 0, &first) >= 0) {
            // A page without the parameter leaves fileType at 0, which below means that the file
            // names no type.
            if (IMG_PageGetFormatLongParameter(first, IMG_PARAM_ITYP, &fileType) < 0) fileType = 0;
            uint32_t id = 0;
            if (!formatGiven && IMG_PageGetFormatLongParameter(first, IMG_PARAM_FMT, &id) >= 0) formatIndex = FindFormat(id);
        }
        // Destroyed before the result is tested, so both ways out release it.
        IMG_ImageDestroy(probe);
        if (found < 0) return Fail("convert: cannot read", in, found);
        // A file of a format that is only read (a metafile) becomes a BMP file, its drawing
        // rendered at the page's size (or the size --scale gives it).
        uint32_t fileFormatFlags = 0;
        if (!formatGiven && formatIndex >= 0 && IMG_GetFormatFlags(uint32_t(formatIndex), &fileFormatFlags) >= 0 &&
            !(fileFormatFlags & IMG_FORMAT_WRITE)) {
            // Going back to -1 makes the BMP choice below apply, and clearing fileType drops a
            // type that belongs to the other format.
            formatIndex = -1;
            fileType = 0;
            readOnlyFile = true;
        }
        // Covers three cases: the page names no format, names one the library does not have, or
        // names one that is read but not written.
        if (!formatGiven && formatIndex < 0) formatIndex = FindFormat(IMG_FOURCC('B', 'M', 'P', ' '));
    }
    // Without --format, OUT's extension names the format when a writable format claims it, as
    // users of image tools expect; from there on it is as if --format had named it.
    if (!formatGiven) {
        const int32_t named = FindFormatForFile(out);
        // An extension that names the format already chosen leaves formatGiven false. That
        // matters: converting a.bmp to b.bmp then keeps the file's image type, while a.bmp to
        // another format drops it.
        if (named >= 0 && named != formatIndex && IMG_GetFormatID(uint32_t(named), &format) >= 0) formatGiven = true;
    }
    if (formatGiven) formatIndex = FindFormat(format);
    if (formatIndex < 0) {
        std::fprintf(stderr, "vlmimg convert: there is no format '%s'; the formats are %s\n", FourCC(format).c_str(),
                     FormatList().c_str());
        return kExitUsage;
    }
    uint32_t formatFlags = 0;
    IMG_GetFormatFlags(uint32_t(formatIndex), &formatFlags);
    // A format can be known and still have no writer; the message differs from the one for an
    // unknown id.
    if (!(formatFlags & IMG_FORMAT_WRITE)) {
        IMG_GetFormatID(uint32_t(formatIndex), &format);
        std::fprintf(stderr, "vlmimg convert: the format %s is not written, only read; the formats are %s\n",
                     FourCC(format).c_str(), FormatList().c_str());
        return kExitUsage;
    }
    // A 5-5-5 file keeps its layout: its page says type 20 (5-6-5) as every 16-bit file's does,
    // and 5-6-5 would move most of its levels when it is converted back.
    if (!type && !changed && !formatGiven && fileType == 20 && ReadBmpLayout(in).Is555()) type = 19;
    // The type the file will have, needed to judge the other options: --type first, else the
    // file's own type when nothing about the pixels or format changes, else 0 for the format's own
    // choice. An --option for IMG_PARAM_ITYP overrides these, and the last one wins.
    uint32_t typeWritten = type ? type : !changed && !formatGiven ? fileType : 0;
    for (int k = 0; k < optionCount; ++k)
        if (options[k].id == IMG_PARAM_ITYP) typeWritten = options[k].value;  // set after --type
    {
        const SaveDescription description{uint32_t(formatIndex)};
        std::string why;
        if (type && !description.CheckType(type, &why)) {
            std::fprintf(stderr, "vlmimg convert: --type %u: %s\n", type, why.c_str());
            return kExitUsage;
        }
        // The image type given as an option is checked as a type; other options are checked
        // against typeWritten, so their order on the command line does not matter.
        for (int k = 0; k < optionCount; ++k) {
            bool ok = options[k].id == IMG_PARAM_ITYP ? description.CheckType(options[k].value, &why)
                                                      : description.CheckOption(options[k].id, options[k].value, typeWritten, &why);
            if (!ok) {
                std::fprintf(stderr, "vlmimg convert: --option %s=%u: %s\n", FourCC(options[k].id).c_str(),
                             options[k].value, why.c_str());
                return kExitUsage;
            }
        }
    }
    // What sits at the output path is looked at before any work, so that a conversion is not
    // done in vain for a target the tool refuses.
    OutputPlan plan;
    std::string why;
    if (!PlanOutput(out, &plan, &why)) {
        std::fprintf(stderr, "vlmimg convert: will not write '%s': %s\n", out, why.c_str());
        return kExitFailed;
    }

    Progress progress;
    // Descriptor 2 is standard error. Redirected to a file, it gets no bar, which would otherwise
    // fill the file with carriage returns.
    progress.show = !quiet && VLMIMG_ISATTY(2);
    // Until here nothing has been written, and a signal simply ends the tool. From here it becomes
    // a cancellation, so the library can clean up after itself.
    CatchStopSignals(true);
    const int64_t user = int64_t(intptr_t(&progress));
    IMG_IMAGE image = nullptr;
    if (IMG_RESULT r = IMG_ImageCreateEmpty(&image); r < 0) return PrintStatus(r, stderr);
    int rc = 0;
    // The way out once the image exists: it ends the bar's line, destroys the image and the pages
    // in it, and lets signals act normally again. The signals come last, so one that arrives while
    // the image is being destroyed does not cut that short.
    auto finish = [&](int code) {
        progress.Done();
        IMG_ImageDestroy(image);
        CatchStopSignals(false);
        return code;
    };
    IMG_ImageSetCallback(image, Progress::Callback, user);
    progress.Step("load");
    IMG_RESULT loaded = IMG_ImageLoadA(image, in, 0);
    if (loaded < 0) {
        // Fail prints while finish's argument is being evaluated, that is, before finish can call
        // Done. Without this line the message would continue the bar's line.
        progress.Done();
        return finish(Fail("convert: cannot read", in, loaded));
    }
    uint32_t pages = 0;
    IMG_ImageGetPagesCount(image, &pages);
    bool incomplete = false;
    for (uint32_t p = 0; p < pages; ++p) {
        IMG_PAGE page = nullptr;
        if (IMG_ImageGetPage(image, int32_t(p), &page) < 0) continue;
        if (!incomplete) progress.Done();  // the warning goes on a line of its own
        // With one page, the load's status can be put down to it. With several it cannot be told
        // which page it concerns, so 0 is passed and the count of missing rows decides.
        incomplete |= WarnIfIncomplete("convert", in, page, p, pages, pages == 1 ? loaded : 0);
    }
    // Stops before the pages are worked on and before OUT is touched.
    if (strict && incomplete) {
        std::fprintf(stderr, "vlmimg convert: --strict: '%s' not written\n", out);
        return finish(kExitIncomplete);
    }
    for (uint32_t p = 0; p < pages && rc == 0; ++p) {
        IMG_PAGE page = nullptr;
        IMG_ImageGetPage(image, int32_t(p), &page);
        // Pages get the callback too, so that work done on a page can draw the bar and be
        // cancelled as the load can.
        IMG_PageSetCallback(page, Progress::Callback, user);
        std::string failed;
        std::vector<std::string> notes;
        // Runs the operations in the order given on the command line. The lambda starts a new step
        // of the bar for each name it receives, failed receives the name of the operation that
        // broke off, and notes what the operations have to say about the page.
        IMG_RESULT r = operations.Apply(page, [&](const char* name) { progress.Step(name); }, &failed, &notes);
        if (!notes.empty()) progress.Done();  // the notes go on lines of their own
        for (const std::string& note : notes)
            std::fprintf(stderr, "vlmimg convert: %s%s\n", pages > 1 ? ("page " + std::to_string(p) + ": ").c_str() : "",
                         note.c_str());
        // One failed page ends the whole conversion; the output is written after the loop, so no
        // file with part of the pages results.
        if (r < 0) {
            progress.Done();
            return finish(Fail(("convert: " + failed + " failed on").c_str(), in, r));
        }
        // The three conversions run in a fixed order, gray, pixels, reduce, whatever the order on
        // the command line. "--pixels rgb --gray" therefore gives a gray picture stored as 24-bit
        // colour. Each later one is skipped once r is negative.
        if (gray) {
            progress.Step("gray");
            r = IMG_PageConvertToFormat(page, IMG_PIXFMT_GRAY8);
        }
        if (r >= 0 && pixels == IMG_PIXFMT_INDEXED1) {
            // Mono is black and white, not the two colours that fit the picture best.
            static const RGBQUAD blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
            progress.Step("mono");
            // The given palette fixes entry 0 as black and entry 1 as white.
            r = IMG_PageReduceColors(page, 2, blackWhite, dither ? 1 : 0);
        } else if (r >= 0 && pixels) {
            progress.Step("pixels");
            r = IMG_PageConvertToFormat(page, pixels);
        }
        // Comes after --pixels, so the reduction works on the pixels in their new format.
        if (r >= 0 && reduce) {
            progress.Step("reduce");
            r = IMG_PageReduceColors(page, reduce, nullptr, dither ? 1 : 0);
        }
        if (r < 0) {
            progress.Done();
            return finish(Fail("convert: cannot convert the pixels of", in, r));
        }
        // Starts as the format named by --format or OUT's extension. Otherwise the page's own id
        // replaces it, or BMP when the page has none or its format cannot be written.
        uint32_t id = format;
        if (!formatGiven && (readOnlyFile || IMG_PageGetFormatLongParameter(page, IMG_PARAM_FMT, &id) < 0))
            id = IMG_FOURCC('B', 'M', 'P', ' ');
        r = IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, id);
        // The image type read from the file describes the old pixels: without --type the
        // format chooses one for the new pixels.
        if (r >= 0 && type) r = IMG_PageSetFormatLongParameter(page, IMG_PARAM_ITYP, type);
        else if (r >= 0 && (changed || formatGiven || readOnlyFile)) IMG_PageClearFormatParameterValue(page, IMG_PARAM_ITYP);
        // Set after --type, so an image type given as an option has the last word, as typeWritten
        // assumed when the options were checked.
        for (int k = 0; r >= 0 && k < optionCount; ++k) r = IMG_PageSetFormatLongParameter(page, options[k].id, options[k].value);
        if (r < 0) return finish(Fail("convert: cannot set the save parameters for", out, r));
    }
    progress.Step("save");
    OutputResult written = WriteOutput(image, out, plan);
    progress.Done();
    // Two results are told apart: saved is the library's status and has a text to print, while
    // placed says whether the output reached its path. A good save that was not placed still ends
    // with 1.
    if (written.saved < 0) return finish(Fail("convert: cannot write", out, written.saved));
    return finish(written.placed ? 0 : kExitFailed);
}

// A sample picture drawn through the public interface: a colour gradient with a disc, a ring
// and a bar on it, saved as a 24-bit BMP file.
int Sample(int argc, char** argv) {
    if (argc != 2) return kExitUsage;
    const uint32_t w = 320, h = 240;
    IMG_PAGE page = nullptr;
    if (IMG_RESULT r = IMG_PageCreateNew(w, h, IMG_PIXFMT_BGR24, 0, &page); r < 0) return PrintStatus(r, stderr);
    RECT all = {0, 0, int32_t(w), int32_t(h)};
    DBitsData bits{};
    IMG_RESULT r = IMG_PageLockBlock(page, &all, DLOCK_WRITE, &bits);
    if (r < 0) {
        IMG_PageDestroy(page);
        return PrintStatus(r, stderr);
    }
    for (uint32_t y = 0; y < h; ++y) {
        // pitch is the distance in bytes from one row to the next. The 64-bit product keeps the
        // step right for a negative pitch as well.
        uint8_t* row = bits.bits + int64_t(y) * bits.pitch;
        for (uint32_t x = 0; x < w; ++x) {
            // Blue falls from 255 at the left edge to 0 at the right while red rises from 0 to
            // 255, and green rises from 0 in the top row to 255 in the bottom one. Dividing by w -
            // 1 and h - 1 makes the last pixel reach the end exactly.
            uint8_t b = uint8_t(255 * (w - 1 - x) / (w - 1)), g = uint8_t(255 * y / (h - 1)), rd = uint8_t(255 * x / (w - 1));
            // Offsets from the centres of the disc (110, 120) and of the ring (230, 110).
            // Comparing squared distances with squared radii needs no square root.
            int dx = int(x) - 110, dy = int(y) - 120, ex = int(x) - 230, ey = int(y) - 110;
            int d2 = dx * dx + dy * dy, e2 = ex * ex + ey * ey;
            if (d2 < 60 * 60) b = 240, g = 240, rd = 40;                          // a cyan disc
            if (e2 < 55 * 55 && e2 > 40 * 40) b = 20, g = 20, rd = 20;            // a dark ring
            if (y >= 200 && y < 220 && x >= 30 && x < 290) b = 200, g = 60, rd = 160;  // a bar
            // The 24-bit format stores blue first, then green, then red.
            row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = rd;
        }
    }
    // The lock ends before the page is handed to the image and saved.
    IMG_PageUnlockBlock(page, &bits);
    IMG_IMAGE image = nullptr;
    // Until the insertion succeeds the page belongs to this function and is destroyed on its own.
    // Afterwards it belongs to the image, and destroying the image releases both.
    if ((r = IMG_ImageCreateEmpty(&image)) < 0 || (r = IMG_ImageInsertPage(image, -1, page)) < 0) {
        if (image) IMG_ImageDestroy(image);
        IMG_PageDestroy(page);
        return PrintStatus(r, stderr);
    }
    IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, IMG_FOURCC('B', 'M', 'P', ' '));
    IMG_PageSetFormatLongParameter(page, IMG_PARAM_ITYP, 16);
    r = IMG_ImageSaveToFileA(image, argv[1], IMG_CREATE_ALWAYS);
    IMG_ImageDestroy(image);
    if (r < 0) return Fail("sample: cannot write", argv[1], r);
    std::printf("%s: %u x %u, 24-bit BMP\n", argv[1], w, h);
    return 0;
}


#ifdef _WIN32
// The first page of IN onto the clipboard: as a packed DIB, a bitmap and, for pages with one, a
// palette, replacing what the clipboard held.
int Copy(int argc, char** argv) {
    if (argc != 2) return kExitUsage;
    const char* in = argv[1];
    if (IsDirectory(in)) {
        std::fprintf(stderr, "vlmimg copy: '%s' is a directory, not an image file\n", in);
        return kExitFailed;
    }
    IMG_IMAGE image = nullptr;
    if (IMG_RESULT r = IMG_ImageCreateEmpty(&image); r < 0) return PrintStatus(r, stderr);
    IMG_PAGE page = nullptr;
    IMG_RESULT r = IMG_ImageLoadA(image, in, 0);
    if (r >= 0) r = IMG_ImageGetPage(image, 0, &page);
    if (r < 0) {
        IMG_ImageDestroy(image);
        return Fail("copy: cannot read", in, r);
    }
    // The size is read while the page still exists: it goes with the image, and the message comes
    // later.
    uint32_t w = 0, h = 0;
    IMG_PageGetSize(page, &w, &h);
    r = IMG_PageCopyToClipboard(page, IMG_CLIP_DIB | IMG_CLIP_BITMAP | IMG_CLIP_PALETTE | IMG_CLIP_EMPTY_FIRST, nullptr);
    IMG_ImageDestroy(image);
    if (r < 0) return Fail("copy: cannot put on the clipboard the first page of", in, r);
    std::printf("%s: %u x %u copied to the clipboard\n", in, w, h);
    return 0;
}

// A page from the clipboard (a DIB, a bitmap, a metafile or file data, in that order of
// preference), saved as OUT in the format named (BMP when none is).
int Paste(int argc, char** argv) {
    const char* out = nullptr;
    uint32_t format = IMG_FOURCC('B', 'M', 'P', ' ');
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--format")) {
            // A missing value and a bad id both end here with the usage line and no message of
            // their own.
            if (i + 1 >= argc || !ParseFourCC(argv[++i], &format)) return kExitUsage;
        } else if (!out && (argv[i][0] != '-' || !argv[i][1])) {
            out = argv[i];
        } else {
            return kExitUsage;
        }
    }
    if (!out) return kExitUsage;
    // The format and the output path are checked before the clipboard is read, so a mistake in
    // either does not cost the work of taking the picture.
    const int32_t index = FindFormat(format);
    uint32_t flags = 0;
    if (index < 0 || IMG_GetFormatFlags(uint32_t(index), &flags) < 0 || !(flags & IMG_FORMAT_WRITE)) {
        std::fprintf(stderr, "vlmimg paste: the format %s is not written; the formats are %s\n", FourCC(format).c_str(),
                     FormatList().c_str());
        return kExitUsage;
    }
    OutputPlan plan;
    std::string why;
    if (!PlanOutput(out, &plan, &why)) {
        std::fprintf(stderr, "vlmimg paste: will not write '%s': %s\n", out, why.c_str());
        return kExitFailed;
    }
    IMG_PAGE page = nullptr;
    if (IMG_RESULT r = IMG_PageCreateFromClipboard(&page, nullptr, nullptr); r < 0) {
        // A clipboard without a usable picture is an ordinary case and gets a plain sentence;
        // other failures are printed with the library's status text.
        if (r == IMG_E_UNKNOWN_DATA) {
            std::fprintf(stderr, "vlmimg paste: the clipboard holds no picture that vlmimg reads\n");
            return kExitFailed;
        }
        std::fprintf(stderr, "vlmimg paste: cannot take a picture from the clipboard:\n");
        return PrintStatus(r, stderr);
    }
    IMG_IMAGE image = nullptr;
    IMG_RESULT r = IMG_ImageCreateEmpty(&image);
    if (r >= 0) r = IMG_ImageInsertPage(image, -1, page);
    if (r < 0) {
        // The page has not passed to the image at this point, so both are released separately, the
        // image only if it was created.
        if (image) IMG_ImageDestroy(image);
        IMG_PageDestroy(page);
        return PrintStatus(r, stderr);
    }
    // File data on the clipboard can bring an image type of its own; clearing it lets the format
    // named here choose one.
    IMG_PageClearFormatParameterValue(page, IMG_PARAM_ITYP);
    r = IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, format);
    if (r < 0) {
        IMG_ImageDestroy(image);
        return Fail("paste: cannot set the save parameters for", out, r);
    }
    // Read before WriteOutput and the destruction of the image, for the message at the end.
    uint32_t w = 0, h = 0;
    IMG_PageGetSize(page, &w, &h);
    OutputResult written = WriteOutput(image, out, plan);
    IMG_ImageDestroy(image);
    if (written.saved < 0) return Fail("paste: cannot write", out, written.saved);
    if (!written.placed) return kExitFailed;
    std::printf("%s: %u x %u pasted from the clipboard\n", out, w, h);
    return 0;
}
#endif

// main searches the rows from the top and PrintHelp lists them in the same order. The usage text
// is stored without the word "usage:", which main adds when it prints it.
const Command kCommands[] = {
    {"version", "vlmimg version", "print the versions of vlmimg and of the library it loaded", Version},
    {"status", "vlmimg status CODE", "print the text of a status code given in hexadecimal", Status},
    {"formats", "vlmimg formats [-v]", "list the registered formats; -v adds their open and save parameters", Formats},
    {"info", "vlmimg info FILE [--strict] [--max-pixels N] [--max-bytes N] [--max-expansion N]",
     "describe an image file: format, pages, sizes, pixel formats, open parameters; warn when rows are missing",
     Info},
    {"convert",
     "vlmimg convert IN OUT [OPERATION ...] [--background COLOUR] ... [--format ID] [--type ITYP] "
     "[--option ID=VALUE ...] [--pixels FMT] [--reduce COLORS] [--no-dither] [--gray] [--strict] [--max-pixels N] "
     "[--max-bytes N] [--max-expansion N] [-q]",
     "load IN, do the page operations to its pages in the order given (geometry, compositing, channels, filters, "
     "tones, raster operations: `vlmimg convert --help` lists them), convert or reduce its pixels, set the save "
     "format and its options, and save OUT",
     Convert},
    {"histogram", "vlmimg histogram IN [OUT]",
     "count the colours of IN's first page and chart its red, green, blue and luminance histograms; with OUT, "
     "also draw them as a BMP picture",
     HistogramCommand},
    {"sample", "vlmimg sample OUT", "draw a sample picture (a gradient with shapes) and save it as a 24-bit BMP file", Sample},
#ifdef _WIN32
    {"copy", "vlmimg copy IN", "put the first page of IN on the clipboard (as a DIB, a bitmap and its palette)", Copy},
    {"paste", "vlmimg paste OUT [--format ID]",
     "save the picture on the clipboard (a DIB, a bitmap, a metafile or file data) as OUT, in BMP unless --format names another",
     Paste},
#endif
};

// The values of convert's options, the save ones as the formats describe them.
void PrintConvertHelp() {
    std::printf("\n--pixels FMT   the pixel format to convert to:\n"
                "    1, mono        1 bit, black and white (diffused unless --no-dither)\n"
                "    2, indexed     8-bit indexed, with a palette made for the picture\n"
                "    3, gray        8-bit gray\n"
                "    4, grayalpha   8-bit gray and alpha\n"
                "    5, rgb, rgb24  24-bit colour\n"
                "    6, rgba, rgba32  32-bit colour and alpha\n"
                "--reduce N     reduce to N colours (2 to 256), diffused unless --no-dither\n"
                "--format ID    the format to write (default: the one OUT's extension names, else the format read); one of %s\n",
                FormatList().c_str());
    uint32_t count = IMG_GetSupportedFormatsCount();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0, flags = 0;
        IMG_GetFormatID(i, &id);
        IMG_GetFormatFlags(i, &flags);
        // Formats that are not written, or whose description yields no type lines, are left out of
        // the list.
        std::string types = SaveDescription(i).TypeLines();
        if (!(flags & IMG_FORMAT_WRITE) || types.empty()) continue;
        std::printf("--type ITYP    the image type to write; for %s (bits per pixel and kind):\n%s", FourCC(id).c_str(),
                    types.c_str());
    }
    std::printf("--strict       a file whose data is incomplete (rows missing: a cut file) is not converted and\n"
                "               the exit status is 3; without it such a file is converted with a warning\n"
                "--option ID=VALUE  a save option of the format; vlmimg formats -v lists them and their values\n"
                "OUT            a file (replaced whole when it exists, keeping its permissions; a symbolic link\n"
                "               is written through), a character device, or - for standard output\n");
    // These two print their own options, so a new limit or page operation is documented beside its
    // code and not here.
    PrintLimitOptionsHelp();
    PrintPageOperationsHelp();
}

// The stream is the caller's choice: standard output when help was asked for, standard error when
// it follows a mistake.
void PrintHelp(FILE* out) {
    std::fprintf(out, "usage: vlmimg COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\nvlmimg COMMAND --help shows a command's usage.\n");
}

// Looks at every argument after the command's name, so -h is taken as a request for help even
// where an option expects its value.
bool WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A file-size limit (ulimit -f) then fails the write that crosses it, which the library
    // reports as a full disk and cleans up after, instead of killing the tool mid-file.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        // No arguments at all is a usage error and ends with 2; asking for help is a success and
        // ends with 0.
        PrintHelp(argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : 0;
    }
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        // argv is moved by one so that argv[0] is the command's name, as the run functions expect.
        // Help is answered before the command starts, so nothing is loaded or written.
        if (WantsHelp(argc - 1, argv + 1)) {
            std::printf("usage: %s\n\n%s\n", c.usage, c.summary);
            // The table has one usage and one summary for each row; the longer texts are attached
            // by comparing the row's function.
            if (c.run == Convert) PrintConvertHelp();
            if (c.run == Info) {
                std::printf("\n");
                PrintLimitOptionsHelp();
            }
            return 0;
        }
        int rc = c.run(argc - 1, argv + 1);
        // The command has printed its own message by now, if it had one, so the usage line comes
        // after it.
        if (rc == kExitUsage) std::fprintf(stderr, "usage: %s\n", c.usage);
        return rc;
    }
    std::fprintf(stderr, "vlmimg: unknown command '%s'\n\n", argv[1]);
    PrintHelp(stderr);
    return kExitUsage;
}
