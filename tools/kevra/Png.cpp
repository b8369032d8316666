// libpng reports errors by longjmp. Every function here that calls into
// libpng after setjmp holds only trivially destructible locals, so that a
// jump never skips a destructor; the objects with destructors live in the
// callers' frames.
#include "Png.h"

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "AtomicFile.h"

namespace kevra {
namespace {

// The largest ancillary chunk read (profiles, text): far beyond any real
// file's, far below what a hostile length would make libpng allocate.
constexpr png_alloc_size_t kChunkMax = 64u << 20;
// Deflate expands at most 1032 to 1: an image whose rows need more bytes
// than that many times the file's size cannot be in it.
constexpr std::uint64_t kDeflateRatio = 1032;

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

struct ErrorText {
    char text[200] = "";
    int err = 0;  // errno when libpng failed, for write errors
};

extern "C" void OnPngError(png_structp png, png_const_charp message) {
    auto *error = static_cast<ErrorText *>(png_get_error_ptr(png));
    if (error != nullptr) {
        error->err = errno;
        std::snprintf(error->text, sizeof error->text, "%s", message != nullptr ? message : "");
    }
    png_longjmp(png, 1);
}

// libpng's warnings are what it recovers from; those it "recovers" from by
// skipping a chunk it first allocates or reads in full (an over-long length)
// are made fatal: the file is damaged, and skipping it costs gigabytes.
extern "C" void OnPngWarning(png_structp png, png_const_charp message) {
    if (message == nullptr) return;
    if (std::strstr(message, "too large") != nullptr || std::strstr(message, "memory") != nullptr) {
        png_error(png, message);
    }
}

// kevra's words for what libpng found.
std::string Reason(const char *libpng_text) {
    struct Known {
        const char *contains;
        const char *reason;
    } known[] = {
        {"too large", "a chunk claims more data than a PNG may hold"},
        {"memory", "a chunk claims more data than a PNG may hold"},
        {"CRC", "a checksum does not match its data"},
        {"Read Error", "the file ends before its data does"},
        {"Not enough image data", "the file ends before its image data does"},
        {"Too much image data", "it holds more image data than its size"},
        {"out of place", "its chunks are out of order"},
        {"Missing", "its image data is missing"},
        {"IHDR", "its header is invalid"},
        {"Image width", "its header is invalid"},
        {"Image height", "its header is invalid"},
        {"bit depth", "its header is invalid"},
        {"color type", "its header is invalid"},
        {"PLTE", "its palette is invalid"},
        {"IDAT", "its image data is out of place"},
        {"zlib", "its compressed data is damaged"},
        {"invalid", "its compressed data is damaged"},
        {"incorrect", "its compressed data is damaged"},
        {"stream", "its compressed data is damaged"},
    };
    for (const Known &k : known) {
        if (std::strstr(libpng_text, k.contains) != nullptr) return k.reason;
    }
    return "its data cannot be decoded";
}

// Owns the libpng read structures and the open file.
class PngReader {
public:
    explicit PngReader(const std::string &path) : name_(path == "-" ? "standard input" : path) {
        if (path == "-") {
            // Read whole first, so that its size bounds what it can hold.
            ReadAll(stdin);
            file_ = buffer_.empty() ? nullptr : fmemopen(buffer_.data(), buffer_.size(), "rb");
            if (buffer_.empty()) throw std::runtime_error("standard input is empty, not a PNG file");
            if (file_ == nullptr) throw std::bad_alloc();
            size_ = buffer_.size();
        } else {
            file_ = std::fopen(path.c_str(), "rb");
            if (file_ == nullptr) Fail(errno);
            struct stat st {};
            if (fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
        }
        png_byte signature[8];
        const std::size_t got = std::fread(signature, 1, sizeof signature, file_);
        if (got != sizeof signature && std::ferror(file_)) Fail(errno);  // a directory opens, but does not read
        if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
            Close();
            throw std::runtime_error(name_ + " is not a PNG file");
        }
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            Close();
            throw std::bad_alloc();
        }
        png_set_chunk_malloc_max(png_, kChunkMax);
        png_set_chunk_cache_max(png_, 1000);
    }
    ~PngReader() { Close(); }
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;

    // Reads the header, sets up the expansion to RGBA and checks the size
    // against the host's limit and the file's.
    PngHeader Header() {
        Layout layout;
        if (!ReadInfo(png_, info_, file_, &layout)) Fail();
        const PngHeader &h = layout.header;
        if (h.width > kMaxLayerSide || h.height > kMaxLayerSide) {
            throw std::runtime_error(name_ + " is " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                                     " pixels, too large for the host (at most " + std::to_string(kMaxLayerSide) +
                                     " a side)");
        }
        if (h.width <= 0 || h.height <= 0) throw std::runtime_error(name_ + " has no pixels");
        if (size_ > 0 && layout.stored_bytes / kDeflateRatio > size_) {
            throw std::runtime_error(name_ + ": damaged or truncated PNG (its header claims " + std::to_string(h.width) +
                                     " x " + std::to_string(h.height) + " pixels, more than its " +
                                     std::to_string(size_) + " bytes can hold)");
        }
        interlaced_ = layout.interlaced;
        header_ = h;
        return h;
    }

