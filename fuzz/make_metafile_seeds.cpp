// make_metafile_seeds.cpp: writes the seed corpus of fuzz_metafile from the tests' fixtures:
//   g++ -std=c++20 -I tests/formats fuzz/make_metafile_seeds.cpp -o /tmp/seeds && /tmp/seeds fuzz/corpus/fuzz_metafile
#include <cstdio>
#include <string>

#include "metafile_fixtures.h"

namespace {

void Write(const std::string& folder, const char* name, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    namespace mf = metafile_fixtures;
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    Write(dir, "plain.emf", mf::Emf(0, 0, 99, 49));
    Write(dir, "described.emf", mf::Emf(-5, 3, 40, 20, std::u16string(u"App\0Picture\0\0", 13)));
    Write(dir, "window.wmf", mf::Wmf(100, 50));
    Write(dir, "placeable.apm", mf::Apm(0, 0, 100, 50));
    return 0;
}
