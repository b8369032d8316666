// libpng reports errors by longjmp. Every function here that calls into
// libpng after setjmp holds only trivially destructible locals, so that a
// jump never skips a destructor; the objects with destructors live in the
// callers' frames.
#include "png/Png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Errors.h"
#include "base/AtomicFile.h"
#include "pixels/PixelConvert.h"
#include "png/PngBands.h"
#include "png/PngExpand.h"
#include "png/PngInMemory.h"
#include "simhost/ArrivingRows.h"

namespace kevra {
namespace {

// The largest ancillary chunk read (profiles, text): far beyond any real
// file's, far below what a hostile length would make libpng allocate.
constexpr png_alloc_size_t kChunkMax = 64u << 20;
// Deflate expands at most 1032 to 1: an image whose rows need more bytes
// than that many times the file's size cannot be in it.
constexpr std::uint64_t kDeflateRatio = 1032;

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

// libpng reading a PngInMemory through the reader's cursor (io_ptr).
struct MemoryRead {
    std::shared_ptr<const PngInMemory> memory;
    PngInMemory::Cursor cursor;
};

extern "C" void ReadFromMemory(png_structp png, png_bytep out, size_t n) {
    auto *read = static_cast<MemoryRead *>(png_get_io_ptr(png));
    if (read->memory->Read(read->cursor, out, n) != n) png_error(png, "Read Error");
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
        {"chunk type", "its chunks are damaged"},
        // zlib's own complaints, which libpng prefixes with the chunk ("IDAT: incorrect header check").
        {"zlib", "its compressed image data is damaged"},
        {"invalid", "its compressed image data is damaged"},
        {"incorrect", "its compressed image data is damaged"},
        {"stream", "its compressed image data is damaged"},
        {"unknown compression", "its compressed image data is damaged"},
        {"IDAT", "its image data is out of place"},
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
        std::FILE *source = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
        if (source == nullptr) Fail(errno);
        struct stat st {};
        if (fstat(fileno(source), &st) == 0 && S_ISREG(st.st_mode)) {
            file_ = source;
            size_ = static_cast<std::uint64_t>(st.st_size);
        } else {
            // Standard input, a pipe or a device: read whole first, so that
            // its size bounds what it can hold.
            file_ = source;
            ReadAll();
            if (file_ != stdin) std::fclose(file_);
            file_ = nullptr;
            if (buffer_.empty()) throw std::runtime_error(name_ + " is empty, not a PNG file");
            file_ = fmemopen(buffer_.data(), buffer_.size(), "rb");
            if (file_ == nullptr) throw std::bad_alloc();
            size_ = buffer_.size();
        }
        Start();
    }

    // A file named .png whose first bytes are no image format's (one of
    // another format is read as what it is before it comes here).
    [[noreturn]] void FailNotPng() const {
        throw std::runtime_error(name_ +
                                 " is not a PNG file, nor an image of another format kevra reads: check that it is "
                                 "the file meant, or export it again");
    }