    // The pixels, as 16-bit samples in the file's range.
    void Pixels(Image *image) {
        const std::size_t width = static_cast<std::size_t>(header_.width);
        const std::size_t height = static_cast<std::size_t>(header_.height);
        const std::size_t row_samples = width * 4;
        const std::size_t row_bytes = row_samples * (header_.bits == 16 ? 2 : 1);
        if (interlaced_) {
            // Passes revisit every row: the whole image is needed at once
            // (the header has been checked against the file's size).
            std::vector<png_byte> data(row_bytes * height);
            std::vector<png_bytep> rows(height);
            for (std::size_t y = 0; y < height; ++y) rows[y] = data.data() + row_bytes * y;
            if (!ReadImage(png_, rows.data())) Fail();
            image->rgba.resize(row_samples * height);
            for (std::size_t y = 0; y < height; ++y) Convert(rows[y], row_samples, image->rgba.data() + row_samples * y);
        } else {
            std::vector<png_byte> row(row_bytes);
            for (std::size_t y = 0; y < height; ++y) {
                if (!ReadRow(png_, row.data())) Fail();
                // Storage grows with the rows read, never to the header's
                // claim ahead of the data.
                const std::size_t needed = row_samples * (y + 1);
                if (needed > image->rgba.capacity()) {
                    image->rgba.reserve(std::min(row_samples * height, std::max(needed, image->rgba.capacity() * 2)));
                }
                image->rgba.resize(needed);
                Convert(row.data(), row_samples, image->rgba.data() + row_samples * y);
            }
        }
        if (!ReadEnd(png_, info_)) Fail();
        ReadColor(png_, info_, &image->color);
    }

private:
    struct Layout {
        PngHeader header;
        std::uint64_t stored_bytes = 0;  // the rows as the file stores them, unfiltered
        bool interlaced = false;
    };

    void ReadAll(std::FILE *in) {
        char chunk[65536];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) buffer_.insert(buffer_.end(), chunk, chunk + n);
        if (std::ferror(in)) Fail(errno);
    }
    void Convert(const png_byte *row, std::size_t samples, uint16_t *out) const {
        if (header_.bits == 16) {
            // PNG stores 16-bit samples big-endian.
            for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<uint16_t>((row[2 * i] << 8) | row[2 * i + 1]);
        } else {
            for (std::size_t i = 0; i < samples; ++i) out[i] = row[i];
        }
    }
    static bool ReadInfo(png_structp png, png_infop info, std::FILE *file, Layout *layout) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_init_io(png, file);
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        const int depth = png_get_bit_depth(png, info);
        const int color = png_get_color_type(png, info);
        const std::uint64_t row_bits = std::uint64_t{width} * png_get_channels(png, info) * static_cast<unsigned>(depth);
        layout->stored_bytes = (row_bits + 7) / 8 * height;
        layout->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
        if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        const bool has_alpha = (color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
        if (!has_alpha) png_set_add_alpha(png, depth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
        if (layout->interlaced) png_set_interlace_handling(png);
        png_read_update_info(png, info);
        PngHeader &header = layout->header;
        header.width = width > static_cast<png_uint_32>(INT32_MAX) ? INT32_MAX : static_cast<int>(width);
        header.height = height > static_cast<png_uint_32>(INT32_MAX) ? INT32_MAX : static_cast<int>(height);
        header.bits = png_get_bit_depth(png, info) == 16 ? 16 : 8;
        return true;
    }
    static bool ReadRow(png_structp png, png_bytep row) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_row(png, row, nullptr);
        return true;
    }
    static bool ReadImage(png_structp png, png_bytep *rows) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_image(png, rows);
        return true;
    }
    static bool ReadEnd(png_structp png, png_infop info) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_end(png, info);
        return true;
    }
    // The chunks that say what the colours mean, as the file has them.
    static void ReadColor(png_structp png, png_infop info, ColorDescription *color) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr && length > 0) {
            color->icc_name = name != nullptr ? name : "";
            color->icc_profile.assign(profile, profile + length);
        }
        int intent = 0;
        if (png_get_sRGB(png, info, &intent) != 0) color->srgb_intent = intent;
        png_fixed_point gamma = 0;
        if (png_get_valid(png, info, PNG_INFO_gAMA) && png_get_gAMA_fixed(png, info, &gamma) != 0 && gamma > 0) {
            color->gamma = static_cast<uint32_t>(gamma);
        }
        png_fixed_point c[8] = {};
        if (png_get_valid(png, info, PNG_INFO_cHRM) &&
            png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0) {
            color->has_chromaticities = true;
            for (int i = 0; i < 8; ++i) color->chromaticities[i] = static_cast<uint32_t>(c[i] < 0 ? 0 : c[i]);
        }
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
            color->has_pixel_size = true;
            color->pixels_per_unit_x = x;
            color->pixels_per_unit_y = y;
            color->pixel_unit = unit;
        }
    }
    [[noreturn]] void Fail() {
        throw std::runtime_error(name_ + ": damaged or truncated PNG (" + Reason(error_.text) + ")");
    }
    [[noreturn]] void Fail(int err) {
        Close();
        throw std::runtime_error("cannot read " + name_ + ": " + ErrnoText(err));
    }
    void Close() {
        if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
        png_ = nullptr;
        info_ = nullptr;
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }

    std::string name_;
    std::vector<char> buffer_;  // standard input, read whole
    std::uint64_t size_ = 0;    // the file's size; 0: not known
    std::FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    ErrorText error_;
    PngHeader header_;
    bool interlaced_ = false;
};

