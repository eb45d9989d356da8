// test_util.cpp: the temporary folder of the tests.
#include "test_util.h"

#include <filesystem>
#include <random>
#include <set>

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::random_device rd;
    // Two random draws go into the name because create_directories accepts a folder that already
    // exists without an error.
    fs::path p = fs::temp_directory_path() / ("vlmtest-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(p);
    path = p.string();
}

TempFolder::~TempFolder() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor,
    // which would end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::basic_string<IMG_WCHAR> TempFolder::Wide() const {
    std::basic_string<IMG_WCHAR> w;
    // Where char is signed, the cast keeps byte 0xE9 from widening to 0xFFE9.
    for (char c : path) w.push_back(IMG_WCHAR((unsigned char)c));
    return w;
}

int TempFolder::CountFiles(const char* prefix) const {
    int n = 0;
    for (auto& e : fs::directory_iterator(path))
        if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}

int TempFolder::CountFilesInUse(const char* prefix) const {
    // A set, so a file both listed and open, or open twice, counts once.
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(path))
        if (e.path().filename().string().rfind(prefix, 0) == 0) names.insert(e.path().filename().string());
#ifdef __linux__
    // Linux appends this to the link target of an unlinked open file; it is cut off below so the
    // prefix and folder tests see the plain path.
    const std::string gone = " (deleted)";
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::string target = fs::read_symlink(e.path(), ec).string();
        if (ec) continue;
        if (target.size() > gone.size() && target.compare(target.size() - gone.size(), gone.size(), gone) == 0)
            target.resize(target.size() - gone.size());
        const fs::path t(target);
        // Sockets and pipes drop out here, their targets having no parent folder.
        if (t.parent_path() == fs::path(path) && t.filename().string().rfind(prefix, 0) == 0)
            names.insert(t.filename().string());
    }
#endif
    return int(names.size());
}