    // The signature checked and libpng set up.
    void Start() {
        png_byte signature[8];
        const std::size_t got = std::fread(signature, 1, sizeof signature, file_);
        if (got != sizeof signature && std::ferror(file_)) Fail(errno);  // a directory opens, but does not read
        if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
            Close();
            FailNotPng();
        }
        CreateStructs();
    }
    void CreateStructs() {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            Close();
            throw std::bad_alloc();
        }
        png_set_chunk_malloc_max(png_, kChunkMax);
        png_set_chunk_cache_max(png_, 1000);
    }
    // Bytes in memory (a stream read whole), named `name` in messages.
    PngReader(const std::string &name, const std::vector<unsigned char> &bytes) : name_(name) {
        if (bytes.empty()) throw std::runtime_error(name_ + " is empty, not a PNG file");
        file_ = fmemopen(const_cast<unsigned char *>(bytes.data()), bytes.size(), "rb");
        if (file_ == nullptr) throw std::bad_alloc();
        size_ = bytes.size();
        Start();
    }
    // A file held in memory, read as `view` shows it; `as_stored`, its rows
    // as the file stores them (no transformations), to be expanded by
    // RowToWorld (a file of 8 or 16 bits a sample only).
    PngReader(const std::string &name, std::shared_ptr<const PngInMemory> memory, PngInMemory::View view,
              bool as_stored = false)
        : name_(name), as_stored_(as_stored) {
        memory_.memory = std::move(memory);
        memory_.cursor.view = view;
        size_ = memory_.memory->size();
        png_byte signature[8];
        if (memory_.memory->Read(memory_.cursor, signature, sizeof signature) != sizeof signature ||
            png_sig_cmp(signature, 0, sizeof signature) != 0) {
            FailNotPng();
        }
        CreateStructs();
    }
    ~PngReader() { Close(); }
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;

    // Reads the header, sets up the expansion to RGBA and checks the size
    // against the host's limit and the file's.
    PngHeader Header() {
        Layout layout;
        if (!ReadInfo(png_, info_, file_, memory_.memory ? &memory_ : nullptr, as_stored_, &layout)) Fail();
        const PngHeader &h = layout.header;
        if (h.width > kMaxLayerSide || h.height > kMaxLayerSide) {
            throw std::runtime_error(name_ + " is " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                                     " pixels, too large for the host (at most " + std::to_string(kMaxLayerSide) +
                                     " a side): scale it down first");
        }
        if (h.width <= 0 || h.height <= 0) throw std::runtime_error(name_ + " has no pixels");
        // The image data present bounds the rows it can give, so that no
        // header makes kevra take more than a constant times the file's
        // real image data (other chunks, or lengths the file does not hold,
        // do not count).
        const std::uint64_t data = ImageDataBytes();
        if (data != kUnknown && layout.stored_bytes / kDeflateRatio > data + 64) {
            throw std::runtime_error(name_ + ": damaged or truncated PNG (its header claims " +
                                     std::to_string(h.width) + " x " + std::to_string(h.height) +
                                     " pixels, more than its " + std::to_string(data) +
                                     " bytes of image data can hold)");
        }
        interlaced_ = layout.interlaced;
        header_ = h;
        expansion_ = layout.expansion;
        if (as_stored_ && !expansion_.identity())
            expanded_.resize(static_cast<std::size_t>(h.width) * 4 * (h.bits / 8));
        return h;
    }

    // The pixels, as 16-bit samples in the file's range; refused, naming the
    // budget, once they need more than `limit` bytes.
    void Pixels(Image *image, std::uint64_t limit = UINT64_MAX) {
        const std::size_t width = static_cast<std::size_t>(header_.width);
        const std::size_t height = static_cast<std::size_t>(header_.height);
        const std::size_t row_samples = width * 4;
        const std::size_t row_bytes = row_samples * (header_.bits == 16 ? 2 : 1);
        if (interlaced_) {
            // Passes revisit every row: the whole image is needed at once
            // (the header has been checked against the file's size).
            if (row_samples * height * sizeof(uint16_t) > limit) OverBudget(limit);
            std::unique_ptr<png_byte[]> data(new png_byte[row_bytes * height]);
            std::vector<png_bytep> rows(height);
            for (std::size_t y = 0; y < height; ++y) rows[y] = data.get() + row_bytes * y;
            if (!ReadImage(png_, rows.data())) Fail();
            image->rgba.resize(row_samples * height);
            for (std::size_t y = 0; y < height; ++y)
                Convert(rows[y], row_samples, image->rgba.data() + row_samples * y);
        } else {
            std::vector<png_byte> row(row_bytes);
            for (std::size_t y = 0; y < height; ++y) {
                if (!ReadRow(png_, row.data())) Fail();
                // Storage grows with the rows read, never to the header's
                // claim ahead of the data.
                const std::size_t needed = row_samples * (y + 1);
                if (needed * sizeof(uint16_t) > limit) OverBudget(limit);
                if (needed > image->rgba.capacity()) {
                    const std::size_t grown =
                        std::min(row_samples * height, std::max(needed, image->rgba.capacity() * 2));
                    // The old storage and the new are both held while it grows.
                    if ((grown + image->rgba.capacity()) * sizeof(uint16_t) > limit) OverBudget(limit);
                    image->rgba.reserve(grown);
                }
                image->rgba.resize(needed);
                Convert(row.data(), row_samples, image->rgba.data() + row_samples * y);
            }
        }
        if (!ReadEnd(png_, info_)) Fail();
        ReadColor(png_, info_, &image->color);
    }

    // The pixels straight into a world of the header's size, row by row:
    // no image in between. The world is made only once an eighth of its rows
    // have decoded (those before wait in a buffer that grows with them), so
    // that a valid header over garbage data never gets a whole image; an
    // interlaced file, whose passes revisit every row, is decoded whole
    // first, into storage not touched ahead of the rows libpng writes.
    // `reuse`, when of the header's size and depth, is the world (see
    // MakeWorld).
    std::unique_ptr<simhost::World> PixelsWorld(simhost::Depth depth, ColorDescription *color,
                                                std::unique_ptr<simhost::World> reuse = nullptr) {
        std::unique_ptr<simhost::World> world;
        if (interlaced_) {
            const std::size_t height = static_cast<std::size_t>(header_.height);
            const std::size_t row_bytes = RowBytes();
            std::unique_ptr<png_byte[]> data(new png_byte[row_bytes * height]);
            std::vector<png_bytep> rows(height);
            for (std::size_t y = 0; y < height; ++y) rows[y] = data.get() + row_bytes * y;
            if (!ReadImage(png_, rows.data())) Fail();
            world = MakeWorld(depth, std::move(reuse));
            for (std::size_t y = 0; y < height; ++y) RowToWorld(rows[y], *world, static_cast<A_long>(y));
        } else {
            A_long decoded = 0;
            world = FirstRows(depth, &decoded, std::move(reuse));
            RestRows(*world, decoded, nullptr, nullptr);
        }
        End();
        Color(color);
        return world;
    }

    bool interlaced() const { return interlaced_; }

    // The first rows of a file that is not interlaced, straight into a world
    // made once an eighth of them have decoded (see PixelsWorld); the rows
    // decoded in *decoded.
    std::unique_ptr<simhost::World> FirstRows(simhost::Depth depth, A_long *decoded,
                                              std::unique_ptr<simhost::World> reuse) {
        const std::size_t height = static_cast<std::size_t>(header_.height);
        const std::size_t row_bytes = RowBytes();
        const std::size_t staged_rows = std::min(height, std::max<std::size_t>(1, height / 8));
        std::vector<png_byte> staged;
        for (std::size_t y = 0; y < staged_rows; ++y) {
            staged.resize(row_bytes * (y + 1));
            if (!ReadRow(png_, staged.data() + row_bytes * y)) Fail();
        }
        std::unique_ptr<simhost::World> world = MakeWorld(depth, std::move(reuse));
        for (std::size_t r = 0; r < staged_rows; ++r) {
            RowToWorld(staged.data() + row_bytes * r, *world, static_cast<A_long>(r));
        }
        *decoded = static_cast<A_long>(staged_rows);
        return world;
    }

    // Groups of rows, not single rows: each announcement wakes the render's
    // threads that wait, and a dozen threads woken every few rows took the
    // decoding thread's core from it often enough to slow it by a tenth
    // (at 4K, 16 rows against 64).
    static constexpr A_long kAnnouncedRows = 64;

    // Rows [from, height) into the world, each group of kAnnouncedRows and
    // the last announced to `arriving` when given; false, having stopped,
    // once *stop is set.
    bool RestRows(simhost::World &world, A_long from, simhost::ArrivingRows *arriving, const std::atomic<bool> *stop) {
        std::vector<png_byte> row(RowBytes());
        if (arriving != nullptr) arriving->Arrive(from);
        for (A_long y = from; y < header_.height; ++y) {
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
            if (!ReadRow(png_, row.data())) Fail();
            RowToWorld(row.data(), world, y);
            if (arriving != nullptr && ((y + 1) % kAnnouncedRows == 0 || y + 1 == header_.height)) {
                arriving->Arrive(y + 1);
            }
        }
        return true;
    }

    const PngHeader &header() const { return header_; }
    // The bytes of a row libpng hands over: as stored, or expanded to RGBA.
    std::size_t RowBytes() const {
        const std::size_t pixel = as_stored_ ? expansion_.pixel_bytes() : 4u * (header_.bits == 16 ? 2 : 1);
        return static_cast<std::size_t>(header_.width) * pixel;
    }
    // One row as libpng expands it, and that row into row y of a world.
    void ReadRawRow(png_byte *row) {
        if (!ReadRow(png_, row)) Fail();
    }
    void RowToWorld(const png_byte *row, simhost::World &world, A_long y) {
        if (!expanded_.empty()) {
            ExpandToRgba(expansion_, row, static_cast<std::size_t>(header_.width), expanded_.data());
            row = expanded_.data();
        }
        PngRowToWorld(row, header_.bits, world, y);
    }

    // The chunks after the image data, checked.
    void End() {
        if (!ReadEnd(png_, info_)) Fail();
    }
    // The colour chunks read so far (they precede the image data).
    void Color(ColorDescription *color) { ReadColor(png_, info_, color); }

    // A world of the header's size: `reuse` when it is one of that size and
    // depth with no rows in flight (the file's rows overwrite every pixel of
    // it, and its padding is never written), else a new one.
    std::unique_ptr<simhost::World> MakeWorld(simhost::Depth depth, std::unique_ptr<simhost::World> reuse) const {
        if (reuse && reuse->width() == header_.width && reuse->height() == header_.height && reuse->depth() == depth &&
            reuse->arriving() == nullptr && reuse->finishing() == nullptr) {
            return reuse;
        }
        reuse.reset();  // given back before a new one is made
        return std::unique_ptr<simhost::World>(new simhost::World(header_.width, header_.height, depth));
    }

