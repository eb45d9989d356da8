// test_util.cpp: the temporary folder of the tests.
#include "test_util.h"

#include <filesystem>
#include <random>

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::random_device rd;
    fs::path p = fs::temp_directory_path() / ("vlmtest-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(p);
    path = p.string();
}

TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::basic_string<IMG_WCHAR> TempFolder::Wide() const {
    std::basic_string<IMG_WCHAR> w;
    for (char c : path) w.push_back(IMG_WCHAR((unsigned char)c));
    return w;
}

int TempFolder::CountFiles(const char* prefix) const {
    int n = 0;
    for (auto& e : fs::directory_iterator(path))
        if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}
