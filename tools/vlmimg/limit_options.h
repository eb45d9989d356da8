// limit_options.h: the options that change the library's resource limits for one command, for
// files larger than the limits let through.
#ifndef VLMIMG_LIMIT_OPTIONS_H
#define VLMIMG_LIMIT_OPTIONS_H

#include "vlmcore.h"

struct LimitOptions {
    IMG_RESOURCE_LIMITS limits{};  // the library's, changed by the options taken
    LimitOptions();
    // argv[*i] when it is --max-pixels, --max-bytes or --max-expansion: takes its value and moves
    // *i past it. 1 when taken, 0 when argv[*i] is another argument, -1 when the value is bad
    // (said on standard error).
    int Take(const char* command, int argc, char** argv, int* i);
    // Hands the limits to the library; false (said on standard error) when it refuses them.
    bool Apply(const char* command) const;
};

// The help lines of the options, with the library's limits as they are.
void PrintLimitOptionsHelp();

// Said after a refusal for the limits: how to let the file through.
void PrintLimitsHint(IMG_RESULT status);

#endif