// Owns the libpng write structures.
class PngWriter {
public:
    PngWriter() {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, nullptr);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            Close();
            throw std::bad_alloc();
        }
        // A colour description libpng finds inconsistent is still written as
        // it came, not made an error.
        png_set_benign_errors(png_, 1);
    }
    ~PngWriter() { Close(); }
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;

    // Empty on success, else the reason.
    std::string Write(std::FILE *file, const Image &image) {
        std::vector<png_byte> row(static_cast<std::size_t>(image.width) * 4 * (image.bits == 16 ? 2 : 1));
        if (WriteAll(png_, info_, file, &image, row.data())) return {};
        if (error_.err != 0 && std::strstr(error_.text, "Write Error") != nullptr) return ErrnoText(error_.err);
        return "the image could not be encoded";
    }

private:
    static void SetColor(png_structp png, png_infop info, const ColorDescription &c) {
        if (!c.icc_profile.empty()) {
            png_set_iCCP(png, info, c.icc_name.empty() ? "ICC profile" : c.icc_name.c_str(), PNG_COMPRESSION_TYPE_BASE,
                         c.icc_profile.data(), static_cast<png_uint_32>(c.icc_profile.size()));
        }
        if (c.srgb_intent >= 0) png_set_sRGB(png, info, c.srgb_intent);
        if (c.gamma > 0) png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(c.gamma));
        if (c.has_chromaticities) {
            const uint32_t *v = c.chromaticities;
            png_set_cHRM_fixed(png, info, static_cast<png_fixed_point>(v[0]), static_cast<png_fixed_point>(v[1]),
                               static_cast<png_fixed_point>(v[2]), static_cast<png_fixed_point>(v[3]),
                               static_cast<png_fixed_point>(v[4]), static_cast<png_fixed_point>(v[5]),
                               static_cast<png_fixed_point>(v[6]), static_cast<png_fixed_point>(v[7]));
        }
        if (c.has_pixel_size) png_set_pHYs(png, info, c.pixels_per_unit_x, c.pixels_per_unit_y, c.pixel_unit);
    }
    static bool WriteAll(png_structp png, png_infop info, std::FILE *file, const Image *image, png_bytep row) {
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
        png_set_IHDR(png, info, static_cast<png_uint_32>(image->width), static_cast<png_uint_32>(image->height),
                     image->bits, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        SetColor(png, info, image->color);
        png_write_info(png, info);
        // Row by row: the encoder never holds a second copy of the frame.
        const std::size_t samples = static_cast<std::size_t>(image->width) * 4;
        for (int y = 0; y < image->height; ++y) {
            const uint16_t *in = image->at(0, y);
            if (image->bits == 16) {
                for (std::size_t i = 0; i < samples; ++i) {
                    row[2 * i] = static_cast<png_byte>(in[i] >> 8);
                    row[2 * i + 1] = static_cast<png_byte>(in[i] & 0xff);
                }
            } else {
                for (std::size_t i = 0; i < samples; ++i) row[i] = static_cast<png_byte>(in[i]);
            }
            png_write_row(png, row);
        }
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
    return reader.Header();
}

Image ReadPng(const std::string &path) {
    PngReader reader(path);
    const PngHeader header = reader.Header();
    Image image;
    image.width = header.width;
    image.height = header.height;
    image.bits = header.bits;
    reader.Pixels(&image);
    return image;
}

void WritePngStream(std::FILE *stream, const std::string &path, const Image &image) {
    if (image.width <= 0 || image.height <= 0)
        throw std::runtime_error("cannot write " + path + ": the image is empty");
    PngWriter writer;
    const std::string error = writer.Write(stream, image);
    if (!error.empty()) throw std::runtime_error("cannot write " + path + ": " + error);
}

void WritePng(const std::string &path, const Image &image) {
    AtomicFile file(path);
    WritePngStream(file.stream(), path, image);
    file.Commit();
}

}  // namespace kevra
