// libpng reports errors by longjmp. Every function here that calls into
// libpng after setjmp holds only trivially destructible locals, so that a
// jump never skips a destructor; the objects with destructors live in the
// callers' frames.
#include "Png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "AtomicFile.h"

namespace kevra {
namespace {

struct ErrorText {
    char text[200] = "";
};

extern "C" void OnPngError(png_structp png, png_const_charp message) {
    auto *error = static_cast<ErrorText *>(png_get_error_ptr(png));
    if (error != nullptr) std::snprintf(error->text, sizeof error->text, "%s", message != nullptr ? message : "");
    png_longjmp(png, 1);
}

extern "C" void OnPngWarning(png_structp, png_const_charp) {}

// Owns the libpng read structures and the open file.
class PngReader {
public:
    explicit PngReader(const std::string &path) : path_(path) {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            const int err = errno;
            throw std::runtime_error("cannot read " + path + ": " +
                                     std::error_code(err, std::generic_category()).message());
        }
        png_byte signature[8];
        const std::size_t got = std::fread(signature, 1, sizeof signature, file_);
        if (got != sizeof signature && std::ferror(file_)) {
            const int err = errno;  // a directory opens, but does not read
            Close();
            throw std::runtime_error("cannot read " + path + ": " +
                                     std::error_code(err, std::generic_category()).message());
        }
        if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
            Close();
            throw std::runtime_error(path + " is not a PNG file");
        }
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            Close();
            throw std::bad_alloc();
        }
    }
    ~PngReader() { Close(); }
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;

    // Reads the header and sets up the expansion to RGBA.
    PngHeader Header() {
        PngHeader header;
        if (!ReadInfo(png_, info_, file_, &header)) Fail();
        return header;
    }
    void Rows(png_bytep *rows) {
        if (!ReadRows(png_, info_, rows)) Fail();
    }

private:
    static bool ReadInfo(png_structp png, png_infop info, std::FILE *file, PngHeader *header) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_init_io(png, file);
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        const int depth = png_get_bit_depth(png, info);
        const int color = png_get_color_type(png, info);
        if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        const bool has_alpha = (color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
        if (!has_alpha) png_set_add_alpha(png, depth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        header->width = width > static_cast<png_uint_32>(INT32_MAX) ? INT32_MAX : static_cast<int>(width);
        header->height = height > static_cast<png_uint_32>(INT32_MAX) ? INT32_MAX : static_cast<int>(height);
        header->bits = png_get_bit_depth(png, info) == 16 ? 16 : 8;
        return true;
    }
    static bool ReadRows(png_structp png, png_infop info, png_bytep *rows) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_image(png, rows);
        png_read_end(png, info);
        return true;
    }
    [[noreturn]] void Fail() {
        throw std::runtime_error(path_ + ": damaged or truncated PNG (" +
                                 (error_.text[0] != 0 ? error_.text : "unreadable") + ")");
    }
    void Close() {
        if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
        png_ = nullptr;
        info_ = nullptr;
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }

    std::string path_;
    std::FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    ErrorText error_;
};

void CheckSize(const std::string &path, const PngHeader &header) {
    if (header.width > kMaxLayerSide || header.height > kMaxLayerSide) {
        throw std::runtime_error(path + " is " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                                 " pixels, too large for the host (at most " + std::to_string(kMaxLayerSide) +
                                 " a side)");
    }
    if (header.width <= 0 || header.height <= 0) throw std::runtime_error(path + " has no pixels");
}

// Owns the libpng write structures.
class PngWriter {
public:
    PngWriter() {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            Close();
            throw std::bad_alloc();
        }
    }
    ~PngWriter() { Close(); }
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;

    // Empty on success, else libpng's reason.
    std::string Write(std::FILE *file, const Image &image, png_bytep *rows) {
        if (WriteAll(png_, info_, file, image.width, image.height, image.bits, rows)) return {};
        return error_.text[0] ? error_.text : "write error";
    }

private:
    static bool WriteAll(png_structp png, png_infop info, std::FILE *file, int width, int height, int bits,
                         png_bytep *rows) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_init_io(png, file);
        // zlib's fastest level, run-length matching and the Sub filter alone,
        // as OpenCV writes PNGs: frames are written often, and libpng's
        // default (level 6, every filter tried on every row) takes about ten
        // times as long for a 4K frame while saving little on photographic
        // content.
        png_set_compression_level(png, 1);
        png_set_compression_strategy(png, Z_RLE);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows);
        png_write_end(png, info);
        return true;
    }
    void Close() {
        if (png_ != nullptr) png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
        png_ = nullptr;
        info_ = nullptr;
    }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    ErrorText error_;
};

}  // namespace

PngHeader ReadPngHeader(const std::string &path) {
    PngReader reader(path);
    const PngHeader header = reader.Header();
    CheckSize(path, header);
    return header;
}

Image ReadPng(const std::string &path) {
    PngReader reader(path);
    const PngHeader header = reader.Header();
    CheckSize(path, header);

    const std::size_t bytes_per_sample = header.bits == 16 ? 2 : 1;
    const std::size_t row_bytes = static_cast<std::size_t>(header.width) * 4 * bytes_per_sample;
    std::vector<png_byte> data(row_bytes * static_cast<std::size_t>(header.height));
    std::vector<png_bytep> rows(static_cast<std::size_t>(header.height));
    for (int y = 0; y < header.height; ++y) rows[y] = data.data() + row_bytes * static_cast<std::size_t>(y);
    reader.Rows(rows.data());

    Image image(header.width, header.height, header.bits);
    const std::size_t samples = image.rgba.size();
    if (header.bits == 16) {
        // PNG stores 16-bit samples big-endian.
        for (std::size_t i = 0; i < samples; ++i) {
            image.rgba[i] = static_cast<uint16_t>((data[2 * i] << 8) | data[2 * i + 1]);
        }
    } else {
        for (std::size_t i = 0; i < samples; ++i) image.rgba[i] = data[i];
    }
    return image;
}

void WritePng(const std::string &path, const Image &image) {
    if (image.width <= 0 || image.height <= 0)
        throw std::runtime_error("cannot write " + path + ": the image is empty");
    const std::size_t bytes_per_sample = image.bits == 16 ? 2 : 1;
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4 * bytes_per_sample;
    std::vector<png_byte> data(row_bytes * static_cast<std::size_t>(image.height));
    const std::size_t samples = image.rgba.size();
    if (image.bits == 16) {
        for (std::size_t i = 0; i < samples; ++i) {
            data[2 * i] = static_cast<png_byte>(image.rgba[i] >> 8);
            data[2 * i + 1] = static_cast<png_byte>(image.rgba[i] & 0xff);
        }
    } else {
        for (std::size_t i = 0; i < samples; ++i) data[i] = static_cast<png_byte>(image.rgba[i]);
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) rows[y] = data.data() + row_bytes * static_cast<std::size_t>(y);

    AtomicFile file(path);
    PngWriter writer;
    const std::string error = writer.Write(file.stream(), image, rows.data());
    if (!error.empty()) throw std::runtime_error("cannot write " + path + ": " + error);
    file.Commit();
}

}  // namespace kevra
