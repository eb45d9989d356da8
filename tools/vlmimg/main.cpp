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

const Command kCommands[] = {
    {"version", "vlmimg version", "print the version of vlmimg", Version},
    {"status", "vlmimg status CODE", "print the text of a status code given in hexadecimal", Status},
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
