// output_file.cpp: vlmimg convert's output path: what sits there decides how the file gets
// there, and a fresh temporary file of the tool's own is the only thing it ever removes.
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#  include <process.h>
#  define VLMIMG_GETPID() _getpid()
#  define VLMIMG_ISATTY(fd) _isatty(fd)
#else
#  include <unistd.h>
#  define VLMIMG_GETPID() getpid()
#  define VLMIMG_ISATTY(fd) isatty(fd)
#endif

namespace fs = std::filesystem;

namespace {

const char* KindName(fs::file_type type) {
    switch (type) {
        case fs::file_type::directory: return "a directory";
        case fs::file_type::block: return "a block device";
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::socket: return "a socket";
        default: return "neither a file nor a device";
    }
}

// A new file in `folder` that nobody else has: the library makes it with IMG_CREATE_NEW, which
// fails rather than open a file that is already there, and then the next name is tried.
IMG_RESULT SaveToNewFile(IMG_IMAGE image, const fs::path& folder, fs::path* made) {
    IMG_RESULT status = 0;
    for (unsigned n = 0; n < 100; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, ".vlmimg-%d-%u.tmp", int(VLMIMG_GETPID()), n);
        *made = folder / name;
        status = IMG_ImageSaveToFileA(image, made->string().c_str(), IMG_CREATE_NEW);
        bool taken = status < 0 && IMG_STATUS_FACILITY(status) == IMG_FACILITY_WIN32 &&
                     (IMG_STATUS_CODE(status) == 80 || IMG_STATUS_CODE(status) == 183);
        if (!taken) break;
    }
    if (status < 0) made->clear();  // a failed save removes its file itself
    return status;
}

void RemoveMade(const fs::path& made) {
    std::error_code ec;
    fs::remove(made, ec);
}

// The finished file copied into standard output or a device; errors of a full device show up
// only when the data is flushed, so the flush and the close are checked too.
bool CopyInto(const fs::path& from, const OutputPlan& plan, const char* out) {
    FILE* in = std::fopen(from.string().c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "vlmimg convert: cannot read back the temporary file '%s': %s\n", from.string().c_str(),
                     std::strerror(errno));
        return false;
    }
    FILE* to = stdout;
    if (!plan.file.empty()) {
        to = std::fopen(plan.file.string().c_str(), "wb");
    } else {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
    }
    int error = 0;
    if (!to) error = errno;
    char block[65536];
    while (!error) {
        size_t got = std::fread(block, 1, sizeof block, in);
        if (got && std::fwrite(block, 1, got, to) != got) error = errno ? errno : EIO;
        if (got < sizeof block) break;
    }
    if (!error && std::ferror(in)) error = EIO;
    if (to && std::fflush(to) != 0 && !error) error = errno ? errno : EIO;
    if (to && to != stdout && std::fclose(to) != 0 && !error) error = errno ? errno : EIO;
    std::fclose(in);
    if (error) std::fprintf(stderr, "vlmimg convert: cannot write '%s': %s\n", out, std::strerror(error));
    return !error;
}

}  // namespace

bool PlanOutput(const char* out, OutputPlan* plan, std::string* why) {
    *plan = OutputPlan{};
    if (!std::strcmp(out, "-")) {
        if (VLMIMG_ISATTY(1)) {
            *why = "standard output is a terminal; redirect it to a file or a pipe";
            return false;
        }
        plan->kind = OutputPlan::Kind::Stream;
        return true;
    }
    // A symbolic link is written through: the file it names is replaced or made, the link stays.
    fs::path path = out;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    for (int hops = 0; st.type() == fs::file_type::symlink; ++hops) {
        fs::path target = fs::read_symlink(path, ec);
        if (ec || hops == 40) {
            *why = ec ? "its symbolic link cannot be read: " + ec.message() : "its symbolic links never end";
            return false;
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
        st = fs::symlink_status(path, ec);
    }
    plan->file = path;
    switch (st.type()) {
        case fs::file_type::not_found:
            plan->kind = OutputPlan::Kind::Create;
            return true;
        case fs::file_type::regular:
            plan->kind = OutputPlan::Kind::Replace;
            plan->perms = st.permissions();
            return true;
        case fs::file_type::character:
            plan->kind = OutputPlan::Kind::Stream;
            return true;
        case fs::file_type::none:
        case fs::file_type::unknown:
            *why = ec ? "it cannot be examined: " + ec.message() : "it cannot be examined";
            return false;
        default:
            *why = std::string("it is ") + KindName(st.type()) +
                   "; vlmimg writes regular files, character devices and '-' (standard output)";
            return false;
    }
}

OutputResult WriteOutput(IMG_IMAGE image, const char* out, const OutputPlan& plan) {
    OutputResult result;
    std::error_code ec;
    fs::path folder;
    if (plan.kind == OutputPlan::Kind::Stream) {
        // Saving needs a file it can seek in; devices and pipes get the finished bytes.
        folder = fs::temp_directory_path(ec);
        if (ec) folder = ".";
    } else {
        folder = plan.file.parent_path();
        if (folder.empty()) folder = ".";
    }
    fs::path made;
    result.saved = SaveToNewFile(image, folder, &made);
    if (result.saved < 0) return result;

    if (plan.kind == OutputPlan::Kind::Stream) {
        result.placed = CopyInto(made, plan, out);
        RemoveMade(made);
        return result;
    }
    if (plan.kind == OutputPlan::Kind::Replace) {
        fs::permissions(made, plan.perms, fs::perm_options::replace, ec);
        if (ec) {
            std::fprintf(stderr, "vlmimg convert: cannot give the new '%s' the permissions of the old one: %s\n", out,
                         ec.message().c_str());
            RemoveMade(made);
            return result;
        }
    }
    // One rename: the target is either the old file or the whole new one, never a part.
    fs::rename(made, plan.file, ec);
    if (ec) {
        std::fprintf(stderr, "vlmimg convert: cannot write '%s': %s\n", out, ec.message().c_str());
        RemoveMade(made);
        return result;
    }
    result.placed = true;
    return result;
}
