// The band encoder's files decode, with libpng and with the other decoders
// users have, to exactly the rows it was given, whatever the shape, depth,
// colour type, compression and number of threads; chunks it is given come
// through; errors from either side stop it.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "png/PngBands.h"

namespace {

using kevra::EncodePng;
using kevra::PngChunk;
using kevra::PngCompression;
using kevra::PngFormat;
using kevra::PngWriteOptions;

// Rows as PNG stores them: stretches of noise between stretches of a small
// repeating tile, so that a frame has both kinds of band the encoder tells
// apart, and matches that reach back across band boundaries.
std::vector<uint8_t> MakeRows(const PngFormat &f, unsigned seed) {
    std::vector<uint8_t> rows(f.row_bytes() * static_cast<std::size_t>(f.height));
    std::mt19937 random(seed);
    uint8_t tile[5][11];
    for (auto &line : tile) {
        for (uint8_t &v : line) v = static_cast<uint8_t>(random());
    }
    for (int y = 0; y < f.height; ++y) {
        uint8_t *row = rows.data() + f.row_bytes() * static_cast<std::size_t>(y);
        for (std::size_t i = 0; i < f.row_bytes(); ++i) {
            const bool noise = (y / 7 + static_cast<int>(i / 64)) % 3 == 0;
            row[i] = noise ? static_cast<uint8_t>(random()) : tile[y % 5][i % 11];
        }
    }
    return rows;
}

std::vector<uint8_t> Encode(const PngFormat &f, const std::vector<uint8_t> &rows, const PngWriteOptions &options) {
    std::vector<uint8_t> file;
    EncodePng(
        f,
        [&](int y, uint8_t *out) {
            std::memcpy(out, rows.data() + f.row_bytes() * static_cast<std::size_t>(y), f.row_bytes());
        },
        options, [&](const uint8_t *data, std::size_t size) { file.insert(file.end(), data, data + size); });
    return file;
}

struct Decoded {
    bool ok = false;
    PngFormat format;
    std::vector<uint8_t> rows;  // as stored: no expansion, 16-bit big-endian
    double gamma = 0;
    int srgb_intent = -1;
    png_uint_32 ppm_x = 0, ppm_y = 0;
    std::string text;
};

struct Source {
    const std::vector<uint8_t> *file;
    std::size_t at;
};

extern "C" void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void OnWarning(png_structp, png_const_charp) {}
extern "C" void ReadFromMemory(png_structp png, png_bytep out, png_size_t size) {
    auto *source = static_cast<Source *>(png_get_io_ptr(png));
    if (source->at + size > source->file->size()) png_error(png, "truncated");
    std::memcpy(out, source->file->data() + source->at, size);
    source->at += size;
}

// Only trivially destructible locals after setjmp.
bool ReadInto(png_structp png, png_infop info, Source *source, Decoded *d) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, ReadFromMemory);
    png_read_info(png, info);
    d->format.width = static_cast<int>(png_get_image_width(png, info));
    d->format.height = static_cast<int>(png_get_image_height(png, info));
    d->format.bits = png_get_bit_depth(png, info);
    d->format.channels = png_get_channels(png, info);
    png_get_gAMA(png, info, &d->gamma);
    png_get_sRGB(png, info, &d->srgb_intent);
    int unit = 0;
    png_get_pHYs(png, info, &d->ppm_x, &d->ppm_y, &unit);
    png_textp text = nullptr;
    int texts = 0;
    if (png_get_text(png, info, &text, &texts) > 0) d->text = text[0].text;
    d->rows.resize(d->format.row_bytes() * static_cast<std::size_t>(d->format.height));
    for (int y = 0; y < d->format.height; ++y) {
        png_read_row(png, d->rows.data() + d->format.row_bytes() * static_cast<std::size_t>(y), nullptr);
    }
    png_read_end(png, info);
    return true;
}

