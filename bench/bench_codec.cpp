// bench_codec.cpp: PNG (default level) and JPEG (quality 90) decode and encode of a 4000 x 3000
// 24-bit page through the codec plug-ins, beside the same work done by a direct call of libpng
// and libjpeg-turbo into one block, in both memory modes. The peers run in bench/peers_codec.py.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"

namespace {

constexpr uint32_t W = 4000, H = 3000;

// A photograph's worth of detail: smooth gradients with a little noise in every channel.
const std::vector<uint8_t>& Pixels() {  // BGR, top row first
    // The picture is computed once and shared by the page built for the plug-ins and by the direct
    // encoders, so both sides compress the same pixels.
    static const std::vector<uint8_t> bgr = [] {
        std::vector<uint8_t> p(size_t(W) * H * 3);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                // The top four bits of the hash give noise from 0 to 15, the same value for all
                // three channels of a pixel. At x = 1, y = 0 it is 2654435761 >> 28 = 9.
                const uint32_t n = ((x * 2654435761u) ^ (y * 40503u)) >> 28;
                uint8_t* q = &p[(size_t(y) * W + x) * 3];
                // Blue rises with x, green with y and red along the diagonal. The mask lets the
                // sum wrap: at x = 3999 the ramp is 254, and noise of 15 gives 269, stored as 13.
                q[0] = uint8_t((x * 255 / W + n) & 255);
                q[1] = uint8_t((y * 255 / H + n) & 255);
                q[2] = uint8_t(((x + y) * 255 / (W + H) + n) & 255);
            }
        return p;
    }();
    return bgr;
}

std::string TempPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

// A page of the pixels carrying the format's save parameters.
IMG_IMAGE SampleImage(uint32_t format, uint32_t type, uint32_t option, uint32_t value) {
    IMG_PAGE page = nullptr;
    IMG_IMAGE image = nullptr;
    // The page is tried first, and the image only if that succeeded. A negative result from either
    // gives a null image.
    if (IMG_PageCreateNew(W, H, IMG_PIXFMT_BGR24, 0, &page) < 0 || IMG_ImageCreateEmpty(&image) < 0) return nullptr;
    const std::vector<uint8_t>& p = Pixels();
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            // Pixels() holds blue, green, red, while the call below takes red in the low byte.
            // Bytes 10, 20, 30 are packed as 30 | 20 << 8 | 10 << 16 = 0x0A141E.
            const uint8_t* q = &p[(size_t(y) * W + x) * 3];
            (void)IMG_PageSetPixel(page, x, y, q[2] | q[1] << 8 | q[0] << 16, 0);
        }
    (void)IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, format);
    (void)IMG_PageSetFormatLongParameter(page, IMG_PARAM_ITYP, type);
    // An option of 0 means no extra parameter. PNG uses that to stay at its default level, while
    // JPEG passes its quality here.
    if (option) (void)IMG_PageSetFormatLongParameter(page, option, value);
    (void)IMG_ImageInsertPage(image, -1, page);
    return image;
}

constexpr uint32_t kPng = IMG_FOURCC('P', 'N', 'G', ' '), kJpeg = IMG_FOURCC('J', 'P', 'E', 'G');
constexpr uint32_t kQuality = IMG_FOURCC('Q', 'U', 'A', 'L');

// Setting 12 million pixels one by one is slow, so the image is made once and reused by the sample
// file and by every encode run.
IMG_IMAGE PngImage() {
    static IMG_IMAGE image = SampleImage(kPng, 16, 0, 0);
    return image;
}
IMG_IMAGE JpegImage() {
    static IMG_IMAGE image = SampleImage(kJpeg, 16, kQuality, 90);
    return image;
}

