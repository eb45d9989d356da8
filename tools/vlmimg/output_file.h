// output_file.h: where vlmimg convert puts what it wrote, and how it gets there without harming
// what already sits at the output path.
#ifndef VLMIMG_OUTPUT_FILE_H
#define VLMIMG_OUTPUT_FILE_H

#include <filesystem>
#include <string>

#include "vlmcore.h"

struct OutputPlan {
    enum class Kind {
        Create,   // no file there yet: made beside where it goes, then renamed into place
        Replace,  // a regular file: replaced the same way, keeping its permissions
        Stream,   // standard output ('-') or a character device: the finished file copied into it
    } kind = Kind::Create;
    std::filesystem::path file;  // the path to write, symbolic links followed; empty: standard output
    std::filesystem::perms perms = std::filesystem::perms::none;  // Replace: the target's
};

// Decides what writing to `out` means, before any work is done; false (with the reason in
// *why) for what the tool does not write into: directories, block devices, FIFOs, sockets,
// symbolic links that never end, and standard output when it is a terminal.
bool PlanOutput(const char* out, OutputPlan* plan, std::string* why);

struct OutputResult {
    IMG_RESULT saved = 0;  // the library's status for the save (a failure is not yet printed)
    bool placed = false;   // the file reached the output path (a failure there is printed)
};

// Saves the image as the plan says. Whatever fails, what sat at the output path stays as it
// was, and the only file ever removed is the temporary one this call made.
OutputResult WriteOutput(IMG_IMAGE image, const char* out, const OutputPlan& plan);

#endif
