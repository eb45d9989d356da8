// page_operations.h: what convert does to every page between loading and saving, in the order
// the options are given (--scale 50% --rotate 90 is not --rotate 90 --scale 50%): one table with
// a row for each operation, and the settings they read (--background).
#ifndef VLMIMG_PAGE_OPERATIONS_H
#define VLMIMG_PAGE_OPERATIONS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vlmcore.h"

struct OperationKind;

// One operation as the user gave it, its argument parsed, and the background in force then.
struct PageOperation {
    const OperationKind* kind = nullptr;
    std::string argument;  // as written, for messages
    double numbers[9] = {};
    uint32_t values[4] = {};
    std::vector<int32_t> matrix;  // --matrix: its coefficients, row by row
    std::vector<uint8_t> data;  // what an argument naming a file held (--table)
    uint32_t background = 0xFFFFFFFFu;  // R in the low byte, alpha in the top one
};

class PageOperations {
public:
    // argv[*i] when it is an operation or a setting: takes its value and moves *i past it.
    // 1 when taken, 0 when argv[*i] is another argument, -1 when the value is bad (said on
    // standard error, naming the option).
    int Take(const char* command, int argc, char** argv, int* i);
    bool Empty() const { return m_operations.empty(); }
    // Runs the operations on page in order; step names each one for the progress bar, and what
    // an operation has to say (deskew's angle) is added to notes, after its option. The status
    // of the first that fails, with that option as the user wrote it in *failed.
    IMG_RESULT Apply(IMG_PAGE page, const std::function<void(const char*)>& step, std::string* failed,
                     std::vector<std::string>* notes) const;

private:
    std::vector<PageOperation> m_operations;
    uint32_t m_background = 0xFFFFFFFFu;  // opaque white until --background says otherwise
};

// The help lines of the operations and settings.
void PrintPageOperationsHelp();

#endif
