// vlmimg: the command-line face of the library. Every command is a row of the table below,
// with its own --help; failures print the library's status text and end with a non-zero code.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vlmcore.h"
#include "vlmstatus.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;

struct Command {
    const char* name;
    const char* usage;
    const char* summary;
    int (*run)(int argc, char** argv);  // argv[0] is the command's name
};

int PrintStatus(IMG_RESULT status, FILE* out) {
    char first[IMG_STATUS_TEXT_SIZE], second[IMG_STATUS_TEXT_SIZE];
    IMG_FormatStatusText(status, first, second);
    std::fprintf(out, "%s\n", first);
    if (second[0]) std::fprintf(out, "%s\n", second);
    return status < 0 ? kExitFailed : 0;
}

int Version(int argc, char**) {
    if (argc > 1) return kExitUsage;
    std::printf("vlmimg %s\n", VLM_VERSION);
    return 0;
}

// A status as the library prints it: eight hexadecimal digits, with or without 0x.
bool ParseStatus(const char* text, IMG_RESULT* status) {
    const char* digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    if (!*digits || std::strlen(digits) > 8) return false;
    for (const char* p = digits; *p; ++p)
        if (!std::strchr("0123456789abcdefABCDEF", *p)) return false;
    errno = 0;
    unsigned long value = std::strtoul(digits, nullptr, 16);
    if (errno) return false;
    *status = IMG_RESULT(uint32_t(value));
    return true;
}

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
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char(id >> shift);
        std::putchar(c >= 32 && c < 127 ? c : '?');
    }
}

// The descriptions' texts are plain ASCII.
void PrintWide(const IMG_WCHAR* text) {
    for (const IMG_WCHAR* p = text; p && *p; ++p) std::putchar(*p < 127 ? char(*p) : '?');
}

const char* DescriptionTypeName(uint32_t type) {
    static const char* const names[] = {"?", "u8 list", "text", "u16 list", "u32 list", "f64 list",
                                        "i32 ranges", "f64 ranges", "named", "with sub-parameters",
                                        "named with sub-parameters"};
    return type <= 10 ? names[type] : "?";
}

void PrintDescription(const FormatParameter* entries, uint32_t count, int depth) {
    for (uint32_t i = 0; i < count; ++i) {
        FormatParameter e;
        std::memcpy(&e, &entries[i], sizeof e);
        std::printf("%*s", 6 + 2 * depth, "");
        PrintFourCC(e.id);
        std::printf("  ");
        PrintWide(e.name);
        std::printf(" (%s)", DescriptionTypeName(e.type));
        const uint8_t* c = static_cast<const uint8_t*>(e.choices);
        if (c && e.choiceCount) std::printf(":");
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
            size_t stride = e.type == IMG_PDESC_SUB ? sizeof(FormatChoiceSub) : sizeof(FormatChoiceNamedSub);
            for (uint32_t k = 0; c && k < e.choiceCount; ++k) {
                FormatChoiceNamedSub n{};
                std::memcpy(&n, c + k * stride, stride);
                std::printf("%*s%u", 8 + 2 * depth, "", n.value);
                if (e.type == IMG_PDESC_NAMED_SUB) {
                    std::printf(" \"");
                    PrintWide(n.name);
                    std::printf("\"");
                }
                std::printf("\n");
                if (n.sub && depth < 8) PrintDescription(n.sub, n.subCount, depth + 2);
            }
        }
    }
}

void PrintParameters(uint32_t index, bool open) {
    int32_t size = open ? IMG_GetFormatOpenParams(index, nullptr, 0) : IMG_GetFormatSaveParams(index, nullptr, 0);
    std::printf("    %s parameters:\n", open ? "open" : "save");
    if (size <= 0) return;
    void* block = VLM_Alloc(uint32_t(size));
    if (!block) return;
    auto* list = static_cast<FormatParameterList*>(block);
    int32_t r = open ? IMG_GetFormatOpenParams(index, list, uint32_t(size)) : IMG_GetFormatSaveParams(index, list, uint32_t(size));
    if (r >= 0) PrintDescription(list->entries, list->count, 0);
    VLM_Free(block);
}

int Formats(int argc, char** argv) {
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-v")) verbose = true;
        else return kExitUsage;
    }
    uint32_t count = IMG_GetSupportedFormatsCount();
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

int Info(int argc, char** argv) {
    if (argc != 2) return kExitUsage;
    IMG_IMAGE image = nullptr;
    if (IMG_RESULT r = IMG_ImageCreateEmpty(&image); r < 0) return PrintStatus(r, stderr);
    // Described without decoding: the open parameters come with the pages.
    IMG_RESULT index = IMG_ImageLoadA(image, argv[1], IMG_LOAD_DEFERRED);
    if (index < 0) {
        std::fprintf(stderr, "vlmimg info: cannot read '%s'\n", argv[1]);
        PrintStatus(index, stderr);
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
        std::printf("page %u: %u x %u, %s\n", p, w, h, PixelFormatName(format));
        IMG_PageGetFormatParamsCount(page, &n);
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t type = 0, id = 0;
            IMG_PageGetFormatParamTypeID(page, k, &type, &id);
            std::printf("  ");
            PrintFourCC(id);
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
    IMG_ImageDestroy(image);
    return 0;
}

const Command kCommands[] = {
    {"version", "vlmimg version", "print the version of vlmimg", Version},
    {"status", "vlmimg status CODE", "print the text of a status code given in hexadecimal", Status},
    {"formats", "vlmimg formats [-v]", "list the registered formats; -v adds their open and save parameters", Formats},
    {"info", "vlmimg info FILE", "describe an image file: format, pages, sizes, pixel formats, open parameters", Info},
};

void PrintHelp(FILE* out) {
    std::fprintf(out, "usage: vlmimg COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\nvlmimg COMMAND --help shows a command's usage.\n");
}

bool WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        PrintHelp(argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : 0;
    }
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        if (WantsHelp(argc - 1, argv + 1)) {
            std::printf("usage: %s\n\n%s\n", c.usage, c.summary);
            return 0;
        }
        int rc = c.run(argc - 1, argv + 1);
        if (rc == kExitUsage) std::fprintf(stderr, "usage: %s\n", c.usage);
        return rc;
    }
    std::fprintf(stderr, "vlmimg: unknown command '%s'\n\n", argv[1]);
    PrintHelp(stderr);
    return kExitUsage;
}
