// metafile_fixtures.h: small WMF, placeable WMF and EMF files built byte by byte, with the
// offsets the damaged variants of the tests write over.
#ifndef VLM_TESTS_FORMATS_METAFILE_FIXTURES_H
#define VLM_TESTS_FORMATS_METAFILE_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace metafile_fixtures {

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(b[at + size_t(i)]) << (8 * i);
    return v;
}

constexpr size_t kEmfHeaderSize = 108;  // the header up to its micrometre size
constexpr size_t kEmfNBytes = 48, kEmfNRecords = 52, kEmfBounds = 8;

// An EMF of a header with the given bounds (inclusive), a description when given (UTF-16 units,
// parts ended by nulls), and a rectangle record over the bounds before the end record.
inline std::vector<uint8_t> Emf(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                const std::u16string& description = {}) {
    const size_t descBytes = (description.size() * 2 + 3) & ~size_t(3);
    const size_t headerSize = kEmfHeaderSize + descBytes;
    std::vector<uint8_t> b(headerSize, 0);
    Put32(b, 0, 1);
    Put32(b, 4, uint32_t(headerSize));
    Put32(b, 8, uint32_t(left));
    Put32(b, 12, uint32_t(top));
    Put32(b, 16, uint32_t(right));
    Put32(b, 20, uint32_t(bottom));
    // The frame in hundredths of a millimetre, as at 96 dots an inch.
    auto frame = [](int32_t v) { return uint32_t(int64_t(v) * 2646 / 100); };  // wraps for huge bounds
    Put32(b, 24, frame(left));
    Put32(b, 28, frame(top));
    Put32(b, 32, frame(right));
    Put32(b, 36, frame(bottom));
    Put32(b, 40, 0x464D4520u);
    Put32(b, 44, 0x10000u);
    Put16(b, 56, 1);  // handles: the table's reserved entry
    Put32(b, 60, uint32_t(description.size()));
    Put32(b, 64, description.empty() ? 0 : uint32_t(kEmfHeaderSize));
    Put32(b, 72, 1024), Put32(b, 76, 768);  // the reference device in pixels
    Put32(b, 80, 271), Put32(b, 84, 203);   // and in millimetres
    Put32(b, 100, 271000), Put32(b, 104, 203000);
    for (size_t i = 0; i < description.size(); ++i) Put16(b, kEmfHeaderSize + 2 * i, description[i]);
    // EMR_RECTANGLE over the bounds.
    size_t at = b.size();
    Put32(b, at, 43), Put32(b, at + 4, 24);
    Put32(b, at + 8, uint32_t(left)), Put32(b, at + 12, uint32_t(top));
    Put32(b, at + 16, uint32_t(right)), Put32(b, at + 20, uint32_t(bottom));
    // EMR_EOF with no palette.
    at = b.size();
    Put32(b, at, 14), Put32(b, at + 4, 20), Put32(b, at + 8, 0), Put32(b, at + 12, 16), Put32(b, at + 16, 20);
    Put32(b, kEmfNBytes, uint32_t(b.size()));
    Put32(b, kEmfNRecords, 3);
    return b;
}

constexpr size_t kWmfSize = 6;  // mtSize, in 16-bit words

// A WMF that sets its window to width x height and draws a rectangle over it.
inline std::vector<uint8_t> Wmf(int16_t width, int16_t height) {
    std::vector<uint8_t> b(18, 0);
    Put16(b, 0, 1), Put16(b, 2, 9), Put16(b, 4, 0x300);
    Put16(b, 10, 0);  // no objects
    auto record = [&](uint16_t function, std::vector<int16_t> params) {
        const size_t at = b.size();
        Put32(b, at, uint32_t(3 + params.size()));
        Put16(b, at + 4, function);
        for (size_t i = 0; i < params.size(); ++i) Put16(b, at + 6 + 2 * i, uint16_t(params[i]));
    };
    record(0x0103, {8});                      // SetMapMode(MM_ANISOTROPIC)
    record(0x020B, {0, 0});                   // SetWindowOrg(0, 0)
    record(0x020C, {height, width});          // SetWindowExt(width, height)
    record(0x041B, {height, width, 0, 0});    // Rectangle(0, 0, width, height)
    record(0x0000, {});                       // end of the metafile
    Put32(b, kWmfSize, uint32_t(b.size() / 2));
    Put32(b, 12, 7);  // the largest record, in words
    return b;
}

// The placeable header before a WMF: key, bounding box, units an inch and the checksum.
inline std::vector<uint8_t> Apm(int16_t left, int16_t top, int16_t right, int16_t bottom, bool goodChecksum = true) {
    std::vector<uint8_t> b(22, 0);
    Put32(b, 0, 0x9AC6CDD7u);
    Put16(b, 6, uint16_t(left)), Put16(b, 8, uint16_t(top));
    Put16(b, 10, uint16_t(right)), Put16(b, 12, uint16_t(bottom));
    Put16(b, 14, 96);
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(b[i] | b[i + 1] << 8);
    Put16(b, 20, goodChecksum ? sum : uint16_t(sum ^ 0x5A5A));
    std::vector<uint8_t> body = Wmf(int16_t(right - left), int16_t(bottom - top));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

}  // namespace metafile_fixtures

#endif  // VLM_TESTS_FORMATS_METAFILE_FIXTURES_H
