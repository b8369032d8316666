#include "media/oiio/ImageGuards.h"

#include <algorithm>
#include <cstring>

namespace kevra {
namespace {

std::uint32_t Word(const unsigned char *p, bool big_endian) {
    return big_endian ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
                      : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// A name ending in a zero byte at `pos`, at most `longest` characters;
// false when the file ends or the name runs on.
bool ReadName(const ReadAt &read, std::uint64_t file_size, std::uint64_t pos, std::size_t longest, std::string *name) {
    char bytes[256];
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(longest + 1, file_size - std::min(pos, file_size)));
    if (want == 0 || !read(pos, bytes, want)) return false;
    const void *end = std::memchr(bytes, 0, want);
    if (end == nullptr) return false;
    name->assign(bytes, static_cast<std::size_t>(static_cast<const char *>(end) - bytes));
    return true;
}

// Samples a DPX image element's pixel holds, by its descriptor; 0 when unknown.
int DpxSamples(int descriptor) {
    if (descriptor >= 1 && descriptor <= 8) return 1;
    switch (descriptor) {
        case 50:
        case 102: return 3;
        case 51:
        case 52:
        case 103: return 4;
        case 100: return 2;  // CbYCrY: two samples a pixel
        case 101: return 3;
        default: return descriptor >= 150 && descriptor <= 156 ? descriptor - 148 : 0;
    }
}

// The fewest bytes the first image element's samples take (0 when the
// header does not tell: run-length encoded, or an unknown layout).
std::uint64_t DpxImageBytes(const ReadAt &read, bool big) {
    unsigned char h[40];  // pixels per line at 772 up to the first element's encoding at 806
    if (!read(772, h, sizeof h)) return 0;
    const std::uint64_t width = Word(h, big), height = Word(h + 4, big);
    // An unknown descriptor counts as one sample, an unknown depth as it says.
    const int samples = std::max(1, DpxSamples(h[800 - 772]));
    const int bits = std::max(1, static_cast<int>(h[803 - 772]));
    const unsigned encoding = big ? (h[806 - 772] << 8) | h[807 - 772] : (h[807 - 772] << 8) | h[806 - 772];
    if (encoding == 1) return 0;  // run-length encoded: any size
    return width * height * static_cast<std::uint64_t>(samples) * static_cast<std::uint64_t>(bits) / 8;
}

// Whether every channel of a Cineon file has a depth the format defines
// and its reader takes (its library stops the program on any other, 1 too).
bool CineonDepthsKnown(const ReadAt &read) {
    unsigned char count = 0;
    if (!read(193, &count, 1) || count == 0 || count > 8) return false;
    for (int c = 0; c < count; ++c) {
        unsigned char bits = 0;
        if (!read(198 + 28 * static_cast<std::uint64_t>(c), &bits, 1)) return false;
        if (bits != 8 && bits != 10 && bits != 12 && bits != 16 && bits != 32 && bits != 64) return false;
    }
    return true;
}

// Whether a DPX file has 1 to 8 image elements, each of a depth the format
// defines (its reader takes any other for doubles and reads past its rows).
bool DpxElementsKnown(const ReadAt &read, bool big) {
    unsigned char count_bytes[2];
    if (!read(770, count_bytes, 2)) return false;
    const unsigned count = big ? (count_bytes[0] << 8) | count_bytes[1] : (count_bytes[1] << 8) | count_bytes[0];
    if (count == 0 || count > 8) return false;
    for (unsigned e = 0; e < count; ++e) {
        unsigned char bits = 0;
        if (!read(803 + 72 * static_cast<std::uint64_t>(e), &bits, 1)) return false;
        if (bits != 1 && bits != 8 && bits != 10 && bits != 12 && bits != 16 && bits != 32 && bits != 64) return false;
    }
    return true;
}

// The same for a Cineon file's channels, at the first channel's size.
std::uint64_t CineonImageBytes(const ReadAt &read, bool big) {
    unsigned char h[16];  // channels at 193, then the first channel's bits at 198 and size at 200
    if (!read(192, h, sizeof h)) return 0;
    const std::uint64_t channels = h[1], bits = h[6];
    const std::uint64_t width = Word(h + 8, big), height = Word(h + 12, big);
    return width * height * channels * bits / 8;
}

std::int32_t Signed(const unsigned char *p) { return static_cast<std::int32_t>(Word(p, false)); }

// The attributes OpenEXR sizes its own storage by when it opens a file: the
// data window (a table of every scanline block) and the tiles (a buffer of
// whole tiles per thread).
struct ExrWindow {
    std::int64_t width = 0, height = 0;  // of the data window, once read, for the tiles
    bool window = false, tiles = false;  // the attributes seen
};

std::string CheckExrAttribute(const ReadAt &read, const std::string &name, const std::string &type, std::uint64_t pos,
                              std::uint32_t size, ExrWindow &window) {
    constexpr std::int64_t kMaxSide = 30000, kLargestTileSide = 2048;
    std::int64_t &width = window.width, &height = window.height;
    // OpenEXR reads these types' fixed fields whatever size the attribute gives.
    if ((type == "box2i" && size != 16) || (type == "tiledesc" && size != 9)) {
        return "its header's \"" + name + "\" attribute is malformed";
    }
    if (name == "dataWindow" && type == "box2i") {
        window.window = true;
        unsigned char box[16];
        if (!read(pos, box, sizeof box)) return "its header is cut short";
        width = std::int64_t{Signed(box + 8)} - Signed(box) + 1;
        height = std::int64_t{Signed(box + 12)} - Signed(box + 4) + 1;
        if (width <= 0 || height <= 0) return "its data window is empty";
        if (width > kMaxSide || height > kMaxSide) {
            return "is " + std::to_string(width) + " x " + std::to_string(height) +
                   ", larger than the host's largest layer (30000 pixels a side): scale it down first";
        }
    }
    if (type == "tiledesc") {
        window.tiles = true;
        unsigned char tiles[8];
        if (!read(pos, tiles, sizeof tiles)) return "its header is cut short";
        const std::int64_t tile_width = Word(tiles, false), tile_height = Word(tiles + 4, false);
        if (tile_width > std::max(width, kLargestTileSide) || tile_height > std::max(height, kLargestTileSide)) {
            return "its tiles are " + std::to_string(tile_width) + " x " + std::to_string(tile_height) +
                   ", far larger than its image";
        }
    }
    return "";
}

}  // namespace

std::string CheckExrHeader(const ReadAt &read, std::uint64_t file_size) {
    unsigned char start[8];
    if (file_size < 8 || !read(0, start, 8)) return "its header is cut short";
    const std::uint32_t flags = Word(start + 4, false);
    const std::size_t longest = (flags & 0x400) != 0 ? 255 : 31;
    const bool multipart = (flags & 0x1000) != 0;
    std::uint64_t pos = 8;
    ExrWindow window;
    for (int part = 0;; ++part) {
        // Each header is attributes up to an empty name; a multi-part file's
        // list of headers ends with an empty one.
        std::string name;
        if (!ReadName(read, file_size, pos, longest, &name)) return "its header is cut short or malformed";
        if (name.empty()) {
            if (!multipart || part == 0) return part == 0 ? "its header has no attributes" : "";
            return "";
        }
        while (!name.empty()) {
            pos += name.size() + 1;
            std::string type;
            if (!ReadName(read, file_size, pos, longest, &type)) return "its header is cut short or malformed";
            pos += type.size() + 1;
            unsigned char size_bytes[4];
            if (pos + 4 > file_size || !read(pos, size_bytes, 4)) return "its header is cut short";
            pos += 4;
            const std::uint32_t size = Word(size_bytes, false);
            if (size > 0x7fffffffu || pos + size > file_size) {
                return "its header's \"" + name + "\" attribute claims " + std::to_string(size) +
                       " bytes, more than the file holds";
            }
            const std::string problem = CheckExrAttribute(read, name, type, pos, size, window);
            if (!problem.empty()) return problem;
            pos += size;
            if (!ReadName(read, file_size, pos, longest, &name)) return "its header is cut short or malformed";
        }
        pos += 1;
        // OpenEXR takes defaults for what a header lacks, and sizes its tables by them.
        if (!window.window) return "its header has no data window";
        if ((flags & 0x200) != 0 && !window.tiles) return "its header has no tile description";
        if (!multipart) return "";
    }
}

std::string CheckFilmHeader(const ReadAt &read, std::uint64_t file_size, bool cineon) {
    unsigned char h[24];
    if (file_size < sizeof h || !read(0, h, sizeof h)) return "its header is cut short";
    const bool big = cineon ? h[0] == 0x80 : h[0] == 'S';
    const std::uint64_t data_offset = Word(h + 4, big);
    const std::uint64_t total = Word(h + (cineon ? 20 : 16), big);
    if (data_offset >= file_size) return "its image data would start past its end";
    // The lengths of the header's sections and of the user data, which the
    // reader allocates as they say.
    unsigned char lengths[12];
    if (!read(cineon ? 8 : 24, lengths, sizeof lengths)) return "its header is cut short";
    for (int i = 0; i < 3; ++i) {
        if (Word(lengths + 4 * i, big) > file_size) return "its header gives a section longer than the file";
    }
    // The first image's samples, packed as tightly as the format allows:
    // fewer bytes after its start than they need mean a file cut short (the
    // reader would fill the rest with black and say nothing).
    if (cineon && !CineonDepthsKnown(read)) return "its channels have bit depths the format does not define";
    if (!cineon && !DpxElementsKnown(read, big)) return "its image elements have bit depths the format does not define";
    const std::uint64_t least = cineon ? CineonImageBytes(read, big) : DpxImageBytes(read, big);
    if (least != 0 && data_offset + least > file_size) {
        return "it is cut short: its image needs " + std::to_string(least) + " bytes after byte " +
               std::to_string(data_offset) + ", and the file is " + std::to_string(file_size) + " bytes long";
    }
    // Cineon writers are known to fill in the total size wrongly (ImageMagick
    // gives that of 10-bit samples for 8-bit files): DPX's alone is trusted.
    if (!cineon && total > file_size) {
        return "it is cut short: " + std::to_string(file_size) + " of the " + std::to_string(total) +
               " bytes its header gives";
    }
    return "";
}

std::string CheckTargaHeader(const ReadAt &read, std::uint64_t file_size) {
    unsigned char h[18];
    if (file_size < sizeof h || !read(0, h, sizeof h)) return "its header is cut short";
    const std::uint64_t id_length = h[0], map_type = h[1], image_type = h[2];
    const std::uint64_t map_length = h[5] | (h[6] << 8), map_bits = h[7];
    const std::uint64_t width = h[12] | (h[13] << 8), height = h[14] | (h[15] << 8), bits = h[16];
    const std::uint64_t pixel_bytes = (bits + 7) / 8, pixels = width * height;
    // Raw pixels take their whole size; run-length packets at most 128
    // pixels each, a count byte and one pixel.
    const std::uint64_t least = image_type >= 9 ? (pixels + 127) / 128 * (1 + pixel_bytes) : pixels * pixel_bytes;
    const std::uint64_t start = sizeof h + id_length + (map_type == 1 ? map_length * ((map_bits + 7) / 8) : 0);
    if (start + least > file_size) {
        return "it is cut short: its pixels need at least " + std::to_string(least) + " bytes after byte " +
               std::to_string(start) + ", and the file is " + std::to_string(file_size) + " bytes long";
    }
    return "";
}

}  // namespace kevra