Decoded Decode(const std::vector<uint8_t> &file) {
    Decoded d;
    Source source{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    d.ok = ReadInto(png, info, &source, &d);
    png_destroy_read_struct(&png, &info, &end);
    return d;
}

struct Shape {
    int width, height;
    const char *what;
};

// Every colour type and depth, every compression, on shapes that stress the
// row and band arithmetic: one pixel, odd widths (rows not a multiple of a
// pixel group), one row, a single column, a frame of many bands.
TEST(PngBands, DecodesToTheRowsGiven) {
    const Shape shapes[] = {{1, 1, "one pixel"},
                            {7, 3, "odd width"},
                            {301, 1, "one row"},
                            {1, 2500, "one column"},
                            {333, 900, "many bands"}};
    for (const Shape &shape : shapes) {
        for (int bits : {8, 16}) {
            for (int channels = 1; channels <= 4; ++channels) {
                for (PngCompression c : {PngCompression::kFast, PngCompression::kDefault, PngCompression::kSmall}) {
                    if (c == PngCompression::kSmall && shape.height > 100) continue;  // slow, and no other code path
                    const PngFormat f{shape.width, shape.height, bits, channels};
                    const std::vector<uint8_t> rows = MakeRows(f, static_cast<unsigned>(shape.width + bits + channels));
                    PngWriteOptions options;
                    options.compression = c;
                    options.threads = 5;
                    const Decoded d = Decode(Encode(f, rows, options));
                    SCOPED_TRACE(std::string(shape.what) + ", " + std::to_string(bits) + " bits, " +
                                 std::to_string(channels) + " channels, " + kevra::PngCompressionName(c));
                    ASSERT_TRUE(d.ok);
                    EXPECT_EQ(d.format.width, f.width);
                    EXPECT_EQ(d.format.height, f.height);
                    EXPECT_EQ(d.format.bits, bits);
                    EXPECT_EQ(d.format.channels, channels);
                    EXPECT_TRUE(d.rows == rows);
                }
            }
        }
    }
}

// The same frame on 1 thread and on many is the same file: the bands come
// from the frame alone, so a frame rendered by any run, on any machine,
// has the same bytes.
TEST(PngBands, ThreadCountChangesNotEvenTheBytes) {
    const PngFormat f{1200, 700, 16, 4};
    const std::vector<uint8_t> rows = MakeRows(f, 3);
    std::vector<uint8_t> one_thread;
    for (int threads : {1, 3, 16}) {
        PngWriteOptions options;
        options.threads = threads;
        const std::vector<uint8_t> file = Encode(f, rows, options);
        if (threads == 1) one_thread = file;
        const Decoded d = Decode(file);
        ASSERT_TRUE(d.ok) << threads << " threads";
        EXPECT_TRUE(d.rows == rows) << threads << " threads";
        EXPECT_TRUE(file == one_thread) << threads << " threads";
    }
}

TEST(PngBands, WritesTheChunksGivenBeforeTheImageData) {
    const PngFormat f{5, 4, 8, 3};
    const std::vector<uint8_t> rows = MakeRows(f, 1);
    PngWriteOptions options;
    options.chunks.push_back({"gAMA", {0x00, 0x00, 0xB1, 0x8F}});  // 45455
    options.chunks.push_back({"sRGB", {0x01}});
    options.chunks.push_back({"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}});  // 2835 per metre
    const std::string text = "Comment\0kept as given";
    options.chunks.push_back({"tEXt", std::vector<uint8_t>(text.begin(), text.end())});
    const Decoded d = Decode(Encode(f, rows, options));
    ASSERT_TRUE(d.ok);
    EXPECT_NEAR(d.gamma, 0.45455, 1e-6);
    EXPECT_EQ(d.srgb_intent, 1);
    EXPECT_EQ(d.ppm_x, 2835u);
    EXPECT_EQ(d.ppm_y, 2835u);
    EXPECT_TRUE(d.rows == rows);
}

TEST(PngBands, RefusesWhatPngCannotHold) {
    const auto encode = [](PngFormat f, std::vector<PngChunk> chunks = {}) {
        PngWriteOptions options;
        options.chunks = std::move(chunks);
        EncodePng(
            f, [](int, uint8_t *) {}, options, [](const uint8_t *, std::size_t) {});
    };
    EXPECT_THROW(encode({0, 5, 8, 4}), std::invalid_argument);
    EXPECT_THROW(encode({5, 0, 8, 4}), std::invalid_argument);
    EXPECT_THROW(encode({5, 5, 12, 4}), std::invalid_argument);
    EXPECT_THROW(encode({5, 5, 8, 5}), std::invalid_argument);
    EXPECT_THROW(encode({5, 5, 8, 4}, {{"IDAT", {}}}), std::invalid_argument);  // critical
    EXPECT_THROW(encode({5, 5, 8, 4}, {{"gAM", {}}}), std::invalid_argument);
    EXPECT_THROW(encode({5, 5, 8, 4}, {{"g4MA", {}}}), std::invalid_argument);
}

// A failing output or row source stops the encoder on every thread and the
// error comes out of EncodePng; nothing more is written after a failed write.
TEST(PngBands, PassesOnErrorsFromEitherSide) {
    const PngFormat f{800, 800, 8, 4};
    const std::vector<uint8_t> rows = MakeRows(f, 2);
    PngWriteOptions options;
    options.threads = 8;
    std::size_t writes_after_failure = 0;
    bool failed = false;
    EXPECT_THROW(
        EncodePng(
            f, [&](int y, uint8_t *out) { std::memcpy(out, rows.data() + f.row_bytes() * y, f.row_bytes()); }, options,
            [&](const uint8_t *, std::size_t size) {
                if (failed) ++writes_after_failure;
                if (size > 100000) {
                    failed = true;
                    throw std::runtime_error("disk full");
                }
            }),
        std::runtime_error);
    EXPECT_TRUE(failed);
    EXPECT_EQ(writes_after_failure, 0u);

    EXPECT_THROW(EncodePng(
                     f,
                     [&](int y, uint8_t *out) {
                         if (y == 555) throw std::runtime_error("unreadable row");
                         std::memset(out, 0, f.row_bytes());
                     },
                     options, [](const uint8_t *, std::size_t) {}),
                 std::runtime_error);
}

// libpng's own encoding of the rows, at its default settings.
bool WriteWithLibpng(png_structp png, png_infop info, std::FILE *file, const PngFormat &f, png_bytep *rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    static const int kColourType[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                       PNG_COLOR_TYPE_RGB_ALPHA};
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height), f.bits,
                 kColourType[f.channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

bool WriteReference(const std::string &path, const PngFormat &f, std::vector<uint8_t> rows) {
    std::vector<png_bytep> pointers;
    for (int y = 0; y < f.height; ++y) pointers.push_back(rows.data() + f.row_bytes() * static_cast<std::size_t>(y));
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    const bool ok = WriteWithLibpng(png, info, file, f, pointers.data());
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// Flat and repeating content is where a fast setting loses most (a tile of
// colours that run-length matching cannot see); the default stays within
// 1.1x of libpng's default there, on noise, where it takes the fast path,
// and on grain that repeats further back than a probe's sample reaches.
TEST(PngBands, DefaultIsAsSmallAsLibpngsDefault) {
    namespace fs = std::filesystem;
    const fs::path reference =
        fs::temp_directory_path() / ("kevra-png-bands-size-" + std::to_string(getpid()) + ".png");
    const PngFormat f{900, 600, 8, 4};
    std::vector<uint8_t> tiles(f.row_bytes() * 600);
    std::mt19937 random(4);
    std::vector<uint8_t> tile(17 * 13 * 4);
    for (uint8_t &v : tile) v = static_cast<uint8_t>(random() % 4 * 60);
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            std::memcpy(&tiles[(static_cast<std::size_t>(y) * f.width + x) * 4], &tile[((y % 13) * 17 + x % 17) * 4],
                        4);
        }
    }
    // Grain that recurs six rows (21 KiB) apart: only a probe that sees what
    // the band's window holds finds the matches.
    std::vector<uint8_t> recurring(f.row_bytes() * 600);
    for (std::size_t i = 0; i < f.row_bytes() * 6; ++i) recurring[i] = static_cast<uint8_t>(random());
    for (std::size_t i = f.row_bytes() * 6; i < recurring.size(); ++i) recurring[i] = recurring[i - f.row_bytes() * 6];
    for (const auto &[what, rows] :
         {std::pair{"tiles", tiles}, std::pair{"noise", MakeRows(f, 8)}, std::pair{"recurring grain", recurring}}) {
        ASSERT_TRUE(WriteReference(reference.string(), f, rows));
        const auto libpng_size = static_cast<double>(fs::file_size(reference));
        PngWriteOptions options;
        const std::vector<uint8_t> file = Encode(f, rows, options);
        EXPECT_TRUE(Decode(file).rows == rows) << what;
        const auto default_size = static_cast<double>(file.size());
        EXPECT_LE(default_size, 1.1 * libpng_size) << what;
        if (std::string(what) == "tiles") {
            options.compression = PngCompression::kFast;
            EXPECT_GT(static_cast<double>(Encode(f, rows, options).size()), 2 * default_size);
        }
    }
    fs::remove(reference);
}

// The other decoders in users' hands (ImageMagick, OpenImageIO) see the same
// pixels in a multi-band file as in libpng's own encoding of the rows.
TEST(PngBands, OtherDecodersAgree) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kevra-png-bands-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const PngFormat &f : {PngFormat{1001, 640, 16, 4}, PngFormat{1001, 640, 8, 2}}) {
        const std::vector<uint8_t> rows = MakeRows(f, 9);
        PngWriteOptions options;
        options.threads = 6;
        const std::vector<uint8_t> ours = Encode(f, rows, options);
        const fs::path reference = dir / "reference.png", banded = dir / "banded.png";
        ASSERT_TRUE(WriteReference(reference.string(), f, rows));
        std::ofstream(banded, std::ios::binary).write(reinterpret_cast<const char *>(ours.data()), ours.size());
        const std::string a = reference.string(), b = banded.string();
        SCOPED_TRACE(std::to_string(f.bits) + " bits, " + std::to_string(f.channels) + " channels");
        // compare prints the count of differing pixels and exits 0 when there are none.
        EXPECT_EQ(std::system(("/usr/bin/compare -metric AE '" + a + "' '" + b + "' null: 2>/dev/null").c_str()), 0);
        EXPECT_EQ(std::system(("/usr/bin/idiff -q -a '" + a + "' '" + b + "' >/dev/null").c_str()), 0);
    }
    fs::remove_all(dir);
}

}  // namespace
