// What writing a 4K RGBA PNG costs, since it is most of `kevra render`'s time:
//   Png/<bits>/libpng-default     libpng's defaults (level 6, every filter tried)
//   Png/<bits>/kevra              the renderer's settings (level 1, Z_RLE, Sub), one thread
//   Png/<bits>/banded/<N>threads  bands of rows compressed on N threads (BandedPng)
// Each runs in alternation with the renderer's settings and reports its time
// over theirs (vs_kevra) and the file size; the banded file is decoded once
// and checked against the frame. The frame is photograph-like: smooth colour
// fields under fine grain.
#include <png.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BandedPng.h"
#include "BenchMain.h"
#include "Timing.h"

namespace kevra_bench {
namespace {

constexpr int kWidth = 3840, kHeight = 2160;

// Rows as PNG stores them: R G B A, 16-bit samples big-endian.
struct Frame {
    int bits;
    std::vector<uint8_t> data;
    std::vector<const uint8_t *> rows;
};

Frame MakeFrame(int bits) {
    Frame f{bits, {}, {}};
    const int sample_bytes = bits / 8;
    const std::size_t row_bytes = std::size_t{kWidth} * 4 * sample_bytes;
    f.data.resize(row_bytes * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t *row = f.data.data() + row_bytes * y;
        for (int x = 0; x < kWidth; ++x) {
            uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
            h ^= h >> 13;
            h *= 0xC2B2AE35u;
            const double grain = static_cast<double>(h % 13) - 6.0;
            const double v[4] = {128 + 80 * std::cos(std::hypot(x - kWidth / 2.0, y - kHeight / 2.0) / 60.0) + grain,
                                 128 + 100 * std::sin((x + y) / 211.0) + grain,
                                 128 + 90 * std::sin(x / 97.0) * std::cos(y / 143.0) + grain,
                                 x < kWidth / 20 ? 0.0 : 255.0};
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
    for (int y = 0; y < kHeight; ++y) f.rows.push_back(f.data.data() + row_bytes * y);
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
    png_set_IHDR(png, info, kWidth, kHeight, f.bits, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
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
    const std::size_t row_bytes = std::size_t{kWidth} * 4 * (f.bits / 8);
    std::vector<uint8_t> pixels(row_bytes * kHeight);
    std::vector<png_bytep> rows;
    for (int y = 0; y < kHeight; ++y) rows.push_back(pixels.data() + row_bytes * y);
    Reader reader{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const bool ok = info != nullptr && ReadWithLibpng(png, info, &reader, &rows);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return ok && pixels == f.data;
}

enum class Writer { kDefault, kKevra, kBanded };

void PngCost(benchmark::State &state, int bits, Writer writer, int threads) {
    const Frame frame = MakeFrame(bits);
    auto encode = [&](Writer w) {
        switch (w) {
            case Writer::kDefault: return Libpng(frame, false);
            case Writer::kKevra: return Libpng(frame, true);
            case Writer::kBanded: return EncodeBandedPng(frame.rows.data(), kWidth, kHeight, bits, threads);
        }
        return std::vector<uint8_t>{};
    };
    const std::vector<uint8_t> file = encode(writer);
    if (file.empty() || (writer == Writer::kBanded && !DecodesTo(file, frame))) {
        state.SkipWithError("the PNG does not decode to the frame");
        return;
    }
    std::vector<double> kevra, mine;
    for (auto _ : state) {
        kevra.push_back(SecondsOf([&] { benchmark::DoNotOptimize(encode(Writer::kKevra)); }));
        mine.push_back(SecondsOf([&] { benchmark::DoNotOptimize(encode(writer)); }));
        state.SetIterationTime(mine.back());
    }
    state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
    state.counters["vs_kevra"] = MedianRatio(mine, kevra);
}

void RegisterAll(bool) {
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int bits : {8, 16}) {
        const std::string prefix = "Png/" + std::to_string(bits) + "bit/";
        benchmark::RegisterBenchmark((prefix + "libpng-default").c_str(), PngCost, bits, Writer::kDefault, 1)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "kevra").c_str(), PngCost, bits, Writer::kKevra, 1)
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
        for (int threads : {1, all}) {
            benchmark::RegisterBenchmark((prefix + "banded/" + std::to_string(threads) + "threads").c_str(), PngCost,
                                         bits, Writer::kBanded, threads)
                ->UseManualTime()
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace
}  // namespace kevra_bench

int main(int argc, char **argv) { return kevra_bench::RunBenchmarks(argc, argv, kevra_bench::RegisterAll); }