private:
    struct Layout {
        PngHeader header;
        std::uint64_t stored_bytes = 0;  // the rows as the file stores them, unfiltered
        bool interlaced = false;
        PngExpansion expansion;  // what makes a stored row RGBA
    };

    // The stream, once its first bytes show a PNG signature (so that
    // /dev/zero fails at once), up to kStreamMax.
    static constexpr std::uint64_t kUnknown = UINT64_MAX;

    // The bytes of the file's IDAT chunks that the file really holds, found
    // by stepping over the chunks from the signature; the read position is
    // left where libpng had it. kUnknown when the file cannot be searched.
    std::uint64_t ImageDataBytes() {
        if (memory_.memory) return memory_.memory->image_data_bytes();
        if (size_ == 0) return kUnknown;
        const long here = std::ftell(file_);
        if (here < 0 || std::fseek(file_, 8, SEEK_SET) != 0) return kUnknown;
        std::uint64_t total = 0, at = 8;
        unsigned char head[8];
        while (std::fread(head, 1, sizeof head, file_) == sizeof head) {
            at += sizeof head;
            const std::uint64_t length =
                std::uint64_t{head[0]} << 24 | std::uint64_t{head[1]} << 16 | std::uint64_t{head[2]} << 8 | head[3];
            const std::uint64_t left = size_ > at ? size_ - at : 0;
            if (std::memcmp(head + 4, "IDAT", 4) == 0) total += std::min(length, left);
            if (std::memcmp(head + 4, "IEND", 4) == 0 || length + 4 > left) break;
            if (std::fseek(file_, static_cast<long>(length + 4), SEEK_CUR) != 0) break;
            at += length + 4;
        }
        std::clearerr(file_);
        if (std::fseek(file_, here, SEEK_SET) != 0) return kUnknown;
        return total;
    }

    void ReadAll() {
        constexpr std::size_t kStreamMax = std::size_t{4} << 30;
        char chunk[65536];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
            if (buffer_.empty() && (n < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(chunk), 0, 8) != 0)) break;
            buffer_.insert(buffer_.end(), chunk, chunk + n);
            if (buffer_.size() > kStreamMax) {
                Close();
                throw std::runtime_error(name_ + " streams more than 4 GB: save it to a file and read that");
            }
        }
        if (buffer_.empty() && n > 0) buffer_.assign(chunk, chunk + n);  // not a PNG: said below
        if (std::ferror(file_)) Fail(errno);
    }
    void Convert(const png_byte *row, std::size_t samples, uint16_t *out) const {
        if (header_.bits == 16) {
            // PNG stores 16-bit samples big-endian.
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = static_cast<uint16_t>((row[2 * i] << 8) | row[2 * i + 1]);
        } else {
            for (std::size_t i = 0; i < samples; ++i) out[i] = row[i];
        }
    }
    static bool ReadInfo(png_structp png, png_infop info, std::FILE *file, MemoryRead *memory, bool as_stored,
                         Layout *layout) {
        if (setjmp(png_jmpbuf(png))) return false;
        if (memory != nullptr) {
            png_set_read_fn(png, memory, ReadFromMemory);
        } else {
            png_init_io(png, file);
        }
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        if (memory != nullptr && memory->cursor.view == PngInMemory::View::kStored) {
            // The image data is stored, inflated ahead: its CRC and Adler-32
            // are not the file's, whose were checked (PngInMemory). The
            // ancillary chunks' CRCs are still libpng's to check.
            png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
            png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        }
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        const int depth = png_get_bit_depth(png, info);
        const std::uint64_t row_bits =
            std::uint64_t{width} * png_get_channels(png, info) * static_cast<unsigned>(depth);
        layout->stored_bytes = (row_bits + 7) / 8 * height;
        layout->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
        if (as_stored) {
            ReadExpansion(png, info, &layout->expansion);
        } else {
            AskForRgba(png, info);
        }
        png_read_update_info(png, info);
        PngHeader &header = layout->header;
        header.width = width > static_cast<png_uint_32>(INT32_MAX) ? INT32_MAX : static_cast<int>(width);
        header.height = height > static_cast<png_uint_32>(INT32_MAX) ? INT32_MAX : static_cast<int>(height);
        header.bits = png_get_bit_depth(png, info) == 16 ? 16 : 8;
        return true;
    }
    // libpng's transformations that make every row RGBA.
    static void AskForRgba(png_structp png, png_infop info) {
        const int depth = png_get_bit_depth(png, info);
        const int color = png_get_color_type(png, info);
        if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        const bool has_alpha = (color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
        if (!has_alpha) png_set_add_alpha(png, depth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
        if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    }
    // What those transformations would do, for ExpandToRgba to do it: the
    // palette and the transparency as libpng read them (an invalid tRNS it
    // dropped is not there).
    static void ReadExpansion(png_structp png, png_infop info, PngExpansion *e) {
        e->color_type = static_cast<unsigned>(png_get_color_type(png, info));
        e->depth = static_cast<unsigned>(png_get_bit_depth(png, info));
        png_bytep alpha = nullptr;
        int alphas = 0;
        png_color_16p key = nullptr;
        const bool trns =
            png_get_valid(png, info, PNG_INFO_tRNS) != 0 && png_get_tRNS(png, info, &alpha, &alphas, &key) != 0;
        if (e->color_type == PNG_COLOR_TYPE_PALETTE) {
            png_colorp colors = nullptr;
            int count = 0;
            if (png_get_PLTE(png, info, &colors, &count) == 0) count = 0;
            for (int i = 0; i < 256; ++i) {
                std::uint8_t *entry = e->palette[i];
                entry[0] = i < count ? colors[i].red : 0;
                entry[1] = i < count ? colors[i].green : 0;
                entry[2] = i < count ? colors[i].blue : 0;
                entry[3] = trns && alpha != nullptr && i < alphas ? alpha[i] : 0xff;
            }
        } else if (trns && key != nullptr &&
                   (e->color_type == PNG_COLOR_TYPE_GRAY || e->color_type == PNG_COLOR_TYPE_RGB)) {
            e->keyed = true;
            if (e->color_type == PNG_COLOR_TYPE_GRAY) {
                e->key[0] = key->gray;
            } else {
                e->key[0] = key->red, e->key[1] = key->green, e->key[2] = key->blue;
            }
        }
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
    [[noreturn]] void OverBudget(std::uint64_t limit) const {
        throw std::runtime_error(name_ + " is " + std::to_string(header_.width) + " x " +
                                 std::to_string(header_.height) + " pixels, more than the memory budget of " +
                                 std::to_string(limit >> 20) + " MiB holds (raise it with --memory)");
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
    const bool as_stored_ = false;  // rows as stored, expanded by RowToWorld
    PngExpansion expansion_;
    std::vector<png_byte> expanded_;  // a row expanded to RGBA, when the stored one is not
    MemoryRead memory_;               // a file held in memory, when read from one
    std::vector<char> buffer_;        // standard input, read whole
    std::uint64_t size_ = 0;          // the file's size; 0: not known
    std::FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    ErrorText error_;
    PngHeader header_;
    bool interlaced_ = false;
};

void PutBig32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The image's colour description as the chunks that carry it.
std::vector<PngChunk> ColorChunks(const ColorDescription &c) {
    std::vector<PngChunk> chunks;
    if (c.has_chromaticities) {
        PngChunk chrm{"cHRM", {}};
        for (uint32_t v : c.chromaticities) PutBig32(chrm.data, v);
        chunks.push_back(std::move(chrm));
    }
    if (c.gamma > 0) {
        PngChunk gama{"gAMA", {}};
        PutBig32(gama.data, c.gamma);
        chunks.push_back(std::move(gama));
    }
    if (!c.icc_profile.empty()) {
        // The profile's name (1 to 79 Latin-1 characters), a zero, the
        // compression method (deflate) and the zlib-compressed profile.
        const bool name_fits =
            !c.icc_name.empty() && c.icc_name.size() <= 79 && c.icc_name.find('\0') == std::string::npos;
        const std::string name = name_fits ? c.icc_name : "ICC profile";
        PngChunk iccp{"iCCP", std::vector<uint8_t>(name.begin(), name.end())};
        iccp.data.push_back(0);
        iccp.data.push_back(0);
        uLongf size = compressBound(static_cast<uLong>(c.icc_profile.size()));
        std::vector<uint8_t> packed(size);
        if (compress2(packed.data(), &size, c.icc_profile.data(), static_cast<uLong>(c.icc_profile.size()), 9) !=
            Z_OK) {
            throw std::bad_alloc();
        }
        iccp.data.insert(iccp.data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
        chunks.push_back(std::move(iccp));
    }
    if (c.srgb_intent >= 0) chunks.push_back({"sRGB", {static_cast<uint8_t>(c.srgb_intent)}});
    if (c.has_pixel_size) {
        PngChunk phys{"pHYs", {}};
        PutBig32(phys.data, c.pixels_per_unit_x);
        PutBig32(phys.data, c.pixels_per_unit_y);
        phys.data.push_back(static_cast<uint8_t>(c.pixel_unit));
        chunks.push_back(std::move(phys));
    }
    return chunks;
}

// Set before any frame is written and only read afterwards.
PngEncoding g_encoding;

}  // namespace

PngHeader ReadPngHeader(const std::string &path) {
    PngReader reader(path);
    return reader.Header();
}

// The whole image an open reader holds, at its header's size and depth.
static Image ReadWholeImage(PngReader &reader) {
    const PngHeader header = reader.Header();
    Image image;
    image.width = header.width;
    image.height = header.height;
    image.bits = header.bits;
    reader.Pixels(&image);
    return image;
}

Image ReadPng(const std::string &path) {
    PngReader reader(path);
    return ReadWholeImage(reader);
}

Image ReadPngBytes(const std::string &name, const std::vector<unsigned char> &bytes) {
    PngReader reader(name, bytes);
    return ReadWholeImage(reader);
}

namespace {

// The pixels of a reader whose header has been read, into a world of depth d.
std::unique_ptr<simhost::World> ReadPngWorldPixels(PngReader &reader, const PngHeader &header, simhost::Depth d,
                                                   ColorDescription *color, std::uint64_t max_world_bytes,
                                                   std::unique_ptr<simhost::World> reuse = nullptr) {
    const std::uint64_t claimed =
        static_cast<std::uint64_t>(header.height) * static_cast<std::uint64_t>(header.width) * simhost::PixelBytes(d);
    if (claimed > max_world_bytes) {
        // More than may be taken at once: read into an image that grows with
        // the rows the file really holds, so that a header claiming more
        // than its data fails as damaged, having taken only what was there.
        Image image;
        image.width = header.width;
        image.height = header.height;
        image.bits = header.bits;
        reader.Pixels(&image, max_world_bytes);
        *color = image.color;
        return std::unique_ptr<simhost::World>(new simhost::World(ToWorld(image, d)));
    }
    return reader.PixelsWorld(d, color, std::move(reuse));
}

std::unique_ptr<simhost::World> ReadPngWorldFrom(PngReader &reader,
                                                 const std::function<simhost::Depth(const PngHeader &)> &depth,
                                                 ColorDescription *color, std::uint64_t max_world_bytes,
                                                 std::unique_ptr<simhost::World> reuse = nullptr) {
    const PngHeader header = reader.Header();
    return ReadPngWorldPixels(reader, header, depth(header), color, max_world_bytes, std::move(reuse));
}

// Whether the reader decodes into a world of depth d row by row (see
// ReadPngWorldFrom), as StartPngWorldFrom can continue on a thread.
bool DecodesRowByRow(PngReader &reader, const PngHeader &header, simhost::Depth d, std::uint64_t max_world_bytes) {
    const std::uint64_t claimed =
        static_cast<std::uint64_t>(header.height) * static_cast<std::uint64_t>(header.width) * simhost::PixelBytes(d);
    return claimed <= max_world_bytes && !reader.interlaced();
}

}  // namespace

namespace {

// A reader of the file's own bytes (its header read again), which gives
// libpng's verdict on them, should inflating them ahead have failed.
std::unique_ptr<PngReader> Reopened(const std::string &name, const std::shared_ptr<PngInMemory> &ahead,
                                    bool as_stored = false) {
    auto reader = std::make_unique<PngReader>(name, ahead, PngInMemory::View::kFile, as_stored);
    reader->Header();
    return reader;
}

// A reader whose rows libpng gives: of the stored view once the image data
// has been inflated ahead, or else of the file's own bytes.
std::unique_ptr<PngReader> RowsThroughLibpng(std::unique_ptr<PngReader> reader, const std::string &name,
                                             const std::shared_ptr<PngInMemory> &ahead) {
    if (ahead == nullptr || (!ahead->unfilters() && ahead->InflateAhead())) return reader;
    return Reopened(name, ahead);
}

// Rows [from, height) of a file whose image data inflated ahead, unfiltered
// into the world in order; each kAnnouncedRows of them, and the last, are
// announced to `arriving` when given. False, having stopped, once *stop is
// set.
bool UnfilteredRowsToWorld(PngInMemory &ahead, PngReader &reader, simhost::World &world, A_long from,
                           simhost::ArrivingRows *arriving, const std::atomic<bool> *stop) {
    const PngHeader &header = reader.header();
    for (A_long y = from; y < header.height; ++y) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
        reader.RowToWorld(ahead.UnfilteredRow(static_cast<std::size_t>(y)), world, y);
        if (arriving != nullptr && ((y + 1) % PngReader::kAnnouncedRows == 0 || y + 1 == header.height)) {
            arriving->Arrive(y + 1);
        }
    }
    return true;
}

}  // namespace

// The decoding thread stages rows until the caller has made the world: an
// eighth of them at least (the world is made only then, as PixelsWorld
// makes it), and more while the world is being made, so that making it
// (its pages faulted in and cleared, tens of milliseconds at 4K) does not
// hold up the decoding; a quarter at most, then it waits. A file whose
// image data inflates ahead has its world made while it inflates (the data
// it holds, its CRCs checked, bounds the rows it claims: PngInMemory).
struct PngWorldDecoding::State {
    State(std::unique_ptr<PngReader> r, std::string n, std::shared_ptr<PngInMemory> a)
        : reader(std::move(r)), name(std::move(n)), ahead(std::move(a)), rows(reader->header().height) {}
    std::unique_ptr<PngReader> reader;
    const std::string name;
    std::shared_ptr<PngInMemory> ahead;  // null unless inflating ahead
    simhost::ArrivingRows rows;
    std::atomic<bool> stop{false};
    std::exception_ptr error;  // set by the thread before it ends
    std::thread thread;

    std::mutex mutex;
    std::condition_variable changed;
    bool staged = false;              // enough rows staged for the world to be made
    bool failed = false;              // the thread has failed
    simhost::World *world = nullptr;  // handed over by the caller
    bool own_rows = false;            // the rows inflated ahead, unfiltered here

    // While the data of a file whose rows are unfiltered here inflates,
    // libpng decodes its first rows on a thread of its own from the file's
    // bytes (the same rows, as stored, expanded as the inflated ones are),
    // so that the render starts on them; once the data has inflated, that
    // thread stops and the rest are unfiltered from the inflated data.
    // Should the inflating fail, it decodes them all: its verdict is the
    // file's.
    std::thread early;
    std::atomic<bool> early_stop{false};
    std::unique_ptr<PngReader> early_reader;
    std::exception_ptr early_error;
    A_long early_rows = 0;  // decoded by the early thread, read once it has ended
    bool early_whole = false;
    std::vector<png_byte> early_last;  // its last row

    void Decode() {
        try {
            simhost::World *w = nullptr;
            A_long decoded = 0;
            if (ahead != nullptr) {
                w = InflateWhileTheWorldIsMade();
            } else {
                decoded = Stage(&w);
            }
            if (w != nullptr && early_whole) {
                Release();
                return;
            }
            if (w != nullptr && (own_rows ? UnfilteredRows(*w) : reader->RestRows(*w, decoded, &rows, &stop))) {
                reader->End();
                Release();
                return;
            }
        } catch (...) {
            error = std::current_exception();
        }
        Release();
        {
            std::lock_guard<std::mutex> lock(mutex);
            failed = true;
            changed.notify_all();
        }
        rows.Fail();
    }

    // The rows inflated ahead, unfiltered into the world in order and
    // announced as PngReader::RestRows announces them; false once stop was
    // asked.
    bool UnfilteredRows(simhost::World &w) {
        if (early_rows > 0) ahead->TakeUnfilteredRow(static_cast<std::size_t>(early_rows - 1), early_last.data());
        return UnfilteredRowsToWorld(*ahead, *reader, w, early_rows, &rows, &stop);
    }

    // The file's bytes and its inflated data, once the world holds what
    // they gave, are not kept for the rest of the render.
    void Release() {
        reader.reset();
        early_reader.reset();
        ahead.reset();
    }

    // The world, null once stop was asked.
    simhost::World *InflateWhileTheWorldIsMade() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            staged = true;
            changed.notify_all();
        }
        if (ahead->unfilters() && ahead->Gather()) StartEarlyRows();
        const JoinedEarly joined{this};
        const bool inflated = ahead->InflateAhead();
        if (early.joinable()) {
            if (inflated) StopEarly();
            early.join();
            if (early_error) std::rethrow_exception(early_error);
        }
        if (!inflated && !early_whole) reader = Reopened(name, ahead);
        own_rows = inflated && ahead->unfilters();
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return world != nullptr || stop.load(); });
        return stop.load() ? nullptr : world;
    }

    void StopEarly() {
        std::lock_guard<std::mutex> lock(mutex);
        early_stop.store(true);
        changed.notify_all();
    }
    // The early thread ended on every way out.
    struct JoinedEarly {
        State *state;
        ~JoinedEarly() {
            if (!state->early.joinable()) return;
            state->StopEarly();
            state->early.join();
        }
    };

    void StartEarlyRows() {
        try {
            early = std::thread([this] { EarlyRows(); });
        } catch (const std::system_error &) {
            // No thread to be had: the rows wait for the inflating.
        }
    }

    void EarlyRows() {
        try {
            early_reader = Reopened(name, ahead, true);
            simhost::World *w = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return world != nullptr || stop.load() || early_stop.load(); });
                w = world;
            }
            const A_long height = early_reader->header().height;
            std::vector<png_byte> row(early_reader->RowBytes());
            for (A_long y = 0; y < height && w != nullptr; ++y) {
                if (stop.load(std::memory_order_relaxed) || early_stop.load(std::memory_order_relaxed)) return;
                early_reader->ReadRawRow(row.data());
                early_reader->RowToWorld(row.data(), *w, y);
                early_rows = y + 1;
                early_last.swap(row);
                row.resize(early_last.size());
                if ((y + 1) % PngReader::kAnnouncedRows == 0 || y + 1 == height) rows.Arrive(y + 1);
            }
            if (w == nullptr) return;
            early_reader->End();
            early_whole = true;
        } catch (...) {
            early_error = std::current_exception();
        }
    }

    // Stages rows until the world is handed over, then moves them into it;
    // the rows staged, and the world in *out (null once stop was asked).
    A_long Stage(simhost::World **out) {
        const A_long height = reader->header().height;
        const A_long enough = std::min(height, std::max<A_long>(1, height / 8));
        const A_long most = std::max(enough, height / 4);
        const std::size_t row_bytes = reader->RowBytes();
        std::vector<png_byte> staging;
        staging.reserve(row_bytes * static_cast<std::size_t>(most));  // pages taken as rows come
        A_long count = 0;
        simhost::World *w = nullptr;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (count >= enough && !staged) {
                    staged = true;
                    changed.notify_all();
                }
                if (count >= most || count == height) {
                    changed.wait(lock, [&] { return world != nullptr || stop.load(); });
                }
                w = world;
            }
            if (stop.load()) return count;
            if (w != nullptr) break;
            staging.resize(row_bytes * static_cast<std::size_t>(count + 1));
            reader->ReadRawRow(staging.data() + row_bytes * static_cast<std::size_t>(count));
            ++count;
        }
        for (A_long r = 0; r < count; ++r) {
            reader->RowToWorld(staging.data() + row_bytes * static_cast<std::size_t>(r), *w, r);
        }
        *out = w;
        return count;
    }

    // Asks the thread to stop and waits for it.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop.store(true);
            changed.notify_all();
        }
        if (thread.joinable()) thread.join();
    }
};

