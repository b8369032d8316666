// A PNG encoder that compresses a frame's rows in bands on several threads.
//
// Each band of rows is filtered and deflated on its own, primed with the
// 32 KiB of filtered data before it (as the decoder will have seen it), and
// ends in a sync flush so that the bands join into one zlib stream; the
// checksums are combined. The result is a single ordinary PNG that any
// decoder reads, written to the sink in order as the bands complete, so an
// output need not be seekable and only the bands in flight are held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kevra {

// fast: zlib's fastest level and run-length matching on the Sub filter, as
// the fast settings of other tools write; default: every filter tried on
// each row, and each band at the cheapest zlib setting that a sample of it
// shows within a few percent of level 6, so files come out about as small
// as libpng's defaults make them; small: every filter, zlib's level 9.
enum class PngCompression { kFast, kDefault, kSmall };

// The rows as PNG stores them: interleaved samples, 16-bit ones big-endian.
struct PngFormat {
    int width = 0;
    int height = 0;
    int bits = 8;      // 8 or 16
    int channels = 4;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA

    std::size_t pixel_bytes() const { return static_cast<std::size_t>(channels) * static_cast<std::size_t>(bits / 8); }
    std::size_t row_bytes() const { return static_cast<std::size_t>(width) * pixel_bytes(); }
};

// An ancillary chunk written between IHDR and the image data (iCCP, sRGB,
// gAMA, cHRM, pHYs, text...). The writer adds length and CRC.
struct PngChunk {
    std::string type;  // four ASCII letters, ancillary (first letter lower case)
    std::vector<uint8_t> data;
};

struct PngWriteOptions {
    PngCompression compression = PngCompression::kDefault;
    int threads = 0;  // 0: every hardware thread
    std::vector<PngChunk> chunks;
};

// Fills out (row_bytes long) with row y. Called from the writer's threads,
// concurrently and possibly more than once for the same row.
using PngRowSource = std::function<void(int y, uint8_t *out)>;
// Takes the file's bytes in order, from one thread at a time; throws to stop.
using PngSink = std::function<void(const uint8_t *data, std::size_t size)>;

// Encodes the whole file. Throws std::invalid_argument for a format or chunk
// PNG cannot hold, and passes on whatever the row source or the sink throws
// (the other threads stop first).
void EncodePng(const PngFormat &format, const PngRowSource &rows, const PngWriteOptions &options, const PngSink &sink);

// Names for --compression, and back; false for an unknown name.
bool ParsePngCompression(const std::string &name, PngCompression *out);
const char *PngCompressionName(PngCompression compression);

}  // namespace kevra