// The sample is encoded on the first call, and later calls return only its path. The plug-in and
// libpng decode this same file, so their times rest on equal input.
const std::string& PngFile() {
    static const std::string path = [] {
        std::string p = TempPath("vlm_bench_codec.png");
        if (IMG_ImageSaveToFileA(PngImage(), p.c_str(), IMG_CREATE_ALWAYS) < 0) std::fprintf(stderr, "no PNG sample\n");
        return p;
    }();
    return path;
}
const std::string& JpegFile() {
    static const std::string path = [] {
        std::string p = TempPath("vlm_bench_codec.jpg");
        if (IMG_ImageSaveToFileA(JpegImage(), p.c_str(), IMG_CREATE_ALWAYS) < 0) std::fprintf(stderr, "no JPEG sample\n");
        return p;
    }();
    return path;
}

MemoryMode ModeOf(const benchmark::State& state) { return state.range(0) ? MemoryMode::Fresh : MemoryMode::Warm; }

// Needs a benchmark registered with an argument, since ModeOf reads range(0). Each round counts as
// 12 Mpix.
void Rate(benchmark::State& state) {
    state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * W * H / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(MemoryModeName(ModeOf(state)));
}

// The path argument is evaluated before the body, so a sample file still to be made is written
// before the mode is set and outside the timing.
void OurLoad(benchmark::State& state, const std::string& path) {
    UseMemoryMode(ModeOf(state));
    for (auto _ : state) {
        IMG_IMAGE image = nullptr;
        IMG_ImageCreateEmpty(&image);
        // Only negative results count as failure here; a positive one passes.
        if (IMG_ImageLoadA(image, path.c_str(), 0) < 0) state.SkipWithError("load");
        IMG_ImageDestroy(image);
    }
    Rate(state);
}

// Each round overwrites the same file, which is removed once the timing is over.
void OurSave(benchmark::State& state, IMG_IMAGE image, const char* name) {
    UseMemoryMode(ModeOf(state));
    const std::string path = TempPath(name);
    for (auto _ : state)
        if (IMG_ImageSaveToFileA(image, path.c_str(), IMG_CREATE_ALWAYS) < 0) state.SkipWithError("save");
    Rate(state);
    std::remove(path.c_str());
}

// ---- the libraries' own calls: a file decoded into one block, one block encoded into a file

void LibPngDecode(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    const std::string& path = PngFile();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_read_info(png, info);
        // The transform has to be requested between reading the header and png_read_update_info,
        // which applies it to the row layout that png_get_rowbytes then reports.
        png_set_bgr(png);
        png_read_update_info(png, info);
        const size_t stride = png_get_rowbytes(png, info);
        auto* block = static_cast<uint8_t*>(std::malloc(stride * H));
        // One pass over the rows is enough because the file is expected not to be interlaced. At
        // 12000 bytes a row, row 2 starts at byte 24000.
        for (uint32_t y = 0; y < H; ++y) png_read_row(png, block + stride * y, nullptr);
        png_read_end(png, nullptr);
        benchmark::DoNotOptimize(block);
        std::free(block);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
    }
    Rate(state);
}

void LibPngEncode(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    const std::string path = TempPath("vlm_bench_libpng.png");
    const std::vector<uint8_t>& p = Pixels();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // Level 6 is what zlib uses by default, to match the plug-in's default level.
        png_set_compression_level(png, 6);
        png_write_info(png, info);
        // Write transforms are set after png_write_info. The file still declares RGB, and libpng
        // swaps each row's bytes as it writes them.
        png_set_bgr(png);
        for (uint32_t y = 0; y < H; ++y) png_write_row(png, &p[size_t(y) * W * 3]);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        // Closing is part of the timing, because buffered bytes may reach the file only then.
        std::fclose(f);
    }
    Rate(state);
    std::remove(path.c_str());
}