PngWorldDecoding::PngWorldDecoding(std::unique_ptr<State> state) : state_(std::move(state)) {}

PngWorldDecoding::~PngWorldDecoding() { state_->Stop(); }

void PngWorldDecoding::Finish() {
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->error) std::rethrow_exception(state_->error);
}

namespace {

std::unique_ptr<simhost::World> StartPngWorldFrom(std::unique_ptr<PngReader> reader, const std::string &name,
                                                  const std::shared_ptr<PngInMemory> &ahead,
                                                  const std::function<simhost::Depth(const PngHeader &)> &depth,
                                                  ColorDescription *color, std::uint64_t max_world_bytes,
                                                  std::unique_ptr<PngWorldDecoding> *decoding) {
    decoding->reset();
    const PngHeader header = reader->Header();
    const simhost::Depth d = depth(header);
    if (!DecodesRowByRow(*reader, header, d, max_world_bytes)) {
        reader = RowsThroughLibpng(std::move(reader), name, ahead);
        return ReadPngWorldPixels(*reader, header, d, color, max_world_bytes);
    }
    reader->Color(color);
    auto state = std::make_unique<PngWorldDecoding::State>(std::move(reader), name, ahead);
    PngWorldDecoding::State *running = state.get();
    try {
        running->thread = std::thread([running] { running->Decode(); });
    } catch (const std::system_error &) {
        // No thread to be had: the whole file read here and now.
        running->reader = RowsThroughLibpng(std::move(running->reader), name, ahead);
        return running->reader->PixelsWorld(d, color);
    }
    // Stops the thread on every way out but the world's handing over.
    auto stopping = std::make_unique<PngWorldDecoding>(std::move(state));
    bool failed = false;
    {
        std::unique_lock<std::mutex> lock(running->mutex);
        running->changed.wait(lock, [&] { return running->staged || running->failed; });
        failed = running->failed;
    }
    if (failed) stopping->Finish();  // throws the file's error
    std::unique_ptr<simhost::World> world(new simhost::World(header.width, header.height, d));
    world->set_arriving(&running->rows);
    {
        std::lock_guard<std::mutex> lock(running->mutex);
        running->world = world.get();
        running->changed.notify_all();
    }
    *decoding = std::move(stopping);
    return world;
}

// All `size` bytes from the start of the file: false on an error or a file
// shorter than that (it changed since its size was taken).
bool ReadAt(int fd, unsigned char *out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, out + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// What a file's bytes and its rows inflated ahead may take together: a
// quarter of the budget beside its worlds, and at most kInflateAheadMax
// (beyond it, the memory held at once outweighs the time saved; an 8K frame
// decodes row by row as before, within the memory it took before).
constexpr std::uint64_t kInflateAheadMax = std::uint64_t{160} << 20;
std::uint64_t InflateAheadLimit(std::uint64_t max_world_bytes) {
    return std::min(kInflateAheadMax, max_world_bytes / 4);
}

// The file read whole into memory, when its image data may be inflated
// ahead (its header, read first, says so); null otherwise, and for
// anything that is not a regular file or fails to read (the file is then
// read as ever, which names its errors).
std::shared_ptr<PngInMemory> ReadToInflateAhead(const std::string &path, std::uint64_t max_world_bytes) {
    if (path == "-") return nullptr;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    MappedBuffer bytes;
    struct stat st {};
    const std::uint64_t limit = InflateAheadLimit(max_world_bytes);
    bool read_whole = false;
    unsigned char start[33];
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 33 &&
        static_cast<std::uint64_t>(st.st_size) <= limit && pread(fd, start, sizeof start, 0) == sizeof start) {
        const std::uint64_t rows = PngInMemory::StoredRowsBytes(start, sizeof start);
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        if (rows != 0 && rows <= limit - size) {
            try {
                bytes = MappedBuffer(static_cast<std::size_t>(st.st_size));
                read_whole = ReadAt(fd, bytes.data(), bytes.size());
            } catch (const std::bad_alloc &) {
                read_whole = false;
            }
        }
    }
    close(fd);
    if (!read_whole) return nullptr;
    auto memory = std::make_shared<PngInMemory>(std::move(bytes));
    memory->PlanInflateAhead(limit);
    return memory;
}

std::unique_ptr<simhost::World> StartFromMemory(const std::string &name, const std::shared_ptr<PngInMemory> &memory,
                                                const std::function<simhost::Depth(const PngHeader &)> &depth,
                                                ColorDescription *color, std::uint64_t max_world_bytes,
                                                std::unique_ptr<PngWorldDecoding> *decoding) {
    const bool ahead = memory->inflates_ahead();
    const PngInMemory::View view = memory->unfilters() ? PngInMemory::View::kChecked
                                   : ahead             ? PngInMemory::View::kStored
                                                       : PngInMemory::View::kFile;
    auto reader = std::make_unique<PngReader>(name, memory, view, memory->unfilters());
    return StartPngWorldFrom(std::move(reader), name, ahead ? memory : nullptr, depth, color, max_world_bytes,
                             decoding);
}

}  // namespace

