// What writing a 1080p or 4K PNG costs, since it is most of `kevra render`'s time:
//   Png/<size>/<content>/<bits>/libpng-default            libpng's defaults (level 6, every filter tried),
//                                                         one thread
//   Png/<size>/<content>/<bits>/libpng-fast               zlib level 1, Z_RLE, the Sub filter: the fast
//                                                         settings OpenCV and the others use, one thread
//   Png/<size>/<content>/<bits>/bands/<compression>/<N>t  kevra's band encoder (PngBands) at --compression
//                                                         fast|default|small on N threads
// Each runs in alternation with libpng-fast and reports its time over
// libpng-fast's (vs_fast, the median of the pairs' ratios), the process's
// CPU time per file (cpu_ms, median: on N threads this is what a frame costs
// the machine), its file size in MB and that size over libpng-default's
// (size_vs_default). Every band file is decoded once and checked against
// the frame. Contents: `photo`, smooth
// colour fields under fine grain (grain leaves little for any level to
// find), and `card`, kevra's test card, flat colour with sharp edges (where
// levels differ most).
#include <png.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include <time.h>
#include <vector>

#include "BenchMain.h"
#include "Timing.h"
#include "png/PngBands.h"
#include "frames/TestCard.h"

namespace kevra_bench {
namespace {

// Rows as PNG stores them: R G B A, 16-bit samples big-endian.
struct Frame {
    int width, height;
    int bits;
    std::vector<uint8_t> data;
    std::vector<const uint8_t *> rows;
};

Frame MakeCard(int width, int height, int bits) {
    const kevra::Image card = kevra::DrawTestCard(width, height);
    Frame f{width, height, bits, {}, {}};
    const std::size_t row_bytes = std::size_t(width) * 4 * (bits / 8);
    f.data.resize(row_bytes * height);
    for (std::size_t i = 0; i < card.rgba.size(); ++i) {
        if (bits == 16) {
            const uint16_t v = static_cast<uint16_t>(card.rgba[i] * 257);
            f.data[2 * i] = static_cast<uint8_t>(v >> 8);
            f.data[2 * i + 1] = static_cast<uint8_t>(v);
        } else {
            f.data[i] = static_cast<uint8_t>(card.rgba[i]);
        }
    }
    for (int y = 0; y < height; ++y) f.rows.push_back(f.data.data() + row_bytes * y);
    return f;
}

Frame MakePhoto(int width, int height, int bits) {
    Frame f{width, height, bits, {}, {}};
    const int sample_bytes = bits / 8;
    const std::size_t row_bytes = std::size_t(width) * 4 * sample_bytes;
    f.data.resize(row_bytes * height);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = f.data.data() + row_bytes * y;
        for (int x = 0; x < width; ++x) {
            uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
            h ^= h >> 13;
            h *= 0xC2B2AE35u;
            const double grain = static_cast<double>(h % 13) - 6.0;
            const double v[4] = {128 + 80 * std::cos(std::hypot(x - width / 2.0, y - height / 2.0) / 60.0) + grain,
                                 128 + 100 * std::sin((x + y) / 211.0) + grain,
                                 128 + 90 * std::sin(x / 97.0) * std::cos(y / 143.0) + grain,
                                 x < width / 20 ? 0.0 : 255.0};
            for (int c = 0; c < 4; ++c) {
                const double s = std::fmin(std::fmax(v[c], 0.0), 255.0) * (bits == 16 ? 257.0 : 1.0);
                const uint32_t q = static_cast<uint32_t>(s);
                uint8_t *p = row + (static_cast<std::size_t>(x) * 4 + c) * sample_bytes;
                if (bits == 16) {
                    p[0] = static_cast<uint8_t>(q >> 8);
                    p[1] = static_cast<uint8_t>(q);
                } else {
                    p[0] = static_cast<uint8_t>(q);
                }
            }
        }
    }
    for (int y = 0; y < height; ++y) f.rows.push_back(f.data.data() + row_bytes * y);
    return f;
}

extern "C" void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
extern "C" void NoFlush(png_structp) {}

// Encodes with libpng into out; false on a libpng error. Only trivially
// destructible locals live past setjmp.
bool WriteWithLibpng(png_structp png, png_infop info, const Frame &f, bool fast, std::vector<uint8_t> *out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, AppendBytes, NoFlush);
    if (fast) {
        png_set_compression_level(png, 1);
        png_set_compression_strategy(png, Z_RLE);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_set_IHDR(png, info, f.width, f.height, f.bits, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(f.rows.data()));
    png_write_end(png, info);
    return true;
}

std::vector<uint8_t> Libpng(const Frame &f, bool fast) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const bool ok = info != nullptr && WriteWithLibpng(png, info, f, fast, &out);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!ok) out.clear();
    return out;
}

struct Reader {
    const std::vector<uint8_t> *file;
    std::size_t at;
};
extern "C" void ReadBytes(png_structp png, png_bytep data, png_size_t size) {
    auto *r = static_cast<Reader *>(png_get_io_ptr(png));
    if (r->at + size > r->file->size()) png_longjmp(png, 1);
    std::memcpy(data, r->file->data() + r->at, size);
    r->at += size;
}

bool ReadWithLibpng(png_structp png, png_infop info, Reader *reader, std::vector<png_bytep> *rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reader, ReadBytes);
    png_read_info(png, info);
    png_read_image(png, rows->data());
    return true;
}