void LibJpegDecode(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    const std::string& path = JpegFile();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        jpeg_decompress_struct in;
        jpeg_error_mgr errors;
        // The error manager must be in place before the decompressor is created, as creation
        // already reports through it.
        in.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&in);
        jpeg_stdio_src(&in, f);
        jpeg_read_header(&in, TRUE);
        // jpeg_read_header fills in default output settings, so the colour order must be chosen
        // after it and before decompression starts. JCS_EXT_BGR is a libjpeg-turbo extension that
        // gives BGR without a second pass.
        in.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&in);
        auto* block = static_cast<uint8_t*>(std::malloc(size_t(W) * 3 * H));
        // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the
        // next row. All rows must be read before jpeg_finish_decompress.
        while (in.output_scanline < in.output_height) {
            JSAMPROW row = block + size_t(in.output_scanline) * W * 3;
            jpeg_read_scanlines(&in, &row, 1);
        }
        jpeg_finish_decompress(&in);
        jpeg_destroy_decompress(&in);
        benchmark::DoNotOptimize(block);
        std::free(block);
        std::fclose(f);
    }
    Rate(state);
}

void LibJpegEncode(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    const std::string path = TempPath("vlm_bench_libjpeg.jpg");
    const std::vector<uint8_t>& p = Pixels();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        jpeg_compress_struct out;
        jpeg_error_mgr errors;
        out.err = jpeg_std_error(&errors);
        jpeg_create_compress(&out);
        jpeg_stdio_dest(&out, f);
        out.image_width = W;
        out.image_height = H;
        out.input_components = 3;
        // jpeg_set_defaults derives the file's colour space from this field, so it must be set
        // first. The quality follows because the defaults would overwrite it.
        out.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&out);
        jpeg_set_quality(&out, 90, TRUE);
        jpeg_start_compress(&out, TRUE);
        while (out.next_scanline < H) {
            // JSAMPROW is not const, though the library only reads the rows it compresses, so the
            // shared pixels stay unchanged.
            JSAMPROW row = const_cast<uint8_t*>(&p[size_t(out.next_scanline) * W * 3]);
            jpeg_write_scanlines(&out, &row, 1);
        }
        // This writes out what is still buffered in the compressor, so it must come before the
        // file is closed.
        jpeg_finish_compress(&out);
        jpeg_destroy_compress(&out);
        std::fclose(f);
    }
    Rate(state);
    std::remove(path.c_str());
}

void BM_PngDecode(benchmark::State& state) { OurLoad(state, PngFile()); }
void BM_PngEncode(benchmark::State& state) { OurSave(state, PngImage(), "vlm_bench_out.png"); }
void BM_JpegDecode(benchmark::State& state) { OurLoad(state, JpegFile()); }
void BM_JpegEncode(benchmark::State& state) { OurSave(state, JpegImage(), "vlm_bench_out.jpg"); }
void BM_LibPngDecode(benchmark::State& state) { LibPngDecode(state); }
void BM_LibPngEncode(benchmark::State& state) { LibPngEncode(state); }
void BM_LibJpegDecode(benchmark::State& state) { LibJpegDecode(state); }
void BM_LibJpegEncode(benchmark::State& state) { LibJpegEncode(state); }

// Each plug-in benchmark is followed by its library counterpart with the same two modes, so the
// pairs that the goals compare run close together.
BENCHMARK(BM_PngDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibPngDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibPngEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibJpegDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibJpegEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<Goal> goals;
    // Four goals are added for each mode. The suffix must equal the registered argument: "/0"
    // pairs BM_PngDecode/0 with BM_LibPngDecode/0, and a library time of 100 ms allows the plug-in
    // 110 ms.
    for (const char* mode : {"0", "1"}) {
        const std::string m = std::string("/") + mode;
        const std::string label = mode[0] == '0' ? " (warm)" : " (fresh)";
        goals.push_back({"PNG decode within 1.1x libpng's own" + label, "BM_PngDecode" + m, "BM_LibPngDecode" + m, 1.1});
        goals.push_back({"PNG encode within 1.1x libpng's own" + label, "BM_PngEncode" + m, "BM_LibPngEncode" + m, 1.1});
        goals.push_back({"JPEG decode within 1.1x libjpeg's own" + label, "BM_JpegDecode" + m, "BM_LibJpegDecode" + m, 1.1});
        goals.push_back({"JPEG encode within 1.1x libjpeg's own" + label, "BM_JpegEncode" + m, "BM_LibJpegEncode" + m, 1.1});
    }
    return RunWithGoals(argc, argv, goals, {});
}