std::unique_ptr<simhost::World> StartPngWorld(const std::string &path,
                                              const std::function<simhost::Depth(const PngHeader &)> &depth,
                                              ColorDescription *color, std::uint64_t max_world_bytes,
                                              std::unique_ptr<PngWorldDecoding> *decoding) {
    std::shared_ptr<PngInMemory> memory = ReadToInflateAhead(path, max_world_bytes);
    if (memory == nullptr) {
        return StartPngWorldFrom(std::make_unique<PngReader>(path), path, nullptr, depth, color, max_world_bytes,
                                 decoding);
    }
    return StartFromMemory(path, memory, depth, color, max_world_bytes, decoding);
}

std::unique_ptr<simhost::World> StartPngWorldBytes(const std::string &name, const std::vector<unsigned char> &bytes,
                                                   const std::function<simhost::Depth(const PngHeader &)> &depth,
                                                   ColorDescription *color, std::uint64_t max_world_bytes,
                                                   std::unique_ptr<PngWorldDecoding> *decoding) {
    if (bytes.empty()) {
        return StartPngWorldFrom(std::make_unique<PngReader>(name, bytes), name, nullptr, depth, color, max_world_bytes,
                                 decoding);
    }
    auto memory = std::make_shared<PngInMemory>(bytes.data(), bytes.size());
    memory->PlanInflateAhead(InflateAheadLimit(max_world_bytes));
    return StartFromMemory(name, memory, depth, color, max_world_bytes, decoding);
}