// Decodes file and compares it with the frame, byte for byte.
bool DecodesTo(const std::vector<uint8_t> &file, const Frame &f) {
    const std::size_t row_bytes = std::size_t(f.width) * 4 * (f.bits / 8);
    std::vector<uint8_t> pixels(row_bytes * f.height);
    std::vector<png_bytep> rows;
    for (int y = 0; y < f.height; ++y) rows.push_back(pixels.data() + row_bytes * y);
    Reader reader{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const bool ok = info != nullptr && ReadWithLibpng(png, info, &reader, &rows);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return ok && pixels == f.data;
}

std::vector<uint8_t> Bands(const Frame &f, kevra::PngCompression compression, int threads) {
    const kevra::PngFormat format{f.width, f.height, f.bits, 4};
    kevra::PngWriteOptions options;
    options.compression = compression;
    options.threads = threads;
    std::vector<uint8_t> out;
    kevra::EncodePng(
        format, [&](int y, uint8_t *row) { std::memcpy(row, f.rows[y], format.row_bytes()); }, options,
        [&](const uint8_t *data, std::size_t size) { out.insert(out.end(), data, data + size); });
    return out;
}

// The frames and libpng-default's file sizes, made once per size, content and depth.
using FrameKey = std::tuple<int, bool, int>;  // height (1080 or 2160), card, bits
const Frame &FrameOf(int height, bool card, int bits) {
    static std::map<FrameKey, Frame> frames;
    const FrameKey key{height, card, bits};
    auto it = frames.find(key);
    if (it == frames.end()) {
        const int width = height * 16 / 9;
        it = frames.emplace(key, card ? MakeCard(width, height, bits) : MakePhoto(width, height, bits)).first;
    }
    return it->second;
}
double DefaultSize(int height, bool card, int bits) {
    static std::map<FrameKey, double> sizes;
    const FrameKey key{height, card, bits};
    auto it = sizes.find(key);
    if (it == sizes.end()) {
        it = sizes.emplace(key, static_cast<double>(Libpng(FrameOf(height, card, bits), false).size())).first;
    }
    return it->second;
}

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

enum class Writer { kDefault, kFast, kBands };

void PngCost(benchmark::State &state, int height, bool card, int bits, Writer writer, kevra::PngCompression compression,
             int threads) {
    const Frame &frame = FrameOf(height, card, bits);
    auto encode = [&](Writer w) {
        switch (w) {
            case Writer::kDefault: return Libpng(frame, false);
            case Writer::kFast: return Libpng(frame, true);
            case Writer::kBands: return Bands(frame, compression, threads);
        }
        return std::vector<uint8_t>{};
    };
    const std::vector<uint8_t> file = encode(writer);
    if (file.empty() || (writer == Writer::kBands && !DecodesTo(file, frame))) {
        state.SkipWithError("the PNG does not decode to the frame");
        return;
    }
    std::vector<double> fast, mine, cpu;
    for (auto _ : state) {
        fast.push_back(SecondsOf([&] { benchmark::DoNotOptimize(encode(Writer::kFast)); }));
        const double cpu_before = ProcessSeconds();
        mine.push_back(SecondsOf([&] { benchmark::DoNotOptimize(encode(writer)); }));
        cpu.push_back(ProcessSeconds() - cpu_before);
        state.SetIterationTime(mine.back());
    }
    state.counters["cpu_ms"] = Median(cpu) * 1e3;
    state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
    state.counters["size_vs_default"] = static_cast<double>(file.size()) / DefaultSize(height, card, bits);
    state.counters["vs_fast"] = MedianRatio(mine, fast);
}

void RegisterAll(bool full) {
    using kevra::PngCompression;
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int height : {1080, 2160}) {
        for (bool card : {false, true}) {
            for (int bits : {8, 16}) {
                const std::string prefix = std::string("Png/") + (height == 1080 ? "1080p/" : "4K/") +
                                           (card ? "card/" : "photo/") + std::to_string(bits) + "bit/";
                auto add = [&](const std::string &name, Writer w, PngCompression c, int threads, int iterations) {
                    benchmark::RegisterBenchmark((prefix + name).c_str(), PngCost, height, card, bits, w, c, threads)
                        ->UseManualTime()
                        ->Iterations(iterations)
                        ->Unit(benchmark::kMillisecond);
                };
                add("libpng-default", Writer::kDefault, PngCompression::kDefault, 1, 3);
                add("libpng-fast", Writer::kFast, PngCompression::kFast, 1, 5);
                for (PngCompression c : {PngCompression::kFast, PngCompression::kDefault, PngCompression::kSmall}) {
                    for (int threads : {1, all}) {
                        // --compression small on one thread takes tens of seconds on grain.
                        if (c == PngCompression::kSmall && threads == 1 && !full) continue;
                        add(std::string("bands/") + kevra::PngCompressionName(c) + "/" + std::to_string(threads) + "t",
                            Writer::kBands, c, threads, c == PngCompression::kSmall ? 3 : 7);
                    }
                }
            }
        }
    }
}
}  // namespace
}  // namespace kevra_bench

int main(int argc, char **argv) { return kevra_bench::RunBenchmarks(argc, argv, kevra_bench::RegisterAll); }