std::unique_ptr<simhost::World> ReadPngWorld(const std::string &path,
                                             const std::function<simhost::Depth(const PngHeader &)> &depth,
                                             ColorDescription *color, std::uint64_t max_world_bytes) {
    PngReader reader(path);
    return ReadPngWorldFrom(reader, depth, color, max_world_bytes);
}

namespace {

// Storage of at least `size` bytes in *buffer, which is mapped afresh only
// when too small, up to `most` (an eighth more than asked, so that files
// that grow a little from frame to frame do not map it each time); false
// when it cannot be had.
bool Room(MappedBuffer *buffer, std::uint64_t size, std::uint64_t most) {
    if (buffer->size() >= size) return true;
    *buffer = MappedBuffer();
    const std::uint64_t roomy = std::min(most, size + size / 8);
    try {
        *buffer = MappedBuffer(static_cast<std::size_t>(std::max(roomy, size)));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// A frame's file read whole into the storage, planned to inflate ahead;
// null when it is not a regular file, does not fit the storage or fails to
// read (it is then read as it streams, which names its errors).
std::shared_ptr<PngInMemory> ReadIntoStorage(const std::string &path, PngFrameStorage &storage) {
    if (path == "-") return nullptr;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    unsigned char start[33];
    std::uint64_t size = 0, rows = 0;
    bool read_whole = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 33 &&
        pread(fd, start, sizeof start, 0) == sizeof start) {
        size = static_cast<std::uint64_t>(st.st_size);
        rows = PngInMemory::StoredRowsBytes(start, sizeof start);
        const std::uint64_t most = storage.most();
        // Rows kept larger than this frame needs (a frame of another depth
        // before it) leave their room to its file.
        if (rows != 0 && size <= most && rows <= most - size) {
            if (storage.rows().size() > most - size) storage.rows() = MappedBuffer();
            // Rows that need storage afresh take it before the file's, which
            // a frame before may have sized beyond what is left beside them.
            if (storage.rows().size() < rows) storage.file() = MappedBuffer();
            read_whole = Room(&storage.rows(), rows, most - size) &&
                         Room(&storage.file(), size, most - storage.rows().size()) &&
                         ReadAt(fd, storage.file().data(), static_cast<std::size_t>(size));
        }
    }
    close(fd);
    if (!read_whole) return nullptr;
    auto memory =
        std::make_shared<PngInMemory>(PngInMemory::Lent{storage.file().data(), static_cast<std::size_t>(size)},
                                      PngInMemory::Lent{storage.rows().data(), storage.rows().size()});
    memory->PlanInflateAhead(storage.most());
    return memory;
}

}  // namespace

std::unique_ptr<simhost::World> ReadPngWorld(const std::string &path,
                                             const std::function<simhost::Depth(const PngHeader &)> &depth,
                                             ColorDescription *color, std::uint64_t max_world_bytes,
                                             PngFrameStorage *storage, std::unique_ptr<simhost::World> reuse) {
    std::shared_ptr<PngInMemory> memory = storage != nullptr ? ReadIntoStorage(path, *storage) : nullptr;
    if (memory == nullptr) {
        PngReader reader(path);
        return ReadPngWorldFrom(reader, depth, color, max_world_bytes, std::move(reuse));
    }
    const bool ahead = memory->inflates_ahead();
    const PngInMemory::View view = memory->unfilters() ? PngInMemory::View::kChecked
                                   : ahead             ? PngInMemory::View::kStored
                                                       : PngInMemory::View::kFile;
    auto reader = std::make_unique<PngReader>(path, memory, view, memory->unfilters());
    const PngHeader header = reader->Header();
    const simhost::Depth d = depth(header);
    if (!memory->unfilters() || !DecodesRowByRow(*reader, header, d, max_world_bytes)) {
        reader = RowsThroughLibpng(std::move(reader), path, ahead ? memory : nullptr);
        return ReadPngWorldPixels(*reader, header, d, color, max_world_bytes, std::move(reuse));
    }
    if (!memory->InflateAhead()) {
        // libpng's verdict on the file's own bytes.
        reader = Reopened(path, memory);
        return reader->PixelsWorld(d, color, std::move(reuse));
    }
    std::unique_ptr<simhost::World> world = reader->MakeWorld(d, std::move(reuse));
    UnfilteredRowsToWorld(*memory, *reader, *world, 0, nullptr, nullptr);
    reader->End();
    reader->Color(color);
    return world;
}

std::unique_ptr<simhost::World> ReadPngWorldBytes(const std::string &name, const std::vector<unsigned char> &bytes,
                                                  const std::function<simhost::Depth(const PngHeader &)> &depth,
                                                  ColorDescription *color, std::uint64_t max_world_bytes) {
    PngReader reader(name, bytes);
    return ReadPngWorldFrom(reader, depth, color, max_world_bytes);
}

void SetPngEncoding(const PngEncoding &encoding) { g_encoding = encoding; }

namespace {

// A regular file's pages sent to the disk every kEvery bytes as they are
// written, without waiting for them: ext4 writes a file renamed over an
// existing one out when it is renamed, which at the end of a 44 MB PNG held
// up the commit by 25 - 45 ms. Only the start of the writing is moved; the
// file is as durable as before.
class EarlyWriteback {
public:
    explicit EarlyWriteback(std::FILE *stream) : stream_(stream) {
        struct stat st {};
        regular_ = fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
        if (regular_) {
            const long at = std::ftell(stream);
            from_ = at > 0 ? static_cast<off_t>(at) : 0;
        }
    }
    void Wrote(std::size_t bytes) {
        if (!regular_) return;
        pending_ += bytes;
        if (pending_ < kEvery || std::fflush(stream_) != 0) return;
        // Advice: an error shows when the file is flushed and closed.
        (void)sync_file_range(fileno(stream_), from_, static_cast<off_t>(pending_), SYNC_FILE_RANGE_WRITE);
        from_ += static_cast<off_t>(pending_);
        pending_ = 0;
    }

private:
    static constexpr std::size_t kEvery = std::size_t{8} << 20;
    std::FILE *stream_;
    bool regular_ = false;
    off_t from_ = 0;
    std::size_t pending_ = 0;
};

// Encodes rows from the source to the stream, with the colour chunks.
void EncodeTo(std::FILE *stream, const std::string &path, const PngFormat &format, const PngRowSource &rows,
              const ColorDescription &color, PngCompression compression) {
    if (format.width <= 0 || format.height <= 0)
        throw std::runtime_error("cannot write " + path + ": the image is empty");
    PngWriteOptions options;
    options.compression = compression;
    options.threads = g_encoding.threads;
    options.chunks = ColorChunks(color);
    EarlyWriteback writeback(stream);
    auto sink = [&](const uint8_t *data, std::size_t size) {
        if (std::fwrite(data, 1, size, stream) != size) {
            const int err = errno;
            throw std::runtime_error("cannot write " + path + ": " + ErrnoText(err != 0 ? err : EIO));
        }
        writeback.Wrote(size);
    };
    try {
        EncodePng(format, rows, options, sink);
    } catch (const std::invalid_argument &) {
        throw std::runtime_error("cannot write " + path + ": the image is too large for a PNG file");
    }
}

}  // namespace

void WritePngStream(std::FILE *stream, const std::string &path, const Image &image) {
    WritePngStream(stream, path, image, g_encoding.compression);
}

void WritePngStream(std::FILE *stream, const std::string &path, const Image &image, PngCompression compression) {
    const PngFormat format{image.width, image.height, image.bits == 16 ? 16 : 8, 4};
    // Rows go out in PNG's byte order straight from the image, on the
    // encoder's threads: no second copy of the frame.
    const std::size_t samples = static_cast<std::size_t>(image.width) * 4;
    auto row = [&](int y, uint8_t *out) {
        const uint16_t *in = image.at(0, y);
        if (format.bits == 16) {
            for (std::size_t i = 0; i < samples; ++i) {
                out[2 * i] = static_cast<uint8_t>(in[i] >> 8);
                out[2 * i + 1] = static_cast<uint8_t>(in[i] & 0xff);
            }
        } else {
            for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>(in[i]);
        }
    };
    EncodeTo(stream, path, format, row, image.color, compression);
}

void WritePngWorldStream(std::FILE *stream, const std::string &path, const simhost::World &world, int left, int top,
                         int width, int height, const ColorDescription &color, PngCompression compression,
                         const simhost::ArrivingRows *finishing) {
    const PngFormat format{width, height, world.depth() == simhost::Depth::k8 ? 8 : 16, 4};
    // Each row converted from the world on the encoder's threads, once it is final.
    auto row = [&](int y, uint8_t *out) {
        const int64_t world_row = int64_t{top} + y;
        if (finishing != nullptr && world_row >= 0 && world_row < world.height() &&
            !finishing->WaitFor(static_cast<A_long>(world_row + 1))) {
            throw std::runtime_error("cannot write " + path + ": the render did not finish");
        }
        WorldRowToPng(world, left, top, width, y, out);
    };
    EncodeTo(stream, path, format, row, color, compression);
}

void WritePng(const std::string &path, const Image &image) {
    AtomicFile file(path);
    WritePngStream(file.stream(), path, image);
    file.Commit();
}

}  // namespace kevra
